/*
 * Builds and checks the signed form of a session description: a base64url hash of the SDP, the
 * DTLS fingerprint found in the SDP itself, and a string that joins both to the session's UUID.
 * `verify` derives hash and fingerprint again from the received SDP before it turns to key and
 * signature, so the claimed values are first tied to that text. Encoding serves the hash, decoding
 * the key coordinates and the signature. Only the compiled fingerprint pattern is kept between
 * calls.
 */
#include "core/session/signaling/SignalingIntegrity.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace vesk::session::SignalingIntegrity {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The pattern is evaluated by ICU, whose multi-line "$" also stops before "\r\n", "\r" and the
// other Unicode line terminators, and whose "\s" is Unicode white space.
constexpr char kFingerprintPattern[] = "(?im)^a=fingerprint:sha-256\\s+((?:[0-9a-f]{2}:){31}[0-9a-f]{2})\\s*$";

// The inverse of `kAlphabet`: the index of `c`, or -1 outside it. "=" also gives -1, so the
// decoder must handle fill before it calls this.
int alphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Changes ASCII letters only, whatever the locale; other bytes, such as digits and ":", stay as
// they are.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  });
  return out;
}

}  // namespace

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters, two give three, and no "=" is added. A 32-byte digest
  // makes ten full groups (40 characters) and leaves two bytes, hence 43.
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  // The outer `% 4` keeps a complete text from gaining four fills. 43 characters gain one and 86
  // gain two; a remainder of 1 gains three, which the loop rejects because the second place of a
  // group may not be fill.
  s.append((4 - s.size() % 4) % 4, '=');
  // Strict standard decoding: "=" only as the fill of the last group, at most two of them.
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int fill = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        ++fill;
        v[k] = 0;
        continue;
      }
      if (fill) return std::nullopt;  // data after fill
      v[k] = alphabetValue(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // Each fill character takes one byte off the group: "xx==" yields one byte, "xxx=" two.
    if (fill < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (fill < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string sdpHash(const SignalingCrypto& crypto, std::string_view sdp) {
  const auto digest = crypto.sha256(sdp);
  return base64URLEncode(digest);
}

std::optional<std::string> dtlsFingerprint(std::string_view sdp) {
  UErrorCode status = U_ZERO_ERROR;
  // Compiled once, on the first call. A failed compile is kept as null, so later calls return none
  // as well instead of trying again.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode compileStatus = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kFingerprintPattern), parseError, compileStatus));
    return U_SUCCESS(compileStatus) ? std::move(p) : nullptr;
  }();
  if (!pattern) return std::nullopt;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(sdp.data(), static_cast<int32_t>(sdp.size())));
  // The matcher refers to `text` without copying it, so `text` has to be declared first and
  // outlive it. On failure the matcher may be null, which is why `status` is tested before `find`.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString group = matcher->group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  group.toUTF8String(utf8);
  return upper(utf8);
}

std::string signedString(const runtime::Uuid& sessionID, std::string_view sdpHashText, std::string_view fingerprint) {
  std::string out = sessionID.uppercaseString();
  out.reserve(36 + 1 + sdpHashText.size() + 1 + fingerprint.size());
  out += '.';
  out += sdpHashText;
  out += '.';
  out += fingerprint;
  return out;
}

bool verify(const SignalingCrypto& crypto, const runtime::Uuid& sessionID, std::string_view sdp,
            std::string_view claimedSDPHash, std::string_view claimedFingerprint, std::string_view signature,
            const P256PublicJWK& key) {
  if (sdpHash(crypto, sdp) != claimedSDPHash) return false;
  const auto fingerprint = dtlsFingerprint(sdp);
  if (!fingerprint) return false;
  // The comparison ignores letter case, yet the signed string below takes the claimed fingerprint
  // as received, because the signature covers the exact spelling the signer used.
  if (*fingerprint != upper(claimedFingerprint)) return false;
  if (key.kty != "EC" || key.crv != "P-256") return false;
  const auto x = base64URLDecode(key.x);
  if (!x || x->size() != 32) return false;
  const auto y = base64URLDecode(key.y);
  if (!y || y->size() != 32) return false;
  const auto rawSignature = base64URLDecode(signature);
  if (!rawSignature || rawSignature->size() != 64) return false;
  std::vector<std::uint8_t> point;
  point.reserve(65);
  // 0x04 marks an uncompressed point; with two coordinates of exactly 32 bytes, checked above, the
  // point has the 65 bytes `verifyP256` expects.
  point.push_back(0x04);
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  const std::string message = signedString(sessionID, claimedSDPHash, claimedFingerprint);
  const auto verified = crypto.verifyP256(
      point, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      *rawSignature);
  // An unusable point or signature brings no value and counts as a failed check.
  return verified.value_or(false);
}

}  // namespace vesk::session::SignalingIntegrity
