/*
 * Keeps two parallel vectors of millisecond values, where one index holds both times of one
 * measurement. `record` appends until the window is full and then overwrites in a circle;
 * `snapshot` sorts copies and reads the percentiles from them.
 */
#include "core/pad/input/InputLatencyWindow.h"

#include <algorithm>
#include <cmath>

namespace vesk::input {
namespace {

double milliseconds(std::uint64_t micros) { return static_cast<double>(micros) / 1000.0; }

double percentile(const std::vector<double>& sorted, double q) {
  const std::size_t last = sorted.size() - 1;
  const double position = std::ceil(q * static_cast<double>(last));
  const std::size_t index = position <= 0 ? 0 : std::min(static_cast<std::size_t>(position), last);
  return sorted[index];
}

}  // namespace

InputLatencyWindow::InputLatencyWindow(std::int64_t capacity) : capacity_(std::max(capacity, kMinimumCapacity)) {}

void InputLatencyWindow::record(std::uint64_t roundTripMicros, std::uint64_t hostProcessingMicros) {
  const double roundTrip = milliseconds(roundTripMicros);
  const double hostProcessing = milliseconds(hostProcessingMicros);
  if (roundTrips_.size() < static_cast<std::size_t>(capacity_)) {
    roundTrips_.push_back(roundTrip);
    hostProcessing_.push_back(hostProcessing);
    return;
  }
  // The index is still 0 when the window fills, so the first overwrite hits the oldest entry.
  roundTrips_[nextReplacementIndex_] = roundTrip;
  hostProcessing_[nextReplacementIndex_] = hostProcessing;
  nextReplacementIndex_ = (nextReplacementIndex_ + 1) % static_cast<std::size_t>(capacity_);
}

std::optional<InputLatencySnapshot> InputLatencyWindow::snapshot() const {
  if (roundTrips_.empty()) return std::nullopt;
  // Sorting the members themselves would break the age order that replacement relies on.
  std::vector<double> roundTrips = roundTrips_;
  std::vector<double> hostProcessing = hostProcessing_;
  std::sort(roundTrips.begin(), roundTrips.end());
  std::sort(hostProcessing.begin(), hostProcessing.end());
  const auto n = static_cast<double>(roundTrips.size());
  const auto over100 = std::count_if(roundTrips.begin(), roundTrips.end(), [](double value) { return value > 100.0; });
  return InputLatencySnapshot{
      static_cast<std::int64_t>(roundTrips.size()),
      percentile(roundTrips, 0.5),
      percentile(roundTrips, 0.95),
      percentile(roundTrips, 0.99),
      roundTrips.back(),
      static_cast<double>(over100) / n,
      percentile(hostProcessing, 0.5),
      percentile(hostProcessing, 0.95),
  };
}

void InputLatencyWindow::reset() {
  roundTrips_.clear();
  hostProcessing_.clear();
  nextReplacementIndex_ = 0;
}

}  // namespace vesk::input
