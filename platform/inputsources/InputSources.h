#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform::inputsources {

enum class InputSourcesError {
  noDisplay,  // the X display cannot be opened
  noXkb,      // the display has no keyboard extension
  noInputMethodDaemon,  // no IBus daemon runs for this user and display, or it does not answer
};

const char* inputSourcesErrorName(InputSourcesError error);

// One keyboard input source as the system describes it. The strings are the system's own.
struct InputSource {
  std::optional<std::string> id;
  std::vector<std::string> languages;  // ISO 639 codes, the main one first
  std::optional<std::string> inputModeID;
  std::optional<std::string> localizedName;

  friend bool operator==(const InputSource&, const InputSource&) = default;
};

// The keyboard input sources the user can select, and the current one.
class InputSources {
 public:
  // Status of a selection that names a source the system does not offer.
  static constexpr std::int32_t kUnknownSource = -50;

  virtual ~InputSources() = default;
  // The source in use; none when there is none (or it cannot be read).
  virtual std::optional<InputSource> current() = 0;
  // The sources the user may select now, in the system's order.
  virtual std::vector<InputSource> selectCapable() = 0;
  // Makes source `id` the current one: 0 when done, otherwise the system's non-zero status.
  virtual std::int32_t select(const std::string& id) = 0;
};

}  // namespace vesk::platform::inputsources
