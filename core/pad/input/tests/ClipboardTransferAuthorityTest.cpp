/*
 * Drives the clipboard transfer authority through its start and completion calls. A begin call
 * returns a request with an identifier or an error, and complete() takes that identifier with the
 * remote result and returns a completion. Each test gets a fresh authority, but the cases inside a
 * loop share it, so identifiers and any pending transfer carry over from one case to the next.
 * Since one outstanding transfer blocks another, a case has to complete or abandon its request
 * before the next can start.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pad/input/ClipboardTransferAuthority.h"

namespace vesk::input {
namespace {

using Error = ClipboardTransferStartError;
using Remote = ClipboardTransferRemoteResult;
using Completion = ClipboardTransferCompletion;
using Direction = ClipboardTransferDirection;

class ClipboardTransferAuthorityTest : public ::testing::Test {
 protected:
  // An authority refuses to start transfers until it is made available, as the separate
  // unavailable instance below shows.
  void SetUp() override { authority.setAvailable(true); }
  ClipboardTransferAuthority authority;
};

TEST_F(ClipboardTransferAuthorityTest, IdentifiersRiseFromOneAndRefusalsConsumeNone) {
  auto first = authority.beginPadToMac("a");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->text, "a");
  // Request 1 is still outstanding, so this is refused; the later success gets 2, not 3, because a
  // refusal uses up no identifier.
  auto busy = authority.beginMacToPad();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), Error::busy);
  EXPECT_EQ(authority.complete(1, Remote::success(std::nullopt)), Completion::accepted(Direction::padToMac, std::nullopt));
  auto second = authority.beginMacToPad();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, (ClipboardTransferRequest{2, Direction::macToPad, std::nullopt}));
}

TEST_F(ClipboardTransferAuthorityTest, StartChecksComeInOrder) {
  ClipboardTransferAuthority unavailable;
  // Empty text is an error too, so getting unavailable here shows that availability is checked
  // first.
  EXPECT_EQ(unavailable.beginPadToMac("").error(), Error::unavailable);
  EXPECT_EQ(unavailable.beginMacToPad().error(), Error::unavailable);

  ASSERT_TRUE(authority.beginMacToPad().ok());
  // This text is also over the size limit; busy wins because the pending transfer is looked at
  // before the text.
  EXPECT_EQ(authority.beginPadToMac(std::string(70'000, 'x')).error(), Error::busy);
  authority.cancelPending();
  EXPECT_EQ(authority.beginPadToMac("").error(), Error::empty);
  EXPECT_EQ(authority.beginPadToMac(std::string(65'537, 'x')).error(), Error::tooLarge);
  // The value is the last identifier handed out: the Mac-to-pad request took 1, the three refusals
  // took none, and the next success gets 2.
  EXPECT_EQ(authority.nextRequestID(), 1u);
  auto largest = authority.beginPadToMac(std::string(65'536, 'x'));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->id, 2u);
}

TEST_F(ClipboardTransferAuthorityTest, AnswersToAbandonedTransfersAreIgnored) {
  struct Case {
    const char* name;
    void (*abandon)(ClipboardTransferAuthority&);
  };
  const Case cases[] = {
      {"cancelPending", [](ClipboardTransferAuthority& a) { a.cancelPending(); }},
      {"setAvailable(false)", [](ClipboardTransferAuthority& a) { a.setAvailable(false); }},
      {"invalidate", [](ClipboardTransferAuthority& a) { a.invalidate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setAvailable(false) case leaves the authority unavailable, so without this line the
    // round after it could not start a transfer.
    authority.setAvailable(true);
    auto request = authority.beginMacToPad();
    ASSERT_TRUE(request.ok());
    c.abandon(authority);
    EXPECT_FALSE(authority.hasPendingTransfer());
    // The identifier is the right one, but nothing is pending any more, so even a successful
    // answer is dropped.
    EXPECT_EQ(authority.complete(request->id, Remote::success("late")), Completion::ignored());
  }
  // Identifiers kept rising across the abandonments.
  authority.setAvailable(true);
  EXPECT_EQ(authority.beginMacToPad()->id, 4u);
  // A foreign identifier is ignored and leaves the transfer outstanding.
  EXPECT_EQ(authority.complete(99, Remote::empty()), Completion::ignored());
  EXPECT_TRUE(authority.hasPendingTransfer());
}

TEST_F(ClipboardTransferAuthorityTest, CompletionsByDirectionAndResult) {
  struct Case {
    const char* name;
    Direction direction;
    Remote result;
    Completion expected;
  };
  // Text from the Mac obeys the same 65,536 limit, yet a bad length is reported as unavailable,
  // not as too large or empty. In the other direction a success must bring no text or empty text.
  const Case cases[] = {
      {"mac text", Direction::macToPad, Remote::success("hi"), Completion::accepted(Direction::macToPad, "hi")},
      {"mac largest", Direction::macToPad, Remote::success(std::string(65'536, 'y')),
       Completion::accepted(Direction::macToPad, std::string(65'536, 'y'))},
      {"mac too long", Direction::macToPad, Remote::success(std::string(65'537, 'y')),
       Completion::failed(Remote::unavailable())},
      {"mac empty text", Direction::macToPad, Remote::success(""), Completion::failed(Remote::unavailable())},
      {"mac no text", Direction::macToPad, Remote::success(std::nullopt), Completion::failed(Remote::unavailable())},
      {"mac empty", Direction::macToPad, Remote::empty(), Completion::failed(Remote::empty())},
      {"pad ok", Direction::padToMac, Remote::success(""), Completion::accepted(Direction::padToMac, std::nullopt)},
      {"pad with text", Direction::padToMac, Remote::success("echo"), Completion::failed(Remote::unavailable())},
      {"pad too large", Direction::padToMac, Remote::tooLarge(), Completion::failed(Remote::tooLarge())},
      {"pad unavailable", Direction::padToMac, Remote::unavailable(), Completion::failed(Remote::unavailable())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = c.direction == Direction::padToMac ? authority.beginPadToMac("text") : authority.beginMacToPad();
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(authority.complete(request->id, c.result), c.expected);
    EXPECT_FALSE(authority.hasPendingTransfer());
    // The first answer ends the transfer whether it was accepted or failed, so repeating it has no
    // effect.
    EXPECT_EQ(authority.complete(request->id, c.result), Completion::ignored());
  }
}

}  // namespace
}  // namespace vesk::input
