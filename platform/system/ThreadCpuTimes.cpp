/*
 * Adds up the run and wait times of the threads listed in a task directory. Each numeric entry is
 * opened and its first two numbers are parsed; the outcome then decides whether they are added,
 * the thread is skipped as gone, or the whole result is discarded as malformed. The sums stay in
 * nanoseconds until the end.
 */
#include "platform/system/ThreadCpuTimes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace vesk::platform::system {
namespace {

enum class Read { times, gone, malformed };

// "<ns on a CPU> <ns waiting on a run queue> <timeslices>\n".
Read readSchedstat(int taskDescriptor, const char* thread, std::uint64_t& ranNanos, std::uint64_t& waitedNanos) {
  // A thread may end between the listing and this open, so a failure here or in the steps below
  // skips that thread and does not fail the whole reading.
  const int threadDescriptor = ::openat(taskDescriptor, thread, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (threadDescriptor < 0) return Read::gone;
  const int descriptor = ::openat(threadDescriptor, "schedstat", O_RDONLY | O_CLOEXEC);
  ::close(threadDescriptor);
  if (descriptor < 0) return Read::gone;
  std::array<char, 128> buffer{};
  const ssize_t length = ::read(descriptor, buffer.data(), buffer.size());
  ::close(descriptor);
  if (length < 0) return Read::gone;
  const char* at = buffer.data();
  const char* const end = buffer.data() + length;
  for (std::uint64_t* field : {&ranNanos, &waitedNanos}) {
    const auto [next, error] = std::from_chars(at, end, *field);
    // Each number must be followed by a space: "1200 300 7" gives 1200 and 300, while "1200 300"
    // is malformed because the second may have been cut short. An empty file is malformed too.
    if (error != std::errc() || next == at || next == end || *next != ' ') return Read::malformed;
    at = next + 1;
  }
  return Read::times;
}

}  // namespace

std::optional<ThreadCpuTimes> threadCpuTimes(const std::filesystem::path& taskDirectory) {
  DIR* const directory = ::opendir(taskDirectory.c_str());
  if (!directory) return std::nullopt;
  std::uint64_t ranNanos = 0;
  std::uint64_t waitedNanos = 0;
  std::size_t threads = 0;
  bool malformed = false;
  while (threads < kMostThreadsRead && !malformed) {
    const dirent* entry = ::readdir(directory);
    if (!entry) break;
    const std::string_view name(entry->d_name);
    // Skips "." and "..", which are listed along with the thread ids.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint64_t ran = 0;
    std::uint64_t waited = 0;
    switch (readSchedstat(::dirfd(directory), entry->d_name, ran, waited)) {
      case Read::times:
        ranNanos += ran;
        waitedNanos += waited;
        ++threads;
        break;
      case Read::gone:
        break;
      case Read::malformed:
        malformed = true;
        break;
    }
  }
  ::closedir(directory);
  if (malformed || threads == 0) return std::nullopt;
  // Divided after summing, so that the threads' remainders add up: 600 ns and 700 ns make 1
  // microsecond, not 0.
  return ThreadCpuTimes{ranNanos / 1000, waitedNanos / 1000};
}

}  // namespace vesk::platform::system
