/*
 * Runs the command-line entry point inside the test process. EmulatorTransport turns each
 * HttpRequest into a RecordedRequest, passes it to the emulator's handle(), and turns the
 * resulting Reply into a response or throws the error a real connection would raise for its fault.
 * InProcessCli::run wires string streams, the fake or isolated git, that transport and a recording
 * sleep into a Context and calls run_cli. IsolatedGit runs the system git with an environment
 * taken from isolated_git_env.
 */
#include "testing/in_process.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <streambuf>

#include "kestrovane_cli/cli/cli.h"

namespace kv::test {

HttpResponse EmulatorTransport::send(const HttpRequest& request) {
  // Once refusing_ is set, by close_port or refuse(), every later send fails as a refused
  // connection, matching what HttpsServer does after close_port.
  if (refusing_) throw ConnectionFailure("could not connect to " + request.url + ": Connection refused");
  RecordedRequest recorded{.method = request.method, .arrived = std::chrono::steady_clock::now()};
  const auto host_end = request.url.find('/', request.url.find("://") + 3);
  const std::string target = host_end == std::string::npos ? "/" : request.url.substr(host_end);
  const auto question = target.find('?');
  recorded.path = target.substr(0, question);
  if (question != std::string::npos) recorded.query = target.substr(question + 1);
  recorded.headers = request.headers;
  // The body's pieces are joined into one string, as the TLS server would have read them.
  for (const auto piece : request.body) recorded.body += piece;

  const Reply reply = emulator_.handle(recorded);
  if (reply.close_port) refusing_ = true;
  switch (reply.fault) {
    case Reply::Fault::kSilence:
      throw ReadTimeout("no answer from " + request.url + " within " + std::to_string(request.timeout.count()) +
                        " seconds");
    case Reply::Fault::kDropBeforeAnswer:
    case Reply::Fault::kDropMidBody:
      throw TransportFailure("the connection to " + request.url + " failed during the exchange");
    case Reply::Fault::kNone:
      break;
  }
  // Here an empty reason falls back to the standard phrase, whereas HttpsServer sends a status
  // line with no phrase at all.
  const std::string reason =
      reply.reason && !reply.reason->empty() ? *reply.reason : std::string(standard_reason_phrase(reply.status));
  return HttpResponse{reply.status, reason, request.url, reply.headers, reply.body};
}

InProcessCli::InProcessCli(const std::string& home_name)
    : home_(dir_ / home_name), paths_(SettingsPaths::under_home(home_)) {
  std::filesystem::create_directories(home_);
}

std::filesystem::path InProcessCli::repo() const {
  std::filesystem::create_directories(dir_ / "repo");
  return dir_ / "repo";
}

ProcessResult IsolatedGit::run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                               const ProcessOptions& how) {
  ProcessOptions isolated = how;
  // The environment is rebuilt: entries from isolated_git_env that have a value come first, unset
  // ones are dropped, and the caller's own entries follow them.
  isolated.environment.clear();
  for (const auto& [name, value] : isolated_git_env(home_)) {
    if (value) isolated.environment.emplace_back(name, *value);
  }
  isolated.environment.insert(isolated.environment.end(), how.environment.begin(), how.environment.end());
  return system_.run(argv, on_stdout, isolated);
}

void InProcessCli::sign_in(const std::string& access_token, const std::string& dev_id) const {
  write_file(paths_.credentials, R"({"access_token": ")" + access_token + R"(", "dev_id": ")" + dev_id + "\"}");
}

namespace {

// A stream buffer that takes nothing, failing as a write into a pipe without a reader.
class BrokenPipeBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    // Both overrides set errno to EPIPE and report failure, so the first write puts the stream
    // into a failed state and errno reads as a broken pipe.
    errno = EPIPE;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = EPIPE;
    return 0;
  }
};

// Standard input that runs `hook` before its first character is read.
class WaitingInput : public std::streambuf {
 public:
  WaitingInput(std::string text, std::function<void()> hook) : text_(std::move(text)), hook_(std::move(hook)) {}

 protected:
  int_type underflow() override {
    // The hook runs once, on the first read and before any text is exposed; after that each call
    // gives the next character or eof.
    if (!started_) {
      started_ = true;
      if (hook_) hook_();
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  std::string text_;
  std::function<void()> hook_;
  bool started_ = false;
};

}  // namespace

RunResult InProcessCli::run(const std::vector<std::string>& args, const std::string& stdin_text) {
  WaitingInput input(stdin_text, while_prompt_waits);
  std::istream in(&input);
  std::ostringstream out, err;
  BrokenPipeBuffer broken_pipe;
  std::ostream gone_reader(&broken_pipe);
  // Only standard output is swapped for the failing stream; error output is still captured.
  Console console(in, stdout_reader_gone ? gone_reader : out, err, true);
  Context context{
      .console = console,
      .paths = paths_,
      .settings = settings,
      .processes = *processes_,
      .http = http,
      .sleep = [this](std::chrono::seconds duration) { sleeps.push_back(duration); },
      .random = random_,
      .help_columns = help_columns,
      .now = [this] { return now; },
  };
  RunResult result;
  result.status = run_cli(args, context);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace kv::test
