// vesk-recovery-soak: the host with a recovery-soak run on its sessions, for qualification.
//
//   VESK_F2_RECOVERY_SOAK=1 vesk-recovery-soak --vesk-f2-recovery-soak --config-dir DIR
//       [--recoveries N] [--interval-seconds S] [--minutes M] [--frame WxH] [--steady] [--fast-lane]
//       [--source-revision HASH] [--kinds both|signaling|transport]
//
// The run's condition (profile, frame size, codec, features) is what the manifest expects; a
// session that runs otherwise says so once on standard error ("condition=mismatch") and its
// statistics are refused.
//
// It is the headless host (same settings, status lines and commands on standard input) whose
// sessions each carry a soak hook: statistics, process CPU and memory and lifecycle events are
// recorded, and when the session ends the run's artifact is written to
// $XDG_DATA_HOME/Vesk/RecoverySoak (trace lines "VESK_F2_HOST|..." on standard error). While a
// session runs it forces N recoveries, alternating the service closing the host's signaling and
// the media transport cut (UDP dropped in this network namespace with nft), then ends the session
// and quits once N are done and M minutes have passed.
//
// The run is refused unless the flag and the environment variable are both given and the
// settings point at a service on this machine's loopback: forced disruptions are for a private
// test setup, never for a real service.
//
// VESK_FRAME_TRACE=FILE writes each frame's times through the video sender to FILE;
// VESK_CAPTURE_PACING_PATH acts as it does for vesk-host.

#include <QCoreApplication>

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"
#include "Vesk_Desktop_Host/app/QuitSignals.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakActivationPolicy.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionHook.h"
#include "Vesk_Desktop_Host/qualification/RecoverySoakSessionObserver.h"
#include "Vesk_Desktop_Host/qualification/soak/RecoverySoakCampaign.h"
#include "Vesk_Desktop_Host/session/WebRTCHostSession.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "core/qualification/RecoverySoakRunManifest.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/FilePreferencesStore.h"
#include "vesk/BuildInfo.h"

namespace {

using namespace vesk::qualification;

// With a reason: the reason and the usage on standard error, status 2; without (--help): the
// usage on standard output, status 0.
int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "vesk-recovery-soak: %s\n", why);
  std::fprintf(why != nullptr ? stderr : stdout,
               "usage: VESK_F2_RECOVERY_SOAK=1 vesk-recovery-soak --vesk-f2-recovery-soak --config-dir DIR "
               "[--recoveries N] [--interval-seconds S] [--minutes M] [--frame WxH] [--steady] "
               "[--fast-lane] [--configuration-generation G] [--source-revision HASH] [--kinds both|signaling|transport]\n");
  return why != nullptr ? 2 : 0;
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// This machine, unrecognisable: a hash of its machine id under the soak's own label.
std::string devicePseudonym() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  std::getline(in, id);
  const auto digest = vesk::platform::crypto::sha256("vesk-recovery-soak:" + id);
  return hex(digest.data(), digest.size());
}

RecoverySoakOSVersion osVersion() {
  // The vocabulary knows the platforms of its endpoints only; a host's kernel version stands in.
  utsname name{};
  unsigned major = 1, minor = 0, patch = 0;
  if (::uname(&name) == 0) std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
  auto version = RecoverySoakOSVersion::make(RecoverySoakPlatform::macOS, major, minor, patch);
  return version ? *version : RecoverySoakOSVersion::make(RecoverySoakPlatform::macOS, 1, 0, 0).value();
}

struct RunShape {
  bool steady = false;
  // Whether the service turns the fast lane on for the run's sessions (the fake service does not).
  bool fastLane = false;
  // The session's configuration generation: 1 for the first session of the process while the
  // service's configuration does not change.
  std::uint64_t configurationGeneration = 1;
  std::uint32_t frameWidth = 1920;
  std::uint32_t frameHeight = 1080;
  std::string sourceRevision = std::string(40, '0');
};

std::optional<RecoverySoakRunManifest> makeManifest(const RunShape& shape, std::uint64_t lifecycleEpoch) {
  std::random_device random;
  std::array<std::uint8_t, 16> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32 | random()) | 1;
  const RecoverySoakScenario scenario =
      shape.steady ? RecoverySoakScenario::steady : RecoverySoakScenario::foregroundRecovery;
  auto condition = RecoverySoakCondition::make(
      RecoverySoakRoute::p2p, scenario, RecoverySoakVideoProfile::stock1080p, shape.frameWidth, shape.frameHeight,
      RecoverySoakCodec::stockWebRTCH264, shape.configurationGeneration,
      RecoverySoakFeatureFlags{shape.fastLane, RecoverySoakRetinaFlowMode::off, false, false}, RecoverySoakThermalState::nominal);
  if (!condition) return std::nullopt;
  auto manifest = RecoverySoakRunManifest::make(
      UUID::fromRandomBytes(bytes), nonce, lifecycleEpoch, static_cast<std::uint64_t>(vesk::build::kBuildNumber),
      shape.sourceRevision, osVersion(), devicePseudonym(), RecoverySoakEndpoint::host, RecoverySoakCandidate::unspecified,
      *condition, shape.steady ? RecoverySoakGateTier::twoHours : RecoverySoakGateTier::recoveryCampaign);
  if (!manifest) return std::nullopt;
  return *manifest;
}

}  // namespace

