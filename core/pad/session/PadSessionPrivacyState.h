#pragma once

namespace vesk::session {

// Whether a privacy cover must hide the remote screen while the tablet app is away from the
// foreground, and what to do when it returns. A cover shown while away stays until the return
// is decided, even once the app is back in the foreground.
class PadSessionPrivacyState {
 public:
  enum class ForegroundDecision { noProtectedSession, resume };

  PadSessionPrivacyState() = default;

  void update(bool hasProtectedSession, bool isForeground);
  // Hides the cover; `resume` when there is a protected session to return to.
  ForegroundDecision foregroundDecision(bool hasProtectedSession);
  void reset() { isPrivacyCoverVisible_ = false; }

  bool isPrivacyCoverVisible() const { return isPrivacyCoverVisible_; }

  friend bool operator==(const PadSessionPrivacyState&, const PadSessionPrivacyState&) = default;

 private:
  bool isPrivacyCoverVisible_ = false;
};

}  // namespace vesk::session
