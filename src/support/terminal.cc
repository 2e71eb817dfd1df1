/*
 * Implements Console's output, prompts and answers over streams the caller supplies, plus the text
 * helpers they use. Every write goes through one helper that flushes at once and turns a failed
 * stream into an OutputError carrying errno. Reading an answer turns end of input into Aborted
 * after ending the prompt's line, and ask and confirm repeat their prompt until an acceptable
 * answer arrives. shown_text first repairs ill-formed UTF-8 with replacement characters and then
 * escapes control characters, so text from outside cannot drive the terminal.
 */
#include "support/terminal.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "support/text_decode.h"

namespace kv {
namespace {

void write_or_throw(std::ostream& stream, std::string_view text, const char* name) {
  // errno is cleared first so that a failure which sets no error number reports none instead of a
  // stale one; err is then 0 and the ": reason" suffix is left out.
  errno = 0;
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
  if (!stream) {
    const int err = errno;
    // Clearing the failed state lets the stream be written again later instead of staying failed
    // for good.
    stream.clear();
    throw OutputError(std::string("could not write to ") + name + (err ? std::string(": ") + std::strerror(err) : ""),
                      err);
  }
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool OutputError::broken_pipe() const { return error_number_ == EPIPE; }

std::string_view trim_blanks(std::string_view text) {
  // Blanks are space, tab, CR, LF, VT and FF; "  octo \r" gives "octo", and all blanks give an
  // empty view.
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

std::string shown_text(std::string_view text) {
  std::string valid;
  // After repair the text is well-formed, so a C2 byte is always a lead byte and a following byte
  // of at most 0x9F is a continuation byte from 0x80 up.
  if (!is_valid_utf8(text)) {
    valid = decode_utf8_lossy(text);
    text = valid;
  }
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<unsigned char>(text[i]);
    // U+0080-U+009F are the two bytes C2 80 to C2 9F.
    const bool c1 = code == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) code = static_cast<unsigned char>(text[++i]);
    if (code < 0x20 || code == 0x7F || c1) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\u00";
      shown.push_back(kHex[code >> 4]);
      shown.push_back(kHex[code & 0xF]);
    } else {
      shown.push_back(text[i]);
    }
  }
  return shown;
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

void Console::write(std::string_view text) { write_or_throw(out_, text, "standard output"); }

std::string Console::read_answer() {
  std::string line;
  // getline fails only when end of input comes before any character, so a last line without a line
  // feed is still an answer.
  if (!std::getline(in_, line)) {
    // The cleared state lets a caller that catches Aborted read from the stream again.
    in_.clear();
    print("");  // end the prompt's line before the abort notice
    throw Aborted();
  }
  // The echo shows the line as typed, before trimming.
  if (echo_answers_) print(line);
  return std::string(trim_blanks(line));
}

std::string Console::ask(std::string_view question, const std::vector<std::string>& choices,
                         const std::string& default_choice) {
  // The choices may come from outside: they are listed as shown, and an
  // answer may give a choice either way.
  std::string listed;
  for (const auto& choice : choices) {
    if (!listed.empty()) listed += ", ";
    listed += shown_text(choice);
  }
  const std::string prompt = std::string(question) + " (" + listed + ") [" + shown_text(default_choice) + "]: ";
  while (true) {
    write(prompt);
    const std::string answer = read_answer();
    // The answer is trimmed, so a line of blanks or a lone "\r" also takes the default.
    if (answer.empty()) return default_choice;
    for (const auto& choice : choices) {
      // Either the raw choice or its escaped listing matches, and the raw choice is returned
      // either way.
      if (answer == choice || answer == shown_text(choice)) return choice;
    }
    print("'" + shown_text(answer) + "' is not one of the choices: " + listed + ".");
  }
}

std::optional<std::string> Console::read_secret_line(std::size_t max_bytes) {
  std::string line;
  std::istream::int_type c = 0;
  // The size test runs before each read, so at most max_bytes + 2 bytes are kept: for max_bytes 4,
  // up to 6. The line feed is consumed but not stored.
  while (line.size() <= max_bytes + 1 && (c = in_.get()) != std::istream::traits_type::eof() && c != '\n') {
    line.push_back(static_cast<char>(c));
  }
  // A lone line feed gives an empty string; only end of input with nothing read gives nullopt.
  const bool ended_before_any_byte = line.empty() && c == std::istream::traits_type::eof();
  // get() at end of input sets eofbit and failbit; clearing them keeps the stream usable.
  in_.clear();
  if (ended_before_any_byte) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool Console::confirm(std::string_view question, bool default_yes) {
  const std::string prompt = std::string(question) + (default_yes ? " [Y/n]: " : " [y/N]: ");
  while (true) {
    write(prompt);
    // Lower-casing the trimmed answer lets " Yes \t" match "yes".
    const std::string answer = lower_ascii(read_answer());
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    print("Please answer y or n.");
  }
}

std::size_t terminal_columns(int fd) {
  struct winsize size {};
  // The call fails, giving 0, when fd is not a terminal.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kv
