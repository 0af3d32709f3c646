#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/secrets/SecretStore.h"

namespace vesk::platform::secrets {

// In-memory store for tests. It behaves as the real store does (duplicate on a second add,
// not-found on an update of a missing item) and lets a test queue the status of the next
// calls of one kind, lock the whole store, and read the call log.
class MemorySecretStore final : public SecretStore {
 public:
  enum class Operation { read, add, update, remove };
  struct Call {
    Operation operation;
    std::string service;
    std::string account;
  };

  SecretReadResult read(const SecretKey& key) override;
  SecretStatus add(const SecretKey& key, const std::vector<std::uint8_t>& data) override;
  SecretStatus update(const SecretKey& key, const std::vector<std::uint8_t>& data) override;
  SecretStatus remove(const SecretKey& key) override;

  // The next call of `operation` returns `status` without touching the items.
  void failNext(Operation operation, SecretStatus status) { injected_[operation].push_back(status); }
  // While set, every call returns `status` (for example kSecretInteractionNotAllowed for a locked store).
  void setUnavailable(SecretStatus status) { unavailable_ = status; }
  void clearUnavailable() { unavailable_ = kSecretSuccess; }

  // Direct access to the items, bypassing faults and the log.
  void put(const SecretKey& key, std::vector<std::uint8_t> data) { items_[{key.service, key.account}] = std::move(data); }
  bool contains(const SecretKey& key) const { return items_.count({key.service, key.account}) != 0; }
  std::vector<std::uint8_t> get(const SecretKey& key) const;
  std::size_t itemCount() const { return items_.size(); }

  const std::vector<Call>& calls() const { return calls_; }

 private:
  bool takeFault(Operation operation, const SecretKey& key, SecretStatus& status);

  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
  std::map<Operation, std::deque<SecretStatus>> injected_;
  SecretStatus unavailable_ = kSecretSuccess;
  std::vector<Call> calls_;
};

}  // namespace vesk::platform::secrets
