#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/Result.h"

namespace vesk::host::update {

// One build offered by the update feed. The download is the program file itself, never an
// archive or an installer: nothing from it is run but the program once it replaced this one.
struct AppcastItem {
  std::int64_t version = 0;  // the build number, compared with this host's build
  std::string shortVersion;  // the version shown to people; may be empty
  std::string url;           // where the program file is downloaded (checked by the updater)
  std::uint64_t length = 0;  // its exact size in bytes
  std::string edSignature;   // base64 of the Ed25519 signature of this build (see `Appcast`)

  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

struct AppcastError {
  std::string description;  // for logs: what is wrong and where
};

// The update feed: an RSS 2.0 document whose channel lists one item per offered build.
//
//   <rss version="2.0">
//     <channel>
//       <item>
//         <version>42</version>                           required, a build number of at least 1
//         <shortVersionString>1.4.0</shortVersionString>  optional: at most 32 ASCII letters,
//                                                         digits, spaces and . - + _ ( )
//         <enclosure url="https://…/vesk-host" length="1234567"
//                    edSignature="base64 of 64 bytes"/>   required, exactly one per item
//       </item>
//     </channel>
//   </rss>
//
// Other elements and attributes (title, pubDate, description, …) are ignored, but no element may
// be nested deeper than `kMaximumDepth` and the feed may not exceed `kMaximumBytes`. A feed that is not
// such a document, or an item with a missing, repeated or unreadable field, is rejected as a
// whole: a feed that is wrong in one place is not trusted in another.
//
// What `edSignature` signs. The feed itself is not signed, so everything the updater acts on must
// be: a signature over the file alone would let whoever controls the feed offer an older genuine
// build under a higher number and have it installed over a newer one. The signature is therefore
// plain Ed25519 over this text (UTF-8, every line ending in one line feed, numbers in decimal
// without leading zeros, the digest in lower-case hex), which binds the file to its build number
// and length:
//
//   vesk-host-update-v2
//   build=<version>
//   length=<length>
//   sha256=<SHA-256 of the file, 64 hex digits>
//
// `UpdateSignature::message` builds it; the release tooling signs the same text.
class Appcast {
 public:
  static constexpr std::size_t kMaxShortVersionLength = 32;
  // A feed nests four levels (rss, channel, item, enclosure); a few more leave room for what other
  // tools put in. Far deeper nesting is refused before it is read, so a hostile feed cannot hold
  // the main thread with a chain of elements no feed needs.
  static constexpr int kMaximumDepth = 32;
  // Larger than a feed of a few hundred builds needs; the same bound as the download of the feed.
  static constexpr std::size_t kMaximumBytes = 1024 * 1024;

  static runtime::Result<Appcast, AppcastError> parse(std::string_view xml);

  const std::vector<AppcastItem>& items() const { return items_; }

  // The item with the highest build above `localBuild`; none when nothing is newer.
  std::optional<AppcastItem> newestAbove(std::int64_t localBuild) const;

 private:
  std::vector<AppcastItem> items_;
};

}  // namespace vesk::host::update
