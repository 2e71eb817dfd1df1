/*
 * Builds one self-contained HTML page from per-author statistics. The head holds an inline
 * stylesheet and a Content-Security-Policy that allows only inline styles and data images. After
 * the head come the header and, only when there are statistics, the charts and the author table.
 * The charts and the table share one ordering from authors_by_lines_added, so authors appear in
 * the same order everywhere; the charts take only the first kAuthorsCharted of them. Repository,
 * author and language text goes through html_text before it enters markup.
 */
#include "kestrovane_cli/html_report.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "kestrovane_cli/author_order.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/html_report_charts.h"
#include "shared_types/constants.h"
#include "support/number_text.h"

namespace kv {
namespace {

// The colours are variables that the dark scheme sets anew; the charts'
// bars take theirs from classes l0-l9 (a language with a colour of its
// own), lx (the others), span (a commit span).
constexpr std::string_view kStyle = R"css(
:root {
  color-scheme: light dark;
  --text: #1d2127; --muted: #5b6270; --back: #ffffff; --panel: #f5f6f8; --line: #d9dce1; --stripe: #f3f4f6;
  --accent: #3b63c4; --warn: #b35c00; --warn-back: #fff1e0; --ok: #2e7d4f; --ok-back: #e4f4ea;
  --l0: #4269d0; --l1: #efb118; --l2: #ff725c; --l3: #6cc5b0; --l4: #3ca951;
  --l5: #ff8ab7; --l6: #a463f2; --l7: #97bbf5; --l8: #9c6b4e; --l9: #2f8f8f; --lx: #b9bcc2;
  --span: #3b63c4; --span-unresolved: #e08a2c;
}
@media (prefers-color-scheme: dark) {
  :root {
    --text: #e4e7ec; --muted: #a0a7b4; --back: #15181d; --panel: #1e2228; --line: #343a44; --stripe: #1b1f25;
    --accent: #8aa9f0; --warn: #f0a75a; --warn-back: #3a2a17; --ok: #7ccf9a; --ok-back: #1c3325;
    --l0: #6b8fe8; --l1: #f0c04a; --l2: #ff8a76; --l3: #6cc5b0; --l4: #5cc06f;
    --l5: #ff9cc4; --l6: #b88af5; --l7: #a9c6f7; --l8: #c08b6c; --l9: #4fb3b3; --lx: #6b707a;
    --span: #7b9ef0; --span-unresolved: #f0a75a;
  }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--back); color: var(--text);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif; }
main { max-width: 1160px; margin: 0 auto; padding: 28px 32px 48px; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 19px; margin: 36px 0 10px; padding-bottom: 4px; border-bottom: 1px solid var(--line); }
h3 { font-size: 15px; margin: 18px 0 6px; color: var(--muted); font-weight: 600; }
code, .path { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 0.92em; }
.path { font-size: 15px; overflow-wrap: anywhere; margin: 0; }
.meta, .note { color: var(--muted); margin: 4px 0; }
.figures { display: flex; flex-wrap: wrap; gap: 12px; padding: 0; margin: 18px 0; list-style: none; }
.figures li { background: var(--panel); border: 1px solid var(--line); border-radius: 8px; padding: 8px 16px; min-width: 140px; }
.figures b { display: block; font-size: 22px; font-variant-numeric: tabular-nums; }
.figures span { color: var(--muted); font-size: 13px; }
.disclosure { background: var(--panel); border: 1px solid var(--line); border-radius: 8px; padding: 10px 16px; font-size: 13px; }
.disclosure p { margin: 4px 0; }
.disclosure h2 { font-size: 14px; border: 0; margin: 2px 0; padding: 0; }
svg { display: block; width: 100%; height: auto; font-family: inherit; overflow: visible; }
svg text { fill: var(--text); font-size: 12px; }
svg .tick { fill: var(--muted); font-size: 11.5px; font-variant-numeric: tabular-nums; }
svg .total { fill: var(--muted); font-variant-numeric: tabular-nums; }
svg .grid { stroke: var(--line); stroke-width: 1; }
svg .stripe { fill: var(--stripe); }
svg .span { fill: var(--span); }
svg .span.unresolved { fill: var(--span-unresolved); }
.l0 { fill: var(--l0); background: var(--l0); } .l1 { fill: var(--l1); background: var(--l1); }
.l2 { fill: var(--l2); background: var(--l2); } .l3 { fill: var(--l3); background: var(--l3); }
.l4 { fill: var(--l4); background: var(--l4); } .l5 { fill: var(--l5); background: var(--l5); }
.l6 { fill: var(--l6); background: var(--l6); } .l7 { fill: var(--l7); background: var(--l7); }
.l8 { fill: var(--l8); background: var(--l8); } .l9 { fill: var(--l9); background: var(--l9); }
.lx { fill: var(--lx); background: var(--lx); }
.legend { display: flex; flex-wrap: wrap; gap: 4px 18px; padding: 0; margin: 10px 0; list-style: none; font-size: 13px; }
.legend li { display: flex; align-items: center; gap: 6px; }
.swatch { display: inline-block; width: 12px; height: 12px; border-radius: 3px; }
.swatch.span { background: var(--span); } .swatch.unresolved { background: var(--span-unresolved); }
.legend .figure { color: var(--muted); font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; width: 100%; font-size: 13px; }
th, td { padding: 5px 8px; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; }
th { position: sticky; top: 0; background: var(--back); font-weight: 600; color: var(--muted); white-space: nowrap; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.date { white-space: nowrap; font-variant-numeric: tabular-nums; }
td.handle { font-weight: 600; overflow-wrap: anywhere; min-width: 11em; }
td.email { overflow-wrap: anywhere; color: var(--muted); min-width: 14em; }
tbody tr:nth-child(even) { background: var(--stripe); }
.tag { display: inline-block; margin-left: 6px; padding: 0 6px; border-radius: 9px; font-size: 11px; font-weight: 600; white-space: nowrap; }
.tag.resolved { color: var(--ok); background: var(--ok-back); }
.tag.unresolved { color: var(--warn); background: var(--warn-back); }
@media print {
  :root { --text: #000; --muted: #444; --back: #fff; --panel: #fff; --stripe: #f4f4f4; }
  main { max-width: none; padding: 0; }
  section { break-inside: avoid; }
  section.authors { break-inside: auto; }
  thead { display: table-header-group; }
  tr { break-inside: avoid; }
  th { position: static; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)css";

// This text is inserted without html_text, both inside a title attribute and in a paragraph, so it
// must stay free of quotes and markup characters.
constexpr std::string_view kUnresolvedMeaning =
    "git's free-text author name, not a verified GitHub handle \u2014 only shown here, never trusted for grading";

// The label is inserted raw; every caller passes a fixed string.
std::string figure(std::uint64_t value, std::string_view label) {
  return "<li><b>" + grouped(value) + "</b><span>" + std::string(label) + "</span></li>";
}

std::string header(const std::vector<AuthorStats>& stats, const ReportFacts& facts) {
  std::string html = "<header>\n<h1>Contribution history</h1>\n<p class=\"path\">" + html_text(facts.repository) +
                     "</p>\n<p class=\"meta\">Analyzed " + html_text(facts.analyzed_at) +
                     " &middot; confidence tier <code>" + std::string(constants::ConfidenceTier::CLI_REPORTED) +
                     "</code>: reported by this tool about itself; the platform re-verifies what GitHub can "
                     "confirm.</p>\n";
  // With no statistics the header closes early and html_report skips the charts and the table.
  if (stats.empty()) return html + "</header>\n<p>No commits found.</p>\n";
  // The "addresses" figure counts AuthorStats entries; "lines" is added plus removed, summed over
  // all authors.
  std::uint64_t commits = 0, added = 0, removed = 0;
  for (const auto& author : stats) {
    commits += author.commit_count;
    added += author.lines_added;
    removed += author.lines_removed;
  }
  html += "<ul class=\"figures\">" + figure(stats.size(), "addresses") + figure(commits, "commits") +
          figure(added + removed, "lines") + figure(added, "lines added") + figure(removed, "lines removed") + "</ul>\n";
  html += "<section class=\"disclosure\"><h2>What a submission would send</h2>";
  const std::string disclosure = summarize_for_disclosure(stats);
  // Each newline-separated line of the summary becomes its own paragraph. Because the condition is
  // <=, the piece after the last newline is always emitted: "a\nb" gives two paragraphs, "a\n"
  // gives "a" and an empty one, and an empty summary gives one empty paragraph.
  for (std::size_t start = 0; start <= disclosure.size();) {
    const auto end = std::min(disclosure.find('\n', start), disclosure.size());
    html += "<p>" + html_text(std::string_view(disclosure).substr(start, end - start)) + "</p>";
    start = end + 1;
  }
  return html + "</section>\n</header>\n";
}

// The label and figure text are inserted as given, so callers escape any names first. An empty
// figure_text drops the figure span.
std::string legend_item(const std::string& swatch_class, const std::string& label, const std::string& figure_text) {
  return "<li><span class=\"swatch " + swatch_class + "\"></span>" + label +
         (figure_text.empty() ? "" : " <span class=\"figure\">" + figure_text + "</span>") + "</li>";
}

std::string charts(const std::vector<const AuthorStats*>& ordered, const std::vector<AuthorStats>& stats) {
  // This prefix of the shared ordering feeds the timeline and the per-author language bars alike.
  const std::vector<const AuthorStats*> charted(ordered.begin(),
                                                ordered.begin() + std::min(ordered.size(), kAuthorsCharted));
  std::string html;
  // The note is empty when every author is charted. If kAuthorsCharted were 20 and there were 30
  // authors, it would read "first 20 of the 30 … (10 more)". It is repeated in both chart
  // sections.
  const std::string more = ordered.size() > charted.size()
                               ? "<p class=\"note\">The charts show the first " + grouped(charted.size()) +
                                     " of the " + grouped(ordered.size()) +
                                     " authors, by lines added; the table below lists all of them (" +
                                     grouped(ordered.size() - charted.size()) + " more).</p>\n"
                               : "";
  html += "<section class=\"timeline\">\n<h2>Timeline</h2>\n<p class=\"note\">Each author's first to last commit, "
          "in the order of the table.</p>\n" +
          more + "<ul class=\"legend\">" + legend_item("span", "resolved handle", "") +
          legend_item("unresolved", "unresolved name", "") + "</ul>\n" + timeline_svg(charted) + "\n</section>\n";

  // The palette is built from all statistics, not only the charted ones, so the shares cover the
  // whole repository while the bars use the same colours for each language.
  const LanguagePalette palette(stats);
  html += "<section class=\"languages\">\n<h2>Languages</h2>\n<h3>Share of lines (added plus removed) in the whole "
          "repository</h3>\n";
  // When nothing was counted, the share chart, the legend and the per-author bars are all skipped
  // and the section is closed here.
  if (palette.total_lines() == 0) return html + "<p class=\"note\">No lines counted.</p>\n</section>\n";
  html += language_share_svg(palette) + "\n<ul class=\"legend\">";
  const auto& languages = palette.languages();
  for (std::size_t rank = 0; rank < languages.size(); ++rank) {
    // Ranks below kLanguageColours get a colour class each, matching the stylesheet's l0–l9. At
    // that rank all remaining languages are summed into one lx row and the loop stops. With ten
    // colours and 13 languages, the last three become "3 other languages".
    if (rank == kLanguageColours) {
      std::uint64_t lines = 0;
      for (std::size_t rest = rank; rest < languages.size(); ++rest) lines += languages[rest].lines;
      html += legend_item("lx", std::to_string(languages.size() - rank) + " other languages",
                          grouped(lines) + " (" + percent_text(lines, palette.total_lines()) + ")");
      break;
    }
    html += legend_item(palette.colour_class_at(rank), html_text(languages[rank].name),
                        grouped(languages[rank].lines) + " (" +
                            percent_text(languages[rank].lines, palette.total_lines()) + ")");
  }
  html += "</ul>\n<h3>Each author's lines per language, with the author's lines at the end</h3>\n" + more +
          author_languages_svg(charted, palette) + "\n</section>\n";
  return html;
}

std::string date_cell(const std::optional<Timestamp>& at) {
  // A missing timestamp still yields an empty cell, so the columns stay aligned.
  return "<td class=\"date\">" + (at ? html_text(format_local_date(*at)) : std::string()) + "</td>";
}

// Unlike the charts, the table lists every author. Row numbers start at 1 and counts are written
// with to_string, without grouping.
std::string table(const std::vector<const AuthorStats*>& ordered, const ReportFacts& facts) {
  std::string html =
      "<section class=\"authors\">\n<h2>Authors</h2>\n<p class=\"note\">By lines added, as <code>kestrovane "
      "analyze</code> lists them.</p>\n<table>\n<thead><tr><th class=\"n\">#</th><th>Handle</th><th>E-mail</th>"
      "<th class=\"n\">Commits</th><th class=\"n\">Added</th><th class=\"n\">Removed</th><th>First commit</th>"
      "<th>Last commit</th><th>Top languages</th></tr></thead>\n<tbody>\n";
  std::size_t unresolved = 0;
  for (std::size_t row = 0; row < ordered.size(); ++row) {
    const AuthorStats& author = *ordered[row];
    std::string languages;
    for (const auto* entry : top_languages(author)) {
      if (!languages.empty()) languages += ", ";
      // Each top-language entry is a pair of name and count; only the name needs escaping.
      languages += html_text(entry->first) + " (" + std::to_string(entry->second) + ")";
    }
    if (!author.github_handle_resolved) ++unresolved;
    // An absent handle shows as an empty cell. The tag depends on github_handle_resolved alone,
    // and unresolved tags carry kUnresolvedMeaning as a hover title.
    html += "<tr><td class=\"n\">" + std::to_string(row + 1) + "</td><td class=\"handle\">" +
            html_text(author.github_handle.value_or("")) +
            (author.github_handle_resolved
                 ? "<span class=\"tag resolved\">resolved</span>"
                 : "<span class=\"tag unresolved\" title=\"" + std::string(kUnresolvedMeaning) +
                       "\">unresolved</span>") +
            "</td><td class=\"email\">" + html_text(author.author_email.value_or("")) + "</td><td class=\"n\">" +
            std::to_string(author.commit_count) + "</td><td class=\"n\">+" + std::to_string(author.lines_added) +
            "</td><td class=\"n\">-" + std::to_string(author.lines_removed) + "</td>" +
            date_cell(author.first_commit_at) + date_cell(author.last_commit_at) + "<td>" + languages +
            "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n";
  // The note that points to identity mapping appears only when at least one author is unresolved.
  if (unresolved > 0) {
    html += "<p class=\"note\">" + std::to_string(unresolved) +
            " author(s) listed with an unresolved name: " + std::string(kUnresolvedMeaning) +
            ". Run <code>kestrovane identity map " + html_text(facts.repository) +
            "</code> to map them to one of your verified GitHub handles.</p>\n";
  }
  return html + "</section>\n";
}

}  // namespace

std::string html_report(const std::vector<AuthorStats>& stats, const ReportFacts& facts) {
  // The policy forbids scripts and outside resources, so the stylesheet must stay inline and the
  // charts must be inline SVG.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "img-src data:\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Contribution history of " +
      html_text(facts.repository) + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<main>\n";
  html += header(stats, facts);
  if (!stats.empty()) {
    const std::vector<const AuthorStats*> ordered = authors_by_lines_added(stats);
    html += charts(ordered, stats) + table(ordered, facts);
  }
  return html + "</main>\n</body>\n</html>\n";
}

}  // namespace kv
