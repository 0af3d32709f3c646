/*
 * Turns a plan's bit rates into a budget: the negotiated levels decide whether a ceiling applies,
 * the maximum is capped by it, and the minimum and starting rates are then fitted to that maximum.
 */
#include "core/media/live/VideoEncoderBitrateBudget.h"

#include <algorithm>

namespace vesk::media {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The standard unsigned parse in radix 16: an optional sign, then one or more hex digits and
// nothing else; a minus sign is accepted only for zero. Six characters always fit 32 bits.
std::optional<std::uint32_t> parseHex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
  if (text.empty() || text.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (negative && value != 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool VideoEncoderBitrateBudget::isLevel31(std::string_view profileLevelID) {
  if (profileLevelID.size() != 6) {
    return false;
  }
  const auto value = parseHex(profileLevelID);
  // The level is the lowest byte: "42e01f" ends in 0x1F and matches, "42e028" does not.
  return value && (*value & 0xFF) == 0x1F;
}

VideoEncoderBitrateBudget VideoEncoderBitrateBudget::resolve(const VideoStreamPlan& plan,
                                                             std::span<const std::string> profileLevelIDs,
                                                             std::optional<std::int64_t> baselineMaximumBitrateBps) {
  // One level 3.1 entry limits the whole budget, whatever the others allow; an empty list sets no
  // limit.
  const bool limited = std::any_of(profileLevelIDs.begin(), profileLevelIDs.end(),
                                   [](const std::string& id) { return isLevel31(id); });
  const auto capped = [limited](std::int64_t bps) { return limited ? std::min(bps, kLevel31CeilingBps) : bps; };

  VideoEncoderBitrateBudget budget;
  budget.hasNegotiatedCodecLimit = limited;
  budget.maximum = capped(plan.maximumBitrateBps);
  // The order matters, as each value is bounded by those before it. With the limit, a plan of 12,
  // 15 and 20 million (minimum, starting, maximum) ends with all three at 10 million.
  budget.minimum = std::min(plan.minimumBitrateBps, budget.maximum);
  budget.starting = std::min(std::max(plan.startingBitrateBps, budget.minimum), budget.maximum);
  // Taking the larger value keeps this ceiling from falling below `maximum`, even when the
  // baseline is lower than the plan.
  budget.congestionMaximum = baselineMaximumBitrateBps
                                 ? capped(std::max(*baselineMaximumBitrateBps, plan.maximumBitrateBps))
                                 : budget.maximum;
  return budget;
}

std::int64_t VideoEncoderBitrateBudget::estimatorMinimumBitrateBps() const {
  // The maximum is applied last and wins over the floor: a minimum of 600,000 gives 500,000, but
  // 400,000 if that is the maximum.
  return std::min(std::max<std::int64_t>(minimum / 2, 500'000), maximum);
}

}  // namespace vesk::media
