/*
 * Checks the rewrite that turns on stereo Opus in an SDP document. The input is split into lines,
 * each audio section is searched for Opus rtpmap lines, and the format line of each such payload
 * type is rewritten or, if there is none, added after the m= line. Five parameters are owned by
 * the rewrite and always get its values, while other parameters keep their text and order. The
 * helpers build input and expected documents from the same lines, so whatever a test does not name
 * must come through byte for byte.
 */
#include "core/media/live/SystemAudioSDP.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace vesk::media {
namespace {

// The five owned parameters, in the order in which they end each rewritten format line.
constexpr const char* kStereo = "stereo=1;sprop-stereo=1;useinbandfec=1;usedtx=1;maxaveragebitrate=96000";

// The separator goes between lines only, so a list must end with an empty string to get a trailing
// separator.
std::string join(std::initializer_list<std::string> lines, const std::string& separator) {
  std::string text;
  bool first = true;
  for (const auto& line : lines) {
    if (!first) text += separator;
    text += line;
    first = false;
  }
  return text;
}

// The kept part is glued directly to the owned parameters, so it must be empty or end with a
// semicolon.
std::string fmtp(const std::string& payloadType, const std::string& kept) {
  return "a=fmtp:" + payloadType + " " + kept + kStereo;
}

// A typical offer of the WebRTC stack: a video section, then audio with Opus as 111.
std::string offer(const std::string& separator, const std::string& opusFmtp) {
  // The format line for 111 inside the video section is a decoy: it has the Opus payload type but
  // must stay as it is, because only lines of the audio section count. The rewritten line is the
  // one passed in as opusFmtp.
  return join({"v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
               "m=video 9 UDP/TLS/RTP/SAVPF 96 97", "c=IN IP4 0.0.0.0", "a=mid:0", "a=rtpmap:96 H264/90000",
               "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
               "a=fmtp:111 minptime=10", "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9", "c=IN IP4 0.0.0.0",
               "a=rtcp:9 IN IP4 0.0.0.0", "a=mid:1", "a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc",
               opusFmtp, "a=rtpmap:63 red/48000/2", "a=fmtp:63 111/111", "a=rtpmap:9 G722/8000", ""},
              separator);
}

// The old useinbandfec=1 is removed from its place and comes back among the owned parameters, so
// just minptime=10 is kept in front.
TEST(SystemAudioSDPTest, GoldenLineFeedOffer) {
  const auto input = offer("\n", "a=fmtp:111 minptime=10;useinbandfec=1");
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), offer("\n", fmtp("111", "minptime=10;")));
}

TEST(SystemAudioSDPTest, GoldenCarriageReturnLineFeedOffer) {
  const auto input = offer("\r\n", "a=fmtp:111 minptime=10;useinbandfec=1");
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), offer("\r\n", fmtp("111", "minptime=10;")));
}

TEST(SystemAudioSDPTest, MixedSeparatorsSplitOnlyAtTheCarriageReturnPairs) {
  // One CRLF makes CRLF the separator: the bare LF stays inside its line, so the rtpmap line
  // that follows it is not a line of its own and the section has no Opus.
  const std::string hidden = "v=0\r\nm=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\r\na=mid:1";
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(hidden), hidden);

  // The bare line feeds in "v=0\ns=-" and "x=a\nb" survive as part of their lines. The Opus
  // section is split properly here and has no format line, so one is added after its m= line.
  const std::string input = "v=0\ns=-\r\nm=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\nx=a\nb\r\n";
  const std::string expected =
      "v=0\ns=-\r\nm=audio 9 RTP/AVP 111\r\na=fmtp:111 " + std::string(kStereo) +
      "\r\na=rtpmap:111 opus/48000/2\r\nx=a\nb\r\n";
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), expected);
}

TEST(SystemAudioSDPTest, GoldenTwoAudioSections) {
  // Each audio section is handled with its own payload type, 111 and then 109, and the codec name
  // matches in either case. The video section between them keeps its usedtx=0, although the same
  // line in the first audio section is replaced.
  const auto input = join({"v=0", "m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=0",
                           "m=video 9 RTP/AVP 96", "a=fmtp:111 usedtx=0", "m=audio 9 RTP/AVP 109",
                           "a=rtpmap:109 OPUS/48000/2", "a=fmtp:109 maxplaybackrate=24000", ""},
                          "\n");
  const auto expected = join({"v=0", "m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", fmtp("111", ""),
                              "m=video 9 RTP/AVP 96", "a=fmtp:111 usedtx=0", "m=audio 9 RTP/AVP 109",
                              "a=rtpmap:109 OPUS/48000/2", fmtp("109", "maxplaybackrate=24000;"), ""},
                             "\n");
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), expected);
}

