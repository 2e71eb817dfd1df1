#include "kestrovane_cli/git_analysis.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "support/text_decode.h"

namespace kv {
namespace {

constexpr std::size_t kQuoteLimit = 200;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A numstat count: one or more ASCII digits and nothing else, else 0.
std::uint64_t parse_count(std::string_view field) {
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  if (field.size() <= 19) {  // cannot overflow
    for (const char c : field) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::uint64_t>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// True for an empty line or one of white space only.
bool is_blank(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto c = static_cast<unsigned char>(line[pos]);
    if (c < 0x80) {
      if (!is_white_space(c)) return false;
      ++pos;
      continue;
    }
    // Only well-formed sequences can be white space; anything else decodes to U+FFFD.
    const std::string_view rest = line.substr(pos, 4);
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (length > rest.size() || !is_valid_utf8(rest.substr(0, length))) return false;
    std::size_t at = 0;
    if (!is_white_space(next_code_point(rest, at))) return false;
    pos += length;
  }
  return true;
}

std::string quoted_for_message(std::string_view text) {
  std::string shown = decode_utf8_lossy(text.substr(0, kQuoteLimit));
  if (text.size() > kQuoteLimit) shown += "...";
  return "'" + shown + "'";
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The high bit of each byte of `word` whose value lies strictly between
// `low` and `high` (both at most 128), and no other bit.
template <unsigned char low, unsigned char high>
constexpr std::uint64_t bytes_between(std::uint64_t word) {
  static_assert(low < high && high <= 128);
  constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  const std::uint64_t low7 = word & kLow7;
  return (kOnes * (127 + high) - low7) & ~word & (low7 + kOnes * (127 - low)) & (kOnes * 0x80);
}

// The position of the first line feed or carriage return at or after `from`,
// or npos. Looks at eight bytes at a time: lines are short, so this beats two
// memchr calls per line.
std::size_t find_line_break(std::string_view chunk, std::size_t from) {
  static_assert(std::endian::native == std::endian::little);
  const char* data = chunk.data();
  const std::size_t n = chunk.size();
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // '\n' to '\r', then without the vertical tab and form feed between them.
    for (std::uint64_t found = bytes_between<'\n' - 1, '\r' + 1>(word); found != 0; found &= found - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(found) / 8);
      if (data[at] == '\n' || data[at] == '\r') return at;
    }
  }
  for (; i < n; ++i) {
    if (data[i] == '\n' || data[i] == '\r') return i;
  }
  return std::string_view::npos;
}

// Every excluded segment ends with '/' or begins with '.' or '-', so one pass
// that stops only at those characters finds any occurrence of any of them.
constexpr bool slash_ended(std::string_view segment) { return segment.back() == '/'; }
static_assert(std::all_of(EXCLUDED_PATH_SEGMENTS.begin(), EXCLUDED_PATH_SEGMENTS.end(), [](std::string_view s) {
  return s.size() >= 2 && (slash_ended(s) || s.front() == '.' || s.front() == '-');
}));

template <bool SlashEnded>
constexpr auto segments_where() {
  constexpr std::size_t count = std::count_if(EXCLUDED_PATH_SEGMENTS.begin(), EXCLUDED_PATH_SEGMENTS.end(),
                                              [](std::string_view s) { return slash_ended(s) == SlashEnded; });
  std::array<std::string_view, count> out{};
  std::size_t n = 0;
  for (const auto segment : EXCLUDED_PATH_SEGMENTS) {
    if (slash_ended(segment) == SlashEnded) out[n++] = segment;
  }
  return out;
}
constexpr auto kSlashEndedSegments = segments_where<true>();
constexpr auto kOtherSegments = segments_where<false>();

// For the character before a '/': the segments ending in that character and
// '/', as bits over kSlashEndedSegments. Most directory names get none.
constexpr auto kSlashEndedByLastLetter = [] {
  static_assert(kSlashEndedSegments.size() <= 16);
  std::array<std::uint16_t, 256> by_letter{};
  for (std::size_t i = 0; i < kSlashEndedSegments.size(); ++i) {
    const std::string_view segment = kSlashEndedSegments[i];
    by_letter[static_cast<unsigned char>(segment[segment.size() - 2])] |= static_cast<std::uint16_t>(1u << i);
  }
  return by_letter;
}();

}  // namespace

std::vector<std::string> git_log_command(const std::filesystem::path& repo_path) {
  return {"git",
          "-C",
          repo_path.string(),
          "log",
          "--all",
          "--numstat",
          "--pretty=format:" + std::string(COMMIT_SEPARATOR) + "%H|%an|%ae|%aI"};
}

bool is_excluded(std::string_view path) {
  const char* data = path.data();
  const std::size_t n = path.size();
  // Visits each '/', '.' and '-', finding them eight bytes at a time.
  const auto visit = [&](std::size_t i) {
    const char c = data[i];
    if (c == '/') {
      // Segments that end here.
      if (i == 0) return false;
      for (unsigned candidates = kSlashEndedByLastLetter[static_cast<unsigned char>(data[i - 1])]; candidates != 0;
           candidates &= candidates - 1) {
        const std::string_view segment = kSlashEndedSegments[static_cast<std::size_t>(std::countr_zero(candidates))];
        if (segment.size() <= i + 1 && std::string_view(data + i + 1 - segment.size(), segment.size()) == segment) {
          return true;
        }
      }
    } else {
      // Segments that begin here; the second character is compared before the rest.
      for (const auto segment : kOtherSegments) {
        if (segment.front() == c && segment.size() <= n - i && data[i + 1] == segment[1] &&
            std::string_view(data + i, segment.size()) == segment) {
          return true;
        }
      }
    }
    return false;
  };
  static_assert('-' + 1 == '.' && '.' + 1 == '/');
  // The '-', '.' and '/' of the eight bytes at `at`, from `skip` bytes on.
  const auto visit_word = [&](std::size_t at, int skip) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    for (std::uint64_t found = bytes_between<'-' - 1, '/' + 1>(word) >> (8 * skip) << (8 * skip); found != 0;
         found &= found - 1) {
      if (visit(at + static_cast<std::size_t>(std::countr_zero(found) / 8))) return true;
    }
    return false;
  };
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if ((data[i] == '/' || data[i] == '.' || data[i] == '-') && visit(i)) return true;
    }
    return false;
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (visit_word(i, 0)) return true;
  }
  // The last bytes: the final eight, without those already seen.
  return i < n && visit_word(n - 8, static_cast<int>(i - (n - 8)));
}

