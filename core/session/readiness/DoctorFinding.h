#pragma once

#include "core/runtime/Result.h"
#include "core/session/common/DecodingError.h"
#include "core/session/common/ServiceProxyFailure.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::session {

// One readiness check. The raw value (JSON and log form) is the case name.
enum class DoctorCheck {
  screenCapture,  // permission to record the screen and a non-blank test capture
  accessibility,  // permission to inject input and a verified test injection
  activeDisplay,  // at least one display that can be shown
  network,        // the service's signaling endpoint can be reached (also the all-clear finding)
  service,        // the service accepts new sessions
  p2p,            // a direct peer-to-peer path is possible
  turn,           // the relay service can be reached
  version,        // this host's version is accepted
  inputSource,    // a Japanese input source is installed
  power,          // the computer runs on external power
};
inline constexpr std::array<DoctorCheck, 10> kAllDoctorChecks = {
    DoctorCheck::screenCapture, DoctorCheck::accessibility, DoctorCheck::activeDisplay, DoctorCheck::network,
    DoctorCheck::service,       DoctorCheck::p2p,           DoctorCheck::turn,          DoctorCheck::version,
    DoctorCheck::inputSource,   DoctorCheck::power};

// A check's outcome. `checking` is for display while a check runs; the engine never produces it.
enum class DoctorStatus { ready, actionRequired, warning, checking };
inline constexpr std::array<DoctorStatus, 4> kAllDoctorStatuses = {DoctorStatus::ready, DoctorStatus::actionRequired,
                                                                   DoctorStatus::warning, DoctorStatus::checking};

std::string_view rawValue(DoctorCheck check);
std::string_view rawValue(DoctorStatus status);
// The case whose raw value is exactly `raw`; none for any other text (letter case matters).
std::optional<DoctorCheck> doctorCheckFromRawValue(std::string_view raw);
std::optional<DoctorStatus> doctorStatusFromRawValue(std::string_view raw);

// What a finding offers the user: open a settings pane, open a help topic, retry, or nothing.
struct DoctorAction {
  enum class Kind { openSystemSettings, openHelp, retry, none };

  Kind kind = Kind::none;
  // The settings URL of `openSystemSettings` or the topic of `openHelp`; empty otherwise.
  std::string argument;

  static DoctorAction openSystemSettings(std::string path) { return {Kind::openSystemSettings, std::move(path)}; }
  static DoctorAction openHelp(std::string topic) { return {Kind::openHelp, std::move(topic)}; }
  static DoctorAction retry() { return {Kind::retry, {}}; }
  static DoctorAction none() { return {Kind::none, {}}; }

  // A one-key object naming the case and holding its labelled payload:
  // {"openSystemSettings":{"path":p}}, {"openHelp":{"topic":t}}, {"retry":{}}, {"none":{}}.
  nlohmann::ordered_json toJSON() const;
  // Fails with a typeMismatch "Invalid number of keys found, expected one." unless the object
  // has exactly one key; a key that names no case or a missing payload member fails too.
  static runtime::Result<DoctorAction, DecodingError> fromJSON(const nlohmann::json& json);

  friend bool operator==(const DoctorAction&, const DoctorAction&) = default;
};

// The result of one check as the user sees it: Japanese title and detail and an action.
// Identified by its check: a list holds at most one finding per check.
struct DoctorFinding {
  DoctorCheck check = DoctorCheck::network;
  DoctorStatus status = DoctorStatus::ready;
  std::string title;
  std::string detail;
  DoctorAction action;

  DoctorCheck id() const { return check; }

  // {"check", "status", "title", "detail", "action"} in that order, all required.
  nlohmann::ordered_json toJSON() const;
  static runtime::Result<DoctorFinding, DecodingError> fromJSON(const nlohmann::json& json);

  friend bool operator==(const DoctorFinding&, const DoctorFinding&) = default;
};

// Everything a readiness run measured; the engine's only input.
struct DoctorProbeSnapshot {
  bool screenCapturePreflight = false;        // the system reports screen-recording permission
  bool captureProducedNonBlankFrame = false;  // a test capture returned a non-blank frame
  bool accessibilityPreflight = false;        // the process may inject input
  bool inputInjectionVerified = false;        // a test input event was accepted
  bool hasActiveDisplay = false;
  bool hasJapaneseInputSource = false;
  bool signalingReachable = false;            // the service's endpoint answered the probe
  bool serviceAvailable = false;              // new sessions are not paused
  std::optional<bool> p2pReachable;           // none when not measured
  std::optional<bool> turnReachable;          // none when not measured
  bool versionCompatible = false;
  std::optional<bool> isUsingBatteryPower;    // none when not determined
  // Why the desktop checks failed, where this desktop can tell: each changes what a finding says
  // (and the bus adds a warning), never whether a blocking finding is made.
  bool displayUnreachable = false;       // no display server answered at all
  bool accessibilityBusMissing = false;  // the session has no accessibility bus (AT-SPI)
  // Why the service's endpoint was not reached, when the proxy the environment names was at fault.
  std::optional<ServiceProxyFailure> signalingProxyFailure;

  friend bool operator==(const DoctorProbeSnapshot&, const DoctorProbeSnapshot&) = default;
};

// Numbers readiness runs so that a superseded or cancelled run cannot publish stale findings.
// A run keeps its token and goes on after each wait only while the token is current;
// cancelling the readiness check calls `invalidate`. Tokens are never 0.
class DoctorRunAuthority {
 public:
  struct Token {
    std::uint64_t generation = 0;
    friend bool operator==(const Token&, const Token&) = default;
  };

  DoctorRunAuthority() = default;
  // Memberwise, for restoring a saved value.
  explicit DoctorRunAuthority(std::uint64_t generation) : generation_(generation) {}

  // A token for a new run; every earlier token becomes stale.
  Token begin();
  // Makes every outstanding token stale without starting a run.
  void invalidate();
  bool isCurrent(Token token) const { return token.generation == generation_ && generation_ != 0; }

  std::uint64_t generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
};

}  // namespace vesk::session
