#include "platform/inputsources/MemoryInputSources.h"

namespace vesk::platform::inputsources {

std::optional<InputSource> MemoryInputSources::current() {
  std::lock_guard lock(mutex_);
  return current_;
}

std::vector<InputSource> MemoryInputSources::selectCapable() {
  std::lock_guard lock(mutex_);
  return installed_;
}

std::int32_t MemoryInputSources::select(const std::string& id) {
  std::lock_guard lock(mutex_);
  selections_.push_back(id);
  if (status_ != 0) return status_;
  for (const InputSource& source : installed_) {
    if (source.id == id) {
      current_ = source;
      return 0;
    }
  }
  return kUnknownSource;
}

void MemoryInputSources::setInstalled(std::vector<InputSource> installed) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

void MemoryInputSources::setCurrent(std::optional<InputSource> source) {
  std::lock_guard lock(mutex_);
  current_ = std::move(source);
}

void MemoryInputSources::setSelectStatus(std::int32_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::vector<std::string> MemoryInputSources::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

}  // namespace vesk::platform::inputsources
