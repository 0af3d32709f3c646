/*
 * Turns the bytes of an update feed into a list of offered builds and picks the newest one above a
 * given build. Parsing runs over the text twice: a first pass only measures how deeply elements
 * nest, and a second walks rss, channel and item, handing each item to a helper that shares the
 * same reader. Because the reader is shared, each step must leave it on the end tag of the element
 * it handled, or the loops above would lose their place. A bad field or an XML error discards the
 * builds collected so far and returns a description instead.
 */
#include "Vesk_Desktop_Host/update/Appcast.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <string>

namespace vesk::host::update {
namespace {

using runtime::fail;

// The trimmed text must be digits from end to end: " 42 " gives 42, while "42b" stops the
// conversion at the b and gives none. Empty text, a leading sign and a number too large for N give
// none too.
template <class N>
std::optional<N> wholeNumber(const QString& text) {
  const std::string digits = text.trimmed().toStdString();
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  N value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A version as people read it: "1.5.0", "2.0.0-beta.2", "1.5.0 (43)". It goes into the
// update window's text, so anything else (markup, control or bidirectional characters, a text
// long enough to crowd out the rest) refuses the item.
bool isShortVersion(const std::string& text) {
  // The size is in UTF-8 bytes, which equals the character count for text that passes the ASCII
  // check below. Empty text passes.
  if (text.size() > Appcast::kMaxShortVersionLength) return false;
  for (const char c : text) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && std::string_view(".-+_ ()").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string where(const QXmlStreamReader& reader) { return " (line " + std::to_string(reader.lineNumber()) + ")"; }

// Reads one <item>; the reader stands on its start tag and is left on its end tag.
runtime::Result<AppcastItem, AppcastError> readItem(QXmlStreamReader& reader) {
  AppcastItem item;
  bool hasVersion = false;
  bool hasShortVersion = false;
  bool hasEnclosure = false;
  // Kept from the start tag, because the reader is on the end tag by the time a missing field is
  // noticed.
  const std::string at = where(reader);
  while (reader.readNextStartElement()) {
    const QStringView name = reader.name();
    if (name == u"version") {
      if (hasVersion) return fail(AppcastError{"an item has two versions" + where(reader)});
      // readElementText leaves the reader on this element's end tag, so the loop goes on with the
      // next sibling.
      const auto version = wholeNumber<std::int64_t>(reader.readElementText());
      if (!version || *version < 1) return fail(AppcastError{"an item's version is not a build number" + where(reader)});
      item.version = *version;
      hasVersion = true;
    } else if (name == u"shortVersionString") {
      if (hasShortVersion) return fail(AppcastError{"an item has two short versions" + where(reader)});
      item.shortVersion = reader.readElementText().trimmed().toStdString();
      if (reader.hasError()) return item;  // the caller reports the reader's error
      if (!isShortVersion(item.shortVersion)) {
        return fail(AppcastError{"an item's short version is not a version (at most " +
                                 std::to_string(Appcast::kMaxShortVersionLength) +
                                 " letters, digits, spaces and . - + _ ( ))" + where(reader)});
      }
      hasShortVersion = true;
    } else if (name == u"enclosure") {
      if (hasEnclosure) return fail(AppcastError{"an item has two enclosures" + where(reader)});
      const QXmlStreamAttributes attributes = reader.attributes();
      if (!attributes.hasAttribute(QStringLiteral("url")) || !attributes.hasAttribute(QStringLiteral("length")) ||
          !attributes.hasAttribute(QStringLiteral("edSignature"))) {
        return fail(AppcastError{"an enclosure lacks its url, length or edSignature" + where(reader)});
      }
      item.url = attributes.value(QStringLiteral("url")).toString().trimmed().toStdString();
      const auto length = wholeNumber<std::uint64_t>(attributes.value(QStringLiteral("length")).toString());
      if (item.url.empty()) return fail(AppcastError{"an enclosure's url is empty" + where(reader)});
      if (!length || *length == 0) return fail(AppcastError{"an enclosure's length is not a size" + where(reader)});
      item.length = *length;
      item.edSignature = attributes.value(QStringLiteral("edSignature")).toString().trimmed().toStdString();
      hasEnclosure = true;
      // Moves from the start tag to the end tag; without it the next round would look for children
      // of the enclosure instead of its siblings. The attributes have to be read before this.
      reader.skipCurrentElement();
    } else {
      reader.skipCurrentElement();
    }
  }
  // The loop ends on an XML error as well as on the item's end tag, so this comes before the
  // missing-field checks; a feed cut off mid-item is then reported as malformed XML.
  if (reader.hasError()) return item;  // the caller reports the reader's error
  if (!hasVersion) return fail(AppcastError{"an item has no version" + at});
  if (!hasEnclosure) return fail(AppcastError{"an item has no enclosure" + at});
  return item;
}

// How deep the elements of `xml` nest, counted until `stopAt`; the reader's own errors are left
// for the parse that follows.
int nestingDepth(const QByteArray& xml, int stopAt) {
  QXmlStreamReader reader(xml);
  int depth = 0;
  int deepest = 0;
  while (!reader.atEnd() && !reader.hasError()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      deepest = std::max(deepest, ++depth);
      // Stopping here spares reading the rest of a feed already known to be too deep. With a limit
      // of 32 the caller passes 33: a 33rd level returns 33 and is refused, while 32 levels pass.
      if (deepest >= stopAt) return deepest;
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

runtime::Result<Appcast, AppcastError> Appcast::parse(std::string_view xml) {
  // Checked first, so that the copy and both passes below work on a bounded amount of data.
  if (xml.size() > kMaximumBytes) {
    return fail(AppcastError{"the feed is larger than " + std::to_string(kMaximumBytes) + " bytes"});
  }
  const QByteArray bytes(xml.data(), static_cast<qsizetype>(xml.size()));
  if (nestingDepth(bytes, kMaximumDepth + 1) > kMaximumDepth) {
    return fail(AppcastError{"the feed nests elements more than " + std::to_string(kMaximumDepth) + " levels deep"});
  }
  QXmlStreamReader reader(bytes);
  Appcast appcast;
  if (!reader.readNextStartElement() || reader.name() != u"rss") {
    if (reader.hasError()) return fail(AppcastError{"the feed is not XML: " + reader.errorString().toStdString() + where(reader)});
    return fail(AppcastError{"the feed is not an RSS document"});
  }
  bool hasChannel = false;
  while (reader.readNextStartElement()) {
    // Only the first channel is read; later ones are skipped, as are other children of the root.
    if (reader.name() != u"channel" || hasChannel) {
      reader.skipCurrentElement();
      continue;
    }
    hasChannel = true;
    while (reader.readNextStartElement()) {
      if (reader.name() != u"item") {
        reader.skipCurrentElement();
        continue;
      }
      auto item = readItem(reader);
      if (!item.ok()) return fail(std::move(item.error()));
      // readItem returns a half-filled item on an XML error; leaving here keeps it out of the
      // list, and the error is reported after the loops.
      if (reader.hasError()) break;
      appcast.items_.push_back(std::move(*item));
    }
  }
  // Anything after the root element must be nothing but comments and white space.
  while (!reader.hasError() && !reader.atEnd()) reader.readNext();
  if (reader.hasError()) {
    return fail(AppcastError{"the feed is not well-formed XML: " + reader.errorString().toStdString() + where(reader)});
  }
  // Comes after the XML error check, so a broken feed is not described as lacking a channel. A
  // channel without items is accepted and gives an empty list.
  if (!hasChannel) return fail(AppcastError{"the feed has no channel"});
  return appcast;
}

std::optional<AppcastItem> Appcast::newestAbove(std::int64_t localBuild) const {
  std::optional<AppcastItem> newest;
  for (const AppcastItem& item : items_) {
    // Both comparisons are strict: for local build 42 and items 41, 43, 45, 45 the first 45 wins,
    // and an item numbered 42 is not offered. Feed order matters only between equal numbers.
    if (item.version > localBuild && (!newest || item.version > newest->version)) newest = item;
  }
  return newest;
}

}  // namespace vesk::host::update
