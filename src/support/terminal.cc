#include "support/terminal.h"

#include <cerrno>
#include <cstring>

namespace kv {
namespace {

void write_or_throw(std::ostream& stream, std::string_view text, const char* name) {
  errno = 0;
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
  if (!stream) {
    const int err = errno;
    stream.clear();
    throw OutputError(std::string("could not write to ") + name + (err ? std::string(": ") + std::strerror(err) : ""),
                      err);
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool OutputError::broken_pipe() const { return error_number_ == EPIPE; }

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

Console::Console(std::istream& in, std::ostream& out, std::ostream& err, bool echo_answers)
    : in_(in), out_(out), err_(err), echo_answers_(echo_answers) {}

void Console::print(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_or_throw(out_, text, "standard output");
}

void Console::print_error(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_or_throw(err_, text, "standard error");
}

void Console::write_prompt(std::string_view text) { write_or_throw(out_, text, "standard output"); }

std::string Console::read_answer() {
  std::string line;
  if (!std::getline(in_, line)) {
    in_.clear();
    print("");  // end the prompt's line before the abort notice
    throw Aborted();
  }
  if (echo_answers_) print(line);
  return std::string(trim_blanks(line));
}

std::string Console::ask(std::string_view question, const std::vector<std::string>& choices,
                         const std::string& default_choice) {
  std::string listed;
  for (const auto& choice : choices) {
    if (!listed.empty()) listed += ", ";
    listed += choice;
  }
  const std::string prompt = std::string(question) + " (" + listed + ") [" + default_choice + "]: ";
  while (true) {
    write_prompt(prompt);
    const std::string answer = read_answer();
    if (answer.empty()) return default_choice;
    for (const auto& choice : choices) {
      if (answer == choice) return choice;
    }
    print("'" + answer + "' is not one of the choices: " + listed + ".");
  }
}

bool Console::confirm(std::string_view question, bool default_yes) {
  const std::string prompt = std::string(question) + (default_yes ? " [Y/n]: " : " [y/N]: ");
  while (true) {
    write_prompt(prompt);
    const std::string answer = lower_ascii(read_answer());
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    print("Please answer y or n.");
  }
}

}  // namespace kv