std::optional<std::string> resolve_login_from_noreply_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || email.substr(at + 1) != NOREPLY_EMAIL_DOMAIN) return std::nullopt;
  std::string_view login = email.substr(0, at);
  if (const auto plus = login.find('+'); plus != std::string_view::npos) {
    const std::string_view digits = login.substr(0, plus);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    login = login.substr(plus + 1);
  }
  const auto is_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (login.empty() || !is_alnum(login.front()) || !is_alnum(login.back())) return std::nullopt;
  for (const char c : login) {
    if (!is_alnum(c) && c != '-') return std::nullopt;
  }
  return std::string(login);
}

GitLogParser::GitLogParser(const IdentityMap* identity_overrides) {
  if (identity_overrides == nullptr) return;
  for (const auto& [email, handle] : *identity_overrides) {
    if (!handle.empty()) overrides_.emplace(email, handle);
  }
}

void GitLogParser::feed(std::string_view chunk) {
  std::size_t pos = 0;
  if (after_cr_) {
    after_cr_ = false;
    if (!chunk.empty() && chunk[0] == '\n') pos = 1;
  }
  while (pos < chunk.size()) {
    std::size_t end = find_line_break(chunk, pos);
    if (end == std::string_view::npos) {
      partial_line_.append(chunk.substr(pos));
      return;
    }
    const std::string_view piece = chunk.substr(pos, end - pos);
    if (partial_line_.empty()) {
      take_line(piece);
    } else {
      partial_line_.append(piece);
      take_line(partial_line_);
      partial_line_.clear();
    }
    if (chunk[end] == '\r') {
      if (end + 1 == chunk.size()) {
        after_cr_ = true;
      } else if (chunk[end + 1] == '\n') {
        ++end;
      }
    }
    pos = end + 1;
  }
}

