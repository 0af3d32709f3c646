/*
 * Reduces free text to a pairing code and derives the claim card's whole state from the model's
 * values. Both parts split text into grapheme clusters with ICU, so a digit followed by a
 * combining mark is one character to the filter and to the length check alike. Nothing is kept
 * between calls: each opens its own break iterator.
 */
#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vesk::host::ui {
namespace {

constexpr int kCodeLength = 6;

// Counts characters (grapheme clusters) of valid UTF-8.
std::size_t characterCount(const std::string& text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the count falls back to code points, which is higher than the cluster
  // count when the text holds combining marks.
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
  characters->setText(unicode);
  std::size_t count = 0;
  for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) ++count;
  return count;
}

}  // namespace

std::string pairingCodeDigits(std::string_view text) {
  // Malformed UTF-8 becomes U+FFFD, which has no numeric type and so is dropped.
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // There is no code point fallback here: without an iterator the result is empty, whatever the
  // input.
  if (U_FAILURE(status)) return {};
  characters->setText(unicode);
  icu::UnicodeString kept;
  int count = 0;
  std::int32_t start = characters->first();
  // `start` trails `end` by one cluster, so the two bound the current character. "a1-2b" gives
  // "12"; empty text ends the loop at once.
  for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE && count < kCodeLength;
       start = end, end = characters->next()) {
    if (u_getIntPropertyValue(unicode.char32At(start), UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    kept.append(unicode, start, end - start);
    ++count;
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

PairingClaimCardContent PairingClaimCardContent::make(const std::string& payload, bool isClaimingPairing,
                                                      const std::optional<std::string>& pairingError,
                                                      bool hasCancel) {
  PairingClaimCardContent content;
  content.payload = payload;
  content.fieldEnabled = !isClaimingPairing;
  content.claimTitle = isClaimingPairing ? "接続しています" : "iPadと接続";
  // Characters are counted, not bytes: six full-width digits take 18 bytes in UTF-8 and still
  // enable the button, while "12345" does not.
  content.claimEnabled = !isClaimingPairing && characterCount(payload) == kCodeLength;
  content.pasteEnabled = !isClaimingPairing;
  content.showsCancel = hasCancel;
  content.cancelEnabled = !isClaimingPairing;
  content.error = pairingError;
  return content;
}

}  // namespace vesk::host::ui
