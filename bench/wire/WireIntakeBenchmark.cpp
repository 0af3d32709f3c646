// Intake of one control message as the host's control channels do it (decode into a fresh
// Envelope, validate) beside its floor, a bare libprotobuf parse of the same bytes into a fresh
// generated message; and a round trip that encodes the decoded message again (what echoing it
// would cost; the host does not do this on intake).

#include <string>

#include <benchmark/benchmark.h>

#include "wire/EnvelopeConstruction.h"
#include "wire/EnvelopeValidation.h"

namespace vesk::wire {
namespace {

// Both message builders use this one session, so their envelopes differ only in the payload and
// the numbers passed beside it.
const UUID kSession = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Builds the small input: two coordinates and a button mask, wrapped in an envelope and encoded
// once before the timed loop.
std::string pointerMotionBytes() {
  VeskWire_PointerMotion motion;
  motion.set_normalized_x(0.43217);
  motion.set_normalized_y(0.87651);
  motion.set_button_mask(1);
  return makeEnvelope(kSession, 48'213, 912'345'678'901, 3, VeskCapabilities::hostSupported, motion)
      .encoded()
      .value();
}

// 256 UTF-16 code units of kana: 768 bytes of UTF-8.
std::string committedTextBytes() {
  VeskWire_KeyEvent commit;
  std::string text;
  // Even and odd positions take different three-byte characters, 128 of each, so the text is not
  // one character repeated.
  for (int i = 0; i < 256; ++i) text += (i % 2 == 0) ? "\xE3\x81\x82" : "\xE3\x82\xAB";
  commit.set_committed_text(text);
  return makeEnvelope(kSession, 77, 912'345'678'901, 0, VeskCapabilities::hostSupported, commit)
      .encoded()
      .value();
}

void bareParse(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    // Declared inside the loop so that constructing and destroying the message is timed too, as it
    // is for the envelope in `intake`.
    Envelope message;
    // The library takes the size as an int; both inputs here are far below its limit.
    const bool ok = message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  // Throughput is counted in encoded input bytes, the same measure as in `intake` and `roundTrip`,
  // so their rates can be compared.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void intake(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto envelope = VeskWire_Envelope::decode(bytes);
    // The decode result is tested first because the dereference needs a value; a failed decode
    // never reaches validation.
    if (!envelope.ok() || !validateEnvelope(*envelope).ok()) {
      state.SkipWithError("intake failed");
      // `SkipWithError` marks the run as failed but does not leave the loop, so the break is
      // needed.
      break;
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void roundTrip(benchmark::State& state, const std::string& bytes) {
  std::string out;  // a sending path reuses its buffer
  for (auto _ : state) {
    auto envelope = VeskWire_Envelope::decode(bytes);
    // The checks run in order and stop at the first failure, so only a decoded and validated
    // envelope is encoded. Any of the three failures ends the run with the same error text.
    if (!envelope.ok() || !validateEnvelope(*envelope).ok() || !envelope->encodeInto(out).ok()) {
      state.SkipWithError("intake failed");
      break;
    }
    // Passing the buffer's pointer makes the compiler treat the output as used, so the encoding is
    // not dropped.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The three stages apart, to see where the intake's time goes.
void decodeOnly(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto envelope = VeskWire_Envelope::decode(bytes);
    benchmark::DoNotOptimize(envelope);
  }
  // Only a message rate is reported for the three separate stages, without a byte rate.
  state.SetItemsProcessed(state.iterations());
}

void validateOnly(benchmark::State& state, const std::string& bytes) {
  // Decoded once before the loop, so the timing covers validation alone, on the same unchanged
  // envelope each time.
  const auto envelope = VeskWire_Envelope::decode(bytes).value();
  for (auto _ : state) {
    auto verdict = validateEnvelope(envelope);
    benchmark::DoNotOptimize(verdict);
  }
  state.SetItemsProcessed(state.iterations());
}

void encodeOnly(benchmark::State& state, const std::string& bytes) {
  const auto envelope = VeskWire_Envelope::decode(bytes).value();
  // Lives across the iterations, so storage grown by the first encoding can be reused by later
  // ones, as in `roundTrip`.
  std::string out;
  for (auto _ : state) {
    auto encoded = envelope.encodeInto(out);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// In each of these wrappers the bytes are a temporary that lives until the call returns, so the
// reference stays valid through the whole loop. They are built before timing starts.
void BM_Decode_PointerMotion(benchmark::State& state) { decodeOnly(state, pointerMotionBytes()); }
void BM_Validate_PointerMotion(benchmark::State& state) { validateOnly(state, pointerMotionBytes()); }
void BM_Encode_PointerMotion(benchmark::State& state) { encodeOnly(state, pointerMotionBytes()); }
void BM_Decode_CommittedText256(benchmark::State& state) { decodeOnly(state, committedTextBytes()); }
void BM_Validate_CommittedText256(benchmark::State& state) {
  validateOnly(state, committedTextBytes());
}
void BM_Encode_CommittedText256(benchmark::State& state) { encodeOnly(state, committedTextBytes()); }

// Read together, these give the breakdown: intake minus bare parse is the cost of the envelope
// type and validation, and round trip minus intake is roughly the cost of encoding.
void BM_BareParse_PointerMotion(benchmark::State& state) { bareParse(state, pointerMotionBytes()); }
void BM_Intake_PointerMotion(benchmark::State& state) { intake(state, pointerMotionBytes()); }
void BM_RoundTrip_PointerMotion(benchmark::State& state) { roundTrip(state, pointerMotionBytes()); }
void BM_BareParse_CommittedText256(benchmark::State& state) {
  bareParse(state, committedTextBytes());
}
void BM_Intake_CommittedText256(benchmark::State& state) { intake(state, committedTextBytes()); }
void BM_RoundTrip_CommittedText256(benchmark::State& state) { roundTrip(state, committedTextBytes()); }

// Benchmarks run and are reported in this order, which puts each intake directly below the bare
// parse of the same input.
BENCHMARK(BM_BareParse_PointerMotion);
BENCHMARK(BM_Intake_PointerMotion);
BENCHMARK(BM_BareParse_CommittedText256);
BENCHMARK(BM_Intake_CommittedText256);
BENCHMARK(BM_RoundTrip_PointerMotion);
BENCHMARK(BM_RoundTrip_CommittedText256);
BENCHMARK(BM_Decode_PointerMotion);
BENCHMARK(BM_Validate_PointerMotion);
BENCHMARK(BM_Encode_PointerMotion);
BENCHMARK(BM_Decode_CommittedText256);
BENCHMARK(BM_Validate_CommittedText256);
BENCHMARK(BM_Encode_CommittedText256);

}  // namespace
}  // namespace vesk::wire

BENCHMARK_MAIN();