void GitLogParser::take_line(std::string_view line) {
  if (!line.empty() && line.front() == COMMIT_SEPARATOR.front() && line.starts_with(COMMIT_SEPARATOR)) {
    take_header(line);
  } else if (have_header_ && !is_blank(line)) {
    take_numstat(line);
  }
}

void GitLogParser::take_header(std::string_view line) {
  std::string decoded;
  std::string_view rest = line.substr(COMMIT_SEPARATOR.size());
  if (!is_valid_utf8(rest)) {
    decoded = decode_utf8_lossy(rest);
    rest = decoded;
  }
  // Read from both ends: the author name may itself hold '|'.
  const auto first_bar = rest.find('|');
  const auto last_bar = rest.rfind('|');
  const std::string_view middle =
      first_bar == last_bar ? std::string_view() : rest.substr(first_bar + 1, last_bar - first_bar - 1);
  const auto email_bar = middle.rfind('|');
  if (first_bar == std::string_view::npos || first_bar == last_bar || email_bar == std::string_view::npos) {
    const auto fields = std::count(rest.begin(), rest.end(), '|') + 1;
    throw AnalysisError("malformed commit header: expected 4 fields separated by '|', found " + std::to_string(fields) +
                        ": " + quoted_for_message(line));
  }
  const std::string_view sha = rest.substr(0, first_bar);
  const std::string_view name = middle.substr(0, email_bar);
  const std::string_view email = middle.substr(email_bar + 1);
  const std::string_view date = rest.substr(last_bar + 1);
  const auto at = parse_iso8601(date);
  if (!at) {
    throw AnalysisError("invalid author date " + quoted_for_message(date) + " in the header of commit " +
                        quoted_for_message(sha) + ": expected an ISO 8601 date-time with a UTC offset");
  }

  Author& author = author_for(email, name);
  const std::size_t index = author.commits.size();
  author.commits.push_back({sha_arena_.size(), static_cast<std::uint32_t>(sha.size()), *at});
  sha_arena_.append(sha);
  author.stats.commit_count += 1;
  if (index == 0) {
    author.first_commit = author.last_commit = 0;
  } else {
    if (*at < author.commits[author.first_commit].at) author.first_commit = index;
    if (*at > author.commits[author.last_commit].at) author.last_commit = index;
  }
  have_header_ = true;
}

GitLogParser::Author& GitLogParser::author_for(std::string_view email, std::string_view name) {
  // Runs of commits by one author are common: try the previous one first.
  if (!authors_.empty() && authors_[current_].stats.author_email == email) return authors_[current_];
  if (const auto it = author_by_email_.find(email); it != author_by_email_.end()) {
    current_ = it->second;
    return authors_[current_];
  }
  Author author;
  AuthorStats& stats = author.stats;
  std::optional<std::string> handle;
  if (const auto it = overrides_.find(email); it != overrides_.end()) {
    handle = it->second;
  } else {
    handle = resolve_login_from_noreply_email(email);
  }
  stats.github_handle_resolved = handle.has_value();
  stats.github_handle = handle ? *handle : std::string(name);
  stats.confidence_tier = std::string(constants::ConfidenceTier::CLI_REPORTED);
  stats.author_email = email;
  current_ = authors_.size();
  author_by_email_.emplace(std::string(email), current_);
  authors_.push_back(std::move(author));
  return authors_.back();
}

