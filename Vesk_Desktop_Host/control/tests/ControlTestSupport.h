/*
 * Puts a real receiver and a real input injector on one hand-driven executor, so a test decides
 * when work runs and when time passes. A test attaches a session, usually through `negotiate`,
 * hands encoded envelopes to a fake channel, drains the executor, and then looks at the posted
 * events, the fakes' fields or the messages sent back. Both serial queues are built over that same
 * executor, so draining it also drains the realtime path. The input-mode and clipboard fakes
 * answer at once unless told to hold; then they park a completion which the test has to finish
 * itself.
 */
#pragma once

#include "core/runtime/Completion.h"

// Stand-ins for the desktop facilities and a scripted tablet speaking over fake data channels.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/control/DesktopSystemShortcuts.h"
#include "Vesk_Desktop_Host/control/HostControlReceiver.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/ManualSerialQueue.h"
#include "platform/events/RecordingEventPoster.h"
#include "platform/webrtc/fake/FakeDataChannel.h"
#include "wire/EnvelopeConstruction.h"

namespace vesk::host::testing {

class FakeInputModeAdapter final : public input::InputModeAdapter {
 public:
  runtime::Task<input::InputSourceSnapshot> currentSnapshot() override { co_return snapshot; }
  runtime::Task<input::ApplyResult> apply(input::InputModeIntent mode) override {
    // Recorded before any hold, so `applied` also lists a request that is later replaced and never
    // answered.
    applied.push_back(mode);
    if (!holdApply) co_return result;
    // There is room for one parked completion. A second held apply replaces the first one's, so
    // `finishApply` answers the newest.
    auto answer = co_await runtime::awaitCompletion<input::ApplyResult>(
        [this](runtime::Completion<input::ApplyResult> done) { pending.emplace(std::move(done)); });
    co_return answer.value_or(input::ApplyResult::failed("cancelled"));
  }
  // Needs a held apply, because `pending` is dereferenced unchecked. The completion is moved out
  // and the slot cleared before the call: the resumed code may start another held apply, and
  // clearing afterwards would throw that one away.
  void finishApply() {
    auto done = std::move(*pending);
    pending.reset();
    done(result);
  }

  input::InputSourceSnapshot snapshot = input::InputSourceSnapshot::empty();
  // Read when the apply is answered, so for a held apply a value set just before `finishApply`
  // still counts.
  input::ApplyResult result = input::ApplyResult::applied(input::InputSourceSnapshot::empty());
  bool holdApply = false;
  std::optional<runtime::Completion<input::ApplyResult>> pending;
  std::vector<input::InputModeIntent> applied;
};

// Records what it is asked and does nothing more. The callbacks are kept but are not called from
// here.
class FakeSpacesMonitor final : public SpacesMonitor {
 public:
  void start(std::uint32_t displayID, SpacesMonitorCallbacks c) override {
    starts.push_back(displayID);
    callbacks = std::move(c);
  }
  void stop() override { ++stops; }
  void handleSwitchRequest(const wire::VeskWire_SpaceSwitchRequest& request) override { requests.push_back(request); }
  void cancelNavigation() override { ++navigationCancels; }

  std::vector<std::uint32_t> starts;
  int stops = 0;
  int navigationCancels = 0;
  std::vector<wire::VeskWire_SpaceSwitchRequest> requests;
  SpacesMonitorCallbacks callbacks;
};

// Behaves like a clipboard whose write either takes the new text whole or leaves the old one.
class FakeClipboard final : public HostClipboard {
 public:
  // No text and empty text give the same answer. The limit is inclusive and counts bytes: with a
  // limit of 65,536, a text of 65,536 bytes is returned and one of 65,537 is too large.
  runtime::Task<ClipboardCapture> readText(std::size_t limitBytes) override {
    if (!text || text->empty()) co_return ClipboardCapture::empty();
    if (text->size() > limitBytes) co_return ClipboardCapture::tooLarge();
    co_return ClipboardCapture::success(*text);
  }
  // `holdWrites` is looked at first, so `failWrites` has no say in a held write; its outcome is
  // the value given to `pendingWrite`. The old text stays until the outcome is known, and a
  // missing answer counts as a failure.
  runtime::Task<bool> replaceText(std::string newText) override {
    if (holdWrites) {
      // A display server slow to answer: the write ends when the test says.
      std::function<void(runtime::Completion<bool>)> starter = [this](runtime::Completion<bool> done) {
        pendingWrite.emplace(std::move(done));
      };
      auto awaiter = runtime::awaitCompletion<bool>(std::move(starter));
      const std::optional<bool> written = co_await awaiter;
      if (!written || !*written) co_return false;
    } else if (failWrites) {
      co_return false;
    }
    text = std::move(newText);
    co_return true;
  }
  // `isCurrent` is asked at the moment of answering, so a request that has been overtaken gets
  // `abandoned` and not the prepared capture.
  runtime::Task<ClipboardCapture> captureSelection(std::size_t, std::function<bool()> isCurrent) override {
    co_return isCurrent() ? capture : ClipboardCapture::abandoned();
  }

