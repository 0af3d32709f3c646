// LZFSE encode and decode MB/s (of uncompressed bytes) on 128 × 128 and 256 × 256 BGRA interface
// tiles and on text, zlib level 1 on the same inputs for comparison, the compressed share of the
// input as a counter, and the cost of making, serialising and parsing a tile packet.
//
// A generation is 32 tiles of 256 × 256 BGRA: its encode time sits beside a plain memcpy of the
// same bytes, on drawn interface tiles and, when DISPLAY is set, on tiles grabbed from the screen
// (run-detail-bench.sh brings an Xvfb with terminals full of text). The sizes of our streams on the
// format's reference vectors, against the reference encoder's own, are counters of vectorSizes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
  // The cast comes first so that the whole product is computed in size_t. A side of 128 gives
  // 65,536 bytes and 256 gives 262,144.
  Bytes pixels(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Later tests overwrite earlier ones, so their order is the drawing order: background, title
      // bar, text strokes, button, then the bottom panel.
      int b = 0xF5, g = 0xF5, r = 0xF5;
      if (y < 22) b = g = r = 0xE1;
      if (y == 22) b = g = r = 0xC8;
      // Strokes are 4 pixels wide in 8-pixel columns and fill the first 11 rows of each 18-row
      // line, within the left two thirds. The modulo 11 test leaves gaps that shift from line to
      // line, so the lines do not simply repeat.
      const bool glyph = y > 30 && (y % 18) < 11 && (x % 8) < 4 && ((x * 7 + y / 18 * 13) % 11) < 8 && x < side * 2 / 3;
      // The shade cycles through 30, 70 and 110 along each diagonal.
      if (glyph) b = g = r = 0x1E + (x + y) % 3 * 40;  // stroke with antialiasing shades
      // For side 128 the button spans x 90 to 121 and y 65 to 87. The border test below matches
      // exactly those outermost columns and rows.
      if (x > side * 2 / 3 + 4 && x < side - 6 && y > side / 2 && y < side / 2 + 24) {
        b = 0xE0;
        g = 0x84;
        r = 0x0A;
        if (x == side * 2 / 3 + 5 || x == side - 7 || y == side / 2 + 1 || y == side / 2 + 23) b = g = r = 0x60;
      }
      // Only blue and green are replaced here. Red keeps its earlier value, so strokes that reach
      // into the panel still show through it.
      if (y > side * 3 / 4) {
        // At side 256 the last row is 63 below the panel's start, so blue falls to 177 and green
        // to 209. A much taller tile would take these below zero and wrap in the byte casts.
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

// Builds exactly `size` bytes of repeatable word salad: the generator's seed is fixed, so each run
// compresses the same text and ratios can be compared between runs.
Bytes text(std::size_t size) {
  static const char* words[] = {"the",   "host",   "sends",  "sharp", "tiles", "of",     "its",   "display",
                                "while", "video",  "shows",  "same",  "area",  "at",     "lower", "quality;",
                                "each",  "packet", "carries", "one",  "tile",  "window", "menu",  "button\n"};
  std::string out;
  std::uint32_t state = 7;
  while (out.size() < size) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From seed 7 the first
    // state is 3,429,651,764.
    state = state * 1103515245 + 12345;
    // The high half is used because the low bits of such a generator repeat with short periods.
    // The first state gives 52,332, and 52,332 % 24 = 12 picks "area". The 24 must match the
    // number of words in the table.
    out += words[(state >> 16) % 24];
    out += ' ';
  }
  // The loop stops at or past the wanted size, so the last word may be cut here.
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// Shared inputs for the codec benchmarks. The first call builds all three, whichever is asked for,
// and later calls return references that stay valid until the program exits. Callers fetch them
// before their timing loop, so building is not measured. Any index other than 0 or 1 selects the
// text.
const Bytes& input(int which) {
  static const Bytes tile128 = interfaceTile(128);
  static const Bytes tile256 = interfaceTile(256);
  static const Bytes prose = text(65'536);
  return which == 0 ? tile128 : which == 1 ? tile256 : prose;
}

// Must keep the same index order as input(), or results would be labelled with the wrong data.
const char* inputName(int which) { return which == 0 ? "tile128" : which == 1 ? "tile256" : "text64k"; }

void lzfseEncode(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  // Sized for the worst case and allocated once, so the loop times encoding without allocating the
  // output buffer.
  Bytes out(platform::compression::lzfseEncodeBound(source.size()));
  std::size_t written = 0;
  for (auto _ : state) {
    // The namespace is needed: the unqualified name would refer to this benchmark function.
    written = platform::compression::lzfseEncode(source, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  // Every pass encodes the same source, so the last length stands for all of them. A ratio of 0.25
  // would mean the stream is a quarter of the input.
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(source.size());
}

void lzfseDecode(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  // Encoded once outside the loop, through the overload that returns its own buffer, so only
  // decoding is timed.
  const Bytes stream = platform::compression::lzfseEncode(source);
  Bytes out(source.size());
  for (auto _ : state) {
    auto written = platform::compression::lzfseDecode(stream, out);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  // Counts the decoded bytes, not the stream's, so the rate can be set beside the encoder's and
  // memcpy's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The floor for the codec: copying the same bytes.
void memcpyInput(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  Bytes out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    // Makes the compiler treat memory as read and written here, so that repeated copies of the
    // same bytes are not folded together.
    benchmark::ClobberMemory();
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void zlibLevel1Compress(benchmark::State& state) {
  const Bytes& source = input(static_cast<int>(state.range(0)));
  // compressBound gives zlib's worst-case size, so compress2 does not run out of room even on data
  // that will not shrink.
  Bytes out(compressBound(static_cast<uLong>(source.size())));
  uLongf written = 0;
  for (auto _ : state) {
    // compress2 reads this as the room available and overwrites it with the compressed length. It
    // must be reset on each pass, or the next pass would be offered only the previous result's
    // length.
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
  // Holds the buffer's capacity before the call and the stream's real length after it. The vector
  // keeps its larger size, which is why uncompress is given streamLength and not stream.size().
  uLongf streamLength = static_cast<uLongf>(stream.size());
  compress2(stream.data(), &streamLength, source.data(), static_cast<uLong>(source.size()), 1);
  Bytes out(source.size());
  for (auto _ : state) {
    // In and out again: capacity on entry, decompressed length on return.
    uLongf written = static_cast<uLongf>(out.size());
    uncompress(out.data(), &written, stream.data(), streamLength);
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(inputName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// From cropped pixels to a checked packet: compression, CRC-32 and the construction checks.
void packetMakeCompressed(benchmark::State& state) {
  // Input 1 is the 256 × 256 tile, which has to agree with the 256, 256 given to makeCompressed
  // below.
  const Bytes& pixels = input(1);
  const platform::compression::PortableLZFSE lzfse;
  const media::LZFSECodec codec(lzfse);
  for (auto _ : state) {
    auto packet = media::DetailTilePacket::makeCompressed({1, 1, 0, 0, 256, 256}, pixels, codec);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels.size()));
}

// One packet built on first use and shared by the serialising and parsing benchmarks, so the
// compression behind it stays outside their loops. The statics are initialised in the order
// written, so the codec exists before the packet is made with it.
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
  // The rate is over the packet's serialised, compressed length, so it cannot be compared directly
  // with rates over pixel bytes.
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
  // Unlike packetParse, which counts packet bytes, this counts the uncompressed pixels. Compare
  // the two by time per iteration, not by MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input(1).size()));
}

void crc32(benchmark::State& state) {
  const Bytes& source = input(1);
  // Qualified because zlib.h also declares a crc32, and this benchmark has the same name.
  for (auto _ : state) benchmark::DoNotOptimize(media::crc32(source));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void contentScore(benchmark::State& state) {
  const Bytes& pixels = input(0);
  // The dimensions must match input 0, the 128 × 128 tile. The result is reported as tiles per
  // second, since one score is one item.
  for (auto _ : state) benchmark::DoNotOptimize(media::DetailTileContentScore::measure(pixels, 128, 128));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// 32 tiles of 256 × 256 cut from a screen-sized picture, row by row.
constexpr int kGenerationTiles = 32;
constexpr int kTileSide = 256;

// Cuts whole cells only, left to right and then down, ignoring any partial column or row. A 1920 ×
// 1080 frame has 7 × 4 = 28 cells, so the last four tiles repeat the first four. A frame less than
// 256 pixels wide or high gives no tiles, and the loop condition then also prevents a modulo by
// zero.
std::vector<Bytes> tilesOf(const Bytes& frame, int width, int height) {
  std::vector<Bytes> tiles;
  const int columns = width / kTileSide;
  const int rows = height / kTileSide;
  for (int i = 0; i < kGenerationTiles && columns > 0 && rows > 0; ++i) {
    const int x = i % columns * kTileSide;
    const int y = i / columns % rows * kTileSide;
    Bytes tile(static_cast<std::size_t>(kTileSide) * kTileSide * 4);
    for (int row = 0; row < kTileSide; ++row) {
      // Rows are `width` pixels apart in the frame but packed at 1,024 bytes in the tile, so each
      // row needs its own copy.
      std::memcpy(&tile[static_cast<std::size_t>(row) * kTileSide * 4],
                  &frame[(static_cast<std::size_t>(y + row) * width + x) * 4], kTileSide * 4);
    }
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

// The root window of $DISPLAY as BGRA, or nothing without a display.
std::vector<Bytes> screenTiles() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  std::vector<Bytes> tiles;
  // The copy below assumes four bytes per pixel. Any other layout, or a failed grab, leaves the
  // list empty, and the callers skip the benchmark.
  if (image != nullptr && image->bits_per_pixel == 32) {
    Bytes frame(static_cast<std::size_t>(image->width) * image->height * 4);
    for (int y = 0; y < image->height; ++y) {
      // Steps by bytes_per_line, since an X image may pad its rows beyond width × 4.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
      std::uint8_t* out = &frame[static_cast<std::size_t>(y) * image->width * 4];
      for (int x = 0; x < image->width; ++x) {
        // Only the three colour bytes are taken. The fourth may carry no meaning on the display,
        // so it is set opaque, as in the drawn tiles.
        std::memcpy(out + x * 4, row + x * 4, 3);
        out[x * 4 + 3] = 0xFF;
      }
    }
    tiles = tilesOf(frame, image->width, image->height);
  }
  // Frees the pixel data together with the image, so it must follow the copy into `frame`.
  if (image != nullptr) XDestroyImage(image);
  XCloseDisplay(display);
  return tiles;
}

// Both sets are made on the first call, so the screen is grabbed even when only the drawn set is
// wanted. It is grabbed just once, so the LZFSE, zlib and memcpy benchmarks all work on the same
// pixels.
const std::vector<Bytes>& generation(int which) {
  static const std::vector<Bytes> drawn = [] {
    // A screen of interface tiles, each cell a little different so tiles are not copies.
    constexpr int width = 8 * kTileSide, height = 4 * kTileSide;
    // 2048 × 1024 pixels hold 8 × 4 cells, exactly the 32 tiles of a generation, so none repeats
    // through wrapping.
    Bytes frame(static_cast<std::size_t>(width) * height * 4);
    const Bytes cell = interfaceTile(kTileSide);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
        std::memcpy(pixel, &cell[(static_cast<std::size_t>(y % kTileSide) * kTileSide + x % kTileSide) * 4], 4);
        // Flips one green bit along every 97th row, shifted by 7 per column. Column 0 is marked at
        // y = 0, 97, 194 and column 1 at 90, 187. As 97 does not divide 256, the tile below the
        // first has its marks at its own rows 35, 132 and 229.
        if (((x / kTileSide) * 7 + y) % 97 == 0) pixel[1] = static_cast<std::uint8_t>(pixel[1] ^ 0x20);
      }
    }
    return tilesOf(frame, width, height);
  }();
  static const std::vector<Bytes> screen = screenTiles();
  return which == 0 ? drawn : screen;
}

const char* generationName(int which) { return which == 0 ? "drawn-ui" : "screen"; }

// One generation's tiles compressed one after another on one core: the detail plane's cost.
void generationEncode(benchmark::State& state) {
  const auto& tiles = generation(static_cast<int>(state.range(0)));
  if (tiles.empty()) {
    state.SkipWithError("no DISPLAY to grab screen tiles from");
    return;
  }
  // All tiles have the same size, so the bound of the first fits each of them. Each tile
  // overwrites the previous one's output.
  Bytes out(platform::compression::lzfseEncodeBound(tiles.front().size()));
  std::size_t total = 0, compressed = 0;
  for (auto _ : state) {
    // Restarted on each pass, so that after the loop it holds one generation's size and can be
    // divided by `total`.
    compressed = 0;
    for (const Bytes& tile : tiles) compressed += platform::compression::lzfseEncode(tile, out);
    benchmark::DoNotOptimize(compressed);
  }
  for (const Bytes& tile : tiles) total += tile.size();
  state.SetLabel(generationName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(total);
  state.counters["tiles"] = static_cast<double>(tiles.size());
}

void generationZlibLevel1(benchmark::State& state) {
  const auto& tiles = generation(static_cast<int>(state.range(0)));
  if (tiles.empty()) {
    state.SkipWithError("no DISPLAY to grab screen tiles from");
    return;
  }
  Bytes out(compressBound(static_cast<uLong>(tiles.front().size())));
  std::size_t total = 0, compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (const Bytes& tile : tiles) {
      // Reset for every tile, since compress2 replaces it with that tile's compressed length.
      uLongf written = static_cast<uLongf>(out.size());
      compress2(out.data(), &written, tile.data(), static_cast<uLong>(tile.size()), 1);
      compressed += written;
    }
    benchmark::DoNotOptimize(compressed);
  }
  for (const Bytes& tile : tiles) total += tile.size();
  state.SetLabel(generationName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(total);
}

// The floor: copying the same bytes.
void generationMemcpy(benchmark::State& state) {
  const auto& tiles = generation(static_cast<int>(state.range(0)));
  if (tiles.empty()) {
    state.SkipWithError("no DISPLAY to grab screen tiles from");
    return;
  }
  Bytes out(tiles.front().size());
  std::size_t total = 0;
  for (auto _ : state) {
    for (const Bytes& tile : tiles) {
      std::memcpy(out.data(), tile.data(), tile.size());
      // Without this barrier the compiler could drop copies that the next tile overwrites.
      benchmark::ClobberMemory();
    }
  }
  for (const Bytes& tile : tiles) total += tile.size();
  state.SetLabel(generationName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty result, not an
// error.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Our stream size over the reference encoder's, per vector (1.00 = the same size).
void vectorSizes(benchmark::State& state) {
  const char* names[] = {"bgra_128x128", "mixed_300k", "text_4095",  "text_100",      "rep_4096",
                         "zeros_200k",   "random_3000", "random_65536", "concat_blocks", "lzvn_ops_4000"};
  std::vector<std::pair<std::string, std::pair<Bytes, std::size_t>>> vectors;
  for (const char* name : names) {
    // VESK_LZFSE_VECTORS has to be defined by the build as the path of the directory holding the
    // vectors.
    const std::filesystem::path base = std::filesystem::path(VESK_LZFSE_VECTORS) / name;
    // The raw input is kept for encoding, but of the reference stream only the length is needed.
    vectors.push_back({name, {readFile(base.string() + ".bin"), readFile(base.string() + ".lzfse").size()}});
  }
  std::vector<std::size_t> ours(vectors.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < vectors.size(); ++i) ours[i] = platform::compression::lzfseEncode(vectors[i].second.first).size();
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // One counter per vector, named after it. A value below 1.00 means our stream is the smaller
    // one.
    state.counters[vectors[i].first] = static_cast<double>(ours[i]) / static_cast<double>(vectors[i].second.second);
  }
}

// The argument is the index for generation(): 0 for drawn tiles, 1 for the screen.
BENCHMARK(generationEncode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(generationZlibLevel1)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(generationMemcpy)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// One pass is enough, because the result is the sizes and not the time.
BENCHMARK(vectorSizes)->Iterations(1);
// Arguments 0 to 2 select the two tiles and the text in input(). The packet, CRC and score
// benchmarks further down fix their own input and take no argument.
BENCHMARK(lzfseEncode)->DenseRange(0, 2);
BENCHMARK(lzfseDecode)->DenseRange(0, 2);
BENCHMARK(memcpyInput)->DenseRange(0, 2);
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
