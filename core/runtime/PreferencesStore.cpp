/*
 * Names the errors of the settings store, checks the kind of a value as it is read, and keeps
 * values in memory. The typed read in the base class calls the virtual get, so it works the same
 * over every store. The memory store guards its map with its own mutex and hands out copies, so
 * callers never hold a reference into it.
 */
#include "core/runtime/PreferencesStore.h"

#include "core/runtime/Logger.h"

namespace vesk::runtime {

const char* preferencesErrorName(PreferencesError error) {
  switch (error) {
    case PreferencesError::unavailable: return "unavailable";
    case PreferencesError::unreadable: return "unreadable";
    case PreferencesError::corrupt: return "corrupt";
    case PreferencesError::tooDeep: return "tooDeep";
    case PreferencesError::tooLarge: return "tooLarge";
    case PreferencesError::unwritable: return "unwritable";
    case PreferencesError::notRepresentable: return "notRepresentable";
  }
  return "unknown";
}

const char* preferencesErrorDescription(PreferencesError error) {
  switch (error) {
    case PreferencesError::unavailable: return "the folder cannot be found or made";
    case PreferencesError::unreadable: return "the file cannot be read";
    case PreferencesError::corrupt: return "the file is not a JSON object of settings (left as it is)";
    case PreferencesError::tooDeep: return "the file nests arrays or objects more than 64 levels deep (left as it is)";
    case PreferencesError::tooLarge: return "the file is larger than 4 MiB (left as it is)";
    case PreferencesError::unwritable: return "the file cannot be written";
    case PreferencesError::notRepresentable: return "a value cannot be stored";
  }
  return "unknown error";
}

std::optional<PropertyValue> PreferencesStore::value(const std::string& key, PropertyValue::Kind expected) const {
  std::optional<PropertyValue> stored = get(key);
  // An absent key takes this path too and is not logged. Kinds must match exactly: a stored
  // integer 2 read as floatingPoint is ignored, not converted.
  if (!stored || stored->kind() == expected) return stored;
  bool first = false;
  {
    std::lock_guard lock(reportedMutex_);
    // The insert reports true only for a key not seen before, so of several threads reading the
    // same bad key just one logs. The lock ends before the logger is called.
    first = reportedKeys_.insert(key).second;
  }
  if (first) {
    static const Logger logger("Preferences");
    logger.error("preferences_value_ignored key=%{public}s reason=%{public}s expected=%{public}s found=%{public}s",
                 key, "a value of the wrong type", propertyKindName(expected), propertyKindName(stored->kind()));
  }
  return std::nullopt;
}

std::optional<PropertyValue> MemoryPreferencesStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<void, PreferencesError> MemoryPreferencesStore::set(const std::string& key, PropertyValue value) {
  // Refuse what the file store would refuse, so tests on memory see the same errors.
  if (!value.toJSONText()) return fail(PreferencesError::notRepresentable);
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(key, std::move(value));
  return {};
}

Result<void, PreferencesError> MemoryPreferencesStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Erasing an absent key does nothing, so this succeeds either way.
  values_.erase(key);
  return {};
}

PropertyValue::Dictionary MemoryPreferencesStore::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so it shows one moment and later writes do not
  // change it.
  return values_;
}

}  // namespace vesk::runtime
