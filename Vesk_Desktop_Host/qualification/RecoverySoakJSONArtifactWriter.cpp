/*
 * Turns a finished soak run into a JSON document and stores it as one file. The calls nest: write
 * calls encode, encode calls toJSON, and toJSON joins the sections built by the helpers for
 * snapshot, gate and integration. Before the document is returned, it is searched for non-finite
 * numbers, so a bad value stops the chain before a file is touched. No state is kept between
 * calls; errors travel back as results with a kind and a description.
 */
#include "Vesk_Desktop_Host/qualification/RecoverySoakJSONArtifactWriter.h"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/AtomicFileWriter.h"

namespace vesk::qualification {

namespace {

using nlohmann::json;

// An empty optional adds no key at all. Assigning the optional's absence as null instead would
// break the document's rule that missing values are left out.
template <class T>
void putIfPresent(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Re-keys the counts from enum order to text order. For example, staleReportTimestamp is declared
// before counterReset, yet the counterReset record comes first in the output.
template <class E>
json reasonRecords(const std::map<E, std::uint64_t>& counts) {
  // Raw strings sorted by code point: a std::map keyed by the string gives exactly that order.
  std::map<std::string, std::uint64_t> sorted;
  // emplace keeps the first entry when a key repeats, so two reasons sharing one raw string would
  // lose a count; raw strings have to stay distinct within an enum.
  for (const auto& [reason, count] : counts) sorted.emplace(std::string(rawValue(reason)), count);
  // Starting from an explicit array makes an empty map come out as [] and not as null.
  json records = json::array();
  for (const auto& [reason, count] : sorted) records.push_back(json{{"reason", reason}, {"count", count}});
  return records;
}

// The count is written even when the statistics beside it are absent, so a reader can still see
// how many samples stood behind them.
json metric(const RecoverySoakMetricSummary& summary) {
  json object{{"count", summary.count}};
  putIfPresent(object, "mean", summary.mean);
  putIfPresent(object, "minimum", summary.minimum);
  putIfPresent(object, "p50UpperBound", summary.p50UpperBound);
  putIfPresent(object, "p95UpperBound", summary.p95UpperBound);
  putIfPresent(object, "maximum", summary.maximum);
  return object;
}

json duration(const RecoverySoakDurationSummary& summary) {
  json object{{"count", summary.count}, {"retentionOverflowed", summary.retentionOverflowed}};
  putIfPresent(object, "p50Micros", summary.p50Micros);
  putIfPresent(object, "p95Micros", summary.p95Micros);
  putIfPresent(object, "maximumMicros", summary.maximumMicros);
  return object;
}

json snapshotJSON(const RecoverySoakSnapshot& s) {
  json object;
  // The manifest goes through its own type's JSON conversion, so its keys are not decided in this
  // function.
  object["manifest"] = s.manifest;
  object["captureConfiguration"] = json{
      {"memoryWarmupMicros", s.captureConfiguration.memoryWarmupMicros()},
      {"maximumRetainedRecoveryDurations", s.captureConfiguration.maximumRetainedRecoveryDurations()}};
  object["termination"] = std::string(rawValue(s.termination));
  object["finalizationCount"] = s.finalizationCount;
  object["runDurationMicros"] = s.runDurationMicros;
  // The total is computed while writing and stored beside its parts, so a reader need not add up
  // the routes.
  object["routeDurations"] = json{{"p2pMicros", s.routeDurations.p2pMicros},
                                  {"turnUDPMicros", s.routeDurations.turnUDPMicros},
                                  {"turnTLSMicros", s.routeDurations.turnTLSMicros},
                                  {"totalMicros", s.routeDurations.totalMicros()}};
  object["eligiblePerformanceCoverageMicros"] = s.eligiblePerformanceCoverageMicros;
  putIfPresent(object, "maximumPerformanceSampleGapMicros", s.maximumPerformanceSampleGapMicros);
  object["performanceSampleCount"] = s.performanceSampleCount;
  object["inputRoundTripSampleCount"] = s.inputRoundTripSampleCount;
  object["frameDropSampleCount"] = s.frameDropSampleCount;
  object["frameCountPresented"] = s.frameCountPresented;
  object["frameCountDropped"] = s.frameCountDropped;
  object["framesPerSecond"] = metric(s.framesPerSecond);
  // The key differs from the member's name. Readers depend on the key, so renaming the member must
  // not change it.
  object["frameTimingVariationMilliseconds"] = metric(s.frameJitterMilliseconds);
  object["frameDropFraction"] = metric(s.frameDropFraction);
  object["inputRoundTripMilliseconds"] = metric(s.inputRoundTripMilliseconds);
  object["processCPUPercent"] = metric(s.processCPUPercent);
  json memory{{"sampleCount", s.memory.sampleCount}};
  putIfPresent(memory, "baselineBytes", s.memory.baselineBytes);
  putIfPresent(memory, "peakBytes", s.memory.peakBytes);
  putIfPresent(memory, "finalBytes", s.memory.finalBytes);
  putIfPresent(memory, "peakGrowthBytes", s.memory.peakGrowthBytes);
  putIfPresent(memory, "slopeBytesPerHour", s.memory.slopeBytesPerHour);
  object["memory"] = memory;
  const RecoverySoakEpisodeSummary& e = s.episodes;
  json episodes{{"connectionAttempts", e.connectionAttempts},
                {"successfulConnections", e.successfulConnections},
                {"failedConnections", e.failedConnections},
                {"recoveryAttempts", e.recoveryAttempts},
                {"successfulRecoveries", e.successfulRecoveries},
                {"failedRecoveries", e.failedRecoveries},
                {"successfulReconnectDuration", duration(e.successfulReconnectDuration)},
                {"failedRecoveryDuration", duration(e.failedRecoveryDuration)}};
  // Derived from the episode summary at this point and left out when it yields no value.
  putIfPresent(episodes, "connectionSuccessFraction", e.connectionSuccessFraction());
  object["episodes"] = episodes;
  const RecoverySoakTransitionSummary& t = s.transitions;
  object["transitions"] = json{{"route", t.route},           {"scenario", t.scenario},
                               {"profile", t.profile},       {"codec", t.codec},
                               {"configuration", t.configuration}, {"featureMode", t.featureMode},
                               {"thermal", t.thermal},       {"total", t.total()}};
  json evidence{{"foregroundCycles", s.scenarioEvidence.foregroundCycles},
                {"networkPathTransitions", s.scenarioEvidence.networkPathTransitions},
                {"udpBlockVerifications", s.scenarioEvidence.udpBlockVerifications}};
  // The two ends of the transition are tested separately, so either can appear alone. putIfPresent
  // does not fit here: it would hand the library the enum itself instead of its raw string.
  if (s.scenarioEvidence.lastNetworkTransitionFrom) {
    evidence["lastNetworkTransitionFrom"] = std::string(rawValue(*s.scenarioEvidence.lastNetworkTransitionFrom));
  }
  if (s.scenarioEvidence.lastNetworkTransitionTo) {
    evidence["lastNetworkTransitionTo"] = std::string(rawValue(*s.scenarioEvidence.lastNetworkTransitionTo));
  }
  object["scenarioEvidence"] = evidence;
  object["crashCount"] = s.crashCount;
  object["rejectedObservationCount"] = s.rejectedObservationCount;
  object["rejectionCounts"] = reasonRecords(s.rejectionCounts);
  object["arithmeticOverflowed"] = s.arithmeticOverflowed;
  return object;
}

json gateJSON(const RecoverySoakGateEvaluation& g) {
  // The set both sorts the failure names and drops repeats, so the array does not depend on the
  // order in which the gate listed them.
  std::set<std::string> failures;
  for (auto failure : g.failures) failures.emplace(rawValue(failure));
  json object{{"kind", std::string(rawValue(g.kind))},
              {"status", std::string(rawValue(g.status))},
              {"passed", g.passed},
              {"failures", json(std::vector<std::string>(failures.begin(), failures.end()))}};
  // From here on, a requirement or measurement the evaluation does not hold leaves no key behind.
  putIfPresent(object, "requiredDurationMicros", g.requiredDurationMicros);
  putIfPresent(object, "measuredConnectionSuccessFraction", g.measuredConnectionSuccessFraction);
  putIfPresent(object, "measuredReconnectP95Micros", g.measuredReconnectP95Micros);
  putIfPresent(object, "measuredMemoryPeakGrowthBytes", g.measuredMemoryPeakGrowthBytes);
  putIfPresent(object, "measuredMemorySlopeBytesPerHour", g.measuredMemorySlopeBytesPerHour);
  putIfPresent(object, "measuredMinimumFramesPerSecond", g.measuredMinimumFramesPerSecond);
  putIfPresent(object, "measuredAggregateFrameDropFraction", g.measuredAggregateFrameDropFraction);
  putIfPresent(object, "measuredFrameTimingVariationP95Milliseconds", g.measuredFrameTimingVariationP95Milliseconds);
  putIfPresent(object, "measuredPadInputRoundTripP95Milliseconds", g.measuredPadInputRoundTripP95Milliseconds);
  putIfPresent(object, "measuredHostCPUP95Percent", g.measuredHostCPUP95Percent);
  return object;
}

// The validForGate written here judges the recording alone; the key of the same name at the
// document's top level also needs the gate to pass.
json integrationJSON(const RecoverySoakSessionIntegrationSummary& i) {
  return json{{"acceptedObservationCount", i.acceptedObservationCount},
              {"deferredStatsCount", i.deferredStatsCount},
              {"rejectedCallbackCount", i.rejectedCallbackCount},
              {"accumulatorRejectionCount", i.accumulatorRejectionCount},
              {"deferralCounts", reasonRecords(i.deferralCounts)},
              {"rejectionCounts", reasonRecords(i.rejectionCounts)},
              {"finalizedByStop", i.finalizedByStop},
              {"validForGate", i.validForGate()}};
}

// The first non-finite number in `value`, as the JSON path to it; none when all are finite.
std::optional<std::string> nonFiniteNumber(const json& value, const std::string& path) {
  // Walks the tree depth first. The check matters because nlohmann's dump writes NaN and infinity
  // as null without an error. Integers, strings, booleans and nulls fall through to the empty
  // result.
  if (value.is_number_float()) {
    if (!std::isfinite(value.get<double>())) return path;
    return std::nullopt;
  }
  if (value.is_object()) {
    // Members come in key order, so with bad numbers in both sections the one under gateEvaluation
    // is reported before the one under snapshot. The root path is empty, which is why the first
    // key gets no leading dot: a NaN mean gives "snapshot.framesPerSecond.mean".
    for (const auto& [key, member] : value.items()) {
      if (auto found = nonFiniteNumber(member, path.empty() ? key : path + "." + key)) return found;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = nonFiniteNumber(value[i], path + "[" + std::to_string(i) + "]")) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

runtime::Result<json, RecoverySoakArtifactWriterError> RecoverySoakJSONArtifactWriter::toJSON(
    const RecoverySoakFinalArtifact& artifact) {
  // A cleanly recorded run that failed its gate has integration.validForGate true but this
  // top-level validForGate false.
  json document{{"schemaVersion", 1},
                {"snapshot", snapshotJSON(artifact.snapshot)},
                {"gateEvaluation", gateJSON(artifact.gateEvaluation)},
                {"integration", integrationJSON(artifact.integration)},
                {"validForGate", artifact.integration.validForGate() && artifact.gateEvaluation.passed}};
  // Searching the assembled document rather than the separate structs also covers the manifest and
  // fields added later.
  if (auto path = nonFiniteNumber(document, "")) {
    return runtime::fail(RecoverySoakArtifactWriterError{RecoverySoakArtifactWriterError::Kind::encoding,
                                                         "number is not finite at " + *path});
  }
  return document;
}

runtime::Result<std::string, RecoverySoakArtifactWriterError> RecoverySoakJSONArtifactWriter::encode(
    const RecoverySoakFinalArtifact& artifact) {
  auto document = toJSON(artifact);
  if (!document) return runtime::fail(document.error());
  // nlohmann's objects keep their members sorted by key, so every depth comes out in order.
  return document->dump(2) + "\n";
}

// The name depends only on endpoint and run ID. Writing the same run again therefore replaces its
// file, while the pad and host artifacts of one run can share a folder.
std::string RecoverySoakJSONArtifactWriter::fileName(const RecoverySoakFinalArtifact& artifact) {
  const RecoverySoakRunManifest& manifest = artifact.snapshot.manifest;
  const char* endpoint = manifest.endpoint() == RecoverySoakEndpoint::pad ? "pad" : "host";
  return std::string("vesk-f2-") + endpoint + "-" + manifest.runID().lowercaseString() + ".json";
}

runtime::Result<std::filesystem::path, RecoverySoakArtifactWriterError> RecoverySoakJSONArtifactWriter::write(
    const RecoverySoakFinalArtifact& artifact, const std::filesystem::path& directory) {
  using Error = RecoverySoakArtifactWriterError;
  // A relative path would resolve against whatever working directory the process has.
  if (directory.empty() || !directory.is_absolute()) {
    return runtime::fail(Error{Error::Kind::nonFileDirectory, "the artifact folder is not an absolute path"});
  }
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  // Tests the error code, not the return value, because create_directories returns false without
  // an error when the folder already exists.
  if (created) return runtime::fail(Error{Error::Kind::fileSystem, created.message()});
  // Encoding comes after the folder is created, so a failure here can leave a new, empty folder
  // but no file.
  auto bytes = encode(artifact);
  if (!bytes) return runtime::fail(bytes.error());
  const std::filesystem::path target = directory / fileName(artifact);
  // Mode 0644 lets other accounts read the artifact, unlike the pairing report's 0600.
  if (auto written = platform::files::writeFileAtomically(target, *bytes, 0644); !written) {
    return runtime::fail(Error{Error::Kind::fileSystem, written.error().description()});
  }
  return target;
}

}  // namespace vesk::qualification
