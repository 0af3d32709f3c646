#pragma once

namespace vesk::media {

enum class DetailChannelLifecycleAction { none, create, retainInactive, activateExisting, detach };

// What to do with the detail channel: keep an existing channel inactive while the plane is only
// blocked, detach it once the session is no longer eligible, create one only when ready.
namespace DetailChannelLifecyclePolicy {

constexpr DetailChannelLifecycleAction action(bool channelExists, bool eligible, bool ready) {
  if (!eligible) return channelExists ? DetailChannelLifecycleAction::detach : DetailChannelLifecycleAction::none;
  if (!channelExists) return ready ? DetailChannelLifecycleAction::create : DetailChannelLifecycleAction::none;
  return ready ? DetailChannelLifecycleAction::activateExisting : DetailChannelLifecycleAction::retainInactive;
}

}  // namespace DetailChannelLifecyclePolicy

}  // namespace vesk::media