void GitLogParser::take_numstat(std::string_view line) {
  // The two counts are short: look for their tabs by hand.
  const std::size_t n = line.size();
  std::size_t tab1 = 0;
  while (tab1 < n && line[tab1] != '\t') ++tab1;
  std::size_t tab2 = tab1 + 1;
  while (tab2 < n && line[tab2] != '\t') ++tab2;
  if (tab2 >= n) return;
  const std::string_view path = line.substr(tab2 + 1);
  if (is_excluded(path) || path.find('\t') != std::string_view::npos) return;
  const std::uint64_t added = parse_count(line.substr(0, tab1));
  const std::uint64_t removed = parse_count(line.substr(tab1 + 1, tab2 - tab1 - 1));
  Author& author = authors_[current_];
  author.stats.lines_added = saturating_add(author.stats.lines_added, added);
  author.stats.lines_removed = saturating_add(author.stats.lines_removed, removed);
  const LanguageId language = infer_language_id(path);
  static_assert(kLanguageCount <= 32);
  if (const std::uint32_t bit = std::uint32_t{1} << language; (author.languages_seen & bit) == 0) {
    author.languages_seen |= bit;
    author.language_order.push_back(language);
  }
  auto& lines = author.lines_by_language[language];
  lines = saturating_add(lines, saturating_add(added, removed));
}

std::string_view GitLogParser::sha_of(const CommitRef& commit) const {
  return std::string_view(sha_arena_).substr(commit.sha_offset, commit.sha_length);
}

void GitLogParser::draw_samples(Author& author, Random& random) const {
  const std::string_view first_sha = sha_of(author.commits[author.first_commit]);
  const std::string_view last_sha = sha_of(author.commits[author.last_commit]);
  std::vector<std::uint32_t> candidates;
  for (std::size_t i = 0; i < author.commits.size(); ++i) {
    const std::string_view sha = sha_of(author.commits[i]);
    if (sha != first_sha && sha != last_sha) candidates.push_back(static_cast<std::uint32_t>(i));
  }
  const std::size_t count = std::min(SAMPLE_COMMIT_COUNT, candidates.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, candidates.size() - 1);
    std::swap(candidates[i], candidates[pick(random)]);
    const CommitRef& commit = author.commits[candidates[i]];
    author.stats.sample_commits.push_back({std::string(sha_of(commit)), format_iso8601(commit.at)});
  }
}

std::vector<AuthorStats> GitLogParser::finish(Random& random) {
  if (!partial_line_.empty()) {
    take_line(partial_line_);
    partial_line_.clear();
  }
  std::vector<AuthorStats> result;
  result.reserve(authors_.size());
  for (Author& author : authors_) {
    AuthorStats& stats = author.stats;
    const CommitRef& first = author.commits[author.first_commit];
    const CommitRef& last = author.commits[author.last_commit];
    stats.first_commit_at = first.at;
    stats.first_commit_sha = std::string(sha_of(first));
    stats.last_commit_at = last.at;
    stats.last_commit_sha = std::string(sha_of(last));
    draw_samples(author, random);
    for (const LanguageId language : author.language_order) {
      stats.language_breakdown.set(std::string(language_name(language)), author.lines_by_language[language]);
    }
    author.commits = {};
    result.push_back(std::move(stats));
  }
  authors_.clear();
  author_by_email_.clear();
  return result;
}

std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random) {
  GitLogParser parser(identity_overrides);
  std::optional<std::string> parse_error;
  const auto command = git_log_command(repo_path);
  ProcessResult result;
  try {
    // After a parse error git's output is still drained: if git then fails,
    // that failure is the one to report.
    // Into a pipe, git writes each commit with a system call of its own and
    // wakes this process for it; fully buffered output is the same text in
    // far fewer writes.
    const EnvironmentOverrides environment = {{"GIT_FLUSH", "0"}};
    result = runner.run(
        command,
        [&](std::string_view chunk) {
          if (parse_error) return;
          try {
            parser.feed(chunk);
          } catch (const AnalysisError& e) {
            parse_error = e.what();
          }
        },
        environment);
  } catch (const ProcessStartError& e) {
    throw AnalysisError(e.what());
  }
  if (result.term_signal != 0) {
    throw AnalysisError("Command " + quote_command_line(command) + " was ended by signal " +
                        std::to_string(result.term_signal) + ".");
  }
  if (result.exit_status != 0) {
    throw AnalysisError("Command " + quote_command_line(command) + " returned non-zero exit status " +
                        std::to_string(result.exit_status) + ".");
  }
  if (parse_error) throw AnalysisError(*parse_error);
  return parser.finish(random);
}

