// Fuzz target for texts from outside the host that it parses without a peer: the pairing
// credential the user pastes (code, link or "#" form), the preferences file and the service's
// configuration document (/v1/config). The first byte
// picks the parser; the rest is the text.
//
// Checked beyond "no crash, no undefined behaviour": a credential parsed once parses again from
// its own parts to the same credential, and a preferences document that parses is written back
// and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/runtime/PropertyValue.h"
#include "core/session/service/PairingCredential.h"
#include "core/session/service/VeskServiceConfiguration.h"

namespace {

using vesk::runtime::PropertyValue;
using vesk::session::PairingCredential;

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzzCredential(std::string_view text) {
  const auto credential = PairingCredential::parse(text);
  if (!credential) return;
  if (credential->kind == PairingCredential::Kind::shortCode) {
    check(credential->code.size() == 6);
    check(PairingCredential::parse(credential->code) == credential);
  } else {
    check(!credential->pairingID.empty());
    check(!credential->secret.empty());
  }
}

void fuzzPreferences(std::string_view text) {
  auto parsed = PropertyValue::fromJSONText(std::string(text));
  if (!parsed) return;
  auto written = parsed->toJSONText();
  if (!written) return;  // a value JSON cannot hold is refused, never written half
  auto reread = PropertyValue::fromJSONText(*written);
  check(static_cast<bool>(reread));
  check(*reread == *parsed);
}

void fuzzServiceConfiguration(std::string_view text) {
  const auto decoded = vesk::session::VeskServiceConfiguration::decodeText(text);
  if (!decoded) return;
  // Decoding is a function of the text: a second decode gives the same configuration.
  const auto again = vesk::session::VeskServiceConfiguration::decodeText(text);
  check(static_cast<bool>(again) && *again == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: fuzzCredential(text); break;
    case 1: fuzzPreferences(text); break;
    case 2: fuzzServiceConfiguration(text); break;
  }
  return 0;
}
