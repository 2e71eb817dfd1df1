/*
 * Draws the report's SVG charts and escapes the text that goes into them. LanguagePalette sums
 * each language's lines over all authors and ranks them largest first. The first kLanguageColours
 * ranks get the classes "l0" to "l9" and the rest share "lx". language_share_svg colours by rank
 * and author_languages_svg by name through the same palette, so a language keeps one colour in
 * both charts. timeline_svg places each author's first-to-last span on an axis of whole UTC years,
 * using 128-bit calendar arithmetic. Every chart is a viewBox 1000 units wide with a name column
 * on the left, and every name passes through html_text before it enters the markup.
 */
#include "kestrovane_cli/html_report_charts.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "kestrovane_cli/author_order.h"
#include "support/number_text.h"
#include "support/terminal.h"

namespace kv {
namespace {

// Every chart is drawn in a box 1000 units wide, scaled to the page: the
// authors' names in a column on the left, the bars to its right.
constexpr double kWidth = 1000;
constexpr double kNameColumn = 210;
constexpr double kRightMargin = 20;
constexpr double kRowHeight = 18;
constexpr double kBarHeight = 11;
constexpr double kAxisHeight = 26;
// Room at the end of an author's language bar for the author's lines.
constexpr double kTotalColumn = 80;
// The fewest units between two year ticks, so that labels never touch.
constexpr double kLeastTickSpacing = 52;
// Characters of a name shown in a chart; the table shows it whole.
constexpr std::size_t kNameShown = 28;

// Coordinates go into the SVG with one decimal, so 202 becomes "202.0" and 433.73 becomes "433.7".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Builds the digits last first and then reverses them. Each digit is negated on its own rather
// than the whole value, so the most negative value is never negated: -305 gives 5, 0, 3, '-' and
// then "-305".
std::string int128_text(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const auto digit = static_cast<int>(value % 10);
    digits.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  }
  if (negative) digits.push_back('-');
  return {digits.rbegin(), digits.rend()};
}

// A name as a chart shows it: at most kNameShown characters, the last of a
// longer one an ellipsis; escaped.
std::string chart_name(const AuthorStats& author) {
  const std::string shown = shown_text(author.github_handle.value_or(""));
  // Counts code points, not bytes: a byte of the form 10xxxxxx continues a UTF-8 sequence and is
  // skipped. The cut is made on shown text before escaping, so an entity is never split.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80) continue;
    if (++characters == kNameShown) {
      // At the lead byte of the 28th character, rest counts that character and all after it. Only
      // a name of 29 or more characters is cut, to 27 characters plus the ellipsis, so a name of
      // exactly 28 stays whole.
      std::size_t rest = 0;
      for (std::size_t j = i; j < shown.size(); ++j) rest += (static_cast<unsigned char>(shown[j]) & 0xC0) != 0x80;
      if (rest > 1) return html_text(shown.substr(0, i)) + "\u2026";
      break;
    }
  }
  return html_text(shown);
}

// Right-aligned to end 8 units before the bars, at x 202, with its baseline 4 units below the
// row's middle.
std::string name_label(const AuthorStats& author, double row_top) {
  return "<text class=\"name\" x=\"" + number(kNameColumn - 8) + "\" y=\"" + number(row_top + kRowHeight / 2 + 4) +
         "\" text-anchor=\"end\">" + chart_name(author) + "</text>";
}

std::string stripe(std::size_t row, double row_top) {
  // Only odd rows get a full-width background band, so the rows alternate.
  if (row % 2 == 0) return "";
  return "<rect class=\"stripe\" x=\"0\" y=\"" + number(row_top) + "\" width=\"" + number(kWidth) + "\" height=\"" +
         number(kRowHeight) + "\"/>";
}

std::string svg_open(const char* label, double height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" + std::string(label) +
         "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\">";
}

// Proleptic Gregorian calendar over any range of years (after H. Hinnant's
// days_from_civil and civil_from_days).
using Wide = __int128;

