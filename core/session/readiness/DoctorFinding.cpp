/*
 * Converts readiness findings to and from JSON and issues the tokens that mark the current
 * readiness run. Encoding goes from enum values and members to ordered objects. Decoding goes the
 * other way and returns the first error it meets as a result, with the finding decoder handing its
 * action member to the action decoder. The run tokens share no state with the JSON code: they rest
 * on one generation number that each begin or invalidate moves on.
 */
#include "core/session/readiness/DoctorFinding.h"

#include "core/session/common/Generation.h"
#include "core/session/common/JSONMember.h"

namespace vesk::session {

using runtime::fail;

// The returned views point at string literals, so they stay valid for the whole program. These
// names are also what decoding compares against, so changing one makes previously written JSON
// unreadable.
std::string_view rawValue(DoctorCheck check) {
  switch (check) {
    case DoctorCheck::screenCapture: return "screenCapture";
    case DoctorCheck::accessibility: return "accessibility";
    case DoctorCheck::activeDisplay: return "activeDisplay";
    case DoctorCheck::network: return "network";
    case DoctorCheck::service: return "service";
    case DoctorCheck::p2p: return "p2p";
    case DoctorCheck::turn: return "turn";
    case DoctorCheck::version: return "version";
    case DoctorCheck::inputSource: return "inputSource";
    case DoctorCheck::power: return "power";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast; the result is
  // then an empty view.
  return {};
}

std::string_view rawValue(DoctorStatus status) {
  switch (status) {
    case DoctorStatus::ready: return "ready";
    case DoctorStatus::actionRequired: return "actionRequired";
    case DoctorStatus::warning: return "warning";
    case DoctorStatus::checking: return "checking";
  }
  return {};
}

// Searches the list of all cases through rawValue, so each name is spelled once. A case left out
// of kAllDoctorChecks would still encode but could not be decoded.
std::optional<DoctorCheck> doctorCheckFromRawValue(std::string_view raw) {
  for (auto check : kAllDoctorChecks) {
    if (rawValue(check) == raw) return check;
  }
  return std::nullopt;
}

std::optional<DoctorStatus> doctorStatusFromRawValue(std::string_view raw) {
  for (auto status : kAllDoctorStatuses) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

namespace {

// Shared by the encoder and the decoder, so both use the same case names.
constexpr std::string_view kOpenSystemSettings = "openSystemSettings";
constexpr std::string_view kOpenHelp = "openHelp";
constexpr std::string_view kRetry = "retry";
constexpr std::string_view kNone = "none";

}  // namespace

nlohmann::ordered_json DoctorAction::toJSON() const {
  // Stays empty for retry and none, which still write an object as payload.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  std::string_view name;
  switch (kind) {
    case Kind::openSystemSettings:
      name = kOpenSystemSettings;
      payload["path"] = argument;
      break;
    case Kind::openHelp:
      name = kOpenHelp;
      payload["topic"] = argument;
      break;
    case Kind::retry: name = kRetry; break;
    case Kind::none: name = kNone; break;
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json[std::string(name)] = std::move(payload);
  return json;
}

runtime::Result<DoctorAction, DecodingError> DoctorAction::fromJSON(const nlohmann::json& json) {
  // This has to come before the size test: in this JSON library a plain number or string also has
  // size 1, and asking for its key would throw.
  if (auto object = jsonmember::requireObject(json, ""); !object) return fail(object.error());
  if (json.size() != 1) {
    return fail(DecodingError::typeMismatch("", "Invalid number of keys found, expected one."));
  }
  const std::string& name = json.begin().key();
  const nlohmann::json& payload = json.begin().value();
  // Checked before the name is matched, so even retry and none need an object as payload. Extra
  // members inside the payload are ignored.
  if (auto object = jsonmember::requireObject(payload, name); !object) return fail(object.error());
  if (name == kOpenSystemSettings) {
    auto path = jsonmember::requiredString(payload, "path");
    if (!path) return fail(path.error());
    return openSystemSettings(std::move(*path));
  }
  if (name == kOpenHelp) {
    auto topic = jsonmember::requiredString(payload, "topic");
    if (!topic) return fail(topic.error());
    return openHelp(std::move(*topic));
  }
  if (name == kRetry) return retry();
  if (name == kNone) return none();
  // The unknown name serves as the error's key and is repeated in its message.
  return fail(DecodingError::dataCorrupted(name, "No DoctorAction case is named \"" + name + "\""));
}

nlohmann::ordered_json DoctorFinding::toJSON() const {
  // The ordered type keeps members in the order they are added, so the sequence of these
  // assignments is the output order.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["check"] = std::string(rawValue(check));
  json["status"] = std::string(rawValue(status));
  json["title"] = title;
  json["detail"] = detail;
  json["action"] = action.toJSON();
  return json;
}

// Members are read in a fixed order and the first failure is returned, so JSON with both a bad
// check and a bad status reports only the check.
runtime::Result<DoctorFinding, DecodingError> DoctorFinding::fromJSON(const nlohmann::json& json) {
  if (auto object = jsonmember::requireObject(json, ""); !object) return fail(object.error());
  auto checkText = jsonmember::requiredString(json, "check");
  if (!checkText) return fail(checkText.error());
  const auto check = doctorCheckFromRawValue(*checkText);
  // Text that is present but names no case is reported as corrupted data, apart from the missing
  // or mistyped member handled above.
  if (!check) {
    return fail(DecodingError::dataCorrupted("check", "Cannot initialize DoctorCheck from invalid String value " +
                                                          *checkText));
  }
  auto statusText = jsonmember::requiredString(json, "status");
  if (!statusText) return fail(statusText.error());
  const auto status = doctorStatusFromRawValue(*statusText);
  if (!status) {
    return fail(DecodingError::dataCorrupted("status", "Cannot initialize DoctorStatus from invalid String value " +
                                                           *statusText));
  }
  auto title = jsonmember::requiredString(json, "title");
  if (!title) return fail(title.error());
  auto detail = jsonmember::requiredString(json, "detail");
  if (!detail) return fail(detail.error());
  auto actionJSON = jsonmember::requiredValue(json, "action");
  if (!actionJSON) return fail(actionJSON.error());
  // The first dereference opens the result and the second follows the pointer to the member inside
  // the input.
  auto action = DoctorAction::fromJSON(**actionJSON);
  if (!action) {
    DecodingError error = action.error();
    // An empty key means the action value itself was at fault, so it is named here: an action of
    // {} has no keys and is reported under "action". A key set deeper down, such as "path", is
    // kept.
    if (error.key.empty()) error.key = "action";
    return fail(std::move(error));
  }
  return DoctorFinding{*check, *status, std::move(*title), std::move(*detail), std::move(*action)};
}

DoctorRunAuthority::Token DoctorRunAuthority::begin() {
  // Advancing before the token is made is what separates the new run from earlier ones, whose
  // tokens hold an older number.
  generation_ = nextGeneration(generation_);
  return Token{generation_};
}

// No token is handed out for the new number, so work that holds an earlier one stops at its next
// isCurrent test.
void DoctorRunAuthority::invalidate() { generation_ = nextGeneration(generation_); }

}  // namespace vesk::session
