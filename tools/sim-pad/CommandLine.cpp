/*
 * Turns the command line into an Options value, or ends the process. parse() walks the arguments
 * once from left to right, and options with a value take the next argument through a small lambda
 * that moves the index on. Problems are reported through usage(), which never returns, so the code
 * after a check can rely on the value having passed it. Options not given keep the defaults from
 * Options, and the service address is checked last, after the whole line has been read.
 */
#include "tools/sim-pad/CommandLine.h"

#include "platform/webrtc/LibWebRTC.h"

#include <QStringList>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace vesk::simpad {

// Gives the same spelling that --end-by accepts. The result is a string literal, so callers must
// not free it.
const char* rawValue(EndedBy by) { return by == EndedBy::pad ? "pad" : "host"; }

namespace {

// With a problem: the problem and the usage on standard error, exit status 2; without (--help):
// the usage on standard output, exit status 0.
[[noreturn]] void usage(const char* problem) {
  // The problem may quote an argument the user typed, so it is passed as data and not as the
  // format; a percent sign in it prints as it is.
  if (problem != nullptr) std::fprintf(stderr, "sim-pad: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "usage: sim-pad [--api-base-url URL] [--code-file FILE] [--seconds N] [--click X,Y] [--type TEXT] [--type-rounds N] [--key-taps N]\n"
               "               [--png FILE] [--report FILE] [--device-id UUID] [--end-by pad|host[,...]]\n"
               "               [--switch-space N] [--input-mode latin|japanese[,...]]\n"
               "               [--candidates-before-answer] [--end-of-candidates] [--hold-answer MS]\n"
               "               [--display-size WxH] [--input-stream MOVES_PER_SECOND]\n"
               "               [--clipboard TEXT] [--audio] [--click-on-resize X,Y] [--click-every MS]\n"
               "               [--detail-plane] [--h264-level LEVEL] [--screen WxH]\n"
               "               [--video-profile balanced|retina|low-latency|native] [--receive-buffer BYTES]\n"
               "               [--system-gesture previousDesktop|nextDesktop|missionControl|applicationWindows|\n"
               "                                 showApplications[,...]]\n");
  // std::exit flushes the standard streams but does not unwind the stack, so destructors of the
  // caller's locals do not run.
  std::exit(problem != nullptr ? 2 : 0);
}

// "WIDTHxHEIGHT" with each side from `lowest` to 16384; nothing for anything else.
std::optional<std::pair<int, int>> parseSize(const std::string& text, int lowest) {
  int width = 0, height = 0;
  char end = 0;
  // The extra %c catches trailing text: "1920x1080" fills two fields and passes, while
  // "1920x1080p" fills three and is refused. Both limits are inclusive.
  if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &end) != 2 || width < lowest || width > 16384 ||
      height < lowest || height > 16384) {
    return std::nullopt;
  }
  return std::make_pair(width, height);
}

}  // namespace

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so call it exactly once for each option. It takes the next
    // argument whatever it looks like: "--png --audio" names a file called "--audio".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      usage(nullptr);
    } else if (arg == "--api-base-url") {
      o.apiBaseURL = QString::fromStdString(value());
    } else if (arg == "--code-file") {
      o.codeFile = QString::fromStdString(value());
    } else if (arg == "--seconds") {
      const std::string v = value();
      o.seconds = std::atoi(v.c_str());
      // atoi gives 0 for text that does not start with a number, which falls below the lower
      // limit.
      if (o.seconds < 1 || o.seconds > 3600) usage("--seconds must be 1..3600");
    } else if (arg == "--click") {
      const std::string v = value();
      double x = -1, y = -1;
      // Both numbers must be read: "0.5,0.25" passes, while "0.5" fills only one field and is
      // refused. The edges 0 and 1 are allowed.
      if (std::sscanf(v.c_str(), "%lf,%lf", &x, &y) != 2 || x < 0 || x > 1 || y < 0 || y > 1) {
        usage("--click needs X,Y between 0 and 1");
      }
      o.click = std::make_pair(x, y);
    } else if (arg == "--click-every") {
      const std::string v = value();
      const int n = std::atoi(v.c_str());
      // Converting the number back and comparing it with the text refuses what atoi lets through:
      // "250ms" and "0250" both read as 250 but do not match "250".
      if (n < 100 || n > 60'000 || std::to_string(n) != v) usage("--click-every takes milliseconds, 100..60000");
      o.clickEveryMillis = n;
    } else if (arg == "--click-on-resize") {
      const std::string v = value();
      double x = -1, y = -1;
      if (std::sscanf(v.c_str(), "%lf,%lf", &x, &y) != 2 || x < 0 || x > 1 || y < 0 || y > 1) {
        usage("--click-on-resize needs X,Y between 0 and 1");
      }
      o.clickOnResize = std::make_pair(x, y);
    } else if (arg == "--switch-space") {
      const std::string v = value();
      const int n = std::atoi(v.c_str());
      // Spaces are numbered from 1, so 0 is out of range, as is text that atoi cannot read.
      if (n < 1 || n > 64 || std::to_string(n) != v) usage("--switch-space takes a Space number 1..64");
      o.switchSpace = n;
    } else if (arg == "--input-mode") {
      // Clearing first makes a repeated option replace the earlier list and not extend it.
      o.inputModes.clear();
      // split keeps empty parts, so a stray comma as in "latin," yields an empty mode, which is
      // refused.
      for (const QString& mode : QString::fromStdString(value()).split(',')) {
        if (mode != "latin" && mode != "japanese") usage("--input-mode takes latin or japanese, comma-separated");
        o.inputModes.push_back(mode.toStdString());
      }
    } else if (arg == "--system-gesture") {
      o.systemGestures.clear();
      for (const QString& gesture : QString::fromStdString(value()).split(',')) {
        if (gesture != "previousDesktop" && gesture != "nextDesktop" && gesture != "missionControl" &&
            gesture != "applicationWindows" && gesture != "showApplications") {
          usage("--system-gesture takes previousDesktop, nextDesktop, missionControl, applicationWindows or "
                "showApplications, comma-separated");
        }
        o.systemGestures.push_back(gesture.toStdString());
      }
      // Checked once the whole list is read; exactly 20 gestures still pass, and repeats count.
      if (o.systemGestures.size() > 20) usage("--system-gesture names at most 20 gestures");
    } else if (arg == "--type") {
      o.text = value();
    } else if (arg == "--type-rounds") {
      bool ok = false;
      o.textRounds = QString::fromStdString(value()).toInt(&ok);
      // toInt reports unreadable text through ok, so unlike with atoi no comparison with the
      // original text is needed.
      if (!ok || o.textRounds < 1 || o.textRounds > 10) usage("--type-rounds takes 1 to 10");
    } else if (arg == "--key-taps") {
      bool ok = false;
      o.keyTaps = QString::fromStdString(value()).toInt(&ok);
      if (!ok || o.keyTaps < 1 || o.keyTaps > 100) usage("--key-taps takes 1 to 100");
    } else if (arg == "--clipboard") {
      o.clipboard = value();
      // The size is in bytes, so a character that takes three bytes in UTF-8 counts as three. An
      // empty text is refused, leaving an unset value as the only way to say that no clipboard was
      // asked for.
      if (o.clipboard->empty() || o.clipboard->size() > 65'536) usage("--clipboard takes 1 to 65536 bytes of text");
    } else if (arg == "--png") {
      o.png = QString::fromStdString(value());
    } else if (arg == "--report") {
      o.report = QString::fromStdString(value());
    } else if (arg == "--device-id") {
      o.deviceID = QString::fromStdString(value());
      // fromString gives a null UUID for malformed text; the all-zero UUID is null as well and so
      // is refused too.
      if (QUuid::fromString(o.deviceID).isNull()) usage("--device-id must be a UUID");
      // Stored in upper case however it was typed, so later text comparisons do not depend on the
      // user's spelling.
      o.deviceID = o.deviceID.toUpper();
    } else if (arg == "--end-by") {
      // Drops the default single entry for the pad. Without this, "--end-by host" would give two
      // sessions, pad and then host.
      o.endedBy.clear();
      for (const QString& who : QString::fromStdString(value()).split(',')) {
        if (who == "pad") {
          o.endedBy.push_back(EndedBy::pad);
        } else if (who == "host") {
          o.endedBy.push_back(EndedBy::host);
        } else {
          usage("--end-by takes pad or host, comma-separated, one a session");
        }
      }
      if (o.endedBy.size() > 20) usage("--end-by names at most 20 sessions");
    } else if (arg == "--candidates-before-answer") {
      o.candidatesBeforeAnswer = true;
    } else if (arg == "--end-of-candidates") {
      o.endOfCandidates = true;
    } else if (arg == "--hold-answer") {
      const std::string v = value();
      const int n = std::atoi(v.c_str());
      // Here 0 is a valid value, so the range cannot catch text such as "abc", which atoi also
      // reads as 0; comparing with the original text does.
      if (n < 0 || n > 10'000 || std::to_string(n) != v) usage("--hold-answer takes milliseconds, 0..10000");
      o.answerHoldMillis = n;
    } else if (arg == "--display-size") {
      o.displaySize = parseSize(value(), 1);
      if (!o.displaySize) usage("--display-size needs WIDTHxHEIGHT in points, each 1..16384");
    } else if (arg == "--input-stream") {
      const std::string v = value();
      const int n = std::atoi(v.c_str());
      // As with --hold-answer, 0 is allowed and means no stream, so only the comparison with the
      // text tells it from unreadable input.
      if (n < 0 || n > 200 || std::to_string(n) != v) usage("--input-stream takes pointer moves a second, 0..200");
      o.pointerMovesPerSecond = n;
    } else if (arg == "--audio") {
      o.audio = true;
    } else if (arg == "--detail-plane") {
      o.detailPlane = true;
    } else if (arg == "--h264-level") {
      // "5.2" → 52, the form the codec's level_idc takes.
      const std::string v = value();
      int major = 0, minor = 0;
      char end = 0;
      // "4.1" becomes 4 * 10 + 1 = 41. A bare "5" fills one field and "5.2x" fills three, so both
      // become -1.
      const int levelIdc = std::sscanf(v.c_str(), "%d.%d%c", &major, &minor, &end) == 2 && major >= 1 && major <= 5 &&
                                   minor >= 0 && minor <= 3
                               ? major * 10 + minor
                               : -1;
      // The -1 from a failed parse is refused here as well, so one message covers bad syntax and
      // unknown levels. The parse alone would let 5.3 through as 53; this check has the last word
      // on which levels exist.
      if (!platform::webrtc::isH264LevelIdc(levelIdc)) usage("--h264-level takes an H.264 level, 1.0..5.2");
      o.h264DecodeLevelIdc = levelIdc;
    } else if (arg == "--screen") {
      // The lower limit is 2 pixels here, where --display-size accepts 1 point.
      o.screen = parseSize(value(), 2);
      if (!o.screen) usage("--screen needs WIDTHxHEIGHT in pixels, each 2..16384");
    } else if (arg == "--video-profile") {
      // Maps the names on the command line to the wire values. A new profile needs an entry here
      // and its name in both usage texts.
      static const std::pair<const char*, wire::VeskWire_VideoProfile> profiles[] = {
          {"balanced", wire::VIDEO_PROFILE_BALANCED},
          {"retina", wire::VIDEO_PROFILE_RETINA},
          {"low-latency", wire::VIDEO_PROFILE_LOW_LATENCY},
          {"native", wire::VIDEO_PROFILE_NATIVE_EXPERIMENTAL}};
      const std::string v = value();
      for (const auto& [name, profile] : profiles) {
        if (v == name) o.videoProfile = profile;
      }
      if (!o.videoProfile) usage("--video-profile takes balanced, retina, low-latency or native");
    } else if (arg == "--receive-buffer") {
      const std::string v = value();
      // Read as long long so that a number too big for int is still compared with the limit before
      // it is narrowed.
      const long long n = std::atoll(v.c_str());
      if (n < 0 || n > (64 << 20) || std::to_string(n) != v) usage("--receive-buffer takes bytes, 0..67108864");
      // The cast loses nothing: the limit, 64 << 20 = 67108864, fits in an int.
      o.receiveBufferBytes = static_cast<int>(n);
    } else if (arg == "--stamp-decodes") {
      o.stampDecodes = QString::fromStdString(value());
    } else {
      // Arguments without leading dashes end up here too, since the program takes no positional
      // ones.
      usage(("unknown argument " + arg).c_str());
    }
  }
  // The demo's service runs in a loopback-only namespace; only plain http to localhost is used.
  if (!o.apiBaseURL.startsWith("http://localhost:") && !o.apiBaseURL.startsWith("http://127.0.0.1:")) {
    usage("--api-base-url must be http://localhost:<port> or http://127.0.0.1:<port>");
  }
  return o;
}


}  // namespace vesk::simpad
