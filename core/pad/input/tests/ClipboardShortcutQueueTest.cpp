/*
 * Tests the queue that puts copies, pastes and native keys in order while tracking which clipboard
 * revision the Mac holds. Operations are admitted by an enqueue call, started by beginNext and
 * finished by completeActive, and the tests follow both revisions through these stages. The source
 * revision looks ahead to what accepted operations will leave on the Mac, while the confirmed one
 * follows operations that have started or succeeded. The fixture gives each test a new queue and a
 * counter of clipboard reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pad/input/ClipboardShortcutQueue.h"

namespace vesk::input {
namespace {

using Q = ClipboardShortcutQueue;
using A = Q::Admission;

// Verify that a provider is not called when the queue must not read the tablet's clipboard.
class ClipboardShortcutQueueTest : public ::testing::Test {
 protected:
  // Holds its own copy of the text but counts through `this`, so the returned function must not
  // outlive the fixture.
  Q::TextProvider provider(std::string text) {
    return [this, text] {
      ++providerCalls;
      return text;
    };
  }

  Q queue;
  int providerCalls = 0;
};

TEST_F(ClipboardShortcutQueueTest, SixteenOutstandingIncludingTheActiveOne) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Usage 80 is neither copy nor cut, so these entries fill the queue without moving the source
    // revision.
    ASSERT_EQ(queue.enqueueNativeKey(80, 1), A::accepted);
  }
  EXPECT_EQ(queue.enqueueCopy(2), A::full);
  EXPECT_EQ(queue.enqueuePaste(3, provider("x")), A::full);
  // A full queue must refuse the paste before asking for the text.
  EXPECT_EQ(providerCalls, 0);
  ASSERT_TRUE(queue.beginNext());
  // Starting an operation frees no slot; only completing it does, which brings the count from 16
  // to 15.
  EXPECT_EQ(queue.pendingCount(), 16u);
  EXPECT_EQ(queue.enqueueCopy(2), A::full);
  queue.completeActive(true);
  EXPECT_EQ(queue.pendingCount(), 15u);
  EXPECT_EQ(queue.enqueueCopy(2), A::accepted);
  EXPECT_EQ(queue.enqueueCopy(2), A::full);
  // The last refused copy leaves the revision set by the accepted one.
  EXPECT_EQ(queue.macSourceRevision(), 2);
}

TEST_F(ClipboardShortcutQueueTest, PasteOfContentTheMacHoldsBecomesTheNativePasteKey) {
  // Usage 6 is the C key (4 for A, plus 2), so the queue treats it as a copy that will put
  // revision 5 on the Mac.
  EXPECT_EQ(queue.enqueueNativeKey(6, 5), A::accepted);
  // The copy has not started yet, but the source revision is already 5. The paste can therefore
  // become usage 25, the V key, without reading the text.
  EXPECT_EQ(queue.enqueuePaste(5, provider("never read")), A::accepted);
  EXPECT_EQ(providerCalls, 0);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::NativeKey{6}));
  // Starting the copy key is enough to confirm its revision, before it completes.
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 5);
  queue.completeActive(true);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::NativeKey{25}));
  // A new tablet revision is read once and sent as text.
  EXPECT_EQ(queue.enqueuePaste(6, provider("hello")), A::accepted);
  EXPECT_EQ(providerCalls, 1);
  EXPECT_EQ(queue.macSourceRevision(), 6);
}

TEST_F(ClipboardShortcutQueueTest, PasteSizeLimitsLeaveRevisionsAlone) {
  queue.markSynchronized(1);
  struct Case {
    std::size_t bytes;
    A admission;
  };
  // The two refusals come first so that the source is still 1 when they are checked; the accepted
  // paste then moves it to 2. The largest text admitted is 65,536 bytes, and one byte more is
  // refused.
  for (const Case& c : {Case{0, A::empty}, Case{65'537, A::tooLarge}, Case{65'536, A::accepted}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(queue.enqueuePaste(2, provider(std::string(c.bytes, 'a'))), c.admission);
    if (c.admission != A::accepted) {
      EXPECT_EQ(queue.macSourceRevision(), 1);
      EXPECT_EQ(queue.pendingCount(), 0u);
    }
  }
  EXPECT_EQ(queue.macSourceRevision(), 2);
  // The paste is only queued, so the confirmed revision has not followed.
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 1);
}

TEST_F(ClipboardShortcutQueueTest, OnlyCopyAndCutKeysMoveTheMacSource) {
  queue.markSynchronized(3);
  // Usage 25 is V and changes nothing on the Mac's clipboard, so revision 9 is ignored. Usage 27
  // is X, which cuts, so the same revision is taken over.
  EXPECT_EQ(queue.enqueueNativeKey(25, 9), A::accepted);
  EXPECT_EQ(queue.macSourceRevision(), 3);
  EXPECT_EQ(queue.enqueueNativeKey(27, 9), A::accepted);
  EXPECT_EQ(queue.macSourceRevision(), 9);
}

TEST_F(ClipboardShortcutQueueTest, FailedPasteDropsTheRestAndForgetsTheConfirmedSource) {
  queue.markSynchronized(1);
  ASSERT_EQ(queue.enqueuePaste(2, provider("text")), A::accepted);
  ASSERT_EQ(queue.enqueueNativeKey(80, 2), A::accepted);
  // Moves the source on to 3, so the checks below show that the failure also discards what waiting
  // entries had announced.
  ASSERT_EQ(queue.enqueueCopy(3), A::accepted);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::PasteIPad{"text"}));
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 1);  // a paste is confirmed only on success
  queue.completeActive(false);
  EXPECT_EQ(queue.pendingCount(), 0u);
  // After a failed paste the Mac's clipboard content is unknown, so neither the old revision 1 nor
  // the attempted 2 is kept.
  EXPECT_EQ(queue.confirmedMacSourceRevision(), std::nullopt);
  EXPECT_EQ(queue.macSourceRevision(), std::nullopt);
  EXPECT_EQ(queue.beginNext(), std::nullopt);
}

TEST_F(ClipboardShortcutQueueTest, SucceededPasteConfirmsItsRevision) {
  ASSERT_EQ(queue.enqueuePaste(2, provider("text")), A::accepted);
  ASSERT_TRUE(queue.beginNext());
  queue.completeActive(true);
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 2);
  EXPECT_EQ(queue.activeOperation(), std::nullopt);
}

TEST_F(ClipboardShortcutQueueTest, FailedCopyOrKeyKeepsTheConfirmedRevisionFromBeginNext) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy);
    // Clears revision 4 left by the first round, so the second proves the same result on its own.
    queue.reset();
    ASSERT_EQ(copy ? queue.enqueueCopy(4) : queue.enqueueNativeKey(6, 4), A::accepted);
    // A later paste moves the source ahead to 7. When the active operation fails, this entry is
    // dropped and the source must fall back to the confirmed 4.
    ASSERT_EQ(queue.enqueuePaste(7, provider("later")), A::accepted);
    ASSERT_TRUE(queue.beginNext());
    queue.completeActive(false);
    EXPECT_EQ(queue.confirmedMacSourceRevision(), 4);
    EXPECT_EQ(queue.macSourceRevision(), 4);
    EXPECT_EQ(queue.pendingCount(), 0u);
  }
}

TEST_F(ClipboardShortcutQueueTest, OperationsRunOneAtATimeInArrivalOrder) {
  ASSERT_EQ(queue.enqueueCopy(1), A::accepted);
  ASSERT_EQ(queue.enqueueNativeKey(80, 1), A::accepted);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::Copy{1}));
  // No operation starts while another is active, and the refused call leaves the active one in
  // place.
  EXPECT_EQ(queue.beginNext(), std::nullopt);
  EXPECT_EQ(queue.activeOperation(), Q::Operation(Q::Copy{1}));
  queue.completeActive(true);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::NativeKey{80}));
}

TEST_F(ClipboardShortcutQueueTest, RebaseMovesEveryReferenceButTheActiveEntry) {
  ASSERT_EQ(queue.enqueueCopy(5), A::accepted);
  ASSERT_EQ(queue.enqueueCopy(5), A::accepted);
  // Revision 5 is already the source, so no text is read and this entry becomes a V key.
  ASSERT_EQ(queue.enqueuePaste(5, provider("unused")), A::accepted);  // native paste of revision 5
  ASSERT_TRUE(queue.beginNext());
  EXPECT_TRUE(queue.isActiveCopy(5));
  EXPECT_FALSE(queue.isActiveCopy(6));

  // Nothing changes for another revision.
  queue.rebaseActiveCopy(4, 8);
  EXPECT_EQ(queue.macSourceRevision(), 5);

  queue.rebaseActiveCopy(5, 8);
  EXPECT_EQ(queue.macSourceRevision(), 8);
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 8);
  // The active entry keeps the revision it started with, while both tracked revisions and the
  // waiting copy move to 8.
  EXPECT_EQ(queue.activeOperation(), Q::Operation(Q::Copy{5}));
  queue.completeActive(true);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::Copy{8}));
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 8);
}

TEST_F(ClipboardShortcutQueueTest, RebaseWhileAnotherOperationIsActiveChangesNothing) {
  ASSERT_EQ(queue.enqueueNativeKey(6, 5), A::accepted);
  ASSERT_EQ(queue.enqueueCopy(5), A::accepted);
  ASSERT_TRUE(queue.beginNext());
  // The active entry is a native key. Although it also stands for revision 5, only an active Copy
  // can be rebased, so the waiting copy stays at 5.
  queue.rebaseActiveCopy(5, 9);
  EXPECT_EQ(queue.macSourceRevision(), 5);
  EXPECT_EQ(queue.confirmedMacSourceRevision(), 5);
  queue.completeActive(true);
  EXPECT_EQ(queue.beginNext(), Q::Operation(Q::Copy{5}));
}

TEST_F(ClipboardShortcutQueueTest, CancelAllAndResetEndInIdle) {
  queue.markSynchronized(3);
  ASSERT_EQ(queue.enqueueCopy(4), A::accepted);
  queue.cancelAll();
  EXPECT_EQ(queue.pendingCount(), 0u);
  // cancelAll drops the waiting copy and returns the source from 4 to the synchronized 3. Unlike
  // it, reset below forgets both revisions as well.
  EXPECT_EQ(queue.macSourceRevision(), 3);
  ASSERT_EQ(queue.enqueueCopy(4), A::accepted);
  queue.reset();
  EXPECT_EQ(queue.pendingCount(), 0u);
  EXPECT_EQ(queue.macSourceRevision(), std::nullopt);
  EXPECT_EQ(queue.confirmedMacSourceRevision(), std::nullopt);
}

}  // namespace
}  // namespace vesk::input
