// vesk-test-host: the headless host as cross-process tests and measurements run it; never
// installed.
//
//   vesk-test-host [--headless] [--config-dir DIR] [--open-detail-plane] [--thermal-zones DIR]
//                  [--frame-trace FILE] [--detail-tile-trace FILE] [--session-stack-delay MILLISECONDS]
//
// It is `vesk-host --headless` (the same settings, status lines and commands on standard input)
// (--headless is taken and changes nothing, so that scripts run either program the same way)
// with what only a test sets up:
//   --open-detail-plane  the release policy opened: every feature the service names is used,
//                        RetinaFlow is requested active, and the host announces and negotiates the
//                        detail plane and gives its readiness the temporal fence
//   --thermal-zones DIR  the machine's temperature read from DIR/thermal_zone* in place of
//                        /sys/class/thermal, so that a test can heat it up
//   --frame-trace FILE   each frame's times through the video sender written to FILE
//   --detail-tile-trace FILE
//                        for each detail tile the host cuts, a line "generation x y width height
//                        crc" (the CRC-32 of the tile's BGRA pixels in its snapshot, hexadecimal)
//                        appended to FILE, so that a test can check what the tablet decoded
//   --session-stack-delay MILLISECONDS
//                        the media session's making begins this much later (0..120000), as on an
//                        X server slow to answer while a desktop session starts
// Without options it is the released host. VESK_CAPTURE_PACING_PATH acts as it does for vesk-host.
// What it opened it says on standard error, in a line beginning "vesk-test-host: test run:".

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vesk_Desktop_Host/app/HeadlessHost.h"
#include "Vesk_Desktop_Host/app/HeadlessSettings.h"
#include "Vesk_Desktop_Host/app/HostSettingsFile.h"
#include "Vesk_Desktop_Host/app/HostRuntime.h"
#include "Vesk_Desktop_Host/app/QuitSignals.h"
#include "Vesk_Desktop_Host/capture/DetailFusionHostSessionCoordinator.h"
#include "Vesk_Desktop_Host/capture/DetailTilePipeline.h"
#include "core/media/detail/Crc32.h"
#include "core/media/detail/LZFSECodec.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "platform/files/FilePreferencesStore.h"
#include "platform/threads/ProcessEnd.h"

namespace {

// With a reason: the reason and the usage on standard error, status 2; without (--help): the
// usage on standard output, status 0.
int usage(const char* why) {
  if (why != nullptr) std::fprintf(stderr, "vesk-test-host: %s\n", why);
  std::fprintf(why != nullptr ? stderr : stdout,
               "usage: vesk-test-host [--headless] [--config-dir DIR] [--open-detail-plane] [--thermal-zones DIR] "
               "[--frame-trace FILE] [--detail-tile-trace FILE] [--session-stack-delay MILLISECONDS]\n");
  return why != nullptr ? 2 : 0;
}

// Appends one line per tile of every generation the host cuts; called on the tile pipeline's
// thread, one generation at a time.
class DetailTileTrace {
 public:
  explicit DetailTileTrace(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}
  ~DetailTileTrace() {
    if (file_) std::fclose(file_);
  }
  DetailTileTrace(const DetailTileTrace&) = delete;
  DetailTileTrace& operator=(const DetailTileTrace&) = delete;
  bool open() const { return file_ != nullptr; }

