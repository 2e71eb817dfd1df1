#include "testing/in_process.h"

#include <cerrno>
#include <sstream>
#include <streambuf>

#include "kestrovane_cli/cli/cli.h"

namespace kv::test {

ProcessResult FakeGit::run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                           const EnvironmentOverrides&) {
  commands.push_back(argv);
  for (std::size_t at = 0; at < log.size(); at += chunk_size) {
    on_stdout(std::string_view(log).substr(at, chunk_size));
  }
  return {.exit_status = exit_status, .term_signal = term_signal};
}

std::string log_entry(const std::string& sha, const std::string& name, const std::string& email,
                      const std::string& date, const std::vector<std::string>& numstat) {
  std::string entry = "@@COMMIT@@" + sha + "|" + name + "|" + email + "|" + date + "\n";
  for (const auto& line : numstat) entry += line + "\n";
  return entry + "\n";
}

HttpResponse EmulatorTransport::send(const HttpRequest& request) {
  if (refusing_) throw ConnectionFailure("could not connect to " + request.url + ": Connection refused");
  RecordedRequest recorded{.method = request.method, .arrived = std::chrono::steady_clock::now()};
  const auto host_end = request.url.find('/', request.url.find("://") + 3);
  const std::string target = host_end == std::string::npos ? "/" : request.url.substr(host_end);
  const auto question = target.find('?');
  recorded.path = target.substr(0, question);
  if (question != std::string::npos) recorded.query = target.substr(question + 1);
  recorded.headers = request.headers;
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
  const std::string reason =
      reply.reason && !reply.reason->empty() ? *reply.reason : std::string(standard_reason_phrase(reply.status));
  return HttpResponse{reply.status, reason, request.url, reply.headers, reply.body};
}

InProcessCli::InProcessCli() : home_(dir_ / "home"), paths_(SettingsPaths::under_home(home_)) {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(repo());
}

void InProcessCli::sign_in(const std::string& access_token, const std::string& dev_id) const {
  write_file(paths_.credentials, R"({"access_token": ")" + access_token + R"(", "dev_id": ")" + dev_id + "\"}");
}

namespace {

// A stream buffer that takes nothing, failing as a write into a pipe without a reader.
class BrokenPipeBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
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
  Console console(in, stdout_reader_gone ? gone_reader : out, err, true);
  Context context{
      .console = console,
      .paths = paths_,
      .settings = settings,
      .processes = git,
      .http = http,
      .sleep = [this](std::chrono::seconds duration) { sleeps.push_back(duration); },
      .random = random_,
  };
  RunResult result;
  result.status = run_cli(args, context);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace kv::test
