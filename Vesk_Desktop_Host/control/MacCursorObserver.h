#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Vesk_Desktop_Host/control/CursorRoleProbe.h"
#include "core/input/RemoteCursorSnapshot.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"
#include "platform/cursor/CursorSource.h"

namespace vesk::host {

// Watches the cursor's shape and offers each new one to a handler, polling every 50 ms.
//
// A pass takes the display's current cursor. When the display names none, it guesses from the
// role under the pointer: a text field or area gives the I-beam, a link the pointing hand,
// anything else the arrow; and when the pointer moved 4 points or more while the probe answered,
// the answer no longer describes what is under it and the arrow stays. A shape equal to the last
// one delivered is not offered again; a handler that refuses (returns false, say because the
// channel is busy) gets the same shape again at the next pass.
//
// The cursor source is another process (the X server): with `reads` given it is asked there,
// never on the main thread, and each answer is waited for at most `kReadBudget`. A pass whose
// cursor did not come in time delivers nothing; while a read still runs (a server that hangs),
// later passes ask nothing and deliver nothing, so no request piles up behind it.
//
// Thread: main thread (`executor`). `source` and `roleProbe` are borrowed and outlive the
// observer. Its task is owned by it: `stop`, `start` again or destroying the observer ends it.
class MacCursorObserver {
 public:
  using Handler = std::function<bool(const input::RemoteCursorSnapshot&)>;

  static constexpr std::chrono::milliseconds kPollPeriod{50};
  static constexpr double kMoveTolerancePoints = 4;
  static constexpr int kMaximumBitmapPixels = 256;
  static constexpr std::chrono::milliseconds kReadBudget{100};

  // Asks `source` on `executor` itself (a source that answers from memory).
  MacCursorObserver(runtime::Executor& executor, platform::cursor::CursorSource& source, CursorRoleProbe& roleProbe)
      : MacCursorObserver(executor, executor, source, roleProbe) {}
  // Asks `source` on `reads`, which outlives the observer and ends before `source`.
  MacCursorObserver(runtime::Executor& executor, runtime::Executor& reads, platform::cursor::CursorSource& source,
                    CursorRoleProbe& roleProbe)
      : executor_(executor), reads_(reads), source_(source), roleProbe_(roleProbe) {}
  ~MacCursorObserver() { stop(); }
  MacCursorObserver(const MacCursorObserver&) = delete;
  MacCursorObserver& operator=(const MacCursorObserver&) = delete;

  // Ends a running observation and starts a new one, which offers the current shape first.
  void start(Handler handler);
  void stop();
  bool isRunning() const { return task_.valid(); }

  // The snapshot of `image` whose pixels are `pixelsPerPoint` to a point: none when a side is not
  // within (0, 128] points, the bitmap exceeds 256 pixels a side, or the image cannot be encoded.
  static std::optional<input::RemoteCursorSnapshot> makeSnapshot(const platform::cursor::CursorImage& image,
                                                                 double pixelsPerPoint = 1);

 private:
  runtime::Task<void> poll(Handler handler);
  runtime::Task<std::optional<platform::cursor::CursorImage>> guessCursor();
  // `call` on `reads`; none when it did not answer within the budget, or an earlier one still runs.
  template <class T>
  runtime::Task<std::optional<T>> ask(std::function<T(platform::cursor::CursorSource&)> call);

  runtime::Executor& executor_;
  runtime::Executor& reads_;
  platform::cursor::CursorSource& source_;
  std::shared_ptr<std::atomic<bool>> reading_ = std::make_shared<std::atomic<bool>>(false);
  CursorRoleProbe& roleProbe_;
  runtime::Task<void> task_;
};

}  // namespace vesk::host
