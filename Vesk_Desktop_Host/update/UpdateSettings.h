#pragma once

#include <optional>
#include <string>

#include "core/runtime/PreferencesStore.h"

namespace vesk::host::update {

// Where the updater looks for builds and which key they must be signed with:
//   "vesk.update.feedURL"    the update feed (https, or http for the host "localhost" only);
//                            the feed built into the program when absent
//   "vesk.update.publicKey"  base64 of the Ed25519 public key that builds are signed with; the key
//                            built into the program when absent
// A value of the wrong type is an error, never a silent fall back to the built-in one: a key
// that was meant to replace the built-in one must not be ignored. The values themselves are
// checked when the updater starts.
struct UpdateSettings {
  std::string feedURL;
  std::string publicKey;

  static constexpr const char* kFeedURLKey = "vesk.update.feedURL";
  static constexpr const char* kPublicKeyKey = "vesk.update.publicKey";

  static std::optional<UpdateSettings> read(const runtime::PreferencesStore& store, std::string& error);
};

}  // namespace vesk::host::update
