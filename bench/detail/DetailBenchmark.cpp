// LZFSE encode and decode MB/s (of uncompressed bytes) on 128 × 128 and 256 × 256 BGRA interface
// tiles and on text, zlib level 1 on the same inputs for comparison, the compressed share of the
// input as a counter, and the cost of making, serialising and parsing a tile packet.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "core/media/detail/Crc32.h"
#include "core/media/detail/DetailTileContentScore.h"
#include "core/media/detail/DetailTilePacket.h"
#include "platform/compression/LZFSEDecoder.h"
#include "platform/compression/LZFSEEncoder.h"
#include "platform/compression/PortableLZFSE.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace vesk;

// A user-interface-like tile: a title bar, lines of glyph-like strokes, a bordered button in an
// accent colour, a gradient panel and antialiased edges.
Bytes interfaceTile(int side) {
  Bytes pixels(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int b = 0xF5, g = 0xF5, r = 0xF5;
      if (y < 22) b = g = r = 0xE1;
      if (y == 22) b = g = r = 0xC8;
      const bool glyph = y > 30 && (y % 18) < 11 && (x % 8) < 4 && ((x * 7 + y / 18 * 13) % 11) < 8 && x < side * 2 / 3;
      if (glyph) b = g = r = 0x1E + (x + y) % 3 * 40;  // stroke with antialiasing shades
      if (x > side * 2 / 3 + 4 && x < side - 6 && y > side / 2 && y < side / 2 + 24) {
        b = 0xE0;
        g = 0x84;
        r = 0x0A;
        if (x == side * 2 / 3 + 5 || x == side - 7 || y == side / 2 + 1 || y == side / 2 + 23) b = g = r = 0x60;
      }
      if (y > side * 3 / 4) {
        b = 0xF0 - (y - side * 3 / 4);
        g = 0xF0 - (y - side * 3 / 4) / 2;
      }
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * side + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(b);
      pixel[1] = static_cast<std::uint8_t>(g);
      pixel[2] = static_cast<std::uint8_t>(r);
      pixel[3] = 0xFF;
    }
  }
  return pixels;
}

Bytes text(std::size_t size) {
  static const char* words[] = {"the",   "host",   "sends",  "sharp", "tiles", "of",     "its",   "display",
                                "while", "video",  "shows",  "same",  "area",  "at",     "lower", "quality;",
                                "each",  "packet", "carries", "one",  "tile",  "window", "menu",  "button\n"};
  std::string out;
  std::uint32_t state = 7;
  while (out.size() < size) {
    state = state * 1103515245 + 12345;
    out += words[(state >> 16) % 24];
    out += ' ';
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

const Bytes& input(int which) {
  static const Bytes tile128 = interfaceTile(128);
  static const Bytes tile256 = interfaceTile(256);
  static const Bytes prose = text(65'536);
  return which == 0 ? tile128 : which == 1 ? tile256 : prose;
}

const char* inputName(int which) { return which == 0 ? "tile128" : which == 1 ? "tile256" : "text64k"; }

void lzfseEncode(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  Bytes out(platform::compression::lzfseEncodeBound(source.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    written = platform::compression::lzfseEncode(source, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(source.size());
}

void lzfseDecode(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  const Bytes stream = platform::compression::lzfseEncode(source);
  Bytes out(source.size());
  for (auto _ : state) {
    auto written = platform::compression::lzfseDecode(stream, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void zlibLevel1Compress(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  Bytes out(compressBound(static_cast<uLong>(source.size())));
  uLongf written = 0;
  for (auto _ : state) {
    written = static_cast<uLongf>(out.size());
    compress2(out.data(), &written, source.data(), static_cast<uLong>(source.size()), 1);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(source.size());
}

void zlibLevel1Decompress(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  Bytes stream(compressBound(static_cast<uLong>(source.size())));
  uLongf streamLength = static_cast<uLongf>(stream.size());
  compress2(stream.data(), &streamLength, source.data(), static_cast<uLong>(source.size()), 1);
  Bytes out(source.size());
  for (auto _ : state) {
    uLongf written = static_cast<uLongf>(out.size());
    uncompress(out.data(), &written, stream.data(), streamLength);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// From cropped pixels to a checked packet: compression, CRC-32 and the construction checks.
void packetMakeCompressed(benchmark::State& state) {
  const Bytes& pixels = input(1);
  const platform::compression::PortableLZFSE lzfse;
  const media::LZFSECodec codec(lzfse);
  for (auto _ : state) {
    auto packet = media::DetailTilePacket::makeCompressed({1, 1, 0, 0, 256, 256}, pixels, codec);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

const media::DetailTilePacket& samplePacket() {
  static const platform::compression::PortableLZFSE lzfse;
  static const media::LZFSECodec codec(lzfse);
  static const media::DetailTilePacket packet =
      media::DetailTilePacket::makeCompressed({1, 1, 0, 0, 256, 256}, input(1), codec).value();
  return packet;
}

void packetSerialize(benchmark::State& state) {
  const auto& packet = samplePacket();
  for (auto _ : state) {
    auto bytes = packet.serialized();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.serializedLength()));
}

// Parsing checks the framing and the payload's CRC-32; decoding adds the decompression.
void packetParse(benchmark::State& state) {
  const Bytes bytes = samplePacket().serialized();
  for (auto _ : state) {
    auto packet = media::DetailTilePacket::parse(bytes);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void packetParseAndDecode(benchmark::State& state) {
  const Bytes bytes = samplePacket().serialized();
  const platform::compression::PortableLZFSE lzfse;
  const media::LZFSECodec codec(lzfse);
  for (auto _ : state) {
    auto pixels = media::DetailTilePacket::parse(bytes).value().decompressedPixels(codec);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input(1).size()));
}

void crc32(benchmark::State& state) {
  const Bytes& source = input(1);
  for (auto _ : state) benchmark::DoNotOptimize(media::crc32(source));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void contentScore(benchmark::State& state) {
  const Bytes& pixels = input(0);
  for (auto _ : state) benchmark::DoNotOptimize(media::DetailTileContentScore::measure(pixels, 128, 128));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(lzfseEncode)->DenseRange(0, 2);
BENCHMARK(lzfseDecode)->DenseRange(0, 2);
BENCHMARK(zlibLevel1Compress)->DenseRange(0, 2);
BENCHMARK(zlibLevel1Decompress)->DenseRange(0, 2);
BENCHMARK(packetMakeCompressed);
BENCHMARK(packetSerialize);
BENCHMARK(packetParse);
BENCHMARK(packetParseAndDecode);
BENCHMARK(crc32);
BENCHMARK(contentScore);

}  // namespace

BENCHMARK_MAIN();
