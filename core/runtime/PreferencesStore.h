#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/runtime/PropertyValue.h"
#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"

namespace vesk::runtime {

enum class PreferencesError {
  unavailable,      // no configuration directory could be found or made
  unreadable,       // the file exists but cannot be read
  corrupt,          // the file is not a JSON object of property values; it is left untouched
  tooDeep,          // the file nests deeper than kMaximumJSONDepth; it is left untouched
  tooLarge,         // the file is larger than FilePreferencesStore::kMaximumFileBytes; it is left untouched
  unwritable,       // the new contents could not be stored; the old ones stand
  notRepresentable  // the value cannot be stored as JSON (NaN, infinity, text that is not UTF-8)
};

const char* preferencesErrorName(PreferencesError error);
// One clause for the user, naming what is wrong with the settings file.
const char* preferencesErrorDescription(PreferencesError error);

// The host's user defaults: property values by key. Safe to use from any thread. A failed `set`
// or `remove` changes nothing.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  virtual std::optional<PropertyValue> get(const std::string& key) const = 0;
  virtual Result<void, PreferencesError> set(const std::string& key, PropertyValue value) = 0;
  // Removing a key that is not there succeeds.
  virtual Result<void, PreferencesError> remove(const std::string& key) = 0;
  virtual PropertyValue::Dictionary snapshot() const = 0;

  // The value of `key` when it is of the `expected` kind. A value of another kind (a hand-edited
  // "yes" where true or false belongs) counts as absent, so the reader's default applies, and is
  // named in one logged line: once per key for this store, which reads its file once, however
  // often a reader asks.
  std::optional<PropertyValue> value(const std::string& key, PropertyValue::Kind expected) const;

 private:
  mutable std::mutex reportedMutex_;
  mutable std::set<std::string> reportedKeys_ VESK_GUARDED_BY(reportedMutex_);
};

// Keeps the values in memory only: for tests and for a host whose file store cannot be opened.
class MemoryPreferencesStore final : public PreferencesStore {
 public:
  MemoryPreferencesStore() = default;
  explicit MemoryPreferencesStore(PropertyValue::Dictionary initial) : values_(std::move(initial)) {}

  std::optional<PropertyValue> get(const std::string& key) const override;
  Result<void, PreferencesError> set(const std::string& key, PropertyValue value) override;
  Result<void, PreferencesError> remove(const std::string& key) override;
  PropertyValue::Dictionary snapshot() const override;

 private:
  mutable std::mutex mutex_;
  PropertyValue::Dictionary values_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::runtime