int main(int argc, char** argv) {
  bool flag = false;
  std::optional<std::filesystem::path> configDirectory;
  RunShape shape;
  vesk::host::soak::RecoverySoakCampaignOptions campaign;
  double minutes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      return usage(nullptr);
    } else if (argument == RecoverySoakActivationPolicy::commandLineFlag) {
      flag = true;
    } else if (argument == "--steady") {
      shape.steady = true;
    } else if (argument == "--fast-lane") {
      shape.fastLane = true;
    } else if (!hasValue) {
      return usage("an option lacks its value or is unknown");
    } else if (argument == "--config-dir") {
      configDirectory = std::filesystem::path(argv[++i]);
    } else if (argument == "--recoveries") {
      campaign.recoveries = std::atoi(argv[++i]);
    } else if (argument == "--interval-seconds") {
      campaign.interval = std::chrono::milliseconds(static_cast<long long>(std::atof(argv[++i]) * 1000));
    } else if (argument == "--minutes") {
      minutes = std::atof(argv[++i]);
    } else if (argument == "--frame") {
      if (std::sscanf(argv[++i], "%ux%u", &shape.frameWidth, &shape.frameHeight) != 2) return usage("--frame takes WxH");
    } else if (argument == "--configuration-generation") {
      shape.configurationGeneration = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--source-revision") {
      shape.sourceRevision = argv[++i];
    } else if (argument == "--kinds") {
      const std::string kinds = argv[++i];
      campaign.signalingCloses = kinds != "transport";
      campaign.transportCuts = kinds != "signaling";
    } else {
      return usage("unknown option");
    }
  }
  const char* environment = std::getenv(std::string(RecoverySoakActivationPolicy::environmentVariable).c_str());
  QCoreApplication app(argc, argv);
  auto opened = vesk::host::openHostSettings(configDirectory);
  if (!opened) return usage(opened.error().c_str());
  const vesk::host::HeadlessSettings& settings = opened->settings;
  vesk::platform::files::FilePreferencesStore& defaults = *opened->store;
  const bool permitted = settings.serviceOnLoopback;
  if (RecoverySoakActivationPolicy::decide(flag, permitted,
                                           environment ? std::optional<std::string_view>(environment) : std::nullopt) !=
      RecoverySoakActivationDecision::enabled) {
    return usage("a soak run needs --vesk-f2-recovery-soak, VESK_F2_RECOVERY_SOAK=1 and a service on loopback");
  }
  if (!makeManifest(shape, 1)) return usage("the run's manifest is not valid (check --frame and --source-revision)");
  campaign.serviceURL = settings.serviceURL.text();
  campaign.minimumDuration = std::chrono::milliseconds(static_cast<long long>(minutes * 60'000));
  if (shape.steady) campaign.recoveries = 0;

  vesk::host::soak::RecoverySoakCampaign driver(campaign);
  std::uint64_t epoch = 0;
  vesk::host::HostRuntimeSeams seams;
  seams.release = vesk::host::HostReleasePolicy::released();
  seams.capturePacingProbes = std::getenv("VESK_CAPTURE_PACING_PATH") != nullptr;
  // Each frame's times through the host, to see what holds the rate after a recovery.
  if (const char* trace = std::getenv("VESK_FRAME_TRACE"); trace != nullptr) seams.frameTracePath = trace;
  seams.runObserverFactory = [&shape, &epoch, &driver]() -> std::shared_ptr<vesk::host::SessionRunObserver> {
    auto manifest = makeManifest(shape, ++epoch);
    if (!manifest) return nullptr;
    std::fprintf(stderr, "vesk-recovery-soak: session run %s\n", manifest->runID().lowercaseString().c_str());
    auto hook = std::make_shared<RecoverySoakSessionHook>(std::make_unique<RecoverySoakSessionHarness>(
        *manifest, RecoverySoakCaptureConfiguration::defaultConfiguration()));
    driver.attach(hook);
    return std::make_shared<RecoverySoakSessionObserver>(hook);
  };
  vesk::host::HeadlessHost host(settings, defaults, std::move(seams));
  driver.onFinished = [&host] { host.quit(); };
  const auto quitSignals = vesk::host::installQuitSignals([&host] { host.quit(); });
  return app.exec();
}