// C++ division truncates toward zero. Subtracting one when a remainder is left and the signs
// differ rounds toward negative infinity instead, so floor_div(-1, 400) is -1, not 0.
Wide floor_div(Wide a, Wide b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Unix seconds of January 1st, 00:00 UTC, of year. Traced for 1970: y 1969, era 4, yoe 369, doe
// 135080, and 4 × 146097 + 135080 - 719468 = 0.
Wide year_start(Wide year) {
  const Wide y = year - 1;  // January counts in the year before, from March
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;  // day of March-based year of January 1st
  return (era * 146097 + doe - 719468) * 86400;
}

Wide year_of(UtcSeconds seconds) {
  // Days are counted from 0000-03-01, 719468 days before 1970; floor_div keeps instants before
  // 1970 on the right day. For 0 seconds: era 4, doe 135080, yoe 369, doy 306 and month_from_march
  // 10, which is January, so one is added and the year is 1970.
  const Wide days = floor_div(seconds, 86400) + 719468;
  const Wide era = floor_div(days, 146097);
  const Wide doe = days - era * 146097;
  const Wide yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Wide month_from_march = (5 * doy + 2) / 153;
  return yoe + era * 400 + (month_from_march >= 10);
}

// Years per tick: 1, 2, 5, 10, 20, 50, ... whichever first leaves room
// between labels.
Wide tick_step(Wide years, double plot_width) {
  // The step grows 1, 2, 5, 10, 20, 50, ... by ×2, ×2.5, ×2, and the halving only falls on even
  // steps, so it stays exact. On a 770-unit plot, 29 years at step 1 need 29 × 52 = 1508 units,
  // which is too wide; step 2 needs 754, which fits.
  Wide step = 1;
  for (int i = 0; static_cast<long double>(years) / static_cast<long double>(step) * kLeastTickSpacing > plot_width;
       ++i) {
    step = i % 3 == 1 ? step / 2 * 5 : step * 2;
  }
  return step;
}

}  // namespace

std::string html_text(std::string_view text) {
  // Each byte is checked alone; the bytes of a multibyte UTF-8 character are never one of the five
  // ASCII specials, so they pass through unchanged.
  const std::string shown = shown_text(text);
  std::string escaped;
  escaped.reserve(shown.size());
  for (const char c : shown) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string percent_text(std::uint64_t share, std::uint64_t whole) {
  char text[32];
  // A whole of zero gives "0.0%" rather than a division by zero; 36 of 83 gives "43.4%".
  std::snprintf(text, sizeof text, "%.1f%%",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(share) / static_cast<double>(whole));
  return text;
}

LanguagePalette::LanguagePalette(const std::vector<AuthorStats>& stats) {
  // index maps a name to its slot in languages_, so a language met under several authors sums into
  // one entry. stable_sort keeps first-met order among equal totals, and that order decides which
  // colour each language gets.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& author : stats) {
    for (const auto& [name, lines] : author.language_breakdown) {
      const auto [at, added] = index.emplace(name, languages_.size());
      if (added) languages_.push_back({name, 0});
      languages_[at->second].lines += lines;
      total_lines_ += lines;
    }
  }
  std::stable_sort(languages_.begin(), languages_.end(),
                   [](const Language& a, const Language& b) { return a.lines > b.lines; });
}

std::string LanguagePalette::colour_class_at(std::size_t rank) const {
  return rank < kLanguageColours ? "l" + std::to_string(rank) : "lx";
}

std::string LanguagePalette::colour_class(std::string_view name) const {
  // Only the first kLanguageColours ranks are searched; a language ranked lower, or not in the
  // palette at all, gets "lx".
  for (std::size_t rank = 0; rank < kLanguageColours && rank < languages_.size(); ++rank) {
    if (languages_[rank].name == name) return colour_class_at(rank);
  }
  return "lx";
}

