#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/Result.h"
#include "core/runtime/ThreadAnnotations.h"
#include "platform/inputsources/InputSources.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Reconnect.h"

struct _XDisplay;

namespace vesk::platform::inputsources {

// The keyboard layouts of an X display as input sources: one per XKB group, in group order,
// as the layout list of the display's rules names (_XKB_RULES_NAMES, e.g. "us,jp") gives them.
// A source's identifier is "xkb:" + layout + ":" + variant ("xkb:jp:", "xkb:us:dvorak"), its
// language the one that the layout is written for ("ja" for "jp"), its name the group's name
// ("Japanese"); selecting one locks its group. After a lost X server the display is opened again
// on use (at most once a second), so the layouts of a restarted server are found.
//
// Thread-safe: one lock serialises every use of the display connection.
class XkbInputSources final : public InputSources {
 public:
  // Opens `displayName` (the DISPLAY variable when empty).
  static runtime::Result<std::unique_ptr<XkbInputSources>, InputSourcesError> open(const std::string& displayName = {});
  ~XkbInputSources() override;
  XkbInputSources(const XkbInputSources&) = delete;
  XkbInputSources& operator=(const XkbInputSources&) = delete;

  std::optional<InputSource> current() override;
  std::vector<InputSource> selectCapable() override;
  std::int32_t select(const std::string& id) override;

  // The language an XKB layout is written for; none for layouts this table does not know.
  static std::optional<std::string> layoutLanguage(const std::string& layout);

 private:
  XkbInputSources(std::unique_ptr<x11::X11Connection> connection, const std::string& displayName);
  // The display of a live connection (a new one after a lost server, at most once a second);
  // null while no server answers.
  _XDisplay* liveDisplay() VESK_REQUIRES(mutex_);
  std::vector<InputSource> groups(_XDisplay* display) VESK_REQUIRES(mutex_);

  std::mutex mutex_;
  // Registered with the process-wide X error strategy: a lost server is not the process's end,
  // and the next server on the display is reached again.
  x11::X11Reconnect<> reconnect_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk::platform::inputsources