  std::optional<std::string> text;
  bool failWrites = false;
  bool holdWrites = false;
  std::optional<runtime::Completion<bool>> pendingWrite;  // the held write's end
  ClipboardCapture capture = ClipboardCapture::empty();
};

class FakeDisplays final : public DisplayBoundsProvider {
 public:
  std::optional<media::DisplayGeometry> bounds(std::uint32_t id) override {
    const auto it = frames.find(id);
    return it == frames.end() ? std::nullopt : std::optional(it->second);
  }
  std::map<std::uint32_t, media::DisplayGeometry> frames;
};

class FakeLauncher final : public ApplicationLauncher {
 public:
  // The completion runs before this returns, so `succeed` has to be set before the gesture is
  // sent.
  void openApplications(std::function<void(bool)> completion) override {
    ++opens;
    completion(succeed);
  }
  int opens = 0;
  bool succeed = true;
};

// What the fixture's tablet offers unless a test says otherwise. The detail plane's bit 0x800 is
// left out; a test that wants it adds it, which gives 0x3e7bffff.
inline constexpr std::uint64_t kAllPadCapabilities = 0x3e7bf7ff;

// The receiver with every collaborator, attached to a pair of open fake channels, and the
// tablet's side of the conversation.
class ControlFixture {
 public:
  // `realPoster` (borrowed, outlives the fixture) replaces the recording poster when given.
  // `localCapabilities` is the host's own set (a release policy's).
  explicit ControlFixture(std::int64_t buildNumber = 50, platform::events::EventPoster* realPoster = nullptr,
                          wire::VeskCapabilities localCapabilities = wire::VeskCapabilities::hostSupported)
      : injector(MacInputInjector::create(realPoster ? *realPoster : poster, main.clock(), holdQueue)),
        receiver(std::make_unique<HostControlReceiver>(HostControlReceiver::Environment{
            main, main, realtimeQueue, main.clock(), injector, inputModes, spaces, clipboard, displays, launcher,
            shortcuts, buildNumber, localCapabilities})) {
    // Both channels are open before any `attach`, so replies can leave at once. A test about a
    // channel that opens late has to set its state back first.
    fast->setState(platform::webrtc::DataChannelState::open);
    reliable->setState(platform::webrtc::DataChannelState::open);
  }

  // The display is number 7, with its corner at (100, 50) and a size of 1000 by 800. Expected
  // positions follow from that: a normalized (0.5, 0.5) lands at (600, 450).
  void attach(std::int64_t minimumPadBuild = 1) {
    receiver->attach(fast, reliable, session, media::DisplayGeometry{100, 50, 1000, 800}, 7, minimumPadBuild);
    main.runUntilIdle();
  }

  // Uses the value `session` has at the time of the call. The fixed 5,000 is the sender's clock in
  // microseconds, which input receipts echo.
  wire::VeskWire_Envelope envelope(wire::VeskWire_Envelope::OneOf_Payload payload, std::uint64_t sequence,
                                   std::uint64_t viewportEpoch = 0, std::uint64_t bits = kAllPadCapabilities) {
    return wire::makeEnvelope(session, sequence, 5'000, viewportEpoch, wire::VeskCapabilities(bits),
                              std::move(payload));
  }

  static platform::webrtc::DataChannelMessage bytes(const wire::VeskWire_Envelope& e, bool binary = true) {
    const std::string encoded = e.encoded().value();
    return {std::vector<std::uint8_t>(encoded.begin(), encoded.end()), binary};
  }

  // Delivers and drains. To have several messages waiting together, call `receive` on the channel
  // directly and drain once afterwards.
  void sendReliable(const wire::VeskWire_Envelope& e) {
    reliable->receive(bytes(e));
    main.runUntilIdle();
  }
  void sendFast(const wire::VeskWire_Envelope& e) {
    fast->receive(bytes(e));
    main.runUntilIdle();
  }

