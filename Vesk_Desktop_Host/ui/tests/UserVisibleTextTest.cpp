#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/ConnectionHelpContent.h"
#include "Vesk_Desktop_Host/ui/HostStartFailureContent.h"

namespace vesk::host::ui {
namespace {

namespace fs = std::filesystem;

// Instructions that only another system's owner can follow: its privacy permissions, its disk
// encryption, its settings panes, replacing the application by hand, unlocking the computer for
// its keychain, its input sources. This host runs in an X11 session, keeps its registration in
// the desktop's keyring, needs the X server's XTEST extension and updates itself.
const char* const kForeignInstructions[] = {
    "画面収録", "アクセシビリティを許可", "アクセシビリティで", "権限を許可", "FileVault", "システム設定で",
    "「ディスプレイ」設定", "置き換えて", "Finder", "Launchpad", "Macのキーボード設定を開く",
    "Macのロックを解除", "Macの日本語入力",
};

std::vector<std::string> foreignIn(const std::string& text) {
  std::vector<std::string> found;
  for (const char* foreign : kForeignInstructions) {
    if (text.find(foreign) != std::string::npos) found.emplace_back(foreign);
  }
  return found;
}

// The string literals of a C++ source (escapes kept as written, which the phrases above do not hold).
std::vector<std::string> stringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  for (std::size_t at = 0; at < source.size(); ++at) {
    if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      if (at == std::string::npos) break;
      continue;
    }
    if (source[at] == '\'') {
      at = source.find('\'', at + (source[at + 1] == '\\' ? 3 : 2));
      if (at == std::string::npos) break;
      continue;
    }
    if (source[at] != '"') continue;
    std::string literal;
    for (++at; at < source.size() && source[at] != '"'; ++at) {
      if (source[at] == '\\' && at + 1 < source.size()) literal.push_back(source[at++]);
      literal.push_back(source[at]);
    }
    literals.push_back(std::move(literal));
  }
  return literals;
}

// Verify that no text the user sees tells the owner of this desktop to do what only another
// system offers: every string literal of the code that makes the host's windows, findings, errors
// and the tablet's display-sizing status is read, so a text added later is held to it too.
TEST(UserVisibleTextTest, NoTextTellsTheUserToDoWhatOnlyAnotherSystemOffers) {
  const fs::path root = VESK_SOURCE_DIR;
  const fs::path areas[] = {root / "Vesk_Desktop_Host", root / "core/session", root / "core/input"};
  std::size_t files = 0;
  for (const fs::path& area : areas) {
    for (const auto& entry : fs::recursive_directory_iterator(area)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      if (path.string().find("/tests/") != std::string::npos) continue;
      std::ifstream in(path);
      const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      ++files;
      for (const std::string& literal : stringLiterals(source)) {
        EXPECT_EQ(foreignIn(literal), std::vector<std::string>()) << path.string() << ": " << literal;
      }
    }
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << root;
}

// Verify that the help says what the owner of this desktop does: an X11 session, the XTEST
// extension, and the host's own update from its menu.
TEST(UserVisibleTextTest, TheHelpSpeaksOfThisDesktop) {
  std::string all;
  for (const ConnectionHelpContent::Section& section : ConnectionHelpContent::sections()) {
    all += section.header + "\n";
    for (const ConnectionHelpContent::Row& row : section.rows) all += row.text + "\n";
  }
  EXPECT_EQ(foreignIn(all), std::vector<std::string>());
  for (const char* local : {"X11", "XTEST", "「アップデートを確認…」"}) {
    EXPECT_NE(all.find(local), std::string::npos) << local;
  }
  const HostStartFailureContent failure = HostStartFailureContent::make("cannot open the settings");
  EXPECT_EQ(foreignIn(failure.title + failure.message), std::vector<std::string>());
}

}  // namespace
}  // namespace vesk::host::ui
