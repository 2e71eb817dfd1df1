#include "kestrovane_cli/analysis_progress.h"

#include "support/interrupt.h"
#include "support/number_text.h"

namespace kv {
namespace {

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

// The line in one of its wordings, from the longest (0) to the shortest (4).
std::string worded(int wording, const std::string& read, const std::optional<std::string>& total,
                   const std::string& percent, const std::optional<std::string>& cached, const std::string& elapsed,
                   const std::optional<std::string>& left) {
  std::string text = wording == 0 ? "Analyzing history: " : wording == 1 ? "Analyzing: " : "";
  text += read;
  if (!total) {
    text += " commits";
  } else if (wording <= 2) {
    text += " of " + *total + " commits (" + percent + "%)";
  } else {
    text += "/" + *total + " (" + percent + "%)";
  }
  if (cached) text += ", " + *cached + (wording == 0 ? " from the cache" : wording <= 2 ? " from cache" : " cached");
  text += ", " + elapsed;
  if (wording <= 3) text += " elapsed";
  if (left) text += (wording == 0 ? ", about " : ", ") + *left + " left";
  return text;
}

constexpr int kShortestWording = 4;

}  // namespace

std::string progress_text(std::uint64_t commits_read, std::optional<std::uint64_t> total,
                          std::chrono::milliseconds elapsed, std::size_t columns, std::uint64_t from_cache) {
  const auto elapsed_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  if (total && *total < commits_read) total.reset();  // a count that went wrong is not shown
  std::optional<std::string> total_text, left;
  std::string percent;
  if (total) {
    total_text = grouped(*total);
    percent = std::to_string(*total == 0 ? 100 : commits_read * 100 / *total);
    // Commits from the cache come almost at once: the pace is git's.
    const std::uint64_t from_git = commits_read - std::min(from_cache, commits_read);
    const std::uint64_t paced = from_git > 0 ? from_git : commits_read;
    if (commits_read > 0 && commits_read < *total) {
      const double seconds_left = static_cast<double>(elapsed.count()) * static_cast<double>(*total - commits_read) /
                                  static_cast<double>(paced) / 1000.0;
      left = duration(std::chrono::seconds(static_cast<long long>(seconds_left + 0.5)));
    }
  }
  const std::string read = grouped(commits_read);
  const std::optional<std::string> cached = from_cache > 0 ? std::optional(grouped(from_cache)) : std::nullopt;
  const std::string spent = duration(elapsed_seconds);
  // The last column stays free: a full line would wrap on some terminals.
  const std::size_t room = columns == 0 ? std::string::npos : columns - 1;
  std::string text;
  for (int wording = 0; wording <= kShortestWording; ++wording) {
    text = worded(wording, read, total_text, percent, cached, spent, left);
    if (text.size() <= room) return text;
  }
  text.resize(room);
  return text;
}

TerminalProgress::TerminalProgress(std::ostream& terminal, Columns columns, Clock clock)
    : terminal_(terminal), columns_(std::move(columns)), clock_(std::move(clock)), start_(clock_()) {}

TerminalProgress::~TerminalProgress() { erase(); }

// The cursor rests at the start of the line, not after it. A terminal that
// rewraps its lines when the window narrows then still has it where the line
// begins, and the rows the old line now spills onto lie below it: they are
// cleared too, with the cursor put back, as nothing else stands below.
std::string TerminalProgress::clearing(std::size_t columns) const {
  std::string text = "\r\x1b[K";
  if (!shown_ || columns == 0) return text;
  const std::size_t rows = (last_text_.size() + columns - 1) / columns;
  if (rows <= 1) return text;
  text +=
      "\x1b"
      "7";
  for (std::size_t row = 1; row < rows; ++row) text += "\x1b[B\x1b[K";  // down, never scrolling
  text +=
      "\x1b"
      "8";
  return text;
}

void TerminalProgress::update(std::uint64_t commits_read, std::optional<std::uint64_t> total,
                              std::uint64_t from_cache) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
  if (elapsed < kDelay) return;
  const std::size_t width = columns();
  std::string text = progress_text(commits_read, total, elapsed, width, from_cache);
  if (shown_ && text == last_text_ && width == last_columns_) return;
  note_status_line_shown(true);
  terminal_ << clearing(width) << text << '\r' << std::flush;
  shown_ = true;
  last_text_ = std::move(text);
  last_columns_ = width;
}

void TerminalProgress::erase() {
  if (!shown_) return;
  terminal_ << clearing(columns()) << std::flush;
  shown_ = false;
  note_status_line_shown(false);
}

}  // namespace kv
