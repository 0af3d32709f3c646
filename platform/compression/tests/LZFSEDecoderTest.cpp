#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/compression/LZFSEDecoder.h"

namespace vesk::platform::compression {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path vectorPath(const std::string& name) { return std::filesystem::path(VESK_LZFSE_VECTORS) / name; }

Bytes readFile(const std::string& name) {
  std::ifstream file(vectorPath(name), std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

nlohmann::json manifest() {
  std::ifstream file(vectorPath("manifest.json"));
  return nlohmann::json::parse(file);
}

Bytes hexBytes(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Verify that every stream made by a standard encoder, or assembled by hand from the format's
// rules (FSE tables stored plainly, every LZVN instruction class, mixed blocks), decodes to exactly
// its input, both into an exact-size buffer and into a roomy one.
TEST(LZFSEDecoderTest, DecodesEveryGoldenVectorToItsInput) {
  const auto vectors = manifest().at("vectors");
  ASSERT_EQ(vectors.size(), 15u);
  for (const auto& vector : vectors) {
    SCOPED_TRACE(vector.at("name").get<std::string>());
    const Bytes input = readFile(vector.at("input"));
    const Bytes compressed = readFile(vector.at("compressed"));
    ASSERT_EQ(input.size(), vector.at("input_size").get<std::size_t>());
    ASSERT_EQ(compressed.size(), vector.at("compressed_size").get<std::size_t>());

    Bytes exact(input.size());
    auto written = lzfseDecode(compressed, exact);
    ASSERT_TRUE(written.ok()) << static_cast<int>(written.error());
    EXPECT_EQ(*written, input.size());
    EXPECT_TRUE(exact == input);

    auto roomy = lzfseDecode(compressed, input.size() + 4096);
    ASSERT_TRUE(roomy.ok());
    EXPECT_TRUE(*roomy == input);
  }
}

// Verify that a stream holding more than the destination takes fails instead of being cut short.
TEST(LZFSEDecoderTest, RefusesOutputLargerThanTheDestination) {
  const std::pair<const char*, const char*> streams[] = {
      {"text_100.bin", "text_100.lzfse"},   {"rep_4096.bin", "rep_4096.lzfse"},
      {"zeros_200k.bin", "zeros_200k.lzfse"}, {"one_byte.bin", "one_byte.lzfse"},
      {"lzvn_handmade.bin", "lzvn_handmade.lzfse"}, {"bgra_128x128.bin", "bgra_128x128_v1.lzfse"},
  };
  for (const auto& [inputName, streamName] : streams) {
    SCOPED_TRACE(streamName);
    const Bytes input = readFile(inputName);
    Bytes shortBuffer(input.size() - 1);
    auto written = lzfseDecode(readFile(streamName), shortBuffer);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), LZFSEDecodeError::outputOverflow);
  }
}

struct Corruption {
  const char* name;
  const char* file;
  std::size_t offset;       // byte to change, or keep-count when `keep` is set
  std::uint8_t value;
  bool keep;
};

// Verify the malformed inputs a decoder must refuse, the one a lenient decoder would wrongly
// accept among them.
TEST(LZFSEDecoderTest, RejectsMalformedStreams) {
  const Corruption cases[] = {
      {"no end block", "text_100.lzfse", 82, 0, true},
      {"unknown magic bvx3", "text_100.lzfse", 3, 0x33, false},
      {"LZVN raw size one short", "text_100.lzfse", 4, 99, false},
      {"LZVN raw size one long", "text_100.lzfse", 4, 101, false},
      {"byte after LZVN end", "text_100.lzfse", 8, 71, false},
      {"undefined LZVN opcode", "text_100.lzfse", 12, 0x70, false},
      {"distance beyond output", "text_100.lzfse", 38, 0x30, false},
      {"literal padding bit set", "rep_4096.lzfse", 172, 0x81, false},
      {"LMD padding bit set", "rep_4096.lzfse", 192, 0x8A, false},
      {"header size one short", "rep_4096.lzfse", 24, 0xA1, false},
      {"truncated FSE block", "rep_4096.lzfse", 150, 0, true},
      {"truncated v1 header", "bgra_128x128_v1.lzfse", 700, 0, true},
      {"empty input", "text_100.lzfse", 0, 0, true},
      {"magic only", "text_100.lzfse", 3, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = readFile(c.file);
    if (c.keep) {
      stream.resize(c.offset);
    } else {
      stream.at(c.offset) = c.value;
    }
    EXPECT_FALSE(lzfseDecode(stream, 1 << 20).ok());
  }

  // A match that reuses the previous distance before any distance was set in the block.
  const Bytes noPreviousDistance =
      hexBytes("62 76 78 6e 04 00 00 00 0b 00 00 00 e1 61 f3 06 00 00 00 00 00 00 00 62 76 78 24");
  auto decoded = lzfseDecode(noPreviousDistance, 64);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), LZFSEDecodeError::malformedBlock);
}

// Verify the stream-level rules: only the end block is an empty stream, bytes after it are
// ignored, and the previous LZVN distance does not carry into the next block.
TEST(LZFSEDecoderTest, FollowsStreamLevelRules) {
  auto endOnly = lzfseDecode(hexBytes("62 76 78 24"), 16);
  ASSERT_TRUE(endOnly.ok());
  EXPECT_TRUE(endOnly->empty());

  Bytes trailing = readFile("text_100.lzfse");
  trailing.push_back(0xAB);
  auto withTrailing = lzfseDecode(trailing, 200);
  ASSERT_TRUE(withTrailing.ok());
  EXPECT_TRUE(*withTrailing == readFile("text_100.bin"));

  auto unknown = lzfseDecode(hexBytes("62 76 78 33 00 00 00 00"), 16);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), LZFSEDecodeError::unknownBlock);

  // Block 1 sets distance 1; block 2 opens with a previous-distance match, which must fail.
  const Bytes carried = hexBytes(
      "62 76 78 6e 05 00 00 00 0b 00 00 00 41 61 06 00 00 00 00 00 00 00 "
      "62 76 78 6e 01 00 00 00 09 00 00 00 f1 06 00 00 00 00 00 00 00 62 76 78 24");
  auto decoded = lzfseDecode(carried, 64);
  EXPECT_FALSE(decoded.ok());
}

}  // namespace
}  // namespace vesk::platform::compression
