// Calling the platform from a command: one PlatformApi per command run, one
// call path that turns each failure kind into the command's own words, and
// the reading of the answers' envelope.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane_cli/api_client.h"
#include "kestrovane_cli/cli/context.h"

namespace kv {

// How one call's failures end the command.
struct CallFailureWords {
  // No connection came about. Nothing: "Could not reach {api_url}."
  std::optional<std::string> unreachable;
  // Whether the failure's own text ("could not connect to {url}: {why}")
  // follows `unreachable`.
  bool unreachable_says_why = false;
  // An error status: this, then the failure's own text. Nothing: the
  // HttpStatusFailure reaches the caller, for whom a refusal is no failure.
  std::optional<std::string> refused;
  // Whether an answer below 400 whose envelope says "FAILURE" is refused
  // too, with its output_message as the reason (see failure_reason).
  bool failure_envelope_refuses = true;
};

// The signed-in account's dev id: the first step of every command that talks
// to the account. Ends the command when there is none.
std::string require_dev_id(const Context& context);

class Platform {
 public:
  explicit Platform(const Context& context);
  explicit Platform(PlatformApi api) : api_(std::move(api)) {}

  // Sends one request and returns the answer's body, parsed.
  Json call(const std::function<Json(const PlatformApi&)>& request, const CallFailureWords& words) const;

  const PlatformApi& api() const { return api_; }
  // "Could not reach {api_url}."
  std::string unreachable() const;

 private:
  PlatformApi api_;
};

// The reason an answer refuses although its status is below 400: its
// `output_status` is exactly "FAILURE". The reason is its `output_message`,
// or "no reason given" when that is missing or not text. Nothing for any
// other answer.
std::optional<std::string> failure_reason(const Json& answer);

// The `output_details` of an answer to `what` ("the profile lookup"); an empty
// object when absent. An answer that is not an object, or details that are
// not one, end the command.
Json details_of(const Json& answer, const std::string& what);

// A member of the details that must be a list of texts; empty when absent.
std::vector<std::string> text_list_member(const Json& details, const char* name, const std::string& what);

}  // namespace kv
