// Temporaries with a destructor made from a lambda or a braced initialiser. Lines marked `flagged`
// hold one in a statement with a co_await, the shape the check must find; the rest are the safe
// forms it must pass.
#include <memory>
#include <string>
#include <utility>

#include "core/runtime/Task.h"

namespace vesk::runtime {
namespace {

struct Names {
  std::string first;
  std::string second;
};

Task<int> take(Names names) { co_return static_cast<int>(names.first.size() + names.second.size()); }
template <class F>
Task<int> call(F f) {
  co_return f();
}

Task<void> lambdaCapturingAStringByCopy(std::string s) {
  co_await call([s] { return static_cast<int>(s.size()); });  // flagged
}
Task<void> lambdaCapturingASharedPointerByCopy(std::shared_ptr<int> p) {
  const int n = co_await call([p] { return *p; });  // flagged
  (void)n;
}
Task<void> bracedAggregate(std::string s) {
  const int n = co_await take(Names{s, s});  // flagged
  (void)n;
}
Task<void> bracedArgument(std::string s) {
  const int n = co_await take({s, "b"});  // flagged
  (void)n;
}
Task<void> inACondition(std::string s) {
  const std::size_t size = s.size();  // a local, so that this is not the other shape too
  if (co_await take({s, s}) > static_cast<int>(size)) co_return;  // flagged
}

// The safe forms.
Task<void> namedLambda(std::string s) {
  auto f = [s] { return static_cast<int>(s.size()); };
  co_await call(std::move(f));
}
Task<void> lambdaCapturingByReference(std::string s) {
  co_await call([&s] { return static_cast<int>(s.size()); });
}
Task<void> lambdaCapturingATrivialValue(int n) {
  co_await call([n] { return n; });
}
Task<void> namedAggregate(std::string s) {
  Names names{s, s};
  const int n = co_await take(std::move(names));
  (void)n;
}
Task<void> temporaryInsideALambdaBody() {
  co_await call([] { return static_cast<int>(Names{"a", "b"}.first.size()); });
}
Task<void> temporaryInAnotherStatement(std::string s) {
  const int size = static_cast<int>(Names{s, s}.first.size());
  co_await call([size] { return size; });
}

}  // namespace
}  // namespace vesk::runtime

int main() {
  using namespace vesk::runtime;
  (void)lambdaCapturingAStringByCopy("a");
  (void)lambdaCapturingASharedPointerByCopy(nullptr);
  (void)bracedAggregate("a");
  (void)bracedArgument("a");
  (void)inACondition("a");
  (void)namedLambda("a");
  (void)lambdaCapturingByReference("a");
  (void)lambdaCapturingATrivialValue(1);
  (void)namedAggregate("a");
  (void)temporaryInsideALambdaBody();
  (void)temporaryInAnotherStatement("a");
  return 0;
}
