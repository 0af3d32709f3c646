#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/inputsources/InputSources.h"

namespace vesk::platform::inputsources {

// The engines of the user's IBus input-method daemon as input sources, spoken to over the
// daemon's own D-Bus bus. A source's identifier is the engine's name ("anthy", "xkb:jp::jpn"),
// its language the engine's ("ja"), its name the engine's long name. The sources the user may
// select are the engines the user enabled in IBus's settings ("preload-engines"), in the user's
// order, as the daemon describes them; without such a list, the daemon's active engines, and
// when it has none, every engine it knows, those IBus ranks higher first. The current one is the daemon's global engine, and
// selecting one makes it the global engine.
//
// The engine name travels as a D-Bus string argument: it never reaches a shell or a command line.
//
// A daemon that goes away is not fatal: reads answer nothing, selections a non-zero status, and
// the next call after the daemon is back connects again. Thread-safe: one lock serialises the
// calls; every call is bounded by a short timeout.
class IBusInputSources final : public InputSources {
 public:
  // Selection status when the daemon cannot be reached or does not answer.
  static constexpr std::int32_t kDaemonUnreachable = -1;

  // Finds the daemon of the session on X display `displayName` (the DISPLAY variable when
  // empty) the way IBus's own clients do: the IBUS_ADDRESS variable, else the address file the
  // daemon writes under the user's configuration folder. Fails with `noInputMethodDaemon` when
  // there is none or it does not answer.
  static runtime::Result<std::unique_ptr<IBusInputSources>, InputSourcesError> open(
      const std::string& displayName = {});
  ~IBusInputSources() override;
  IBusInputSources(const IBusInputSources&) = delete;
  IBusInputSources& operator=(const IBusInputSources&) = delete;

  std::optional<InputSource> current() override;
  std::vector<InputSource> selectCapable() override;
  std::int32_t select(const std::string& id) override;

  // The name of the daemon's address file for display `displayName` on machine `machineID`
  // ("<machine>-unix-0" for ":0.0"); none when the name is not an X display name.
  static std::optional<std::string> addressFileName(const std::string& displayName, const std::string& machineID);
  // The bus address that an address file holds (its IBUS_ADDRESS line); none without one.
  static std::optional<std::string> addressInFile(const std::string& contents);

 private:
  struct Bus;
  IBusInputSources(std::string displayName, std::unique_ptr<Bus> bus);
  // The bus, connected again when the daemon went away and a daemon answers now; none otherwise.
  Bus* connected() VESK_REQUIRES(mutex_);

  std::mutex mutex_;
  const std::string displayName_;
  std::unique_ptr<Bus> bus_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::inputsources
