/*
 * Keeps secrets in a map in memory and lets its user script how calls behave. read, add, update
 * and remove each lock the mutex and pass through takeFault, which records the call, blocks it
 * while the store is held, and may decide the status in place of the map lookup. The other methods
 * set up those faults or look at the state directly, without being recorded or held.
 */
#include "platform/secrets/MemorySecretStore.h"

namespace vesk::platform::secrets {

bool MemorySecretStore::takeFault(Operation operation, const SecretKey& key, SecretStatus& status,
                                  std::unique_lock<std::mutex>& lock) {
  calls_.push_back({operation, key.service, key.account, std::this_thread::get_id()});
  // The mutex stays locked from here until the wait blocks, so heldCallCount sees just the calls
  // that are in the wait.
  ++heldCalls_;
  // Waiting gives up the mutex, which lets release and interrupt in, and takes it back before
  // returning, so the caller's lookup still runs under the lock.
  released_.wait(lock, [this] { return !held_ || interrupted_; });
  --heldCalls_;
  if (interrupted_) {
    status = kSecretNotAvailable;
    return true;
  }
  // Checked before the queue, so an outage uses up no injected status: after failNext(read, A) and
  // setUnavailable(B) a read gives B, and once kSecretSuccess is set the next read gives A.
  if (unavailable_ != kSecretSuccess) {
    status = unavailable_;
    return true;
  }
  auto& queue = injected_[operation];
  if (queue.empty()) return false;
  // A queued kSecretSuccess counts as well: the call then reports success without touching items_.
  status = queue.front();
  queue.pop_front();
  return true;
}

SecretReadResult MemorySecretStore::read(const SecretKey& key) {
  std::unique_lock lock(mutex_);
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::read, key, status, lock)) return {status, {}};
  auto it = items_.find({key.service, key.account});
  if (it == items_.end()) return {kSecretItemNotFound, {}};
  return {kSecretSuccess, it->second};
}

SecretStatus MemorySecretStore::add(const SecretKey& key, const std::vector<std::uint8_t>& data) {
  std::unique_lock lock(mutex_);
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::add, key, status, lock)) return status;
  auto [it, inserted] = items_.try_emplace({key.service, key.account}, data);
  return inserted ? kSecretSuccess : kSecretDuplicateItem;
}

SecretStatus MemorySecretStore::update(const SecretKey& key, const std::vector<std::uint8_t>& data) {
  std::unique_lock lock(mutex_);
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::update, key, status, lock)) return status;
  auto it = items_.find({key.service, key.account});
  if (it == items_.end()) return kSecretItemNotFound;
  it->second = data;
  return kSecretSuccess;
}

SecretStatus MemorySecretStore::remove(const SecretKey& key) {
  std::unique_lock lock(mutex_);
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::remove, key, status, lock)) return status;
  return items_.erase({key.service, key.account}) ? kSecretSuccess : kSecretItemNotFound;
}

void MemorySecretStore::interrupt() {
  {
    // The flag changes under the mutex, so that a call between testing it and blocking cannot miss
    // the wake-up.
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  released_.notify_all();
}

void MemorySecretStore::failNext(Operation operation, SecretStatus status) {
  std::lock_guard lock(mutex_);
  injected_[operation].push_back(status);
}

void MemorySecretStore::setUnavailable(SecretStatus status) {
  std::lock_guard lock(mutex_);
  unavailable_ = status;
}

void MemorySecretStore::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void MemorySecretStore::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

std::size_t MemorySecretStore::heldCallCount() const {
  std::lock_guard lock(mutex_);
  return heldCalls_;
}

void MemorySecretStore::put(const SecretKey& key, std::vector<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  items_[{key.service, key.account}] = std::move(data);
}

bool MemorySecretStore::contains(const SecretKey& key) const {
  std::lock_guard lock(mutex_);
  return items_.count({key.service, key.account}) != 0;
}

std::vector<std::uint8_t> MemorySecretStore::get(const SecretKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({key.service, key.account});
  // A missing item and a stored empty one both give an empty vector; contains tells them apart.
  return it == items_.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::size_t MemorySecretStore::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<MemorySecretStore::Call> MemorySecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vesk::platform::secrets
