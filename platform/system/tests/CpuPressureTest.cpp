#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system/CpuPressure.h"

namespace vesk::platform::system {
namespace {

// Verify that the "some" total is read from the kernel's format, and that a file without it, a
// malformed one or none at all reads as unknown rather than as no waiting.
TEST(CpuPressureTest, VerifyThatTheWaitingTotalIsReadOrUnknown) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vesk-cpu-pressure-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"the kernel's two lines", "some avg10=91.53 avg60=93.61 avg300=86.70 total=5900371433\n"
                                 "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       5900371433},
      {"one line without its end", "some avg10=0.00 avg60=0.00 avg300=0.00 total=17", 17},
      {"no some line first", "full avg10=0.00 avg60=0.00 avg300=0.00 total=9\n", std::nullopt},
      {"no total", "some avg10=0.00 avg60=0.00 avg300=0.00\n", std::nullopt},
      {"a total that is no number", "some avg10=0.00 total=many\n", std::nullopt},
      {"a negative total", "some avg10=0.00 total=-5\n", std::nullopt},
      {"a total beyond 64 bits", "some avg10=0.00 total=99999999999999999999999\n", std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(cpuWaitMicros(file), c.expected);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(cpuWaitMicros(file), std::nullopt) << "no file";
}

}  // namespace
}  // namespace vesk::platform::system
