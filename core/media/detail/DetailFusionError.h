#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace vesk::media {

// The error of every detail-plane rule. `unsupportedVersion` carries the version byte found;
// two errors are equal when their cases are, and for that case their version bytes too.
class DetailFusionError {
 public:
  enum class Case : std::uint8_t {
    unsupportedVersion,   // a serialised packet's version byte is not 1
    invalidHeader,        // too short, wrong magic, codec or header length
    invalidDimensions,    // zero epoch or generation, or a side outside 1 ... 256
    invalidLength,        // a row, pixel, payload or total length breaks the format's rules
    checksumMismatch,     // the payload's CRC-32 differs from the header's
    compressionFailed,    // the compressed tile did not fit its buffer
    decompressionFailed,  // the payload did not decode to exactly the expected length
    staleViewport,        // a generation offered for another viewport epoch
    staleGeneration,      // a generation not newer than the current one
  };

  static const DetailFusionError invalidHeader;
  static const DetailFusionError invalidDimensions;
  static const DetailFusionError invalidLength;
  static const DetailFusionError checksumMismatch;
  static const DetailFusionError compressionFailed;
  static const DetailFusionError decompressionFailed;
  static const DetailFusionError staleViewport;
  static const DetailFusionError staleGeneration;
  static constexpr DetailFusionError unsupportedVersion(std::uint8_t version) {
    return DetailFusionError(Case::unsupportedVersion, version);
  }

  constexpr Case kind() const { return case_; }
  // The version byte of `unsupportedVersion`; 0 for every other case.
  constexpr std::uint8_t version() const { return version_; }

  friend constexpr bool operator==(const DetailFusionError&, const DetailFusionError&) = default;

  constexpr explicit DetailFusionError(Case kind, std::uint8_t version = 0)
      : case_(kind), version_(kind == Case::unsupportedVersion ? version : 0) {}

 private:
  Case case_;
  std::uint8_t version_;
};

inline constexpr DetailFusionError DetailFusionError::invalidHeader{Case::invalidHeader};
inline constexpr DetailFusionError DetailFusionError::invalidDimensions{Case::invalidDimensions};
inline constexpr DetailFusionError DetailFusionError::invalidLength{Case::invalidLength};
inline constexpr DetailFusionError DetailFusionError::checksumMismatch{Case::checksumMismatch};
inline constexpr DetailFusionError DetailFusionError::compressionFailed{Case::compressionFailed};
inline constexpr DetailFusionError DetailFusionError::decompressionFailed{Case::decompressionFailed};
inline constexpr DetailFusionError DetailFusionError::staleViewport{Case::staleViewport};
inline constexpr DetailFusionError DetailFusionError::staleGeneration{Case::staleGeneration};

// The case's name, e.g. "checksumMismatch", for logs and test output.
constexpr std::string_view caseName(DetailFusionError error) {
  constexpr std::array<std::string_view, 9> names{"unsupportedVersion", "invalidHeader",     "invalidDimensions",
                                                  "invalidLength",      "checksumMismatch",  "compressionFailed",
                                                  "decompressionFailed", "staleViewport",   "staleGeneration"};
  return names[static_cast<std::size_t>(error.kind())];
}

inline std::ostream& operator<<(std::ostream& stream, const DetailFusionError& error) {
  stream << caseName(error);
  if (error.kind() == DetailFusionError::Case::unsupportedVersion) stream << "(" << int{error.version()} << ")";
  return stream;
}

}  // namespace vesk::media
