#include "kestrovane_cli/analysis_progress.h"

#include <sys/ioctl.h>

#include "support/interrupt.h"

namespace kv {
namespace {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// "0:07", "12:34", "1:02:03".
std::string duration(std::chrono::seconds time) {
  const auto total = time.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  }
  return text;
}

// Moves to the start of the line and clears it.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

std::string progress_text(std::uint64_t commits_read, std::optional<std::uint64_t> total,
                          std::chrono::milliseconds elapsed) {
  const auto elapsed_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  std::string text = "Analyzing history: " + grouped(commits_read);
  if (!total || *total < commits_read) return text + " commits, " + duration(elapsed_seconds) + " elapsed";
  const std::uint64_t percent = *total == 0 ? 100 : commits_read * 100 / *total;
  text += " of " + grouped(*total) + " commits (" + std::to_string(percent) + "%), " + duration(elapsed_seconds) +
          " elapsed";
  if (commits_read > 0 && commits_read < *total) {
    const double left = static_cast<double>(elapsed.count()) * static_cast<double>(*total - commits_read) /
                        static_cast<double>(commits_read) / 1000.0;
    text += ", about " + duration(std::chrono::seconds(static_cast<long long>(left + 0.5))) + " left";
  }
  return text;
}

TerminalProgress::TerminalProgress(std::ostream& terminal, std::size_t columns, Clock clock)
    : terminal_(terminal), columns_(columns), clock_(std::move(clock)), start_(clock_()) {}

TerminalProgress::~TerminalProgress() { erase(); }

void TerminalProgress::update(std::uint64_t commits_read, std::optional<std::uint64_t> total) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
  if (elapsed < kDelay) return;
  std::string text = progress_text(commits_read, total, elapsed);
  // The last column stays free: a full line would wrap on some terminals.
  if (columns_ > 1 && text.size() > columns_ - 1) text.resize(columns_ - 1);
  if (shown_ && text == last_text_) return;
  note_status_line_shown(true);
  terminal_ << kClearLine << text << std::flush;
  shown_ = true;
  last_text_ = std::move(text);
}

void TerminalProgress::erase() {
  if (!shown_) return;
  terminal_ << kClearLine << std::flush;
  shown_ = false;
  note_status_line_shown(false);
}

std::size_t terminal_columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kv
