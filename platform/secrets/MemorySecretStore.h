#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/secrets/SecretStore.h"

namespace vesk::platform::secrets {

// In-memory store for tests. It behaves as the real store does (duplicate on a second add,
// not-found on an update of a missing item) and lets a test queue the status of the next
// calls of one kind, lock the whole store, hold its calls as a bus that does not answer would,
// and read the call log (with the thread each call ran on). Safe to use from several threads.
class MemorySecretStore final : public SecretStore {
 public:
  enum class Operation { read, add, update, remove };
  struct Call {
    Operation operation;
    std::string service;
    std::string account;
    std::thread::id thread;
  };

  SecretReadResult read(const SecretKey& key) override;
  SecretStatus add(const SecretKey& key, const std::vector<std::uint8_t>& data) override;
  SecretStatus update(const SecretKey& key, const std::vector<std::uint8_t>& data) override;
  SecretStatus remove(const SecretKey& key) override;
  // Lets held calls go on, failing, and fails every later call with kSecretNotAvailable.
  void interrupt() override;

  // The next call of `operation` returns `status` without touching the items.
  void failNext(Operation operation, SecretStatus status);
  // While set, every call returns `status` (for example kSecretInteractionNotAllowed for a locked store).
  void setUnavailable(SecretStatus status);
  void clearUnavailable() { setUnavailable(kSecretSuccess); }

  // While held, every call blocks the thread that makes it until `release` (or `interrupt`).
  void hold();
  void release();
  // Calls that have not yet left `hold`. After `release` a call counts until its thread has woken
  // and taken its answer (what `setUnavailable` or `failNext` said at that moment), so a test that
  // waits for 0 knows which answer the held call got before it changes the faults.
  std::size_t heldCallCount() const;

  // Direct access to the items, bypassing faults, holds and the log.
  void put(const SecretKey& key, std::vector<std::uint8_t> data);
  bool contains(const SecretKey& key) const;
  std::vector<std::uint8_t> get(const SecretKey& key) const;
  std::size_t itemCount() const;

  std::vector<Call> calls() const;

 private:
  // Logs the call, waits while held, and tells whether a fault answers it instead of the items.
  bool takeFault(Operation operation, const SecretKey& key, SecretStatus& status, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_ VESK_GUARDED_BY(mutex_);
  std::map<Operation, std::deque<SecretStatus>> injected_ VESK_GUARDED_BY(mutex_);
  SecretStatus unavailable_ VESK_GUARDED_BY(mutex_) = kSecretSuccess;
  bool held_ VESK_GUARDED_BY(mutex_) = false;
  bool interrupted_ VESK_GUARDED_BY(mutex_) = false;
  std::size_t heldCalls_ VESK_GUARDED_BY(mutex_) = 0;
  std::vector<Call> calls_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::secrets