  // The defaults satisfy both sides: build 10 meets the minimum of 1 given to `attach`, and the
  // host's build 50 meets the tablet's minimum of 1.
  wire::VeskWire_Capabilities padCapabilities(std::uint64_t bits = kAllPadCapabilities, std::uint64_t build = 10,
                                              std::uint64_t minimumPeerBuild = 1) {
    wire::VeskWire_Capabilities c;
    c.set_bits(bits);
    c.set_max_width(2732);
    c.set_max_height(2048);
    c.set_max_fps(120);
    c.set_client_kind(wire::CLIENT_KIND_PAD);
    c.set_client_build(build);
    c.set_minimum_peer_build(minimumPeerBuild);
    return c;
  }

  // Attaches and negotiates `bits`; the replies so far are cleared.
  void negotiate(std::uint64_t bits = kAllPadCapabilities) {
    attach();
    // The first call uses sequence 1, which is why tests that number their reliable envelopes by
    // hand go on from 2.
    sendReliable(envelope(padCapabilities(bits), ++tabletSequence));
    reliable->failSends(false);
    // Taken after the drain, so the host's capability answer lies before the mark and `replies`
    // starts with the reaction to the next message.
    sentBefore = reliable->sentMessages().size();
    poster.clear();
  }

  static std::vector<wire::VeskWire_Envelope> decode(const std::vector<platform::webrtc::DataChannelMessage>& sent,
                                                     std::size_t from = 0) {
    std::vector<wire::VeskWire_Envelope> out;
    for (std::size_t i = from; i < sent.size(); ++i) {
      const auto& m = sent[i];
      out.push_back(wire::VeskWire_Envelope::decode(
                        std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()))
                        .value());
    }
    return out;
  }
  // Replies on the reliable channel since `negotiate`.
  std::vector<wire::VeskWire_Envelope> replies() { return decode(reliable->sentMessages(), sentBefore); }
  // Reads from the first message ever sent, not from `sentBefore`, and takes every session control
  // envelope, so an acknowledged end would appear here as "ack".
  std::vector<std::string> endReasons() {
    std::vector<std::string> reasons;
    for (const auto& e : decode(reliable->sentMessages())) {
      if (e.payloadCase() == wire::Envelope::kSessionControl) reasons.push_back(e.sessionControl().reason());
    }
    return reasons;
  }

  // The order of these members matters. The injector and the receiver are built from members
  // declared above them, and the receiver is destroyed before the fakes and queues it was given.
  runtime::ManualExecutor main{1'000'000};
  runtime::ManualSerialQueue realtimeQueue{main, "com.quintarvel907.vesk.host.realtime-input"};
  runtime::ManualSerialQueue holdQueue{main, "dev.vesk.key-hold-expiry"};
  platform::events::RecordingEventPoster poster;
  std::shared_ptr<MacInputInjector> injector;
  FakeInputModeAdapter inputModes;
  FakeSpacesMonitor spaces;
  FakeClipboard clipboard;
  FakeDisplays displays;
  FakeLauncher launcher;
  runtime::MemoryPreferencesStore defaults;
  // No system table (every gesture keeps its default) until a test gives the desktop's bindings.
  class FixtureHotKeys final : public SymbolicHotKeySource {
   public:
    std::optional<input::MacSystemShortcutSetting> gestureShortcut(input::MacSystemGesture gesture,
                                                                   input::MacSystemShortcut fallback) override {
      return desktop ? desktop->gestureShortcut(gesture, fallback) : std::nullopt;
    }
    // With a desktop set the list is complete, so a gesture missing from it has no key at all.
    // Without one, a missing entry leaves the default shortcut in force.
    bool listsEveryBinding() const override { return desktop != nullptr; }
    std::unique_ptr<DesktopSystemShortcuts> desktop;
  };
  FixtureHotKeys systemHotKeys;
  SystemShortcutResolver shortcuts{defaults, systemHotKeys};
  std::shared_ptr<platform::webrtc::FakeCallLog> callLog = std::make_shared<platform::webrtc::FakeCallLog>();
  std::shared_ptr<platform::webrtc::FakeDataChannel> fast = std::make_shared<platform::webrtc::FakeDataChannel>(
      "control-fast", platform::webrtc::DataChannelInit{false, 0, std::nullopt, "", false, std::nullopt}, callLog);
  std::shared_ptr<platform::webrtc::FakeDataChannel> reliable =
      std::make_shared<platform::webrtc::FakeDataChannel>("control-reliable", platform::webrtc::DataChannelInit{},
                                                          callLog);
  wire::UUID session = *wire::UUID::parse("8D1C0F5A-3B7E-4C21-9A6F-0123456789AB");
  std::unique_ptr<HostControlReceiver> receiver;
  std::uint64_t tabletSequence = 0;
  std::size_t sentBefore = 0;
};

}  // namespace vesk::host::testing
