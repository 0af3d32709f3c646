/*
 * Provides updater tests with a throwaway signing key, recording implementations of the delegate
 * and user driver interfaces, and builders for feed XML. A test signs a file's content, puts the
 * signature into an item with itemXML, wraps the items with feedOf, and compares the strings in
 * calls and shown with the sequence it expects. Both recorders keep callbacks they are handed, so
 * the test decides when a held step goes on. Nothing is locked, so recorders must be called and
 * read from one thread at a time.
 */
#pragma once

#include <openssl/evp.h>

#include <QByteArray>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/update/AppUpdater.h"
#include "Vesk_Desktop_Host/update/UpdateSignature.h"
#include "platform/crypto/Crypto.h"

namespace vesk::host::update::testing {

// An Ed25519 key made for the test, standing for the release key.
class TestSigningKey {
 public:
  // Generates a new random key pair for each instance, so a signature from one instance does not
  // verify against another's public key.
  TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~TestSigningKey() { EVP_PKEY_free(key_); }
  // A copy would hold the same key_ pointer, and both destructors would free it.
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  std::string publicKeyBase64() const {
    unsigned char raw[32];
    // Passed in as the buffer's capacity and set to the bytes written: 32 for Ed25519, which
    // become 44 base64 characters.
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    return QByteArray(reinterpret_cast<const char*>(raw), static_cast<qsizetype>(length)).toBase64().toStdString();
  }
  // Base64 of the signature over `bytes` exactly.
  std::string signBytes(const std::string& bytes) const {
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest stays null because Ed25519 does its own hashing; it also needs the one-shot
    // EVP_DigestSign, not update and final calls.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64().toStdString();
  }
  // The signature the release process gives `file` as build `build`.
  std::string signBuild(std::int64_t build, const std::string& file) const {
    // `file` is the content, not a path. What gets signed is a message made from the build number,
    // size and SHA-256.
    return signBytes(UpdateSignature::message(build, file.size(), platform::crypto::sha256(file)));
  }

 private:
  EVP_PKEY* key_;
};

// Answers as the update controller would when idle (or refuses as told); records every call.
class RecordingDelegate final : public AppUpdaterDelegate {
 public:
  std::optional<AppUpdateError> mayPerformUpdateCheck(UpdateCheckKind kind) override {
    calls.push_back(std::string("mayPerformUpdateCheck ") + (kind == UpdateCheckKind::background ? "background" : "user"));
    return refusal;
  }
  std::optional<AppUpdateError> shouldProceedWithUpdate(const AppcastItem& item, UpdateCheckKind) override {
    calls.push_back("shouldProceedWithUpdate " + std::to_string(item.version));
    return proceedRefusal;
  }
  void willInstallUpdate(const AppcastItem& item) override {
    calls.push_back("willInstallUpdate " + std::to_string(item.version));
  }
  bool shouldPostponeRelaunch(const AppcastItem&, std::function<void()> install) override {
    calls.push_back("shouldPostponeRelaunch");
    // Kept, not run: returning true leaves the install to the test, which calls `postponed` to go
    // on. A later call replaces the earlier function.
    postponed = std::move(install);
    return true;
  }
  void didFinishUpdateCycle(UpdateCheckKind, const std::optional<AppUpdateError>& error) override {
    calls.push_back("didFinishUpdateCycle");
    ++finishedCycles;
    finished = true;
    // Holds the latest cycle's result only, so a success after a failure empties it.
    finishError = error;
  }

  // Empty means the check may go ahead; set it beforehand to have the check refused.
  std::optional<AppUpdateError> refusal;
  std::optional<AppUpdateError> proceedRefusal;
  std::vector<std::string> calls;
  std::function<void()> postponed;
  int finishedCycles = 0;
  bool finished = false;
  std::optional<AppUpdateError> finishError;
};

// The updater's windows as a record: what was shown, in order; a found build is answered with
// `choice` at once, or kept for the test to answer when `choice` is none.
class RecordingUserDriver final : public AppUpdateUserDriver {
 public:
  void showCheckingForUpdates() override { shown.push_back("checking"); }
  void showUpToDate() override { shown.push_back("upToDate"); }
  void showUpdateFound(const AppcastItem& item, std::function<void(UpdateChoice)> reply) override {
    // Recorded before replying, because the reply may lead to further entries within this same
    // call.
    shown.push_back("found " + std::to_string(item.version));
    if (choice) {
      reply(*choice);
    } else {
      pendingReply = std::move(reply);
    }
  }
  void showDownloading(const AppcastItem& item, std::function<void()> cancelDownload) override {
    shown.push_back("downloading " + std::to_string(item.version));
    cancel = std::move(cancelDownload);
  }
  void showReadyToInstall(const AppcastItem& item) override { shown.push_back("ready " + std::to_string(item.version)); }
  void showUpdateError(const AppUpdateError& error) override {
    shown.push_back("error " + error.domain + " " + std::to_string(error.code));
  }

  std::optional<UpdateChoice> choice = UpdateChoice::install;
  std::function<void(UpdateChoice)> pendingReply;
  std::function<void()> cancel;
  std::vector<std::string> shown;
};

inline std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exact for hashing and comparing. A file that cannot be opened
  // reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A feed offering the given items, each an <item> element's content.
inline std::string feedOf(const std::vector<std::string>& items) {
  std::string feed = "<rss version=\"2.0\"><channel>";
  for (const std::string& item : items) feed += "<item>" + item + "</item>";
  return feed + "</channel></rss>";
}

// Values are inserted unescaped, and length and signature are not checked against a file, so a
// test can offer mismatched ones.
inline std::string itemXML(std::int64_t build, const std::string& url, std::uint64_t length, const std::string& signature,
                           const std::string& shortVersion = {}) {
  std::string xml = "<version>" + std::to_string(build) + "</version>";
  if (!shortVersion.empty()) xml += "<shortVersionString>" + shortVersion + "</shortVersionString>";
  return xml + "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) + "\" edSignature=\"" + signature +
         "\"/>";
}

}  // namespace vesk::host::update::testing
