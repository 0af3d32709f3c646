#include "Vesk_Desktop_Host/model/BuildNumber.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/BuildInfo.h"

namespace vesk::host {
namespace {

std::int64_t parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse with the sign in place so that the most negative value still fits.
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
  return value;
}

// The stamp stays in the program file as it stands, and the build number this program reports is
// read from it: `scripts/sign-release` refuses to sign a program as a build its stamp does not
// name, so a build installed from the feed reports the build the feed offered it as, and the next
// check offers nothing.
[[gnu::used]] const char kReleaseStamp[] = VESK_RELEASE_STAMP;

std::string_view stampedBuildText() {
  const std::string_view stamp(kReleaseStamp);
  constexpr std::string_view kBuild = " build=";
  const std::size_t at = stamp.rfind(kBuild);
  if (at == std::string_view::npos) return {};
  std::string_view text = stamp.substr(at + kBuild.size());
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::int64_t buildNumberFromBundleValue(const std::optional<runtime::PropertyValue>& value) {
  if (!value) return 0;
  if (const std::string* text = value->stringValue()) return parseDecimal(*text);
  if (value->kind() == runtime::PropertyValue::Kind::integer) return value->integerValue().value_or(0);
  return 0;
}

std::int64_t currentBuildNumber() {
  static const std::int64_t number =
      buildNumberFromBundleValue(runtime::PropertyValue(std::string(stampedBuildText())));
  return number;
}

}  // namespace vesk::host
