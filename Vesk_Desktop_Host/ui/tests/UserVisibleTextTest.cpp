#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostProcessActivityController.h"
#include "Vesk_Desktop_Host/ui/ConnectionHelpContent.h"
#include "Vesk_Desktop_Host/ui/HostStartFailureContent.h"

namespace vesk::host::ui {
namespace {

namespace fs = std::filesystem;

// Instructions that only another system's owner can follow: its privacy permissions, its disk
// encryption, its settings panes and settings application, replacing the application by hand,
// unlocking the computer for its keychain, its input sources, its window overview. This host runs
// in an X11 session, keeps its registration in the desktop's keyring, needs the X server's XTEST
// extension, updates itself and opens the desktop's own settings.
const char* const kForeignInstructions[] = {
    "画面収録", "アクセシビリティを許可", "アクセシビリティで", "権限を許可", "FileVault", "システム設定で",
    "システム設定を開く", "「ディスプレイ」設定", "置き換えて", "Finder", "Launchpad", "Mission Control",
    "Macのキーボード設定を開く", "Macのロックを解除", "Macの日本語入力",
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

struct SourceLiteral {
  std::string path;
  std::string text;
};

// Every string literal of the code that makes the host's windows, findings, errors and the
// tablet's display-sizing status, so that a text added later is held to the rules below too.
std::vector<SourceLiteral> userFacingLiterals(std::size_t& files) {
  const fs::path root = VESK_SOURCE_DIR;
  const fs::path areas[] = {root / "Vesk_Desktop_Host", root / "core/session", root / "core/input"};
  std::vector<SourceLiteral> all;
  files = 0;
  for (const fs::path& area : areas) {
    for (const auto& entry : fs::recursive_directory_iterator(area)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      if (path.string().find("/tests/") != std::string::npos) continue;
      std::ifstream in(path);
      const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      ++files;
      for (std::string& literal : stringLiterals(source)) all.push_back({path.string(), std::move(literal)});
    }
  }
  return all;
}

// Verify that no text the user sees tells the owner of this desktop to do what only another
// system offers.
TEST(UserVisibleTextTest, NoTextTellsTheUserToDoWhatOnlyAnotherSystemOffers) {
  std::size_t files = 0;
  for (const SourceLiteral& literal : userFacingLiterals(files)) {
    EXPECT_EQ(foreignIn(literal.text), std::vector<std::string>()) << literal.path << ": " << literal.text;
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << VESK_SOURCE_DIR;
}

// Verify that no Japanese text calls this computer a Mac. The only "Mac" left is inside the
// names of the tablet app's own buttons, quoted as the tablet shows them.
TEST(UserVisibleTextTest, NoTextCallsThisComputerAMac) {
  const std::string tabletLabels[] = {"「Macの画面を確認する」", "「登録済みMacを再認証」"};
  std::size_t files = 0;
  std::size_t japanese = 0;
  for (const SourceLiteral& literal : userFacingLiterals(files)) {
    const bool isJapanese = std::any_of(literal.text.begin(), literal.text.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!isJapanese) continue;
    ++japanese;
    std::string text = literal.text;
    for (const std::string& label : tabletLabels) {
      for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label)) text.erase(at, label.size());
    }
    EXPECT_EQ(text.find("Mac"), std::string::npos) << literal.path << ": " << literal.text;
  }
  EXPECT_GT(japanese, 100u);
  // What the session manager lists as the reason the host holds off sleep.
  EXPECT_EQ(std::string(HostProcessActivityController::kStandbyReason).find("Mac"), std::string::npos);
}

// Verify that the help says what the owner of this desktop does: an X11 session, the XTEST
// extension, the host's own update from its menu, and the copy key this desktop is sent.
TEST(UserVisibleTextTest, TheHelpSpeaksOfThisDesktop) {
  std::string all;
  for (const ConnectionHelpContent::Section& section : ConnectionHelpContent::sections()) {
    all += section.header + "\n";
    for (const ConnectionHelpContent::Row& row : section.rows) all += row.text + "\n";
  }
  EXPECT_EQ(foreignIn(all), std::vector<std::string>());
  for (const char* local : {"X11", "XTEST", "「アップデートを確認…」", "Ctrl+C"}) {
    EXPECT_NE(all.find(local), std::string::npos) << local;
  }
  const HostStartFailureContent failure = HostStartFailureContent::make("cannot open the settings");
  EXPECT_EQ(foreignIn(failure.title + failure.message), std::vector<std::string>());
}

}  // namespace
}  // namespace vesk::host::ui
