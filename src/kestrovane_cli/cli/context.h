// Everything a command handler needs from the outside world.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/home.h"
#include "support/http.h"
#include "support/process.h"
#include "support/random.h"
#include "support/terminal.h"

namespace kv {

// Settings built into the program.
struct BuildSettings {
  std::string api_url;           // the platform API, no trailing slash
  std::string github_url;        // GitHub's web host
  std::string github_client_id;  // empty: sign-in refuses to start
};

inline constexpr std::size_t kDefaultHelpColumns = 80;

using Sleeper = std::function<void(std::chrono::seconds)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct Context {
  Console& console;
  SettingsPaths paths;
  BuildSettings settings;
  ProcessRunner& processes;
  HttpTransport& http;
  Sleeper sleep;
  Random& random;
  // Standard error when it is a terminal, else null: where a long analysis
  // shows its progress line. The terminal's width now, 0 when unknown (asked
  // again at each update: the window may be resized meanwhile).
  std::ostream* progress_terminal = nullptr;
  std::function<std::size_t()> terminal_columns;
  // The width help and usage lines are wrapped to: standard output's
  // terminal's, or kDefaultHelpColumns when it is no terminal.
  std::size_t help_columns = kDefaultHelpColumns;
  // The time of day, as a report dates itself: fixed in tests.
  WallClock now = [] { return std::chrono::system_clock::now(); };
};

// The failure a command ends with: "Error: {message}", exit status 1.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  const char* message() const { return what(); }
};

}  // namespace kv
