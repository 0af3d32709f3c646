#include "platform/secrets/MemorySecretStore.h"

namespace vesk::platform::secrets {

bool MemorySecretStore::takeFault(Operation operation, const SecretKey& key, SecretStatus& status) {
  calls_.push_back({operation, key.service, key.account});
  if (unavailable_ != kSecretSuccess) {
    status = unavailable_;
    return true;
  }
  auto& queue = injected_[operation];
  if (queue.empty()) return false;
  status = queue.front();
  queue.pop_front();
  return true;
}

SecretReadResult MemorySecretStore::read(const SecretKey& key) {
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::read, key, status)) return {status, {}};
  auto it = items_.find({key.service, key.account});
  if (it == items_.end()) return {kSecretItemNotFound, {}};
  return {kSecretSuccess, it->second};
}

SecretStatus MemorySecretStore::add(const SecretKey& key, const std::vector<std::uint8_t>& data) {
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::add, key, status)) return status;
  auto [it, inserted] = items_.try_emplace({key.service, key.account}, data);
  return inserted ? kSecretSuccess : kSecretDuplicateItem;
}

SecretStatus MemorySecretStore::update(const SecretKey& key, const std::vector<std::uint8_t>& data) {
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::update, key, status)) return status;
  auto it = items_.find({key.service, key.account});
  if (it == items_.end()) return kSecretItemNotFound;
  it->second = data;
  return kSecretSuccess;
}

SecretStatus MemorySecretStore::remove(const SecretKey& key) {
  SecretStatus status = kSecretSuccess;
  if (takeFault(Operation::remove, key, status)) return status;
  return items_.erase({key.service, key.account}) ? kSecretSuccess : kSecretItemNotFound;
}

std::vector<std::uint8_t> MemorySecretStore::get(const SecretKey& key) const {
  auto it = items_.find({key.service, key.account});
  return it == items_.end() ? std::vector<std::uint8_t>{} : it->second;
}

}  // namespace vesk::platform::secrets
