// Starting a program without a shell and streaming its output.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// The program could not be started; the message carries the operating
// system's error and its number.
class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessResult {
  int exit_status = 0;      // meaningful when term_signal is 0
  int term_signal = 0;      // the signal that ended the program, or 0
  std::string stderr_text;  // what the program wrote on standard error (bounded)
};

using OutputSink = std::function<void(std::string_view chunk)>;

// Variables (name, value) set in a child's environment over the inherited ones.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0], found through PATH, with the given arguments. Standard input
  // and the environment are inherited, with `environment` set over it;
  // standard output is handed to `on_stdout` chunk by chunk while the program
  // runs; standard error is captured.
  virtual ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                            const EnvironmentOverrides& environment) = 0;
};

class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const EnvironmentOverrides& environment) override;
};

// The command line as a user could paste it into a shell.
std::string quote_command_line(const std::vector<std::string>& argv);

}  // namespace kv
