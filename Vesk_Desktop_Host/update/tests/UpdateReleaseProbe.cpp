// A small program that updates itself as the host does, for the release test: it reports the
// build it was made as (read from its own release stamp, as the host reads it), checks the feed it
// is given with the host's signed updater, installs what it finds over its own file and starts
// the new file with the same arguments, which checks again.
//
//   update-release-probe FEED_URL PUBLIC_KEY
//
// Prints "build=<n>" first, then "found=<n>" and "installed=<n>" when a newer build was installed
// (the new program then prints its own lines), or "none" when the feed offers nothing newer, or
// "error=<description>". Exits 0 after "none", 1 after an error.
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/BuildNumber.h"
#include "Vesk_Desktop_Host/update/SignedAppUpdater.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/http/QtHttpClient.h"
#include "platform/qt/QtExecutor.h"

namespace {

using namespace vesk;
using namespace vesk::host::update;

class Delegate final : public AppUpdaterDelegate {
 public:
  std::optional<AppUpdateError> mayPerformUpdateCheck(UpdateCheckKind) override { return std::nullopt; }
  std::optional<AppUpdateError> shouldProceedWithUpdate(const AppcastItem&, UpdateCheckKind) override {
    return std::nullopt;
  }
  void willInstallUpdate(const AppcastItem&) override {}
  bool shouldPostponeRelaunch(const AppcastItem&, std::function<void()>) override { return false; }
  void didFinishUpdateCycle(UpdateCheckKind, const std::optional<AppUpdateError>& error) override {
    if (error) {
      std::printf("error=%s\n", error->description.c_str());
      failed = true;
    }
    QCoreApplication::quit();
  }
  bool failed = false;
};

class Driver final : public AppUpdateUserDriver {
 public:
  void showCheckingForUpdates() override {}
  void showUpToDate() override { std::printf("none\n"); }
  void showUpdateFound(const AppcastItem& item, std::function<void(UpdateChoice)> reply) override {
    std::printf("found=%lld\n", static_cast<long long>(item.version));
    reply(UpdateChoice::install);
  }
  void showDownloading(const AppcastItem&, std::function<void()>) override {}
  void showReadyToInstall(const AppcastItem& item) override {
    installing = item.version;
  }
  void showUpdateError(const AppUpdateError&) override {}
  std::int64_t installing = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update-release-probe FEED_URL PUBLIC_KEY\n");
    return 2;
  }
  const std::vector<std::string> arguments(argv, argv + argc);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("build=%lld\n", static_cast<long long>(host::currentBuildNumber()));
  std::optional<std::filesystem::path> relaunch;
  {
    QCoreApplication application(argc, argv);
    platform::qt::QtExecutor executor;
    platform::http::QtHttpClient http;
    runtime::MemoryPreferencesStore defaults;
    (void)defaults.set(SignedAppUpdater::kAutomaticChecksKey, runtime::PropertyValue(false));
    Delegate delegate;
    Driver driver;
    SignedAppUpdaterConfig config;
    config.feedURL = arguments[1];
    config.publicKey = arguments[2];
    config.localBuild = host::currentBuildNumber();
    config.programPath = std::filesystem::read_symlink("/proc/self/exe");
    SignedAppUpdater updater(config, SignedAppUpdater::Services{http, executor, defaults, delegate, driver,
                                                                [&relaunch](const std::filesystem::path& program) {
                                                                  // The loop ends once the file is in place.
                                                                  relaunch = program;
                                                                  QCoreApplication::quit();
                                                                  return true;
                                                                },
                                                                {}});
    if (const std::optional<AppUpdateError> failed = updater.start()) {
      std::printf("error=%s\n", failed->description.c_str());
      return 1;
    }
    updater.checkForUpdates();
    QCoreApplication::exec();
    if (delegate.failed) return 1;
    if (relaunch) std::printf("installed=%lld\n", static_cast<long long>(driver.installing));
  }
  if (!relaunch) return 0;
  std::vector<char*> execArguments;
  for (const std::string& argument : arguments) execArguments.push_back(const_cast<char*>(argument.c_str()));
  execArguments.push_back(nullptr);
  ::execv(relaunch->c_str(), execArguments.data());
  std::printf("error=the new program did not start: %s\n", std::strerror(errno));
  return 1;
}
