// The program's conversation with the user: lines out, prompts and
// confirmations in; the terminal's width.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The user ended the input (or interrupted) while a prompt waited.
class Aborted : public std::exception {
 public:
  const char* what() const noexcept override { return "aborted"; }
};

// Writing to standard output or standard error failed (closed, full disk...).
class OutputError : public std::runtime_error {
 public:
  OutputError(const std::string& message, int error_number)
      : std::runtime_error(message), error_number_(error_number) {}
  // The reader at the other end of a pipe went away (EPIPE): not a failure
  // to report, only a reason to stop.
  bool broken_pipe() const;

 private:
  int error_number_;
};

class Console {
 public:
  // `echo_answers`: write each answer read back to `out`, so that a transcript
  // made with piped input reads like a terminal session.
  Console(std::istream& in, std::ostream& out, std::ostream& err, bool echo_answers);

  // One line on standard output, flushed at once.
  void print(std::string_view line);
  // One line on standard error, flushed at once.
  void print_error(std::string_view line);
  // Text on standard output without a line feed, flushed at once: a
  // prompt's own line, or a piece of a long line written as it is produced.
  void write(std::string_view text);

  // Asks until the answer is one of `choices`; an empty answer is
  // `default_choice`. The choices are listed as shown_text shows them, and
  // an answer may name one as listed. Throws Aborted at end of input.
  std::string ask(std::string_view question, const std::vector<std::string>& choices,
                  const std::string& default_choice);

  // Asks a yes/no question: y, yes, n, no in any case, blanks ignored; an
  // empty answer takes the default. Throws Aborted at end of input.
  bool confirm(std::string_view question, bool default_yes);

  // One line of standard input, never echoed: a secret piped in
  // (`pass show name | kestrovane ...`). Without its line feed and a
  // carriage return before it; the rest of the input stays unread, and so
  // does the line beyond `max_bytes` + 2 bytes, so a longer line comes back
  // longer than `max_bytes`. Nothing when the input ends before any byte.
  std::optional<std::string> read_secret_line(std::size_t max_bytes);

 private:
  std::string read_answer();

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  bool echo_answers_;
};

// `text` without blanks at either end.
std::string_view trim_blanks(std::string_view text);

// `text` with the ASCII letters A-Z in lower case, all else as it is.
std::string lower_ascii(std::string_view text);

// Text from outside the program (author names and e-mails, anything a server
// sent) as it is printed, so that it cannot steer the terminal: each control
// character (U+0000-U+001F, U+007F, U+0080-U+009F) shows as `\u` and four
// lower-case hex digits, ESC as `\u001b`; each ill-formed UTF-8 sequence
// shows as U+FFFD. Everything else, a backslash included, is kept as it is.
std::string shown_text(std::string_view text);

// The width of the terminal on `fd`, or 0 when it is none or does not say.
std::size_t terminal_columns(int fd);

}  // namespace kv
