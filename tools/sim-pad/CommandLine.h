#pragma once

// The simulated tablet's command line.

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/WireMessages.h"

namespace vesk::simpad {

enum class EndedBy { pad, host };

const char* rawValue(EndedBy by);

struct Options {
  QString apiBaseURL = "http://localhost:8080";
  QString codeFile;
  int seconds = 10;
  std::optional<std::pair<double, double>> click;  // normalised 0..1
  // After the first click, clicks at the same point every this many milliseconds until the
  // session ends, so that a script can see where clicks land while the host's displays change;
  // 0: once.
  int clickEveryMillis = 0;
  // Once the decoded video changes size (the host's display was resized), clicks here
  // (normalised 0..1) on the new picture. Every size the video takes is printed with the
  // monotonic time it was first decoded.
  std::optional<std::pair<double, double>> clickOnResize;
  std::string text;
  // How many times the text is committed after the click (each in pieces of at most 256 UTF-16
  // units), one right after the other.
  int textRounds = 1;
  // After the click and before the text: this many taps of A (usage 4), 200 ms apart, each
  // press's send time kept (monotonic microseconds, in the report and printed as "key tap sent at
  // N") so that a script can time its arrival.
  int keyTaps = 0;
  // Sets the host's clipboard to this text (the host pastes it where the focus is), then asks
  // for the host's clipboard back (the host copies its selection first).
  std::optional<std::string> clipboard;
  // Asks the host to switch its display to the Nth Space (1-based) of the Spaces it reports.
  std::optional<int> switchSpace;
  // Asks the host to switch its input mode to each of these in turn ("latin", "japanese"),
  // waiting for each answer.
  std::vector<std::string> inputModes;
  // Sends each of these desktop gestures in turn ("previousDesktop", "nextDesktop",
  // "missionControl", "applicationWindows", "showApplications"), waiting for each answer.
  std::vector<std::string> systemGestures;
  QString png;
  QString report;
  QString stampDecodes;
  QString deviceID;  // the tablet's device identifier; a new one when not given
  // Who ends each session, in order: one entry a session.
  std::vector<EndedBy> endedBy{EndedBy::pad};
  // Trickle like a tablet that signs its answer slowly, and mark the end of candidates.
  bool candidatesBeforeAnswer = false;
  bool endOfCandidates = false;
  // Holds the signed answer back this long, as a tablet whose signing is slow; 0: at once.
  int answerHoldMillis = 0;
  // The viewport, in points, that the tablet asks the host to fit its display to once connected.
  std::optional<std::pair<int, int>> displaySize;
  // A steady input stream while video is received: this many pointer moves (each with a scroll
  // latency probe) a second around the click point (or the middle), and the text again every two
  // seconds on a new line; 0: none.
  int pointerMovesPerSecond = 0;
  // Asks for the host's system audio, plays it in stereo and measures what it hears: packets,
  // level and strongest frequency of each channel.
  bool audio = false;
  // Offers the detail plane: announces its viewport and asks for the retina profile once
  // connected, answers the host's detail-plane announcements, admits their tiles and waits (up to
  // 90 s) for a generation to become sharp before any other input.
  bool detailPlane = false;
  // The H.264 level its decoder says it takes, as level_idc (52 for 5.2); 0 keeps the stock
  // decoder's 3.1, which caps the host's video at 10 Mbit/s. A tablet with a hardware decoder
  // takes more.
  int h264DecodeLevelIdc = 0;
  // The tablet's screen in pixels, the largest picture it says it takes; unset: 2732x2048.
  std::optional<std::pair<int, int>> screen;
  // The receive buffer, in bytes, its UDP sockets get while the connection is set up (the
  // stack's own is too small for a full frame's burst on loopback, and what overflows waits for
  // retransmission); 0 leaves the stack's.
  int receiveBufferBytes = 4 << 20;
  // The video profile it asks for once connected (none: the host's choice).
  std::optional<wire::VeskWire_VideoProfile> videoProfile;
};

// Parses the arguments; prints the usage and exits with 2 on anything it does not take.
Options parse(int argc, char** argv);

}  // namespace vesk::simpad