std::string timeline_svg(const std::vector<const AuthorStats*>& authors) {
  // The earliest first time and the latest last time are taken separately, and an author missing
  // one still counts with the other.
  std::optional<Timestamp> earliest, latest;
  for (const AuthorStats* author : authors) {
    if (author->first_commit_at && (!earliest || *author->first_commit_at < *earliest))
      earliest = author->first_commit_at;
    if (author->last_commit_at && (!latest || *author->last_commit_at > *latest)) latest = author->last_commit_at;
  }
  // One axis band sits above the rows and one below, where the tick labels go.
  const double height = kAxisHeight * 2 + kRowHeight * static_cast<double>(authors.size());
  std::string svg = svg_open("Timeline: each author's first to last commit", height);
  // With no commit time at all, the chart is the empty frame.
  if (!earliest || !latest) return svg + "</svg>";

  // The axis runs over whole years, from the first commit's to the last's.
  const Wide first_year = year_of(earliest->utc_seconds);
  // The axis ends on January 1st after the last commit's year, so even a single instant spans a
  // whole year: a commit in March 2024 gives an axis from 2024 to 2025.
  const Wide end_year = year_of(latest->utc_seconds) + 1;
  const Wide axis_start = year_start(first_year);
  const auto axis_length = static_cast<long double>(year_start(end_year) - axis_start);
  const double plot_width = kWidth - kNameColumn - kRightMargin;
  // long double keeps the ratio precise for the large second counts of far years. A time on the
  // axis maps into 210 to 980.
  const auto x_of = [&](const Timestamp& at) {
    return kNameColumn + static_cast<double>(static_cast<long double>(at.utc_seconds - axis_start) / axis_length *
                                             plot_width);
  };

  const double plot_bottom = height - kAxisHeight;
  for (std::size_t row = 0; row < authors.size(); ++row) {
    svg += stripe(row, kAxisHeight + kRowHeight * static_cast<double>(row));
  }
  const Wide step = tick_step(end_year - first_year, plot_width);
  // The first tick is the first multiple of step at or after first_year, found by ceiling
  // division: 1961 with step 2 starts at 1962. Ticks then run up to end_year inclusive.
  for (Wide year = floor_div(first_year + step - 1, step) * step; year <= end_year; year += step) {
    const double x = kNameColumn + static_cast<double>(static_cast<long double>(year_start(year) - axis_start) /
                                                       axis_length * plot_width);
    const std::string label = int128_text(year);
    svg += "<line class=\"grid\" x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(kAxisHeight - 4) +
           "\" y2=\"" + number(plot_bottom + 4) + "\"/>";
    // Each year label is drawn twice, above the rows and below them.
    for (const double y : {kAxisHeight - 9, plot_bottom + 18}) {
      svg += "<text class=\"tick\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"middle\">" + label +
             "</text>";
    }
  }
  for (std::size_t row = 0; row < authors.size(); ++row) {
    const AuthorStats& author = *authors[row];
    const double top = kAxisHeight + kRowHeight * static_cast<double>(row);
    svg += name_label(author, top);
    // An author without both times still gets a name, but no bar.
    if (!author.first_commit_at || !author.last_commit_at) continue;
    const double start = x_of(*author.first_commit_at);
    // The bar is at least 3 units wide, so a span within one day stays visible.
    const double width = std::max(x_of(*author.last_commit_at) - start, 3.0);
    svg += "<rect class=\"" + std::string(author.github_handle_resolved ? "span" : "span unresolved") + "\" x=\"" +
           number(start) + "\" y=\"" + number(top + (kRowHeight - kBarHeight) / 2) + "\" width=\"" + number(width) +
           "\" height=\"" + number(kBarHeight) + "\" rx=\"2\"><title>" + html_text(author.github_handle.value_or("")) +
           ": " + format_local_date(*author.first_commit_at) + " .. " + format_local_date(*author.last_commit_at) +
           ", " + std::to_string(author.commit_count) + " commit(s)</title></rect>";
  }
  return svg + "</svg>";
}