  void record(const vesk::host::DetailSnapshotFrame& snapshot, std::uint64_t generation,
              const std::vector<vesk::media::DetailTilePacket>& packets) {
    std::lock_guard lock(mutex_);
    for (const auto& packet : packets) {
      const auto& tile = packet.identity();
      std::vector<std::uint8_t> pixels;
      pixels.reserve(static_cast<std::size_t>(tile.width) * tile.height * 4);
      for (std::uint32_t row = tile.y; row < tile.y + tile.height; ++row) {
        const auto start = snapshot.compactBGRA.begin() +
                           static_cast<std::ptrdiff_t>((static_cast<std::size_t>(row) * snapshot.widthPixels + tile.x) * 4);
        pixels.insert(pixels.end(), start, start + static_cast<std::ptrdiff_t>(tile.width) * 4);
      }
      std::fprintf(file_, "%llu %u %u %u %u %08x\n", static_cast<unsigned long long>(generation), tile.x, tile.y,
                   static_cast<unsigned>(tile.width), static_cast<unsigned>(tile.height),
                   static_cast<unsigned>(vesk::media::crc32(pixels)));
    }
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// The detail plane's tiles cut as the product cuts them, each generation's recorded in `trace`.
void traceDetailTiles(vesk::host::DetailFusionHostEnvironment& environment, std::shared_ptr<DetailTileTrace> trace) {
  const vesk::media::LZFSEBackend* lzfse = environment.lzfse;
  environment.makeTiles = [lzfse, trace](const vesk::host::DetailSnapshotFrame& snapshot, std::uint64_t epoch,
                                         std::uint64_t generation) {
    const std::atomic<bool> cancelled{false};
    auto made = vesk::host::DetailTilePipeline::makeDetailTiles(snapshot, epoch, generation,
                                                                vesk::media::LZFSECodec(*lzfse), cancelled);
    if (made) trace->record(snapshot, generation, made->packets);
    return made;
  };
}

int runTestHost(int argc, char** argv) {
  std::optional<std::filesystem::path> configDirectory;
  vesk::host::HostRuntimeSeams seams;
  seams.release = vesk::host::HostReleasePolicy::released();
  seams.capturePacingProbes = std::getenv("VESK_CAPTURE_PACING_PATH") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
    if (argument == "--help" || argument == "-h") {
      return usage(nullptr);
    } else if (argument == "--headless") {
      continue;
    } else if (argument == "--open-detail-plane") {
      seams.release = vesk::host::HostReleasePolicy::openedForTest();
    } else if (argument == "--config-dir" && hasValue) {
      configDirectory = std::filesystem::path(argv[++i]);
    } else if (argument == "--thermal-zones" && hasValue) {
      seams.thermalZones = std::filesystem::path(argv[++i]);
    } else if (argument == "--frame-trace" && hasValue) {
      seams.frameTracePath = argv[++i];
    } else if (argument == "--detail-tile-trace" && hasValue) {
      auto trace = std::make_shared<DetailTileTrace>(argv[++i]);
      if (!trace->open()) return usage("cannot open the detail-tile trace");
      seams.detailPlaneSeam = [trace](vesk::host::DetailFusionHostEnvironment& environment) {
        traceDetailTiles(environment, trace);
      };
    } else if (argument == "--session-stack-delay" && hasValue) {
      const std::string value = argv[++i];
      std::size_t used = 0;
      long milliseconds = -1;
      try {
        milliseconds = std::stol(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || milliseconds < 0 || milliseconds > 120'000) {
        return usage("--session-stack-delay takes milliseconds, 0..120000");
      }
      seams.sessionStackDelay = std::chrono::milliseconds(milliseconds);
    } else {
      return usage("an option is unknown or lacks its value");
    }
  }
  QCoreApplication app(argc, argv);
  auto opened = vesk::host::openHostSettings(configDirectory);
  if (!opened) return usage(opened.error().c_str());
  const vesk::host::HeadlessSettings& settings = opened->settings;
  vesk::platform::files::FilePreferencesStore& defaults = *opened->store;
  if (settings.serviceURLNotice) std::fprintf(stderr, "vesk-test-host: %s\n", settings.serviceURLNotice->c_str());
  if (seams.release != vesk::host::HostReleasePolicy::released()) {
    std::fprintf(stderr, "vesk-test-host: test run: the detail plane is open and RetinaFlow is requested active\n");
  }
  if (seams.sessionStackDelay.count() > 0) {
    std::fprintf(stderr, "vesk-test-host: test run: the media session is made %lld ms late\n",
                 static_cast<long long>(seams.sessionStackDelay.count()));
  }
  if (seams.thermalZones) {
    std::fprintf(stderr, "vesk-test-host: test run: the thermal zones are read from %s\n",
                 seams.thermalZones->string().c_str());
  }
  vesk::host::HeadlessHost host(settings, defaults, std::move(seams));
  const auto quitSignals = vesk::host::installQuitSignals([&host] { host.quit(); });
  const int code = app.exec();
  vesk::platform::threads::endWithin(code, vesk::host::HostRuntime::kTeardownBudget);
  return code;
}

}  // namespace

// Ends as the released host does: the traces and the host are closed in order, then the process
// ends without its static teardown, which a thread still inside Xlib would meet.
int main(int argc, char** argv) { vesk::platform::threads::endProcess(runTestHost(argc, argv)); }