TEST(SystemAudioSDPTest, GoldenOpusWithoutAFormatLine) {
  // Both payload types map to Opus, so both get a line. The input ends without a separator, and so
  // must the output.
  const auto input = join({"v=0", "m=audio 9 RTP/AVP 111 112", "c=IN IP4 0.0.0.0", "a=rtpmap:111 opus/48000/2",
                           "a=rtpmap:112 opus/48000/2", "a=mid:1"},
                          "\r\n");
  // Each new line goes right after the m= line, so the one made later stands first.
  const auto expected = join({"v=0", "m=audio 9 RTP/AVP 111 112", fmtp("112", ""), fmtp("111", ""),
                              "c=IN IP4 0.0.0.0", "a=rtpmap:111 opus/48000/2", "a=rtpmap:112 opus/48000/2", "a=mid:1"},
                             "\r\n");
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), expected);
}

// Parameters are split at semicolons, trimmed and dropped when empty; trimming also covers
// non-ASCII white space. Owned keys match as a whole and in any case, with or without a value, so
// "Stereo=0" and "SPROP-STEREO" go but "stereo2=1" stays. An equals sign in front does not hide a
// key: "=usedtx=0" is dropped, while a lone "=" has no key and is kept.
TEST(SystemAudioSDPTest, ParametersAreTrimmedOwnedKeysReplacedOthersKeptInOrder) {
  struct Case {
    const char* existing;
    std::string kept;
  } cases[] = {
      {"Stereo=0; minptime=10 ;;", "minptime=10;"},
      {"minptime=10;useinbandfec=1", "minptime=10;"},
      {"", ""},
      {";;", ""},
      {"\tptime=20\t ;\xC2\xA0maxplaybackrate=48000\xE3\x80\x80", "ptime=20;maxplaybackrate=48000;"},
      {"=usedtx=0;MAXAVERAGEBITRATE=510000;SPROP-STEREO", ""},
      {"a=1;b;c=3=4", "a=1;b;c=3=4;"},
      {"stereo2=1;x-stereo=1", "stereo2=1;x-stereo=1;"},
      {"=", "=;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    const auto input = join({"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 " + std::string(c.existing)},
                            "\n");
    const auto expected = join({"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", fmtp("111", c.kept)}, "\n");
    EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), expected);
  }
}

// A match needs a section line starting with "m=audio " and, below it, a lower-case "a=rtpmap:"
// line for Opus at 48000 with exactly two channels. Each document misses one of these conditions
// or has no audio at all, and then even its separators must not change.
TEST(SystemAudioSDPTest, WhatIsNotAnOpusRtpmapLeavesTheDocumentByteIdentical) {
  const char* documents[] = {
      "",
      "\n",
      "v=0\r\ns=-\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
      "v=0\nm=audio 9 RTP/AVP 111\nA=RTPMAP:111 opus/48000/2\na=fmtp:111 minptime=10\n",  // capital prefix
      "v=0\nm=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000\na=fmtp:111 minptime=10\n",   // no channel count
      "v=0\nm=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/1\n",
      "v=0\nm=Audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n",   // section test is case-sensitive
      "v=0\nm=audio\na=rtpmap:111 opus/48000/2\n",                 // no space after m=audio
      "v=0\nm=video 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n",   // Opus in a video section
      "a=rtpmap:111 opus/48000/2\nm=audio 9 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",  // Opus before the section
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    EXPECT_EQ(SystemAudioSDP::enableOpusStereo(document), document);
  }
}

// The second line for 111 keeps its stereo=0, and the look-alikes 1111 and 111x show that the
// payload type is not matched as a mere prefix.
TEST(SystemAudioSDPTest, OnlyTheFirstFormatLineOfThePayloadTypeIsRewritten) {
  const auto input = join({"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10",
                           "a=fmtp:111 stereo=0", "a=fmtp:1111 stereo=0", "a=fmtp:111x"},
                          "\n");
  const auto expected = join({"m=audio 9 RTP/AVP 111", "a=rtpmap:111 opus/48000/2", fmtp("111", "minptime=10;"),
                              "a=fmtp:111 stereo=0", "a=fmtp:1111 stereo=0", "a=fmtp:111x"},
                             "\n");
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(input), expected);
}

// The second pass removes the five owned parameters and appends the same five again, so an offer
// that was already rewritten can go through once more without growing.
TEST(SystemAudioSDPTest, RewritingIsStableWhenAppliedTwice) {
  const auto once = SystemAudioSDP::enableOpusStereo(offer("\r\n", "a=fmtp:111 minptime=10;useinbandfec=1"));
  EXPECT_EQ(SystemAudioSDP::enableOpusStereo(once), once);
}

}  // namespace
}  // namespace vesk::media