std::string language_share_svg(const LanguagePalette& palette) {
  constexpr double kHeight = 30;
  std::string svg = svg_open("Share of lines per language", kHeight);
  double x = 0;
  const auto& languages = palette.languages();
  // The total_lines() check leaves the bar empty when there are no lines, so the width never
  // divides by zero.
  for (std::size_t rank = 0; rank < languages.size() && palette.total_lines() > 0; ++rank) {
    // The languages without a colour of their own make one segment.
    std::uint64_t lines = languages[rank].lines;
    std::string title = html_text(languages[rank].name);
    // Rank kLanguageColours folds every remaining language into one "lx" segment and ends the
    // loop: with 13 languages, ranks 10 to 12 become "3 other languages".
    if (rank == kLanguageColours) {
      for (std::size_t rest = rank + 1; rest < languages.size(); ++rest) lines += languages[rest].lines;
      title = std::to_string(languages.size() - rank) + " other languages";
    }
    // Widths are shares of 1000, so the segments fill the bar: 36 of 83 lines is 433.7 units.
    const double width = kWidth * static_cast<double>(lines) / static_cast<double>(palette.total_lines());
    svg += "<rect class=\"" + palette.colour_class_at(rank) + "\" x=\"" + number(x) + "\" y=\"0\" width=\"" +
           number(width) + "\" height=\"" + number(kHeight) + "\"><title>" + title + ": " + grouped(lines) +
           " lines (" + percent_text(lines, palette.total_lines()) + ")</title></rect>";
    x += width;
    if (rank == kLanguageColours) break;
  }
  return svg + "</svg>";
}

std::string author_languages_svg(const std::vector<const AuthorStats*>& authors, const LanguagePalette& palette) {
  const double height = kRowHeight * static_cast<double>(authors.size()) + 4;
  std::string svg = svg_open("Lines per language of each author", height);
  // 1000 - 210 - 20 - 80 = 690 units are left for the bars, keeping room for the total at the end.
  const double plot_width = kWidth - kNameColumn - kRightMargin - kTotalColumn;
  for (std::size_t row = 0; row < authors.size(); ++row) {
    const AuthorStats& author = *authors[row];
    const double top = kRowHeight * static_cast<double>(row);
    svg += stripe(row, top) + name_label(author, top);
    std::uint64_t total = 0;
    for (const auto& [name, lines] : author.language_breakdown) total += lines;
    double x = kNameColumn;
    std::uint64_t uncoloured = 0;
    // segment draws one piece and advances x, which it shares by reference with the loop, so the
    // pieces follow each other from left to right.
    const auto segment = [&](const std::string& colour, const std::string& title, std::uint64_t lines) {
      const double width = plot_width * static_cast<double>(lines) / static_cast<double>(total);
      svg += "<rect class=\"" + colour + "\" x=\"" + number(x) + "\" y=\"" +
             number(top + (kRowHeight - kBarHeight) / 2) + "\" width=\"" + number(width) + "\" height=\"" +
             number(kBarHeight) + "\"><title>" + title + ": " + grouped(lines) + " lines (" +
             percent_text(lines, total) + ")</title></rect>";
      x += width;
    };
    // A zero total would divide by zero in segment, so such an author gets only a name and "0".
    if (total > 0) {
      for (const auto* entry : top_languages(author, author.language_breakdown.size())) {
        const std::string colour = palette.colour_class(entry->first);
        // Languages without a colour of their own are summed and drawn as one "lx" piece after the
        // coloured ones. Coloured languages with zero lines are skipped.
        if (colour == "lx") {
          uncoloured += entry->second;
        } else if (entry->second > 0) {
          segment(colour, html_text(entry->first), entry->second);
        }
      }
      if (uncoloured > 0) segment("lx", "other languages", uncoloured);
    }
    svg += "<text class=\"total\" x=\"" + number(kWidth - kRightMargin) + "\" y=\"" +
           number(top + kRowHeight / 2 + 4) + "\" text-anchor=\"end\">" + grouped(total) + "</text>";
  }
  return svg + "</svg>";
}

}  // namespace kv
