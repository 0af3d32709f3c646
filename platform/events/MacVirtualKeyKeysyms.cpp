#include "platform/events/MacVirtualKeyKeysyms.h"

#include <array>

namespace vesk::platform::events::MacVirtualKeyKeysyms {

namespace {

constexpr Keysym kNone = 0;
constexpr Keysym kF1 = 0xffbe;

constexpr std::array<Keysym, 128> makeTable() {
  std::array<Keysym, 128> t{};
  const char letters[] = {
      'a', 's', 'd', 'f', 'h', 'g', 'z', 'x', 'c', 'v', 0, 'b', 'q', 'w', 'e', 'r', 'y', 't', '1', '2', '3', '4',
      '6', '5', '=', '9', '7', '-', '8', '0', ']', 'o', 'u', '[', 'i', 'p', 0, 'l', 'j', '\'', 'k', ';', '\\', ',',
      '/', 'n', 'm', '.'};
  for (std::size_t i = 0; i < sizeof(letters); ++i) t[i] = static_cast<Keysym>(static_cast<unsigned char>(letters[i]));
  t[10] = 0xa7;     // section (ISO key left of 1)
  t[36] = 0xff0d;   // Return
  t[48] = 0xff09;   // Tab
  t[49] = 0x20;     // space
  t[50] = 0x60;     // grave
  t[51] = 0xff08;   // BackSpace
  t[53] = 0xff1b;   // Escape
  t[54] = 0xffec;   // right command: Super_R
  t[55] = 0xffeb;   // command: Super_L
  t[56] = 0xffe1;   // Shift_L
  t[57] = 0xffe5;   // Caps_Lock
  t[58] = 0xffe9;   // option: Alt_L
  t[59] = 0xffe3;   // Control_L
  t[60] = 0xffe2;   // Shift_R
  t[61] = 0xffea;   // Alt_R
  t[62] = 0xffe4;   // Control_R
  t[63] = kNone;    // fn
  t[64] = kF1 + 16; // F17
  t[65] = 0xffae;   // KP_Decimal
  t[67] = 0xffaa;   // KP_Multiply
  t[69] = 0xffab;   // KP_Add
  t[71] = 0xff7f;   // keypad clear sits where Num_Lock does
  t[72] = 0x1008ff13;  // XF86AudioRaiseVolume
  t[73] = 0x1008ff11;  // XF86AudioLowerVolume
  t[74] = 0x1008ff12;  // XF86AudioMute
  t[75] = 0xffaf;   // KP_Divide
  t[76] = 0xff8d;   // KP_Enter
  t[78] = 0xffad;   // KP_Subtract
  t[79] = kF1 + 17; // F18
  t[80] = kF1 + 18; // F19
  t[81] = 0xffbd;   // KP_Equal
  const std::array<std::uint16_t, 10> keypadDigits = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
  for (std::size_t d = 0; d < keypadDigits.size(); ++d) t[keypadDigits[d]] = 0xffb0 + static_cast<Keysym>(d);
  t[90] = kF1 + 19; // F20
  t[93] = 0xa5;     // JIS yen
  t[94] = 0x5f;     // JIS underscore (ro)
  t[95] = 0xffac;   // JIS keypad comma: KP_Separator
  t[96] = kF1 + 4;  // F5
  t[97] = kF1 + 5;  // F6
  t[98] = kF1 + 6;  // F7
  t[99] = kF1 + 2;  // F3
  t[100] = kF1 + 7; // F8
  t[101] = kF1 + 8; // F9
  t[102] = 0xff22;  // JIS eisu: Muhenkan
  t[103] = kF1 + 10;  // F11
  t[104] = 0xff23;  // JIS kana: Henkan_Mode
  t[105] = kF1 + 12;  // F13
  t[106] = kF1 + 15;  // F16
  t[107] = kF1 + 13;  // F14
  t[109] = kF1 + 9;   // F10
  t[110] = 0xff67;  // Menu
  t[111] = kF1 + 11;  // F12
  t[113] = kF1 + 14;  // F15
  t[114] = 0xff63;  // help sits where Insert does
  t[115] = 0xff50;  // Home
  t[116] = 0xff55;  // Prior
  t[117] = 0xffff;  // Delete (forward)
  t[118] = kF1 + 3; // F4
  t[119] = 0xff57;  // End
  t[120] = kF1 + 1; // F2
  t[121] = 0xff56;  // Next
  t[122] = kF1;     // F1
  t[123] = 0xff51;  // Left
  t[124] = 0xff53;  // Right
  t[125] = 0xff54;  // Down
  t[126] = 0xff52;  // Up
  return t;
}

constexpr std::array<Keysym, 128> kTable = makeTable();

}  // namespace

std::optional<Keysym> keysym(std::uint16_t virtualKey) {
  if (virtualKey >= kTable.size() || kTable[virtualKey] == kNone) return std::nullopt;
  return kTable[virtualKey];
}

std::optional<Keysym> keysymForCodePoint(std::uint32_t codePoint) {
  switch (codePoint) {
    case '\r':
    case '\n':
      return 0xff0d;
    case '\t':
      return 0xff09;
    case '\b':
      return 0xff08;
    case 0x1b:
      return 0xff1b;
    default:
      break;
  }
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return std::nullopt;
  if (codePoint >= 0xd800 && codePoint <= 0xdfff) return std::nullopt;
  if (codePoint > 0x10ffff) return std::nullopt;
  if (codePoint < 0x100) return codePoint;
  return 0x01000000u + codePoint;
}

}  // namespace vesk::platform::events::MacVirtualKeyKeysyms
