// The analysis as one self-contained HTML document (`analyze --html FILE`):
// what `analyze` prints, in the same order and with the same numbers, with
// a timeline and the languages drawn as charts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared_types/schemas.h"

namespace kv {

// The most authors the charts show; the table lists every one.
inline constexpr std::size_t kAuthorsCharted = 50;

// What a report says of the analysis besides its authors.
struct ReportFacts {
  std::string repository;   // the resolved path
  std::string analyzed_at;  // when, as format_local_time writes it
};

// The document: inline CSS and SVG, no script, nothing loaded from
// elsewhere (its Content-Security-Policy forbids both), light and dark
// schemes and a print layout. Every text from the repository is escaped.
std::string html_report(const std::vector<AuthorStats>& stats, const ReportFacts& facts);

}  // namespace kv
