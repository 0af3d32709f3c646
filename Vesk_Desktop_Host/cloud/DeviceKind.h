#pragma once

#include <string_view>

namespace vesk::host {

// The kind of device a pairing claim registers; the host always claims as `mac`.
enum class DeviceKind { ipad, mac };

constexpr std::string_view deviceKindRawValue(DeviceKind kind) { return kind == DeviceKind::ipad ? "ipad" : "mac"; }

}  // namespace vesk::host
