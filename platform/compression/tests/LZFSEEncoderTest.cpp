/*
 * Checks the encoder from two sides: its output must decode back to the input, and its bytes must
 * follow the block layout that blocksOf reads without the decoder's help. Inputs come from files
 * under VESK_LZFSE_VECTORS, from seeded noise and from drawn tiles, so runs are repeatable. The
 * round-trip test walks the parsed blocks and keeps a running total of raw bytes to line up each
 * block with its part of the input. Later tests compare sizes with fixed limits and reference
 * files, then drive the fixed-buffer encode and the PortableLZFSE backend, where 0 means failure.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/compression/LZFSEDecoder.h"
#include "platform/compression/LZFSEEncoder.h"
#include "platform/compression/PortableLZFSE.h"

namespace vesk::platform::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened marks the test as failed but does not stop it; the caller then goes
// on with empty bytes.
Bytes readVector(const std::string& name) {
  std::ifstream file(std::filesystem::path(VESK_LZFSE_VECTORS) / name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The standard fixes the output sequence of mt19937, so a given seed yields the same bytes on each
// platform. The cast keeps the low 8 bits of each 32-bit draw.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A user-interface-like BGRA picture: flat panels, a bordered box and glyph-like strokes.
Bytes interfaceTile(std::size_t width, std::size_t height) {
  Bytes pixels(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t shade = y < 20 ? 0xE8 : 0xFF;
      // Strokes are 9 rows high in a 14-row cycle, one column in nine. For example x = 12, y = 56
      // gives 12 % 9 = 3 and 56 % 14 = 0, so the pixel is dark.
      if ((y > 40 && y < 44) || (x % 9 == 3 && y % 14 < 9 && y > 50)) shade = 0x20;
      // This runs last, so the two vertical borders win over the strokes and the horizontal bar
      // they cross.
      if (x == 10 || x == width - 10) shade = 0x80;
      std::uint8_t* pixel = &pixels[(y * width + x) * 4];
      pixel[0] = shade;
      // Light shades get a slightly lower second channel, so a pixel is not three equal bytes:
      // 0xFF becomes 0xF7, while 0x20 stays as it is.
      pixel[1] = static_cast<std::uint8_t>(shade - (shade > 0x40 ? 8 : 0));
      pixel[2] = shade;
      pixel[3] = 0xFF;
    }
  }
  return pixels;
}

// One parsed block: size counts the header and payload together, so offset + size is where the
// next block starts, and rawBytes is the decoded length the header declares.
struct Block {
  std::string magic;
  std::size_t offset;
  std::size_t size;
  std::uint32_t rawBytes;
};

// The top byte is widened to unsigned before the shift, because a promoted int would overflow into
// its sign bit for values from 0x80 up. The caller must make sure four bytes exist at this
// position.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint64_t le64(const Bytes& bytes, std::size_t at) {
  return le32(bytes, at) | std::uint64_t{le32(bytes, at + 4)} << 32;
}

// Splits one of our streams into its blocks; our encoder writes raw, LZVN, LZFSE (compressed
// tables) and end blocks.
std::vector<Block> blocksOf(const Bytes& stream) {
  std::vector<Block> blocks;
  std::size_t at = 0;
  // A block that claims to run past the end of the stream ends the loop without an end block in
  // the list, which the caller's check of the last magic then catches.
  while (at + 4 <= stream.size()) {
    const std::string magic(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    if (magic == "bvx$") {
      blocks.push_back({magic, at, 4, 0});
      break;
    }
    if (magic == "bvx-") {
      // The raw header is 8 bytes: magic and length. A single stored byte therefore takes 8 + 1 =
      // 9 bytes, and the next block starts at offset 9.
      blocks.push_back({magic, at, 8 + std::size_t{le32(stream, at + 4)}, le32(stream, at + 4)});
    } else if (magic == "bvxn") {
      // The LZVN header is 12 bytes, with the raw size at offset 4 and the payload size at offset
      // 8.
      blocks.push_back({magic, at, 12 + std::size_t{le32(stream, at + 8)}, le32(stream, at + 4)});
    } else if (magic == "bvx2") {
      // The sizes sit in packed 64-bit words: the header's own length in the low 32 bits of w2,
      // the literal payload in bits 20 to 39 of w0, and the L, M, D payload in bits 40 to 59 of
      // w1. Their sum is the whole block.
      const std::uint64_t w0 = le64(stream, at + 8), w1 = le64(stream, at + 16), w2 = le64(stream, at + 24);
      const std::size_t size = (w2 & 0xFFFFFFFF) + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
      blocks.push_back({magic, at, size, le32(stream, at + 4)});
    } else {
      ADD_FAILURE() << "unexpected block " << magic;
      // Without a known layout there is no size to step over, so parsing cannot go on.
      break;
    }
    at += blocks.back().size;
  }
  return blocks;
}

// Verify round trips and the shape a standard decoder expects: raw, LZVN and LZFSE blocks ended by
// one end block, each compressed block smaller than its raw form, LZVN end instructions written
// with zero bytes and LZVN blocks decodable on their own (no LZVN match reaches into an earlier
// block; LZFSE matches may, as the format's own encoder writes them).
TEST(LZFSEEncoderTest, RoundTripsInStandardBlocks) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"seven bytes", {1, 2, 3, 4, 5, 6, 7}},
      {"eight equal bytes", Bytes(8, 0x55)},
      {"text vector", readVector("text_4095.bin")},
      {"interface tile 128", interfaceTile(128, 128)},
      {"interface tile 256", interfaceTile(256, 256)},
      {"random 3000", randomBytes(3000, 7)},
      {"random block plus one", randomBytes(65'537, 9)},
      {"zeros 524288", Bytes(524'288, 0)},
      {"mixed vector", readVector("mixed_300k.bin")},
      {"pattern across blocks", [] {
         Bytes b(200'000);
         // The values repeat every 251 bytes and none occurs twice within a period, since 7 and
         // 251 share no factor. Matches can thus only lie at multiples of 251.
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7) % 251);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = lzfseEncode(c.input);
    ASSERT_FALSE(stream.empty());
    ASSERT_LE(stream.size(), lzfseEncodeBound(c.input.size()));

    // The limit is the exact input size, so a stream that yields even one byte too many fails
    // here.
    auto decoded = lzfseDecode(stream, c.input.size());
    ASSERT_TRUE(decoded.ok()) << static_cast<int>(decoded.error());
    EXPECT_TRUE(*decoded == c.input);

    const auto blocks = blocksOf(stream);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().magic, "bvx$");
    // The end block is 4 bytes long, so this proves that nothing follows it.
    EXPECT_EQ(blocks.back().offset + 4, stream.size());
    std::size_t produced = 0;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      const Block& block = blocks[i];
      if (block.magic == "bvx-") {
        EXPECT_LE(block.rawBytes, kLZFSEEncoderBlockBytes);
      }
      if (block.magic == "bvx2") {
        // Storing the block raw would cost 8 header bytes plus the data, so a compressed block
        // must beat that sum.
        EXPECT_LT(block.size, 8u + block.rawBytes) << "an LZFSE block larger than its raw form";
      }
      if (block.magic == "bvxn") {
        EXPECT_LT(block.size, 8u + block.rawBytes) << "an LZVN block larger than its raw form";
        EXPECT_GE(block.rawBytes, 8u);
        // The LZVN end instruction is the last 8 bytes of the block: opcode 6 and seven zeros.
        const Bytes eos(stream.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size - 8),
                        stream.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size));
        EXPECT_EQ(eos, (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
      }
      if (block.magic == "bvxn") {
        Bytes alone(stream.begin() + static_cast<std::ptrdiff_t>(block.offset),
                    stream.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size));
        // Adding the end magic turns the cut-out block into a complete stream. A match reaching
        // into earlier output would now point before the start and fail to decode.
        alone.insert(alone.end(), {0x62, 0x76, 0x78, 0x24});
        auto own = lzfseDecode(alone, block.rawBytes);
        ASSERT_TRUE(own.ok()) << "block " << i << " depends on earlier output";
        EXPECT_TRUE(std::equal(own->begin(), own->end(), c.input.begin() + static_cast<std::ptrdiff_t>(produced)));
      }
      // Must come after the comparison above, which uses the total as this block's starting
      // position in the input.
      produced += block.rawBytes;
    }
    EXPECT_EQ(produced, c.input.size());
  }
}

// Verify the format's own empty stream, raw storage of short and incompressible input, and that
// interface pictures and text actually shrink.
TEST(LZFSEEncoderTest, ChoosesTheSmallerBlockForm) {
  // Empty input still gets a raw block of length 0 before the end block: 8 + 4 = 12 bytes.
  EXPECT_EQ(lzfseEncode(Bytes{}), (Bytes{0x62, 0x76, 0x78, 0x2D, 0, 0, 0, 0, 0x62, 0x76, 0x78, 0x24}));
  EXPECT_EQ(lzfseEncode(Bytes{0x41}), (Bytes{0x62, 0x76, 0x78, 0x2D, 1, 0, 0, 0, 0x41, 0x62, 0x76, 0x78, 0x24}));

  const Bytes noise = randomBytes(100'000, 3);
  // Noise does not shrink, so equality here shows that the bound is reached and not merely
  // respected.
  EXPECT_EQ(lzfseEncode(noise).size(), lzfseEncodeBound(noise.size()));

  // The tile is 256 * 256 * 4 = 262,144 bytes, so the stream must stay below 26,214.
  EXPECT_LT(lzfseEncode(interfaceTile(256, 256)).size(), 256u * 256 * 4 / 10);
  EXPECT_LT(lzfseEncode(readVector("bgra_128x128.bin")).size(), 65'536u / 5);
  EXPECT_LT(lzfseEncode(readVector("text_4095.bin")).size(), 4095u / 2);
  EXPECT_LT(lzfseEncode(Bytes(524'288, 0)).size(), 5'000u);
}

// Verify that our streams stay within 10 % of the format's own encoder on its vectors, and that
// tile-sized pictures come out as LZFSE blocks.
TEST(LZFSEEncoderTest, StaysCloseToTheReferenceSizes) {
  const char* names[] = {"bgra_128x128", "mixed_300k", "text_4095", "text_100",    "rep_4096",   "zeros_200k",
                         "random_3000",  "random_65536", "concat_blocks", "lzvn_ops_4000", "lzvn_handmade", "one_byte"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes input = readVector(std::string(name) + ".bin");
    const Bytes reference = readVector(std::string(name) + ".lzfse");
    const Bytes ours = lzfseEncode(input);
    auto decoded = lzfseDecode(ours, input.size());
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(*decoded == input);
    // Comparing as doubles keeps the fraction for small files: a 13-byte reference allows 14.3, so
    // 14 passes and 15 fails.
    EXPECT_LE(static_cast<double>(ours.size()), 1.10 * static_cast<double>(reference.size()))
        << ours.size() << " against " << reference.size();
  }
  const Bytes tile = lzfseEncode(interfaceTile(128, 128));
  EXPECT_EQ(std::string(tile.begin(), tile.begin() + 4), "bvx2");
}

// Verify that the whole-buffer form reports 0 when the stream does not fit, and fits exactly.
TEST(LZFSEEncoderTest, ReportsZeroWhenTheDestinationIsTooSmall) {
  const Bytes input = interfaceTile(64, 64);
  const Bytes stream = lzfseEncode(input);
  Bytes exact(stream.size());
  EXPECT_EQ(lzfseEncode(input, exact), stream.size());
  EXPECT_EQ(exact, stream);
  Bytes small(stream.size() - 1);
  EXPECT_EQ(lzfseEncode(input, small), 0u);

  const Bytes noise = randomBytes(1'000, 5);
  // Stored raw, the noise needs 8 + 1,000 + 4 = 1,012 bytes; this buffer holds 1,011.
  Bytes tight(noise.size() + 11);
  EXPECT_EQ(lzfseEncode(noise, tight), 0u);

  const PortableLZFSE backend;
  Bytes out(input.size() + 64);
  const std::size_t written = backend.encode(input, out);
  ASSERT_GT(written, 0u);
  Bytes back(input.size());
  // Only the written part is passed on, because the buffer is larger than the stream.
  EXPECT_EQ(backend.decode(std::span(out).first(written), back), input.size());
  EXPECT_EQ(back, input);
  Bytes oneShort(input.size() - 1);
  // The decoder's overflow error arrives as 0 through the backend.
  EXPECT_EQ(backend.decode(std::span(out).first(written), oneShort), 0u);
}

}  // namespace
}  // namespace vesk::platform::compression
