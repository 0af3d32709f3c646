/*
 * Pins down what the readiness engine reports for a given probe, how findings and actions are
 * coded as JSON, and how run tokens go stale. Most engine tests start from `allClear`, change a
 * few members through `allClearExcept`, and compare what `DoctorEngine::evaluate` returns. The
 * exact texts are held in a golden file, while `summary` strips findings to check and status where
 * only selection and order matter. The expected user texts are Japanese literals, so rewording a
 * finding can mean changing both the golden file and these tests.
 */
#include "core/session/readiness/DoctorEngine.h"
#include "core/session/readiness/DoctorFinding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::session {
namespace {

// Binary mode keeps line endings as they are in the file, which a byte comparison needs. The check
// is an EXPECT because a fatal gtest assertion cannot be used in a function that returns a value;
// a missing file records a failure and gives an empty string.
std::string readGolden(const std::string& name) {
  std::ifstream file(std::string(VESK_SESSION_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The baseline probe, which must yield nothing but the single network `ready` finding. Members not
// set here, such as battery power, `p2pReachable`, `turnReachable` and the proxy failure, keep
// their defaults. A new engine condition that reports on a default value would break the tests
// built on this.
DoctorProbeSnapshot allClear() {
  DoctorProbeSnapshot probe;
  probe.screenCapturePreflight = true;
  probe.captureProducedNonBlankFrame = true;
  probe.accessibilityPreflight = true;
  probe.inputInjectionVerified = true;
  probe.hasActiveDisplay = true;
  probe.hasJapaneseInputSource = true;
  probe.signalingReachable = true;
  probe.serviceAvailable = true;
  probe.versionCompatible = true;
  return probe;
}

// `change` must take the probe by reference, or its edits are lost on a copy. Each call starts
// from a fresh baseline, so cases cannot affect one another.
template <class Change>
DoctorProbeSnapshot allClearExcept(Change change) {
  auto probe = allClear();
  change(probe);
  return probe;
}

std::vector<std::pair<DoctorCheck, DoctorStatus>> summary(const std::vector<DoctorFinding>& findings) {
  std::vector<std::pair<DoctorCheck, DoctorStatus>> out;
  for (const auto& finding : findings) out.emplace_back(finding.check, finding.status);
  return out;
}

// Verify every distinct finding the engine can make, byte for byte, against the golden texts.
TEST(DoctorEngineTest, FindingsMatchTheGoldenTextsByteForByte) {
  // The order counts: the golden file holds the findings of each probe in turn, so adding,
  // removing or moving a probe means changing the golden lines to match.
  const std::vector<DoctorProbeSnapshot> probes = {
      DoctorProbeSnapshot{},  // everything false, version incompatible
      allClear(),
      allClearExcept([](auto& p) { p.isUsingBatteryPower = true; }),
      allClearExcept([](auto& p) { p.serviceAvailable = false; }),
      allClearExcept([](auto& p) { p.turnReachable = false; }),
      allClearExcept([](auto& p) { p.p2pReachable = false; p.turnReachable = false; }),
      allClearExcept([](auto& p) { p.p2pReachable = false; p.turnReachable = true; }),
      // No display server at all, as against the blank capture and refused event above.
      allClearExcept([](auto& p) {
        p.screenCapturePreflight = p.accessibilityPreflight = p.hasActiveDisplay = false;
        p.displayUnreachable = true;
      }),
      allClearExcept([](auto& p) { p.accessibilityBusMissing = true; }),
  };
  std::string lines;
  for (const auto& probe : probes) {
    // `dump()` without an indent stays on one line and escapes line breaks inside strings, so each
    // finding takes exactly one line of the golden file.
    for (const auto& finding : DoctorEngine::evaluate(probe)) lines += finding.toJSON().dump() + "\n";
  }
  EXPECT_EQ(lines, readGolden("doctor_findings.jsonl"));
}

// Verify that no finding tells the owner of this desktop to do what only another system offers
// (its screen-recording and accessibility permissions, its input sources): each says what can be
// done here.
TEST(DoctorEngineTest, FindingsSpeakOfThisDesktop) {
  // Starts from the default probe, not from `allClear`, so the two causes are tested together with
  // everything else failing.
  DoctorProbeSnapshot noDisplay;
  noDisplay.displayUnreachable = true;
  noDisplay.accessibilityBusMissing = true;
  const DoctorProbeSnapshot noBus = allClearExcept([](auto& p) { p.accessibilityBusMissing = true; });
  for (const DoctorProbeSnapshot& probe : {DoctorProbeSnapshot{}, noDisplay, noBus}) {
    for (const DoctorFinding& finding : DoctorEngine::evaluate(probe)) {
      SCOPED_TRACE(finding.title);
      // The Japanese words mean screen recording, accessibility, "on a Mac" and "an input source
      // to the Mac". Only the detail is searched here; the title just labels a failure.
      for (const char* foreign : {"画面収録", "アクセシビリティ", "Macで", "Macに入力ソース"}) {
        EXPECT_EQ(finding.detail.find(foreign), std::string::npos) << finding.detail;
      }
    }
  }
  const auto detailOf = [](DoctorCheck check) {
    for (const DoctorFinding& finding : DoctorEngine::evaluate(DoctorProbeSnapshot{})) {
      if (finding.check == check) return finding.detail;
    }
    // If the check yields no finding the result is empty, so the searches for "X11" and "XTEST"
    // below fail instead of passing unnoticed.
    return std::string();
  };
  EXPECT_NE(detailOf(DoctorCheck::screenCapture).find("X11"), std::string::npos);
  EXPECT_NE(detailOf(DoctorCheck::accessibility).find("XTEST"), std::string::npos);
  // The input-source finding's title names this desktop, not a Mac.
  for (const DoctorFinding& finding : DoctorEngine::evaluate(DoctorProbeSnapshot{})) {
    // This loop checks nothing if the finding is absent; the ordering test below is what expects
    // an input-source finding from a failing probe.
    if (finding.check == DoctorCheck::inputSource) {
      EXPECT_EQ(finding.title.find("Mac"), std::string::npos) << finding.title;
    }
  }
}

// Verify that a service the proxy kept out of reach names the proxy, as the pairing claim does, in
// place of the advice to check the internet connection, VPN and firewall; the title and the retry
// stay, and a reachable service makes nothing of a stale proxy cause.
TEST(DoctorEngineTest, AServiceTheProxyKeptOutOfReachNamesTheProxy) {
  // The full advice expected when no proxy is at fault. The proxy cases must not contain its
  // opening word.
  const std::string generic = "インターネット接続、VPN、ファイアウォールを確認して再試行してください。";
  struct Case {
    const char* name;
    std::optional<ServiceProxyFailure> failure;
    // A fragment the detail must contain, written out here so the test does not rest only on
    // `serviceProxyFailureAdvice`.
    const char* says;
  };
  const Case cases[] = {
      {"no proxy at fault", std::nullopt, "インターネット接続、VPN"},
      {"credentials asked", ServiceProxyFailure::authenticationRequired, "プロキシがユーザー名とパスワードを求めています"},
      {"credentials refused", ServiceProxyFailure::credentialsRefused, "ユーザー名とパスワードを受け付けませんでした"},
      {"proxy failed", ServiceProxyFailure::failed, "プロキシを経由して接続できませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = DoctorEngine::evaluate(allClearExcept([&](auto& p) {
      p.signalingReachable = false;
      p.signalingProxyFailure = c.failure;
    }));
    // Fatal, because the lines below index the first finding and would read past an empty list.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].check, DoctorCheck::network);
    EXPECT_EQ(findings[0].status, DoctorStatus::actionRequired);
    EXPECT_EQ(findings[0].title, "Veskの接続サービスに到達できません");
    EXPECT_EQ(findings[0].action, DoctorAction::retry());
    // With a proxy failure the detail must be exactly the shared advice text; without one it must
    // be the generic advice.
    EXPECT_EQ(findings[0].detail, c.failure ? std::string(serviceProxyFailureAdvice(*c.failure)) : generic);
    EXPECT_NE(findings[0].detail.find(c.says), std::string::npos) << findings[0].detail;
    if (c.failure) {
      EXPECT_EQ(findings[0].detail.find("インターネット"), std::string::npos);
    }

    // Only the failure is set here and `signalingReachable` stays true, so the cause must be
    // ignored and the all-clear returned.
    const auto reachable = DoctorEngine::evaluate(allClearExcept([&](auto& p) { p.signalingProxyFailure = c.failure; }));
    ASSERT_EQ(reachable.size(), 1u);
    EXPECT_EQ(reachable[0].status, DoctorStatus::ready);
  }
}

// Verify which findings each probe yields and in what order.
TEST(DoctorEngineTest, OrdersFindingsAndAddsTheAllClearOnlyToAnEmptyList) {
  using C = DoctorCheck;
  using S = DoctorStatus;
  struct Case {
    const char* name;
    DoctorProbeSnapshot probe;
    // The complete list in order, so an extra, missing or misplaced finding fails the case.
    std::vector<std::pair<DoctorCheck, DoctorStatus>> expected;
  };
  DoctorProbeSnapshot nothing;
  nothing.isUsingBatteryPower = false;
  // The table also fixes which findings hide others. An unreachable service hides the paused one,
  // and a paused service hides the relay finding. A failed direct path is a warning only when the
  // relay is known to work: with `turnReachable` left at its default, the result is still the
  // all-clear. An incompatible version is reported even when the network finding is present.
  const std::vector<Case> cases = {
      {"all clear", allClear(), {{C::network, S::ready}}},
      {"battery", allClearExcept([](auto& p) { p.isUsingBatteryPower = true; }), {{C::power, S::warning}}},
      {"external power", allClearExcept([](auto& p) { p.isUsingBatteryPower = false; }), {{C::network, S::ready}}},
      {"blank capture", allClearExcept([](auto& p) { p.captureProducedNonBlankFrame = false; }),
       {{C::screenCapture, S::actionRequired}}},
      {"injection unverified", allClearExcept([](auto& p) { p.inputInjectionVerified = false; }),
       {{C::accessibility, S::actionRequired}}},
      {"unreachable and paused", allClearExcept([](auto& p) { p.signalingReachable = false; p.serviceAvailable = false; }),
       {{C::network, S::actionRequired}}},
      {"paused hides path findings",
       allClearExcept([](auto& p) { p.serviceAvailable = false; p.turnReachable = false; }),
       {{C::service, S::warning}}},
      {"relay only", allClearExcept([](auto& p) { p.p2pReachable = false; p.turnReachable = true; }),
       {{C::p2p, S::warning}}},
      {"relay unmeasured", allClearExcept([](auto& p) { p.p2pReachable = false; }), {{C::network, S::ready}}},
      {"both measured fine", allClearExcept([](auto& p) { p.p2pReachable = true; p.turnReachable = true; }),
       {{C::network, S::ready}}},
      {"direct fine, relay blocked", allClearExcept([](auto& p) { p.p2pReachable = true; p.turnReachable = false; }),
       {{C::turn, S::actionRequired}}},
      {"everything false",
       nothing,
       {{C::screenCapture, S::actionRequired},
        {C::accessibility, S::actionRequired},
        {C::activeDisplay, S::actionRequired},
        {C::inputSource, S::warning},
        {C::network, S::actionRequired},
        {C::version, S::actionRequired}}},
      {"warnings and version",
       allClearExcept([](auto& p) {
         p.hasJapaneseInputSource = false;
         p.isUsingBatteryPower = true;
         p.p2pReachable = false;
         // Needed for the p2p warning, which takes a failed direct path and a working relay
         // together. That is why five changes give four findings.
         p.turnReachable = true;
         p.versionCompatible = false;
       }),
       {{C::inputSource, S::warning}, {C::power, S::warning}, {C::p2p, S::warning}, {C::version, S::actionRequired}}},
      {"version only", allClearExcept([](auto& p) { p.versionCompatible = false; }),
       {{C::version, S::actionRequired}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = DoctorEngine::evaluate(c.probe);
    EXPECT_EQ(summary(findings), c.expected);
  }
}

// Verify the JSON coding of findings and actions, including each way decoding fails.
TEST(DoctorFindingTest, CodesAsJSONAndRefusesMalformedActions) {
  // The slash in the detail shows that it is written plainly, not escaped.
  const DoctorFinding display{DoctorCheck::activeDisplay, DoctorStatus::actionRequired, "t", "d/x",
                              DoctorAction::openHelp("active-display")};
  // The members are expected in the order check, status, title, detail, action, which is not
  // alphabetical, so `toJSON` must keep insertion order.
  EXPECT_EQ(display.toJSON().dump(),
            R"({"check":"activeDisplay","status":"actionRequired","title":"t","detail":"d/x",)"
            R"("action":{"openHelp":{"topic":"active-display"}}})");
  // Parsing into a plain `nlohmann::json` sorts the members by key, so decoding must not depend on
  // their order.
  EXPECT_EQ(*DoctorFinding::fromJSON(nlohmann::json::parse(display.toJSON().dump())), display);

  for (const auto& action : {DoctorAction::openSystemSettings("x-apple.systempreferences:a?b"),
                             DoctorAction::openHelp("update"), DoctorAction::retry(), DoctorAction::none()}) {
    SCOPED_TRACE(action.toJSON().dump());
    EXPECT_EQ(*DoctorAction::fromJSON(nlohmann::json::parse(action.toJSON().dump())), action);
  }
  // An action without data is still a key holding an empty object, and a bare string or `true` is
  // refused below.
  EXPECT_EQ(DoctorAction::retry().toJSON().dump(), R"({"retry":{}})");

  using K = DecodingError::Kind;
  struct Bad {
    const char* json;
    K kind;
    const char* description;  // checked when not null
  };
  // An action must be an object with exactly one key, so two keys and none fail alike. An unknown
  // key is corrupted data, a missing topic is a missing key, and a wrong type at any level is a
  // type mismatch.
  const std::vector<Bad> bad = {
      {R"({"retry":{},"none":{}})", K::typeMismatch, "Invalid number of keys found, expected one."},
      {R"({})", K::typeMismatch, "Invalid number of keys found, expected one."},
      {R"({"reboot":{}})", K::dataCorrupted, nullptr},
      {R"({"openHelp":{}})", K::keyNotFound, nullptr},
      {R"({"openHelp":{"topic":3}})", K::typeMismatch, nullptr},
      {R"({"retry":true})", K::typeMismatch, nullptr},
      {R"("retry")", K::typeMismatch, nullptr},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.json);
    const auto decoded = DoctorAction::fromJSON(nlohmann::json::parse(b.json));
    // Fatal, so the error is read only from a result that holds one.
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, b.kind);
    if (b.description) {
      EXPECT_EQ(decoded.error().description, b.description);
    }
  }

  auto json = nlohmann::json::parse(display.toJSON().dump());
  // Raw values are case-sensitive, and the error must name the member at fault.
  json["status"] = "ActionRequired";
  EXPECT_EQ(DoctorFinding::fromJSON(json).error().key, "status");
  // Parsed afresh so the bad status set above is gone; otherwise it could be the cause of the
  // failure instead of the missing detail.
  json = nlohmann::json::parse(display.toJSON().dump());
  json.erase("detail");
  EXPECT_EQ(DoctorFinding::fromJSON(json).error().kind, K::keyNotFound);
  json = nlohmann::json::parse(display.toJSON().dump());
  json["action"] = {{"retry", nlohmann::json::object()}, {"none", nlohmann::json::object()}};
  // The action's own error must come through the finding's decoder with its description unchanged.
  EXPECT_EQ(DoctorFinding::fromJSON(json).error().description, "Invalid number of keys found, expected one.");
}

// Verify raw values, identity by check, and run tokens.
TEST(DoctorFindingTest, RawValuesIdentityAndRunTokens) {
  // Going through every listed value catches a new one whose two conversions do not agree.
  for (auto check : kAllDoctorChecks) EXPECT_EQ(doctorCheckFromRawValue(rawValue(check)), check);
  for (auto status : kAllDoctorStatuses) EXPECT_EQ(doctorStatusFromRawValue(rawValue(status)), status);
  EXPECT_EQ(doctorStatusFromRawValue("READY"), std::nullopt);
  EXPECT_EQ(doctorCheckFromRawValue("P2P"), std::nullopt);

  const DoctorFinding a{DoctorCheck::turn, DoctorStatus::actionRequired, "t", "d", DoctorAction::retry()};
  DoctorFinding b = a;
  b.action = DoctorAction::none();
  EXPECT_NE(a, b);
  // Two findings for the same check share an id even when their actions differ, although they are
  // not equal.
  EXPECT_EQ(a.id(), b.id());

  DoctorRunAuthority runs;
  const auto first = runs.begin();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_TRUE(runs.isCurrent(first));
  runs.invalidate();
  EXPECT_FALSE(runs.isCurrent(first));
  // Both `begin` and `invalidate` advance the generation: the first run is 1, invalidating makes
  // it 2, and the next run is 3.
  EXPECT_EQ(runs.begin().generation, 3u);
  // Generation 0 stands for no run yet, so a token holding it must not count as current even on a
  // new authority.
  EXPECT_FALSE(DoctorRunAuthority().isCurrent(DoctorRunAuthority::Token{0}));

  // One past the maximum would wrap to 0, the value that is not a run, so both `begin` and
  // `invalidate` must go on to 1.
  DoctorRunAuthority atMax(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(atMax.begin().generation, 1u);
  DoctorRunAuthority invalidatedAtMax(std::numeric_limits<std::uint64_t>::max());
  invalidatedAtMax.invalidate();
  EXPECT_EQ(invalidatedAtMax.generation(), 1u);
}

}  // namespace
}  // namespace vesk::session
