// The charts of the HTML report, as inline SVG: a timeline of the authors'
// first and last commits, and the share of lines per language. Their
// colours are CSS classes that the report's style sheet sets for the light
// and the dark scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared_types/schemas.h"

namespace kv {

// Languages with a colour of their own; the others share one.
inline constexpr std::size_t kLanguageColours = 10;

// The languages of a whole analysis, by lines (added plus removed) over all
// authors, largest first; equal ones in the order first met.
class LanguagePalette {
 public:
  struct Language {
    std::string name;
    std::uint64_t lines = 0;
  };

  explicit LanguagePalette(const std::vector<AuthorStats>& stats);
  const std::vector<Language>& languages() const { return languages_; }
  std::uint64_t total_lines() const { return total_lines_; }
  // The CSS class of a language's colour: "l0" to "l9" for the first
  // kLanguageColours, "lx" for the rest.
  std::string colour_class(std::string_view name) const;
  std::string colour_class_at(std::size_t rank) const;

 private:
  std::vector<Language> languages_;
  std::uint64_t total_lines_ = 0;
};

// One bar per author from the first to the last commit, on a shared axis
// of whole years with year ticks above and below.
std::string timeline_svg(const std::vector<const AuthorStats*>& authors);

// One bar of the whole analysis's lines, a segment per language.
std::string language_share_svg(const LanguagePalette& palette);

// One bar per author of that author's lines, a segment per language, with
// the author's lines at its end.
std::string author_languages_svg(const std::vector<const AuthorStats*>& authors, const LanguagePalette& palette);

// `share` of `whole` as a percentage with one decimal, "62.5%".
std::string percent_text(std::uint64_t share, std::uint64_t whole);

// Outside text in HTML: as the terminal shows it (shown_text: control
// characters as \u escapes, ill-formed UTF-8 as U+FFFD), then with &, <, >,
// " and ' as character references, so it is text wherever it stands,
// in an element or in a quoted attribute.
std::string html_text(std::string_view text);

}  // namespace kv
