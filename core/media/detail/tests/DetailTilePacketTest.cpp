/*
 * Pins the wire format of a detail tile and the codec around it. Pixels are compressed into a
 * payload, wrapped in a 52-byte big-endian header with a CRC-32, serialised, parsed back and
 * decompressed. The checksum is compared with zlib's, the layout with fixed bytes, and each
 * refusal with a specific error, because the order of checks is part of the contract. The real
 * LZFSE codec serves where content matters, a scripted backend where calls and buffer sizes do.
 */
#include <random>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "core/media/detail/Crc32.h"
#include "core/media/detail/DetailTilePacket.h"
#include "platform/compression/PortableLZFSE.h"

namespace vesk::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A backend that records what it was asked and answers as scripted.
class ScriptedLZFSE final : public LZFSEBackend {
 public:
  // Copies instead of compressing, so the output is predictable and never overruns the
  // destination. A return of 0 stands for failure, which the codec turns into compressionFailed.
  std::size_t encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) const override {
    ++encodeCalls;
    lastCapacity = destination.size();
    if (failEncode) return 0;
    const std::size_t n = std::min<std::size_t>(source.size(), destination.size());
    std::copy_n(source.begin(), n, destination.begin());
    return n;
  }
  std::size_t decode(std::span<const std::uint8_t>, std::span<std::uint8_t> destination) const override {
    return decodeResult ? *decodeResult : destination.size();
  }
  // The interface methods are const, so the recorded values must be mutable to be written from
  // encode.
  mutable int encodeCalls = 0;
  mutable std::size_t lastCapacity = 0;
  bool failEncode = false;
  std::optional<std::size_t> decodeResult;
};

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on each
// platform and run.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The inner call with Z_NULL returns zlib's starting value; the outer one runs over the data.
std::uint32_t zlibCrc(const Bytes& bytes) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Chosen so that every field has distinct bytes and a swapped or truncated field shows.
constexpr DetailTileIdentity kIdentity{0x0102030405060708, 0x1112131415161718, 0x21222324, 0x31323334, 2, 1};

class DetailTilePacketTest : public ::testing::Test {
 protected:
  // Must stay above codec_: members are initialised in declaration order, and the codec is built
  // from this backend.
  platform::compression::PortableLZFSE lzfse_;
  LZFSECodec codec_{lzfse_};
};

// Verify the CRC-32 against the standard check value and zlib on buffers of many lengths, so
// that both the eight-byte loop and the byte tail are exercised.
TEST(Crc32Test, MatchesZlib) {
  // The CRC of no data is 0, a value the parse tests for empty payloads rely on.
  EXPECT_EQ(crc32({}), 0u);
  const std::string check = "123456789";
  EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
  // Lengths just below, at and above 8 and 16 catch mistakes where the byte tail begins; the last
  // one is the largest payload a packet may carry.
  for (std::size_t size : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u, 65'536u, 524'288u}) {
    SCOPED_TRACE(size);
    const Bytes bytes = randomBytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(crc32(bytes), zlibCrc(bytes));
  }
}

// Verify the exact serialised bytes of a packet with a fixed identity, its checksum against zlib,
// and that parsing the bytes gives back an equal packet.
TEST_F(DetailTilePacketTest, SerialisesToTheGoldenBytes) {
  const Bytes payload{0xAA, 0xBB, 0xCC};
  // The identity is 2 pixels wide and 1 high, so a row takes 2 × 4 = 8 bytes and the whole tile 8
  // as well. The payload is three arbitrary bytes: building a packet does not try to decompress
  // them.
  auto packet = DetailTilePacket::make(kIdentity, 8, 8, payload);
  ASSERT_TRUE(packet.ok()) << packet.error();
  EXPECT_EQ(packet->checksum(), zlibCrc(payload));
  const std::uint32_t c = zlibCrc(payload);
  // Multi-byte fields are written most significant byte first. Counting from 0, the generation
  // starts at 16, row bytes at 36, payload length at 44, checksum at 48 and payload at 52; the
  // parse tests change bytes at these offsets.
  const Bytes golden{
      'V', 'D', 'F', '1', 1, 1, 0, 52,                          // magic, version, codec, header length
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,           // viewport epoch
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,           // generation
      0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34,           // x, y
      0x00, 0x02, 0x00, 0x01,                                   // width, height
      0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08,           // row bytes, uncompressed length
      0x00, 0x00, 0x00, 0x03,                                   // payload length
      static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
      static_cast<std::uint8_t>(c), 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(packet->serialized(), golden);
  EXPECT_EQ(packet->serializedLength(), 55u);
  auto parsed = DetailTilePacket::parse(golden);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, *packet);
}

