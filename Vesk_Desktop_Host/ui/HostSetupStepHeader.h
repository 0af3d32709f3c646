#pragma once

#include <cstdint>
#include <string>

namespace vesk::host::ui {

// The header of a setup step: "セットアップ · n / 3" over the step's title, read as one element.
// The separator is a middle dot (U+00B7) with one space on each side; the total is always 3.
struct HostSetupStepHeader {
  std::int64_t step = 1;
  std::string title;

  std::string progressLine() const { return "セットアップ · " + std::to_string(step) + " / 3"; }

  friend bool operator==(const HostSetupStepHeader&, const HostSetupStepHeader&) = default;
};

}  // namespace vesk::host::ui
