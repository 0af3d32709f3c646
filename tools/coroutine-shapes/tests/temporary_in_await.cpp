// Temporaries with a destructor made from a lambda or a braced initialiser, or by a braced default
// argument. Lines marked `flagged` hold one in a statement with a co_await, the shape the check
// must find; the rest are the safe forms it must pass.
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
Task<int> lengthOf(std::string s) { co_return static_cast<int>(s.size()); }
// Braced default arguments: a call that leaves one out makes its temporary in the caller's statement.
Task<int> takeOrEmpty(Names names = {}) { co_return static_cast<int>(names.first.size()); }
Task<int> takeOrPair(Names names = Names{"a", "b"}) { co_return static_cast<int>(names.first.size()); }
int sizeOrZero(Names names = {}) { return static_cast<int>(names.first.size()); }
// Left out only within the default argument below, itself left out in a statement with a co_await.
int innerSize(Names names = {}) { return static_cast<int>(names.second.size()); }
Task<int> countOrInnerSize(int n = innerSize()) { co_return n; }
struct Wrapped {
  explicit Wrapped(Names n = {}) : names(std::move(n)) {}
  Names names;
};
Task<int> takeWrapped(Wrapped w) { co_return static_cast<int>(w.names.first.size()); }
// Default arguments GCC 12.2 destroys once: one made without braces, one without a destructor.
Task<int> takeOrMade(Names names = Names()) { co_return static_cast<int>(names.first.size()); }
Task<int> countOrZero(int n = {}) { co_return n; }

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
Task<void> bracedDefaultLeftOut() {
  co_await takeOrEmpty();  // flagged
}
Task<void> bracedDefaultOfItsTypeLeftOut() {
  const int n = co_await takeOrPair();  // flagged
  (void)n;
}
Task<void> bracedDefaultOfAPlainCallBesideAnAwait() {
  const int n = sizeOrZero() + co_await countOrZero();  // flagged
  (void)n;
}
Task<void> bracedDefaultWithinADefault() {
  const int n = co_await countOrInnerSize();  // flagged
  (void)n;
}
Task<void> bracedDefaultOfAConstructor() {
  co_await takeWrapped(Wrapped());  // flagged
}
Task<void> noexceptLambda(std::string s) {
  co_await [s]() noexcept { return lengthOf(s); }();  // flagged
}
Task<void> templateLambda(std::string s) {
  co_await [s]<class T>(T) { return lengthOf(s); }(0);  // flagged
}
Task<void> noexceptLambdaBesideAnAwait(std::string s) {
  const int n = co_await lengthOf(s) + [s]() noexcept { return static_cast<int>(s.size()); }();  // flagged
  (void)n;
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
Task<void> defaultArgumentPassed(std::string s) {
  Names names{s, s};
  co_await takeOrEmpty(std::move(names));
}
Task<void> defaultArgumentsGCCGetsRight() {
  const int n = co_await takeOrMade() + co_await countOrZero();
  (void)n;
}
Task<void> bracedDefaultInAnotherStatement() {
  const int size = sizeOrZero();
  co_await countOrZero(size);
}
Task<void> namedNoexceptLambda(std::string s) {
  auto f = [s]() noexcept { return lengthOf(s); };
  co_await f();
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
  (void)bracedDefaultLeftOut();
  (void)bracedDefaultOfItsTypeLeftOut();
  (void)bracedDefaultOfAPlainCallBesideAnAwait();
  (void)bracedDefaultWithinADefault();
  (void)bracedDefaultOfAConstructor();
  (void)noexceptLambda("a");
  (void)templateLambda("a");
  (void)noexceptLambdaBesideAnAwait("a");
  (void)defaultArgumentPassed("a");
  (void)defaultArgumentsGCCGetsRight();
  (void)bracedDefaultInAnotherStatement();
  (void)namedNoexceptLambda("a");
  return 0;
}
