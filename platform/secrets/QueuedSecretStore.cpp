/*
 * Runs secret-store work on a serial queue and tracks, on the caller's executor, whether the store
 * has stopped answering. Work that has run posts a note back to that executor, which closes an
 * open stall; a failure status counts as an answer too.
 */
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::platform::secrets {
namespace {

const runtime::Logger& log() {
  static const runtime::Logger logger("secrets");
  return logger;
}

}  // namespace

QueuedSecretStore::QueuedSecretStore(SecretStore& store, std::unique_ptr<runtime::SerialQueue> queue,
                                     runtime::Executor& caller)
    : store_(store), caller_(caller), queue_(std::move(queue)) {}

QueuedSecretStore::~QueuedSecretStore() {
  // Must precede the reset, which would otherwise wait on a stuck call. Queued jobs use `this`, so
  // they finish while the other members still exist.
  store_.interrupt();
  queue_.reset();
}

void QueuedSecretStore::submit(std::function<void()> job) { queue_->post(std::move(job)); }

void QueuedSecretStore::post(std::function<void(SecretStore&)> work) {
  SecretStore* store = &store_;
  submit([this, store, work = std::move(work)] {
    work(*store);
    noteAnswerLater();
  });
}

void QueuedSecretStore::noteTimeout(Stall& stall, runtime::Executor& caller, const std::string& what,
                                    std::chrono::microseconds budget) {
  if (stall.stalled) return;
  stall.stalled = true;
  // Set by the first timeout only: with a 5 s budget, an answer 12 s after the call began logs
  // about after_ms=7000.
  stall.since = caller.nowMicros();
  log().error("secret_store_unanswered operation=%{public}s budget_ms=%ld", what.c_str(),
              static_cast<long>(budget.count() / 1000));
}

void QueuedSecretStore::noteAnswerLater() {
  // Runs on the store's queue; the stall belongs to the caller's thread.
  caller_.post([stall = stall_, &caller = caller_] {
    if (!stall->stalled) return;
    // Cleared before the callback, which therefore sees the stall as over.
    stall->stalled = false;
    log().info("secret_store_answered after_ms=%ld", static_cast<long>((caller.nowMicros() - stall->since) / 1000));
    // A copy: the one told may set another in its place.
    const std::function<void()> told = stall->onAnswered;
    if (told) told();
  });
}

}  // namespace vesk::platform::secrets
