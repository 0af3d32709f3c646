// Coroutines with a co_await in a condition. Lines marked `flagged` are the shape the check must
// find (no local variable of their own); the rest are the safe forms it must pass. Run, the first
// one either does what it says or stops at the task's frame check: never silently wrong.
#include <cstdio>
#include <string>

#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"

namespace vesk::runtime {
namespace {

int counted = 0;

Task<bool> yes() { co_return true; }
Task<int> number() { co_return 2; }

Task<void> countIfYes() {
  if (co_await yes()) ++counted;  // flagged
}
Task<void> loopWhileNot() {
  while (!(co_await yes())) ++counted;  // flagged
}
Task<void> loopDo() {
  do ++counted; while (!co_await yes());  // flagged
}
Task<void> loopFor() {
  for (; !co_await yes();) ++counted;  // flagged
}
Task<void> pick() {
  switch (co_await number()) {  // flagged
    case 2: ++counted; break;
    default: break;
  }
}
Task<void> awaitInsideAnExpression(int n) {
  if (n > 0 && static_cast<int>(co_await yes()) + n > 1) ++counted;  // flagged
}
// A lambda is a function of its own: its local does not count for the coroutine around it.
Task<void> lambdaLocalDoesNotCount() {
  auto body = [] {
    int k = 1;
    return k;
  };
  (void)body;
  co_return;
}
Task<void> outerWithoutLocalAroundALambdaWithOne() {
  if (co_await yes()) counted += [] {  // flagged
    int k = 1;
    return k;
  }();
}
Task<void> innerLambdaCoroutine() {
  int outer = 0;
  (void)outer;
  auto inner = []() -> Task<void> {
    if (co_await yes()) ++counted;  // flagged
  };
  co_await inner();
}

// The safe forms.
Task<void> namedFirst() {
  const bool ok = co_await yes();
  if (ok) ++counted;
}
Task<void> anyLocalElsewhere() {
  const std::string name = "x";
  if (co_await yes()) counted += static_cast<int>(name.size());
}
Task<void> conditionVariable() {
  if (const bool ok = co_await yes(); ok) ++counted;
}
Task<void> awaitInTheBodyOnly(bool go) {
  if (go) co_await yes();
}
template <class T>
Task<void> templateNamedFirst(T value) {
  const bool ok = co_await yes();
  if (ok) counted += static_cast<int>(value);
}

}  // namespace
}  // namespace vesk::runtime

int main() {
  using namespace vesk::runtime;
  ManualExecutor executor;
  Task<void> task = countIfYes();
  task.start(executor);
  executor.runUntilIdle();
  if (!task.done() || counted != 1) {
    std::printf("silently wrong: done %d, counted %d\n", task.done(), counted);
    return 1;
  }
  std::printf("ran right\n");
  for (auto* make : {&loopWhileNot, &loopDo, &loopFor, &pick, &lambdaLocalDoesNotCount,
                     &outerWithoutLocalAroundALambdaWithOne, &innerLambdaCoroutine, &namedFirst,
                     &anyLocalElsewhere, &conditionVariable}) {
    (void)make;
  }
  (void)awaitInsideAnExpression(1);
  (void)awaitInTheBodyOnly(true);
  (void)templateNamedFirst(1);
  return 0;
}
