// Starting a program without a shell and streaming its output.
#pragma once

#include <functional>
#include <optional>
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
  bool stopped = false;     // ended by a StopSignal, not of its own accord
  std::string stderr_text;  // what the program wrote on standard error (bounded)
};

using OutputSink = std::function<void(std::string_view chunk)>;

// Changes to a child's environment over the inherited one: each variable is
// set to its value, or removed when the value is nullopt.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Lets one thread stop the children that other threads run and wait for.
// Once requested it stays requested.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void request();
  // Readable once requested; for poll().
  int fd() const { return read_end_; }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// What a child gets besides its arguments.
struct ProcessOptions {
  // Written to the child's standard input, which is then closed; nullopt
  // leaves standard input inherited. The text must outlive the call.
  std::optional<std::string_view> input;
  // Applied over the inherited environment.
  EnvironmentOverrides environment;
  // When requested, the child is killed and reaped and the result says so.
  const StopSignal* stop = nullptr;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0], found through PATH, with the given arguments and `how`'s
  // input, environment and stop signal. Standard output is handed to
  // `on_stdout` chunk by chunk while the program runs; standard error is
  // captured. Several runs may go on at once, each on its own thread.
  virtual ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                            const ProcessOptions& how) = 0;
};

class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const ProcessOptions& how) override;
};

// The command line as a user could paste it into a shell.
std::string quote_command_line(const std::vector<std::string>& argv);

}  // namespace kv
