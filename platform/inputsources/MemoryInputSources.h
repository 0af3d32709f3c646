#pragma once

#include <mutex>

#include "core/runtime/ThreadAnnotations.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::platform::inputsources {

// Input sources held in memory for tests: the installed list, the current source, a scripted
// status for selections and the list of selections made. A selection of an installed source
// with status 0 makes it current.
class MemoryInputSources final : public InputSources {
 public:
  explicit MemoryInputSources(std::vector<InputSource> installed = {}) : installed_(std::move(installed)) {}

  std::optional<InputSource> current() override;
  std::vector<InputSource> selectCapable() override;
  std::int32_t select(const std::string& id) override;

  void setInstalled(std::vector<InputSource> installed);
  void setCurrent(std::optional<InputSource> source);
  // The status every later selection answers with (0: selections work).
  void setSelectStatus(std::int32_t status);
  std::vector<std::string> selections() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InputSource> installed_ VESK_GUARDED_BY(mutex_);
  std::optional<InputSource> current_ VESK_GUARDED_BY(mutex_);
  std::int32_t status_ VESK_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> selections_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::inputsources
