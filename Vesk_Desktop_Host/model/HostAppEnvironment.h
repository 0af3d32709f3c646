#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Vesk_Desktop_Host/cloud/APIBaseURL.h"
#include "Vesk_Desktop_Host/model/PermissionProbe.h"
#include "Vesk_Desktop_Host/release/HostReleasePolicy.h"
#include "core/runtime/Executor.h"
#include "core/runtime/PreferencesStore.h"
#include "platform/http/HttpClient.h"
#include "platform/secrets/QueuedSecretStore.h"

namespace vesk::host {

// What the application's entry hands `HostAppModel`: the facilities it builds its collaborators
// on. The borrowed references outlive the model.
struct HostAppEnvironment {
  // The main thread's executor; every task of the model runs on it and every wait is timed on
  // its clock (the continuous clock in the application, virtual time in tests).
  runtime::Executor& executor;
  // The process's shared HTTP session, for the cloud client.
  platform::http::HttpClient& http;
  // The keychain stand-in: the token pair and the device identity live there. Every call runs on
  // the store's own queue, awaited suspended.
  platform::secrets::QueuedSecretStore& secrets;
  // The user defaults ("vesk.keepMacAwake", the cloud client's refresh records).
  runtime::PreferencesStore& defaults;
  // The permission and display probe of readiness runs; owned by the model.
  std::unique_ptr<PermissionProbe> permissionProbe;
  // The service base URL, resolved from the application's setting.
  APIBaseURL apiBaseURL = resolveAPIBaseURL();
  // Wall-clock time in whole seconds since 1970 (truncated); the system clock when empty.
  std::function<std::int64_t()> unixNow;
  // Whether the application's launch-at-login registration is enabled right now.
  bool launchAtLoginEnabled = false;
  // What this build may do; it cuts the media features the service names to those the host uses.
  HostReleasePolicy release;
};

}  // namespace vesk::host
