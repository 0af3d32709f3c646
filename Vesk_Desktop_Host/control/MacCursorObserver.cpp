/*
 * Runs one coroutine that reads the current cursor, falls back to a guess from the role under the
 * pointer, encodes the image and offers it to the handler. Queries to the cursor source go through
 * ask, which posts them to the reads executor and races them against a time budget. The shared
 * flag reading_ admits one query at a time, while the loop's own locals remember the last image
 * encoded and the last snapshot delivered.
 */
#include "Vesk_Desktop_Host/control/MacCursorObserver.h"

#include <cmath>
#include <stop_token>

#include "core/runtime/Completion.h"
#include "core/runtime/Sleep.h"

namespace vesk::host {

using platform::cursor::CursorImage;
using platform::cursor::PointerLocation;
using platform::cursor::StandardCursor;

void MacCursorObserver::start(Handler handler) {
  stop();
  task_ = poll(std::move(handler));
  task_.start(executor_);
}

void MacCursorObserver::stop() {
  task_.cancel();
  task_ = {};
}

std::optional<input::RemoteCursorSnapshot> MacCursorObserver::makeSnapshot(const CursorImage& image,
                                                                           double pixelsPerPoint) {
  // Written as a negated comparison so that NaN is refused along with zero and negative scales;
  // the side check below does the same.
  if (!(pixelsPerPoint > 0)) return std::nullopt;
  const double width = image.width / pixelsPerPoint;
  const double height = image.height / pixelsPerPoint;
  if (!(width > 0 && width <= input::RemoteCursorSnapshot::kMaximumSidePoints && height > 0 &&
        height <= input::RemoteCursorSnapshot::kMaximumSidePoints)) {
    return std::nullopt;
  }
  // The point limit alone does not bound the bitmap: 300 pixels at 4 per point are only 75 points,
  // yet stop here before the encoding.
  if (image.width > kMaximumBitmapPixels || image.height > kMaximumBitmapPixels) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> png = platform::cursor::encodePNG(image);
  if (!png) return std::nullopt;
  return input::RemoteCursorSnapshot::make(std::move(*png), width, height, image.hotspotX / pixelsPerPoint,
                                           image.hotspotY / pixelsPerPoint);
}

template <class T>
runtime::Task<std::optional<T>> MacCursorObserver::ask(std::function<T(platform::cursor::CursorSource&)> call) {
  // A true from exchange means an earlier read is still running. The flag belongs to that read, so
  // this path must not clear it.
  if (reading_->exchange(true)) co_return std::nullopt;
  runtime::TimerId guard = 0;
  using Answer = std::optional<T>;
  const std::optional<Answer> answer = co_await runtime::awaitCompletion<Answer>([&](runtime::Completion<Answer> done) {
    platform::cursor::CursorSource* source = &source_;
    reads_.post([source, call, busy = reading_, done] {
      T value = call(*source);
      // Cleared before the answer is given, so that the resumed coroutine can ask again at once.
      // The closure shares ownership of the flag, so a read that ends after its budget, or after
      // the observer is gone, can still clear it.
      busy->store(false);
      done(std::move(value));
    });
    // The timeout answers with nothing but leaves the flag set, because the read itself goes on.
    guard = executor_.postAfter(kReadBudget, [done] { done(std::nullopt); });
  });
  executor_.cancel(guard);
  if (!answer || !*answer) co_return std::nullopt;
  co_return std::move(**answer);
}

runtime::Task<std::optional<CursorImage>> MacCursorObserver::guessCursor() {
  using Location = std::optional<PointerLocation>;
  const auto locate = [](platform::cursor::CursorSource& source) { return source.pointerLocation(); };
  const std::optional<Location> first = co_await ask<Location>(locate);
  const PointerLocation before = first.value_or(Location{}).value_or(PointerLocation{});
  runtime::Task<std::optional<std::string>> asking = roleProbe_.role(before);
  const std::optional<std::string> role = co_await asking;
  const std::optional<Location> second = co_await ask<Location>(locate);
  const PointerLocation after = second.value_or(Location{}).value_or(PointerLocation{});
  StandardCursor chosen = StandardCursor::arrow;
  // Both distances count together: a move of 3 by 2 is about 3.6 points and keeps the role, a move
  // of 4 by 0 does not.
  if (std::hypot(after.x - before.x, after.y - before.y) < kMoveTolerancePoints && role) {
    if (*role == "AXTextField" || *role == "AXTextArea") chosen = StandardCursor::iBeam;
    if (*role == "AXLink") chosen = StandardCursor::pointingHand;
  }
  const std::optional<std::optional<CursorImage>> standard = co_await ask<std::optional<CursorImage>>(
      [chosen](platform::cursor::CursorSource& source) { return source.standardCursor(chosen); });
  co_return standard.value_or(std::nullopt);
}

runtime::Task<void> MacCursorObserver::poll(Handler handler) {
  const std::stop_token stop = co_await runtime::currentStopToken();
  std::optional<input::RemoteCursorSnapshot> delivered;
  // The last image encoded and what it gave, so an unchanged cursor is not encoded every pass.
  std::optional<CursorImage> encodedImage;
  std::optional<input::RemoteCursorSnapshot> encoded;
  while (!stop.stop_requested()) {
    using Current = std::optional<CursorImage>;
    const std::optional<Current> read =
        co_await ask<Current>([](platform::cursor::CursorSource& source) { return source.currentCursor(); });
    if (stop.stop_requested()) co_return;
    std::optional<CursorImage> image = read.value_or(std::nullopt);
    // An empty read means no answer in time, and nothing is guessed then. Only a source that
    // answered without naming a cursor leads to a guess.
    if (read && !image) {
      runtime::Task<std::optional<CursorImage>> guessing = guessCursor();
      image = co_await guessing;
      // Stop is checked again after the awaits, so that a stop during one of them keeps the
      // handler from being called.
      if (stop.stop_requested()) co_return;
    }
    if (image) {
      if (!encodedImage || !(*encodedImage == *image)) {
        encoded = makeSnapshot(*image);
        // The image is remembered even when it gave no snapshot, so one that cannot be encoded is
        // not tried again every pass.
        encodedImage = std::move(image);
      }
      if (encoded && !(delivered && *delivered == *encoded) && handler(*encoded)) delivered = encoded;
    }
    const runtime::SleepOutcome slept = co_await runtime::sleepFor(executor_, kPollPeriod);
    if (slept == runtime::SleepOutcome::cancelled) co_return;
  }
}

}  // namespace vesk::host