std::string summarize_for_disclosure(const std::vector<AuthorStats>& stats, bool include_graph_and_readme) {
  std::uint64_t lines = 0;
  for (const auto& author : stats) {
    lines = saturating_add(lines, saturating_add(author.lines_added, author.lines_removed));
  }
  std::string text = "sending: " + std::to_string(stats.size()) + " author(s), " + std::to_string(lines) +
                     " lines of aggregated stats (commit counts, line-add/remove totals, first/last commit "
                     "timestamps, each author's commit email, each author's first/last commit SHA, plus a "
                     "couple of additional randomly-sampled commit SHAs+timestamps per author \u2014 used "
                     "server-side to cross-check against GitHub's own history, never a full commit list "
                     "\u2014 and a per-language line-count breakdown inferred from file extensions, e.g. "
                     "'Python: 340', never the file paths themselves)";
  if (include_graph_and_readme) {
    text +=
        ", plus graph.json's structural summary (module/file relationships, including file paths) and "
        "README.md's text.\nNOT sending: file contents, commit messages, or diffs.";
  } else {
    text += ".\nNOT sending: file contents, commit messages, diffs, or raw file paths.";
  }
  return text;
}

Json timestamp_json(const std::optional<Timestamp>& at) { return at ? Json(format_iso8601(*at)) : Json(nullptr); }

Json build_commit_timing_summary(const std::vector<AuthorStats>& stats) {
  Json authors = Json::array();
  for (const auto& author : stats) {
    Json entry = Json::object();
    entry["commit_count"] = author.commit_count;
    entry["first_commit_at"] = timestamp_json(author.first_commit_at);
    entry["last_commit_at"] = timestamp_json(author.last_commit_at);
    authors.push_back(std::move(entry));
  }
  Json summary = Json::object();
  summary["authors"] = std::move(authors);
  return summary;
}

const std::vector<std::pair<std::string_view, std::string_view>>& feature_disclosures() {
  static const std::vector<std::pair<std::string_view, std::string_view>> kDisclosures = {
      {"readme_consistency",
       "AI README check: sending README.md's text and a compact structural summary of graph.json "
       "(node/community counts and labels only, not the full graph) to kestrovane's AI relay endpoint, which "
       "calls OpenAI on your behalf."},
      {"framework_detection",
       "AI framework check: sending a compact structural summary of graph.json (node/community counts and "
       "labels only, not the full graph, and no README text) to kestrovane's AI relay endpoint, which calls "
       "OpenAI on your behalf to identify frameworks/major libraries used."},
      {"ai_dumped_repo_detection",
       "AI dumped-repo check: sending each author's commit count and first/last commit timestamps only (no "
       "handle, no email, no line counts) plus a compact structural summary of graph.json (node/community "
       "counts and labels only, not the full graph) to kestrovane's AI relay endpoint, which calls OpenAI on "
       "your behalf to judge whether the commit timing pattern looks organic relative to the codebase's "
       "structure."},
  };
  return kDisclosures;
}

std::string summarize_ai_disclosure(std::string_view feature, bool byok) {
  std::string text;
  for (const auto& [name, disclosure] : feature_disclosures()) {
    if (name == feature) text = disclosure;
  }
  text += '\n';
  text += byok ? "Using your own OpenAI API key (BYOK mode): it is sent with this one request only, used for "
                 "this one call, and never stored server-side or logged."
               : "Using kestrovane's platform OpenAI key (subject to a daily usage cap). Switch to your own key "
                 "any time with `kestrovane ai configure --byok-key <key>`.";
  return text;
}

}  // namespace kv
