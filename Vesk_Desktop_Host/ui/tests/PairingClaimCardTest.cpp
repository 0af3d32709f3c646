#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/model/HostRegistration.h"
#include "Vesk_Desktop_Host/model/tests/ModelFixture.h"
#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"
#include "Vesk_Desktop_Host/ui/PairingClaimController.h"

namespace vesk::host::ui {
namespace {

// Verify the filter: numeric characters by Unicode property, at most six, nothing converted.
TEST(PairingClaimCardTest, CodeDigits) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"12-34 56", "123456"},
      {"1234567", "123456"},
      {"コード: 654321", "654321"},
      {"1234567890", "123456"},
      {"１２３４５６", "１２３４５６"},                 // full-width digits stay full-width
      {"١٢٣٤٥٦٧", "١٢٣٤٥٦"},                          // Arabic-Indic digits
      {"½①Ⅻ三x", "½①Ⅻ三"},                            // numeric but not decimal: kept, the parser refuses
      {"1\u20e32", "1\u20e32"},                        // a keycap cluster stays one character
      {"a b-c🙂", ""},
      {"", ""},
      {std::string("12\xff\xfe" "34"), "1234"},        // malformed bytes are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pairingCodeDigits(c.in), c.out);
  }
}

// Verify the card's two states and that the button wants exactly six characters.
TEST(PairingClaimCardTest, States) {
  PairingClaimCardContent idle = PairingClaimCardContent::make("12345", false, std::nullopt, false);
  EXPECT_TRUE(idle.fieldEnabled);
  EXPECT_EQ(idle.claimTitle, "iPadと接続");
  EXPECT_FALSE(idle.claimEnabled);
  EXPECT_TRUE(idle.pasteEnabled);
  EXPECT_FALSE(idle.showsCancel);
  EXPECT_TRUE(PairingClaimCardContent::make("123456", false, std::nullopt, true).claimEnabled);
  EXPECT_TRUE(PairingClaimCardContent::make("１２３４５６", false, std::nullopt, true).claimEnabled);
  const PairingClaimCardContent claiming = PairingClaimCardContent::make("123456", true, "old", true);
  EXPECT_FALSE(claiming.fieldEnabled);
  EXPECT_EQ(claiming.claimTitle, "接続しています");
  EXPECT_FALSE(claiming.claimEnabled);
  EXPECT_FALSE(claiming.pasteEnabled);
  EXPECT_TRUE(claiming.showsCancel);
  EXPECT_FALSE(claiming.cancelEnabled);
  EXPECT_EQ(claiming.error, "old");
}

class PairingClaimControllerTest : public host::testing::ModelFixture {
 protected:
  HostAppModel& build() {
    HostAppModel& model = startModel();
    registration_ = HostRegistration::make(model, *queuedSecrets_, executor_);
    registration_->readPasteboard = [this] { return pasteboard_; };
    controller_ = std::make_unique<PairingClaimController>(model, executor_,
                                                           [this] { return registration_->submitPairingCode(); });
    return model;
  }
  void TearDown() override {
    controller_.reset();
    registration_.reset();
    ModelFixture::TearDown();
  }
  void addPairing(const QString& code) {
    cloud_.state().addPairing({"0E3B7C2A-9F14-4D6B-8A51-7C2E9D0B4F36", "s", code, unixNow() + 600, false, 0});
  }

  std::shared_ptr<HostRegistration> registration_;
  std::unique_ptr<PairingClaimController> controller_;
  std::optional<std::string> pasteboard_;
};

// Verify that edits and pastes are filtered into the payload, that five digits still claim (and
// end with the model's prompt), and that the completion runs once, only after a success.
TEST_F(PairingClaimControllerTest, ClaimsAndCompletes) {
  HostAppModel& model = build();
  controller_->edit("12-34 56");
  EXPECT_EQ(model.pairingPayload.get(), "123456");
  controller_->paste({"code: 9876543210", "111111"});
  EXPECT_EQ(model.pairingPayload.get(), "987654");
  controller_->paste({});
  EXPECT_EQ(model.pairingPayload.get(), "987654");

  int completions = 0;
  controller_->edit("12345");
  controller_->startClaim([&] { ++completions; });
  settle();
  EXPECT_EQ(model.pairingError.get(), std::string(HostRegistration::kPromptText));
  EXPECT_EQ(model.pairingPayload.get(), "12345") << "a failed claim keeps the code";
  EXPECT_EQ(completions, 0);

  scriptReply("POST /v1/pairings/claim", fakecloud::FakeCloudReply::error(403, "invalid_pairing_secret"));
  controller_->edit("111111");
  controller_->startClaim([&] { ++completions; });
  settle();
  EXPECT_EQ(model.pairingError.get(), "接続コードが一致しません。iPadに表示された6桁の数字を確認してください。");
  EXPECT_EQ(completions, 0);

  addPairing("123456");
  controller_->edit("123456");
  controller_->startClaim([&] { ++completions; });
  // The claim is running: the card reads it from the model.
  executor_.runUntilIdle();
  EXPECT_TRUE(model.isClaimingPairing.get());
  EXPECT_EQ(model.pairingError.get(), std::nullopt);
  settle();
  EXPECT_TRUE(model.isPaired.get());
  EXPECT_EQ(model.pairingPayload.get(), "");
  EXPECT_EQ(completions, 1);
  settle();
  EXPECT_EQ(completions, 1);
}

// Verify that Return in an empty field claims with the clipboard's text, stored unfiltered.
TEST_F(PairingClaimControllerTest, EmptyFieldUsesTheClipboard) {
  HostAppModel& model = build();
  pasteboard_ = "code 12";
  int completions = 0;
  controller_->startClaim([&] { ++completions; });
  settle();
  EXPECT_EQ(model.pairingPayload.get(), "code 12");
  EXPECT_EQ(model.pairingError.get(), std::string(HostRegistration::kPromptText));
  EXPECT_EQ(completions, 0);
}

}  // namespace
}  // namespace vesk::host::ui
