// kestrovane auth login: GitHub's device flow, traded once for a platform
// credential.
#include "kestrovane_cli/api_client/credentials.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/platform.h"
#include "kestrovane_cli/github_device_flow.h"

namespace kv {
namespace {

// This is the error when the build settings carry no GitHub client id. run_auth_login checks for
// it before it makes any request, so a build without the id fails with no network traffic, as
// WithoutClientIdFailsBeforeAnyNetworkTraffic expects.
constexpr const char* kNoClientId =
    "KESTROVANE_GITHUB_CLIENT_ID is not set \u2014 this must be the same GitHub OAuth App client_id services/api "
    "uses for the web login flow.";

// A text member of GitHub's device-code answer that the flow cannot go on
// without. (An unusable `interval` only means the default wait.)
const Json& required_member(const Json& answer, const char* name) {
  const auto it = answer.find(name);
  // A missing member and one of another type, such as a number, null or an object, fail the same
  // way. Callers can therefore call get<std::string>() on the result with no further check.
  if (it == answer.end() || !it->is_string()) {
    throw CommandError(std::string("GitHub's device-code answer has no text \"") + name + "\"");
  }
  // Returns a reference into answer, so it is valid only while that Json lives; run_auth_login
  // keeps the device-code answer alive for the whole run.
  return *it;
}

// A lookup that accepts any shape. A non-object, such as an array, null or a number, gives
// nullptr, and so does an absent member, so callers only test for null.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The dev id as the answer gave it; a numeric one is kept as its digits.
std::optional<std::string> dev_id_of(const Json& details) {
  const Json* dev_id = member(details, "dev_id");
  // An absent dev_id and a JSON null both mean no dev id; save_credentials then writes null, as
  // AnAnswerWithoutDevIdIsSavedWithNull expects.
  if (dev_id == nullptr || dev_id->is_null()) return std::nullopt;
  if (dev_id->is_string()) return dev_id->get<std::string>();
  // dump() of an integer gives its digits without quotes, so 42 becomes "42". A float or a bool
  // falls through to the error below.
  if (dev_id->is_number_integer()) return dev_id->dump();
  throw CommandError("the sign-in answer's \"dev_id\" is " + json_type_phrase(*dev_id) + ", not a text");
}

// The steps run in a fixed order: check the client id, fetch and validate the device code, print,
// poll GitHub, make the single platform exchange, check the token, then save. Because of this
// order, every failure ends before the credentials file is written.
void run_auth_login(Context& context) {
  const BuildSettings& settings = context.settings;
  if (settings.github_client_id.empty()) throw CommandError(kNoClientId);

  const GitHubDeviceFlow github{.http = context.http, .github_url = settings.github_url, .sleep = context.sleep};
  const Json device = github.start_device_flow(settings.github_client_id);
  // This is checked first, so that required_member only ever looks inside an object.
  if (!device.is_object()) throw CommandError("GitHub's device-code answer is not a JSON object");
  const auto& verification_uri = required_member(device, "verification_uri");
  const auto& user_code = required_member(device, "user_code");
  const auto& device_code = required_member(device, "device_code");

  // Both values come from GitHub and are passed through shown_text, which escapes them before they
  // reach the terminal.
  context.console.print("Go to " + shown_text(verification_uri.get<std::string>()) +
                        " and enter code: " + shown_text(user_code.get<std::string>()));
  context.console.print("Waiting for approval...");
  // Per the tests, an interval of 0, -1, "7" or 1.5 falls back to DEFAULT_POLL_INTERVAL, a
  // 5-second wait, and 4294967296 gives 86400.
  const DeviceFlowResult github_result = github.poll_for_token(
      settings.github_client_id, device_code.get<std::string>(), interval_member(device, DEFAULT_POLL_INTERVAL));
  // A flow error such as access_denied or expired_token ends the command before the platform is
  // contacted.
  if (!github_result.error.empty()) throw CommandError("GitHub Device Flow failed: " + github_result.error);

  // The GitHub token is passed only to device_exchange and is never saved. Setting
  // failure_envelope_refuses to false lets a status-200 FAILURE envelope through to the token
  // check below.
  const Json answer =
      Platform(context).call([&](const PlatformApi& api) { return api.device_exchange(github_result.token); },
                             {.unreachable = "Could not reach " + settings.api_url + " to complete sign-in.",
                              .refused = "Sign-in rejected: ",
                              // Without a token the sign-in fails below, in its own words.
                              .failure_envelope_refuses = false});

  // Unlike other answers, details of another shape count as none: the
  // sign-in then fails for want of a token, with the platform's message.
  if (!answer.is_object()) throw CommandError("the sign-in answer is " + json_type_phrase(answer) + ", not an object");
  // This static empty object stands in for missing or non-object output_details, so the lookups
  // below run the same way and simply find no access_token.
  static const Json kNoDetails = Json::object();
  const Json* details_member = member(answer, "output_details");
  const Json& details = details_member != nullptr && details_member->is_object() ? *details_member : kNoDetails;

  const Json* access_token = member(details, "access_token");
  // An empty string also counts as no token; auth status likewise reports an empty stored token as
  // not signed in.
  if (access_token == nullptr || !access_token->is_string() || access_token->get<std::string>().empty()) {
    const Json* message = member(answer, "output_message");
    std::string reason = "the platform gave no reason.";
    if (message != nullptr && message->is_string()) reason = message->get<std::string>();
    throw CommandError("Sign-in failed: " + reason);
  }
  // This is reached only once a non-empty token exists. Per the tests, save_credentials refuses a
  // token or dev id holding a control character, and then writes nothing.
  save_credentials(context.paths.credentials, access_token->get<std::string>(), dev_id_of(details));

  // The handle only chooses the greeting; a missing or non-text handle is still a successful
  // sign-in.
  const Json* handle = member(details, "github_handle");
  if (handle != nullptr && handle->is_string()) {
    context.console.print("Signed in as " + shown_text(handle->get<std::string>()) + ".");
  } else {
    context.console.print("Signed in.");
  }
}

}  // namespace

// Attaches login under the given auth group; run_auth_login runs only when that subcommand is
// chosen.
void add_auth_login_command(CommandTree& tree, CLI::App& auth) {
  CLI::App& command =
      tree.add_command(auth, "login", "Sign in through GitHub's device flow.",
                       "Sign in through GitHub's device flow: you approve the sign-in on GitHub's own page, and\n"
                       "kestrovane trades that approval, once, for a credential of your kestrovane account.\n"
                       "A GitHub token is never kept, and never used as kestrovane's own credential.");
  tree.on_run(command, run_auth_login);
}

}  // namespace kv
