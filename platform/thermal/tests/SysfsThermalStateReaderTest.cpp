/*
 * Builds folders laid out like the kernel's thermal zones and checks which state the reader
 * derives from them. The fixture gives each test an empty root, `zone` and `write` fill it with
 * small text files, and a reader constructed on that root walks it. The cases cover trip limits,
 * absent or unparsable input and a pipe in place of a temperature file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/thermal/SysfsThermalStateReader.h"

namespace vesk::platform::thermal {
namespace {

class SysfsThermalStateReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vesk-thermal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of this name, and its zones would
    // count in the walk.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes with the statement, so the text is written before a reader opens
    // the file; writing again replaces it.
    std::ofstream(path) << text << "\n";
  }
  // A zone at `temp` millidegrees with passive, hot and critical trips at 80, 95 and 105 °C.
  void zone(int index, long temp) {
    const std::string z = "thermal_zone" + std::to_string(index) + "/";
    write(z + "temp", std::to_string(temp));
    write(z + "trip_point_0_type", "passive");
    write(z + "trip_point_0_temp", "80000");
    write(z + "trip_point_1_type", "hot");
    write(z + "trip_point_1_temp", "95000");
    write(z + "trip_point_2_type", "critical");
    write(z + "trip_point_2_temp", "105000");
  }

  std::filesystem::path root_;
};

TEST_F(SysfsThermalStateReaderTest, VerifyThatTheHottestZoneAgainstItsTripPointsDecides) {
  struct Case {
    long temp;
    ThermalState expected;
  };
  // 80000 equals the passive limit and already counts as reached; 96000 passes both 80000 and
  // 95000, and the higher verdict, serious, wins.
  for (const Case& c : {Case{45000, ThermalState::nominal}, Case{80000, ThermalState::fair},
                        Case{96000, ThermalState::serious}, Case{110000, ThermalState::critical}}) {
    SCOPED_TRACE(c.temp);
    zone(0, 40000);
    zone(1, c.temp);
    EXPECT_EQ(SysfsThermalStateReader(root_).current(), c.expected);
  }
}

TEST_F(SysfsThermalStateReaderTest, VerifyThatMissingOrUnreadableZonesReadAsNominal) {
  EXPECT_EQ(SysfsThermalStateReader(root_ / "absent").current(), ThermalState::nominal);
  EXPECT_EQ(SysfsThermalStateReader(root_).current(), ThermalState::nominal);
  // No digits parse, so the zone is nominal before any trip is looked at.
  write("thermal_zone0/temp", "not-a-number");
  write("cooling_device0/cur_state", "3");
  EXPECT_EQ(SysfsThermalStateReader(root_).current(), ThermalState::nominal);
}

// Verify that a zone whose files are pipes nobody writes (a folder that is not the kernel's)
// reads as nominal at once instead of holding the reader, and the other zones still count.
TEST_F(SysfsThermalStateReaderTest, VerifyThatAPipeInAZoneDoesNotHoldTheReader) {
  zone(0, 96000);
  std::filesystem::create_directories(root_ / "thermal_zone1");
  const std::filesystem::path pipe = root_ / "thermal_zone1/temp";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::promise<ThermalState> read;
  std::future<ThermalState> reading = read.get_future();
  // On its own thread, a blocked read shows as a timeout instead of hanging the test.
  std::thread reader([&] { read.set_value(SysfsThermalStateReader(root_).current()); });
  const bool answered = reading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!answered) {
    // Lets the stuck reader go so that the test ends.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // Joined before the assertion, which may return early: destroying a joinable thread terminates
  // the program.
  reader.join();
  ASSERT_TRUE(answered) << "the reader waited on the pipe";
  EXPECT_EQ(reading.get(), ThermalState::serious);
}

}  // namespace
}  // namespace vesk::platform::thermal