// Verify round trips with payloads of the smallest, a middle and the largest allowed size.
TEST_F(DetailTilePacketTest, RoundTripsPayloadsUpToTheMaximum) {
  // The upper size is twice the 262,144 bytes of the raw tile, so a payload larger than its pixels
  // is still a valid packet.
  for (std::size_t size : {1u, 65'536u, 524'288u}) {
    SCOPED_TRACE(size);
    const DetailTileIdentity identity{7, 9, 128, 256, 256, 256};
    auto packet = DetailTilePacket::make(identity, 1024, 262'144, randomBytes(size, 3));
    ASSERT_TRUE(packet.ok());
    const Bytes bytes = packet->serialized();
    EXPECT_EQ(bytes.size(), 52 + size);
    auto parsed = DetailTilePacket::parse(bytes);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, *packet);
  }
  // One byte above the maximum, with valid dimensions and lengths, leaves the payload size as the
  // sole reason to refuse.
  EXPECT_EQ(DetailTilePacket::make({7, 9, 0, 0, 256, 256}, 1024, 262'144, randomBytes(524'289, 3)).error(),
            DetailFusionError::invalidLength);
}

// Verify the construction checks and that the first failing one decides.
TEST_F(DetailTilePacketTest, AppliesTheConstructionChecksInOrder) {
  struct Case {
    const char* name;
    DetailTileIdentity identity;
    std::uint32_t rowBytes;
    std::uint32_t uncompressed;
    std::size_t payload;
    std::optional<DetailFusionError> error;
  };
  // The third row is wrong in its lengths and payload too, yet must report the dimensions, which
  // proves that they are checked first. In the side 257 row the lengths do agree (257 × 4 =
  // 1,028), so only the side can be at fault; in the product row 16 × 4 is 64, not 60.
  const Case cases[] = {
      {"valid", {1, 1, 0, 0, 4, 4}, 16, 64, 10, std::nullopt},
      {"largest tile", {1, 1, 0, 0, 256, 256}, 1024, 262'144, 10, std::nullopt},
      {"zero epoch beats bad lengths", {0, 1, 0, 0, 4, 4}, 1, 1, 0, DetailFusionError::invalidDimensions},
      {"zero generation", {1, 0, 0, 0, 4, 4}, 16, 64, 10, DetailFusionError::invalidDimensions},
      {"zero width", {1, 1, 0, 0, 0, 4}, 0, 0, 10, DetailFusionError::invalidDimensions},
      {"side 257", {1, 1, 0, 0, 257, 1}, 1028, 1028, 10, DetailFusionError::invalidDimensions},
      {"row bytes", {1, 1, 0, 0, 4, 4}, 15, 64, 10, DetailFusionError::invalidLength},
      {"product", {1, 1, 0, 0, 4, 4}, 16, 60, 10, DetailFusionError::invalidLength},
      {"empty payload", {1, 1, 0, 0, 4, 4}, 16, 64, 0, DetailFusionError::invalidLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet = DetailTilePacket::make(c.identity, c.rowBytes, c.uncompressed, Bytes(c.payload, 1));
    if (c.error) {
      // Stops before error() is read from a packet that was built after all.
      ASSERT_FALSE(packet.ok());
      EXPECT_EQ(packet.error(), *c.error);
    } else {
      EXPECT_TRUE(packet.ok());
    }
  }
}

// Gives 56 bytes: the header plus payload bytes at 52 to 55. The row length is 2 × 4 = 8 and the
// tile size 16, so any error seen later comes from the change made to it.
Bytes validSerialized() {
  return DetailTilePacket::make({5, 6, 0, 0, 2, 2}, 8, 16, Bytes{1, 2, 3, 4}).value().serialized();
}

// Shifts by 24, 16, 8 and 0 to write the highest byte first, like the header. The buffer must
// already reach at + 4.
void putBE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Verify the parse order: framing, then checksum, then the construction checks.
TEST_F(DetailTilePacketTest, ParsesWithTheFirstFailingCheckDeciding) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    DetailFusionError error;
  };
  // The checksum covers the payload alone, so header fields can be altered without disturbing it.
  // That is why a zero generation or wrong row bytes get past the checksum and reach the
  // construction checks.
  const Case cases[] = {
      {"51 bytes", [](Bytes& b) { b.resize(51); }, DetailFusionError::invalidHeader},
      {"magic", [](Bytes& b) { b[3] = '2'; }, DetailFusionError::invalidHeader},
      {"version 2 before bad codec", [](Bytes& b) { b[4] = 2; b[5] = 9; }, DetailFusionError::unsupportedVersion(2)},
      {"codec", [](Bytes& b) { b[5] = 2; }, DetailFusionError::invalidHeader},
      {"header length", [](Bytes& b) { b[7] = 53; }, DetailFusionError::invalidHeader},
      {"payload length above maximum, buffer to match",
       [](Bytes& b) {
         // The buffer grows with the declared length, so the two agree and only the maximum can
         // refuse. The stored checksum no longer fits either, which shows that the length is
         // judged before it.
         putBE32(b, 44, 524'289);
         b.resize(52 + 524'289);
       },
       DetailFusionError::invalidLength},
      {"one byte too many", [](Bytes& b) { b.push_back(0); }, DetailFusionError::invalidLength},
      {"one byte too few", [](Bytes& b) { b.pop_back(); }, DetailFusionError::invalidLength},
      {"bad checksum beats zero generation",
       [](Bytes& b) {
         // Both faults are present at once: a flipped checksum bit and a generation of 0. The
         // checksum has to win.
         b[48] ^= 1;
         for (std::size_t i = 16; i < 24; ++i) b[i] = 0;
       },
       DetailFusionError::checksumMismatch},
      {"payload changed", [](Bytes& b) { b[52] ^= 0x80; }, DetailFusionError::checksumMismatch},
      {"zero generation", [](Bytes& b) { for (std::size_t i = 16; i < 24; ++i) b[i] = 0; },
       DetailFusionError::invalidDimensions},
      {"row bytes", [](Bytes& b) { b[39] = 9; }, DetailFusionError::invalidLength},
      {"empty payload, checksum not 0",
       [](Bytes& b) {
         // Declared and actual length are both 0, so framing passes. The stored checksum still
         // belongs to the old four bytes and differs from 0, the CRC of nothing.
         b.resize(52);
         putBE32(b, 44, 0);
       },
       DetailFusionError::checksumMismatch},
      {"empty payload, checksum 0",
       [](Bytes& b) {
         b.resize(52);
         putBE32(b, 44, 0);
         // With the matching checksum the packet gets one step further, and the construction check
         // refuses the empty payload.
         putBE32(b, 48, 0);
       },
       DetailFusionError::invalidLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from leaking into the next.
    Bytes bytes = validSerialized();
    c.change(bytes);
    auto parsed = DetailTilePacket::parse(bytes);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // The version number is part of the error's equality, so the version case above also checks
  // which version was reported.
  EXPECT_NE(DetailFusionError::unsupportedVersion(2), DetailFusionError::unsupportedVersion(3));
}

// Verify the host's path from pixels to packet and back, and its checks.
TEST_F(DetailTilePacketTest, CompressesTilesAndRestoresTheirPixels) {
  Bytes pixels(256 * 256 * 4);
  // All four bytes of a pixel share one value, and the values repeat each 7 pixels from 0 to 180.
  // Such a regular pattern lets the test demand a payload below a quarter of the raw size.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i / 4) % 7 * 30);
  auto packet = DetailTilePacket::makeCompressed({1, 2, 0, 0, 256, 256}, pixels, codec_);
  ASSERT_TRUE(packet.ok()) << packet.error();
  EXPECT_EQ(packet->uncompressedLength(), 262'144u);
  EXPECT_EQ(packet->rowBytes(), 1024u);
  EXPECT_LT(packet->payload().size(), pixels.size() / 4);
  auto restored = packet->decompressedPixels(codec_);
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(*restored, pixels);

  // 257 × 1 × 4 = 1,028 bytes is the right buffer size, so the side is what fails. The next call
  // has a valid 4 by 4 size but 63 bytes instead of 64.
  EXPECT_EQ(DetailTilePacket::makeCompressed({1, 2, 0, 0, 257, 1}, Bytes(1028), codec_).error(),
            DetailFusionError::invalidDimensions);
  EXPECT_EQ(DetailTilePacket::makeCompressed({1, 2, 0, 0, 4, 4}, Bytes(63), codec_).error(),
            DetailFusionError::invalidLength);

  // The scripted backend counts calls, which makes visible how far makeCompressed gets before it
  // refuses.
  ScriptedLZFSE scripted;
  const LZFSECodec scriptedCodec(scripted);
  EXPECT_EQ(DetailTilePacket::makeCompressed({0, 2, 0, 0, 4, 4}, Bytes(64, 1), scriptedCodec).error(),
            DetailFusionError::invalidDimensions);
  EXPECT_EQ(scripted.encodeCalls, 1) << "a zero epoch is reported only after compression";
  // Setting this after the codec was built still takes effect, as the codec works on the same
  // backend object.
  scripted.failEncode = true;
  EXPECT_EQ(DetailTilePacket::makeCompressed({1, 2, 0, 0, 4, 4}, Bytes(64, 1), scriptedCodec).error(),
            DetailFusionError::compressionFailed);
}

// Verify the codec wrapper's buffer sizes and errors, with the real codec where lengths matter.
TEST_F(DetailTilePacketTest, BoundsCompressionAndDecompression) {
  ScriptedLZFSE scripted;
  const LZFSECodec scriptedCodec(scripted);
  // The pairs fit an output buffer of twice the input or the input plus 256, whichever is larger,
  // capped at 524,288. For 10 bytes 266 beats 20, for 1,000 bytes 2,000 beats 1,256, and 400,000
  // would need 800,000 and hits the cap.
  for (auto [input, capacity] : {std::pair<std::size_t, std::size_t>{10, 266}, {1'000, 2'000}, {400'000, 524'288}}) {
    SCOPED_TRACE(input);
    ASSERT_TRUE(scriptedCodec.compress(Bytes(input, 1)).ok());
    EXPECT_EQ(scripted.lastCapacity, capacity);
  }
  EXPECT_EQ(scriptedCodec.compress({}).error(), DetailFusionError::invalidLength);

  const Bytes pixels = randomBytes(1'000, 4);
  const Bytes stream = codec_.compress(pixels).value();
  // The expected length must be exact: the same stream succeeds with 1,000 and fails with one byte
  // more or less.
  EXPECT_EQ(codec_.decompress(stream, 1'000).value(), pixels);
  EXPECT_EQ(codec_.decompress(stream, 1'001).error(), DetailFusionError::decompressionFailed);
  EXPECT_EQ(codec_.decompress(stream, 999).error(), DetailFusionError::decompressionFailed)
      << "a stream longer than expected is refused, not cut short";
  EXPECT_EQ(codec_.decompress({}, 1'000).error(), DetailFusionError::invalidLength);
  EXPECT_EQ(codec_.decompress(stream, 0).error(), DetailFusionError::invalidLength);
  // One above the largest output allowed; like an empty stream or a length of 0, it is reported as
  // a bad length, not as a failed decompression.
  EXPECT_EQ(codec_.decompress(stream, 524'289).error(), DetailFusionError::invalidLength);
  Bytes broken = stream;
  // An LZFSE stream closes with an end marker, so flipping its last byte damages the ending and
  // not the pixel data. The stream must be refused all the same.
  broken[broken.size() - 1] ^= 0xFF;
  EXPECT_EQ(codec_.decompress(broken, 1'000).error(), DetailFusionError::decompressionFailed);
}

// Verify the identity's JSON coding, equality over all fields and use in hashed sets.
TEST(DetailTileIdentityTest, CodesAsJsonAndHashesAllFields) {
  const nlohmann::json json = kIdentity;
  // These are the decimal forms of the hexadecimal fields. Both 64-bit values exceed 2^53, so
  // coding them as floating point would lose digits.
  EXPECT_EQ(json, nlohmann::json::parse(R"({"viewportEpoch":72623859790382856,"generation":1230066625199609624,
                                           "x":555885348,"y":825373492,"width":2,"height":1})"));
  EXPECT_EQ(json.get<DetailTileIdentity>(), kIdentity);
  // 65,536 does not fit the 16-bit width and must throw instead of wrapping to 0. The next case
  // lacks its height, which must not be filled in with a default.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"viewportEpoch":1,"generation":1,"x":0,"y":0,"width":65536,"height":1})")
                   .get<DetailTileIdentity>(),
               nlohmann::json::exception);
  EXPECT_THROW((void)nlohmann::json::parse(R"({"viewportEpoch":1,"generation":1,"x":0,"y":0,"width":1})")
                   .get<DetailTileIdentity>(),
               nlohmann::json::exception);

  std::unordered_set<DetailTileIdentity> set{kIdentity};
  for (int field = 0; field < 6; ++field) {
    // Starts from the original each time, so exactly one field differs. A field left out of
    // operator== would show here as an unexpected match.
    DetailTileIdentity other = kIdentity;
    if (field == 0) other.viewportEpoch += 1;
    if (field == 1) other.generation += 1;
    if (field == 2) other.x += 1;
    if (field == 3) other.y += 1;
    if (field == 4) other.width += 1;
    if (field == 5) other.height += 1;
    EXPECT_NE(other, kIdentity);
    // A lookup compares hash and equality, so this holds even if two hashes happen to collide.
    EXPECT_FALSE(set.contains(other)) << field;
  }
  EXPECT_TRUE(set.contains(kIdentity));
}

}  // namespace
}  // namespace vesk::media
