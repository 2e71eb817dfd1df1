#include "kestrovane_cli/git_analysis.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "support/interrupt.h"
#include "support/terminal.h"
#include "support/text_decode.h"

extern char** environ;

namespace kv {
namespace {

// Variables that would make git read another repository than the one named
// (or reshape its history from a file elsewhere): git's own list of
// repository-local variables (`git rev-parse --local-env-vars`) less those
// that only carry configuration or choose replacement refs, plus the
// namespace and the quarantine directory of a receiving repository.
constexpr std::string_view kRepositorySelectingVariables[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_QUARANTINE_PATH",
    "GIT_PREFIX",
    "GIT_NAMESPACE",
    "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE",
    "GIT_INTERNAL_SUPER_PREFIX",
};

// Configuration that would let a repository's own config run a program or
// open a connection during `git log --numstat`: signature display runs
// gpg.program (gpg.ssh.program, gpg.x509.program), and a lazy fetch runs a
// transport (core.sshCommand, a remote's uploadpack). Diff drivers and
// textconv filters are not used for numstat output, and the pager only runs
// on a terminal.
//
// And the encoding of the formatted output: git re-encodes the whole header
// line, marker included, into i18n.logOutputEncoding (or, without it,
// i18n.commitEncoding), so a repository asking for UTF-16 would hide every
// header, and one asking for an EBCDIC code page would let an author name
// turn into header lines. Asking for UTF-8 still converts each commit from
// the encoding it records.
constexpr std::pair<std::string_view, std::string_view> kForcedGitConfig[] = {
    {"log.showSignature", "false"},
    {"protocol.allow", "never"},
    {"i18n.logOutputEncoding", "UTF-8"},
};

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

// Shown escaped already: a NUL byte would end the message's C string (and
// every display of it) early.
std::string quoted_for_message(std::string_view text) {
  std::string shown = shown_text(text.substr(0, kQuoteLimit));
  if (text.size() > kQuoteLimit) shown += "...";
  return "'" + shown + "'";
}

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
  return std::any_of(EXCLUDED_PATH_SEGMENTS.begin(), EXCLUDED_PATH_SEGMENTS.end(),
                     [&](std::string_view segment) { return path.find(segment) != std::string_view::npos; });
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

GitLogParser::GitLogParser(const IdentityMap* identity_overrides, std::string_view given, Dealing dealing,
                           std::size_t share)
    : GitLogParser(identity_overrides) {
  checks_given_ = true;
  given_ = given;
  given_count_ = static_cast<std::size_t>(std::count(given.begin(), given.end(), '\n'));
  dealing_ = dealing;
  share_ = share;
}

void GitLogParser::feed(std::string_view chunk) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const void* found = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
    if (found == nullptr) {
      partial_line_.append(chunk.substr(pos));
      return;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
    std::string_view line = chunk.substr(pos, end - pos);
    if (!partial_line_.empty()) {
      partial_line_.append(line);
      line = partial_line_;
    }
    // git ends its lines with a line feed alone; one carriage return before
    // it is dropped, any other is text (an author name may hold one).
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    partial_line_.clear();
    pos = end + 1;
  }
}

void GitLogParser::take_line(std::string_view line) {
  if (!line.empty() && line.front() == COMMIT_SEPARATOR.front() && line.starts_with(COMMIT_SEPARATOR)) {
    take_header(line);
  } else if (is_blank(line)) {
    return;
  } else if (have_header_) {
    take_numstat(line);
  } else {
    // git starts every listing with a header; anything else first means the
    // output is not in the form asked for (another encoding, say), and
    // reading on would find no commit, or only those text inside it forged.
    throw AnalysisError("git's output does not begin with a commit header: " + quoted_for_message(line));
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

  const std::uint64_t index = headers_.load(std::memory_order_relaxed);
  const std::size_t position = dealing_.position_of(share_, index);
  if (checks_given_) {
    const std::size_t end = given_.find('\n', given_at_);
    const std::string_view expected =
        end == std::string_view::npos ? std::string_view() : given_.substr(given_at_, end - given_at_);
    if (end == std::string_view::npos || expected != sha) {
      throw AnalysisError("git listed commit " + quoted_for_message(sha) + " where " +
                          (end == std::string_view::npos ? "no commit" : quoted_for_message(expected)) +
                          " was expected");
    }
    given_at_ = end + 1;
  }
  if (sha.size() > std::numeric_limits<std::uint16_t>::max() ||
      at->text.size() > std::numeric_limits<std::uint16_t>::max() ||
      line.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw AnalysisError("malformed commit header: a field is too long: " + quoted_for_message(line.substr(0, 80)));
  }
  Author& author = author_for(email, name, static_cast<std::uint32_t>(position));
  const auto utc = static_cast<unsigned __int128>(at->utc_seconds);
  commits_.emplace_back() = {text_arena_.append(sha, at->text),
                             static_cast<std::uint16_t>(sha.size()),
                             static_cast<std::uint16_t>(at->text.size()),
                             static_cast<std::uint32_t>(position),
                             static_cast<std::uint32_t>(current_),
                             at->microsecond,
                             static_cast<std::int64_t>(static_cast<std::uint64_t>(utc >> 64)),
                             static_cast<std::uint64_t>(utc)};
  author.commit_count += 1;
  have_header_ = true;
  headers_.store(index + 1, std::memory_order_relaxed);
}

GitLogParser::TextArena::Place GitLogParser::TextArena::append(std::string_view a, std::string_view b) {
  const std::size_t size = a.size() + b.size();
  if (used_ + size > capacity_) {
    capacity_ = std::max(std::clamp(capacity_ * 2, kFirstBlockSize, kBlockSize), size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, a.data(), a.size());
  std::memcpy(at + a.size(), b.data(), b.size());
  const Place place{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(used_)};
  used_ += size;
  return place;
}

GitLogParser::Author& GitLogParser::author_for(std::string_view email, std::string_view name, std::uint32_t position) {
  // Runs of commits by one author are common: try the previous one first.
  if (current_author_ != nullptr && current_author_->email == email) return *current_author_;
  if (const auto it = author_by_email_.find(email); it != author_by_email_.end()) {
    current_ = it->second;
    current_author_ = &authors_[current_];
    return *current_author_;
  }
  Author& author = authors_.emplace_back();
  author.email = email;
  author.name = name;
  author.first_position = position;
  current_ = authors_.size() - 1;
  current_author_ = &author;
  author_by_email_.emplace(author.email, static_cast<std::uint32_t>(current_));
  return author;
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
  Author& author = *current_author_;
  author.lines_added = saturating_add(author.lines_added, added);
  author.lines_removed = saturating_add(author.lines_removed, removed);
  const LanguageId language = infer_language_id(path);
  static_assert(kLanguageCount <= 32);
  const std::uint32_t bit = std::uint32_t{1} << language;
  const auto at = static_cast<std::size_t>(std::popcount(author.languages_seen & (bit - 1)));
  if ((author.languages_seen & bit) == 0) {
    author.languages_seen |= bit;
    author.languages.reserve(author.languages.size() + 1);
    author.languages.insert(
        author.languages.begin() + static_cast<std::ptrdiff_t>(at),
        {0, commits_.back().position, language, static_cast<std::uint8_t>(author.languages.size())});
  }
  auto& lines = author.languages[at].lines;
  lines = saturating_add(lines, saturating_add(added, removed));
}

std::string_view GitLogParser::sha_of(const CommitRef& commit) const {
  return text_arena_.view(commit.text, commit.sha_length);
}

std::string_view GitLogParser::date_of(const CommitRef& commit) const {
  return text_arena_.view(commit.text, commit.sha_length + commit.date_length).substr(commit.sha_length);
}

void GitLogParser::end_of_output() {
  if (!partial_line_.empty()) {
    take_line(partial_line_);
    partial_line_.clear();
  }
  if (checks_given_ && commits_read() != given_count_) {
    throw AnalysisError("git listed " + std::to_string(commits_read()) + " of the " + std::to_string(given_count_) +
                        " commits it was given");
  }
}

std::vector<AuthorStats> GitLogParser::finish(Random& random) { return finish({this}, random); }

std::vector<AuthorStats> GitLogParser::finish(const std::vector<GitLogParser*>& parts, Random& random) {
  for (GitLogParser* part : parts) part->end_of_output();
  // A record costs several times what the parser keeps of its author: the
  // parsers' memory is released before the records are made.
  AuthorSummaries summaries = summarize(parts, random);
  for (GitLogParser* part : parts) part->release();
  return summaries.take_records();
}

AuthorSummaries GitLogParser::summarize(const std::vector<GitLogParser*>& parts, Random& random) {
  // The lookups by address are over: their room goes to the summaries.
  for (GitLogParser* part : parts) decltype(part->author_by_email_)().swap(part->author_by_email_);

  // Each part's commits by author: those of author a are
  // commits_[order[k]] for k from start[a] to start[a + 1], in the order read.
  struct ByAuthor {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> order;
  };
  std::vector<ByAuthor> by_author(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const GitLogParser& part = *parts[p];
    ByAuthor& index = by_author[p];
    index.start.assign(part.authors_.size() + 1, 0);
    for (std::size_t k = 0; k < part.commits_.size(); ++k) ++index.start[part.commits_[k].author + 1];
    for (std::size_t a = 1; a < index.start.size(); ++a) index.start[a] += index.start[a - 1];
    std::vector<std::uint32_t> next(index.start.begin(), index.start.end() - 1);
    index.order.resize(part.commits_.size());
    for (std::size_t k = 0; k < part.commits_.size(); ++k) {
      index.order[next[part.commits_[k].author]++] = static_cast<std::uint32_t>(k);
    }
  }

  // Each address's records in the parts: those of the m-th address the
  // whole output names are shares[k] for k from share_start[m] to
  // share_start[m + 1], the one that met it first in front.
  struct Share {
    std::uint32_t part;
    std::uint32_t author;
  };
  std::vector<Share> shares;
  std::vector<std::uint32_t> share_start = {0};
  if (parts.size() == 1) {
    // A single part met its addresses in the order of the output.
    for (std::uint32_t a = 0; a < parts[0]->authors_.size(); ++a) {
      shares.push_back({0, a});
      share_start.push_back(a + 1);
    }
  } else {
    std::vector<std::uint32_t> address_of;  // of each part's authors, one part after the other
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first_seen;  // (position, address)
    std::vector<std::uint32_t> share_count;
    {
      std::unordered_map<std::string_view, std::uint32_t> address_by_email;
      for (const GitLogParser* part : parts) {
        for (std::size_t a = 0; a < part->authors_.size(); ++a) {
          const Author& author = part->authors_[a];
          const auto [it, added] =
              address_by_email.emplace(author.email, static_cast<std::uint32_t>(first_seen.size()));
          if (added) {
            first_seen.emplace_back(author.first_position, it->second);
            share_count.push_back(0);
          } else {
            auto& seen = first_seen[it->second].first;
            seen = std::min(seen, author.first_position);
          }
          address_of.push_back(it->second);
          ++share_count[it->second];
        }
      }
    }
    std::sort(first_seen.begin(), first_seen.end());
    std::vector<std::uint32_t> place_of(first_seen.size());  // address to its place in the output
    for (std::size_t m = 0; m < first_seen.size(); ++m) {
      place_of[first_seen[m].second] = static_cast<std::uint32_t>(m);
      share_start.push_back(share_start.back() + share_count[first_seen[m].second]);
    }
    shares.resize(share_start.back());
    std::vector<std::uint32_t> next(share_start.begin(), share_start.end() - 1);
    std::size_t k = 0;
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
      for (std::uint32_t a = 0; a < parts[p]->authors_.size(); ++a) shares[next[place_of[address_of[k++]]]++] = {p, a};
    }
    for (std::size_t m = 0; m + 1 < share_start.size(); ++m) {
      std::sort(
          shares.begin() + share_start[m], shares.begin() + share_start[m + 1], [&](const Share& a, const Share& b) {
            return parts[a.part]->authors_[a.author].first_position < parts[b.part]->authors_[b.author].first_position;
          });
    }
  }

  // Each address summed up, in the order of the output.
  AuthorSummaries summaries;
  AuthorSummary summary;
  std::string handle;
  struct Commit {
    const GitLogParser* part;
    const CommitRef* ref;
  };
  std::vector<Commit> commits;
  std::vector<LanguageLines> languages;
  std::vector<std::uint32_t> candidates;
  for (std::size_t m = 0; m + 1 < share_start.size(); ++m) {
    // The share that met the address first gives the name.
    const GitLogParser& lead_part = *parts[shares[share_start[m]].part];
    const Author& lead = lead_part.authors_[shares[share_start[m]].author];
    summary.email = lead.email;
    if (const auto it = lead_part.overrides_.find(summary.email); it != lead_part.overrides_.end()) {
      summary.handle = it->second;
      summary.handle_resolved = true;
    } else if (auto login = resolve_login_from_noreply_email(summary.email)) {
      handle = std::move(*login);
      summary.handle = handle;
      summary.handle_resolved = true;
    } else {
      summary.handle = lead.name;
      summary.handle_resolved = false;
    }

    summary.commit_count = summary.lines_added = summary.lines_removed = 0;
    std::array<std::uint64_t, kLanguageCount> lines_by_language{};
    commits.clear();
    languages.clear();
    for (std::size_t k = share_start[m]; k < share_start[m + 1]; ++k) {
      GitLogParser& part = *parts[shares[k].part];
      Author& author = part.authors_[shares[k].author];
      summary.commit_count += author.commit_count;
      summary.lines_added = saturating_add(summary.lines_added, author.lines_added);
      summary.lines_removed = saturating_add(summary.lines_removed, author.lines_removed);
      const ByAuthor& index = by_author[shares[k].part];
      for (std::uint32_t c = index.start[shares[k].author]; c < index.start[shares[k].author + 1]; ++c) {
        commits.push_back({&part, &part.commits_[index.order[c]]});
      }
      for (const LanguageLines& entry : author.languages) {
        languages.push_back(entry);
        lines_by_language[entry.language] = saturating_add(lines_by_language[entry.language], entry.lines);
      }
      std::vector<LanguageLines>().swap(author.languages);  // read: the room goes to the summaries
    }
    if (share_start[m + 1] - share_start[m] > 1) {
      std::sort(commits.begin(), commits.end(),
                [](const Commit& a, const Commit& b) { return a.ref->position < b.ref->position; });
    }
    // Each author keeps its languages by number: ordered as first counted,
    // the commit met first deciding and, within a commit, the line.
    std::sort(languages.begin(), languages.end(), [](const LanguageLines& a, const LanguageLines& b) {
      return std::tie(a.position, a.rank, a.language) < std::tie(b.position, b.rank, b.language);
    });
    // The commit met first keeps its place among equal instants.
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < commits.size(); ++i) {
      if (*commits[i].ref < *commits[first].ref) first = i;
      if (*commits[i].ref > *commits[last].ref) last = i;
    }
    const auto sha_of = [&](std::size_t i) { return commits[i].part->sha_of(*commits[i].ref); };
    const auto date_of = [&](std::size_t i) { return commits[i].part->date_of(*commits[i].ref); };
    const auto commit_of = [&](std::size_t i) {
      return AuthorSummary::Commit{sha_of(i), date_of(i), commits[i].ref->utc_seconds(), commits[i].ref->microsecond};
    };
    summary.first = commit_of(first);
    summary.last = commit_of(last);

    candidates.clear();
    for (std::size_t i = 0; i < commits.size(); ++i) {
      const std::string_view sha = sha_of(i);
      if (sha != summary.first.sha && sha != summary.last.sha) candidates.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t count = std::min(SAMPLE_COMMIT_COUNT, candidates.size());
    summary.samples.clear();
    for (std::size_t i = 0; i < count; ++i) {
      std::uniform_int_distribution<std::size_t> pick(i, candidates.size() - 1);
      std::swap(candidates[i], candidates[pick(random)]);
      summary.samples.emplace_back(sha_of(candidates[i]), date_of(candidates[i]));
    }

    summary.languages.clear();
    std::uint32_t languages_set = 0;
    for (const LanguageLines& entry : languages) {
      if (const std::uint32_t bit = std::uint32_t{1} << entry.language; (languages_set & bit) == 0) {
        languages_set |= bit;
        summary.languages.emplace_back(entry.language, lines_by_language[entry.language]);
      }
    }
    summaries.add(summary);
  }
  return summaries;
}

void GitLogParser::release() {
  authors_ = {};
  current_author_ = nullptr;
  commits_ = {};
  text_arena_ = TextArena();
}

EnvironmentOverrides git_environment(const char* const* inherited) {
  EnvironmentOverrides environment;
  for (const std::string_view name : kRepositorySelectingVariables) environment.emplace_back(name, std::nullopt);
  // Into a pipe, git writes each commit with a system call of its own and
  // wakes this process for it; fully buffered output is the same text in
  // far fewer writes.
  environment.emplace_back("GIT_FLUSH", "0");
  // Lazy fetches of a partial clone would contact a server: no transport is
  // allowed, whatever the repository's configuration says.
  environment.emplace_back("GIT_ALLOW_PROTOCOL", "");
  environment.emplace_back("GIT_NO_LAZY_FETCH", "1");

  // Configuration given this way comes after every file's, so it wins over
  // the repository's own; the caller's entries stay in front.
  std::string_view count_text;
  std::optional<std::string_view> parameters;
  const std::string_view count_name = "GIT_CONFIG_COUNT=";
  const std::string_view parameters_name = "GIT_CONFIG_PARAMETERS=";
  for (const char* const* entry = inherited; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (variable.starts_with(count_name)) count_text = variable.substr(count_name.size());
    if (variable.starts_with(parameters_name)) parameters = variable.substr(parameters_name.size());
  }
  std::size_t count = 0;
  if (!count_text.empty()) {
    if (count_text.size() > 9 || count_text.find_first_not_of("0123456789") != std::string_view::npos) {
      throw AnalysisError("GIT_CONFIG_COUNT in the environment is not a count: " + quoted_for_message(count_text));
    }
    count = static_cast<std::size_t>(std::stoul(std::string(count_text)));
  }
  for (const auto& [key, value] : kForcedGitConfig) {
    environment.emplace_back("GIT_CONFIG_KEY_" + std::to_string(count), std::string(key));
    environment.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(count), std::string(value));
    ++count;
  }
  environment.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
  // What `git -c` passes on to the git it runs is read after the numbered
  // entries, so inherited, it would win over them: the same entries go at
  // its end too, in its quoted form (none of them holds a quote).
  if (parameters) {
    std::string appended(*parameters);
    for (const auto& [key, value] : kForcedGitConfig) {
      appended += " '" + std::string(key) + "'='" + std::string(value) + "'";
    }
    environment.emplace_back("GIT_CONFIG_PARAMETERS", std::move(appended));
  }
  return environment;
}

namespace {

std::string failure_of(const std::vector<std::string>& command, const ProcessResult& result) {
  if (result.term_signal != 0) {
    return "Command " + quote_command_line(command) + " was ended by signal " + std::to_string(result.term_signal) +
           ".";
  }
  return "Command " + quote_command_line(command) + " returned non-zero exit status " +
         std::to_string(result.exit_status) + ".";
}

// Feeds git's output to `parser`; after a parse error the rest is drained
// unread, so that a failure of git, if it comes, is the one reported.
auto feeding(GitLogParser& parser, std::optional<std::string>& parse_error) {
  return [&parser, &parse_error](std::string_view chunk) {
    if (parse_error) return;
    try {
      parser.feed(chunk);
    } catch (const AnalysisError& e) {
      parse_error = e.what();
    }
  };
}

bool failed(const ProcessResult& result) { return result.term_signal != 0 || result.exit_status != 0; }

// Interrupts (and the other signals that end the program like one) go to the
// calling thread alone: threads started while one of these lives hold them
// off, so the handler that stops every git runs there.
class InterruptsHeldOffInNewThreads {
 public:
  InterruptsHeldOffInNewThreads() {
    const sigset_t interrupt = ending_signals();
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
  }
  ~InterruptsHeldOffInNewThreads() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Starts threads and joins them all on the way out, whatever happens.
class Threads {
 public:
  template <typename Body>
  void start(Body body) {
    InterruptsHeldOffInNewThreads held_off;
    threads_.emplace_back(std::move(body));
  }
  ~Threads() {
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::vector<std::thread> threads_;
};

std::size_t available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Calls the progress sink with the commits read, at most every tenth of a second.
class ProgressTicker {
 public:
  explicit ProgressTicker(AnalysisProgress* progress) : progress_(progress) {}
  void tick(std::uint64_t read, std::optional<std::uint64_t> total, bool force = false) {
    if (progress_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    progress_->update(read, total);
  }

 private:
  AnalysisProgress* progress_;
  std::chrono::steady_clock::time_point last_{};
};

std::optional<std::uint64_t> count_of(const std::string& text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return count;
}

// The single run: `git log` once, its output parsed as it arrives. With a
// progress sink, `git rev-list --all --count` beside it supplies the total.
std::vector<AuthorStats> analyze_in_one_run(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                            ProcessRunner& runner, Random& random, AnalysisProgress* progress,
                                            const EnvironmentOverrides& environment) {
  GitLogParser parser(overrides);
  std::optional<std::string> parse_error;
  const auto command = git_log_command(repo_path);
  std::atomic<std::int64_t> total{-1};
  StopSignal stop_count;
  ProcessResult result;
  {
    Threads counting;
    if (progress != nullptr) {
      counting.start([&] {
        std::string out;
        try {
          const ProcessResult counted = runner.run(
              {"git", "-C", repo_path.string(), "rev-list", "--all", "--count"},
              [&](std::string_view chunk) { out.append(chunk); }, {.environment = environment, .stop = &stop_count});
          if (const auto count = count_of(out); count && !failed(counted) && !counted.stopped) {
            total.store(static_cast<std::int64_t>(*count));
          }
        } catch (const std::exception&) {
          // No total then.
        }
      });
    }
    ProgressTicker ticker(progress);
    const auto known_total = [&]() -> std::optional<std::uint64_t> {
      const std::int64_t value = total.load();
      return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
    };
    try {
      result = runner.run(
          command,
          [&, feed = feeding(parser, parse_error)](std::string_view chunk) {
            feed(chunk);
            ticker.tick(parser.commits_read(), known_total());
          },
          {.environment = environment});
    } catch (const ProcessStartError& e) {
      stop_count.request();
      throw AnalysisError(e.what());
    }
    stop_count.request();
  }
  if (failed(result)) throw AnalysisError(failure_of(command, result));
  if (parse_error) throw AnalysisError(*parse_error);
  return parser.finish(random);
}

// The commits of a parallel run, one SHA a line, as git lists them.
struct ListedCommits {
  std::string text;
  std::size_t total = 0;
};

ListedCommits list_commits(const std::filesystem::path& repo_path, ProcessRunner& runner,
                           const EnvironmentOverrides& environment) {
  const std::vector<std::string> command = git_rev_list_command(repo_path);
  ListedCommits listed_commits;
  std::string partial;
  const auto take = [&](std::string_view sha) {
    if (sha.empty()) return;
    listed_commits.text.append(sha).push_back('\n');
    ++listed_commits.total;
  };
  ProcessResult listed;
  try {
    listed = runner.run(
        command,
        [&](std::string_view chunk) {
          for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            if (partial.empty()) {
              take(chunk.substr(0, end));
            } else {
              partial.append(chunk.substr(0, end));
              take(partial);
              partial.clear();
            }
          }
          partial.append(chunk);
        },
        {.environment = environment});
  } catch (const ProcessStartError& e) {
    throw AnalysisError(e.what());
  }
  if (failed(listed)) throw AnalysisError(failure_of(command, listed));
  take(partial);
  return listed_commits;
}

// The workers' shares of the listed commits, one SHA a line, each in the
// order of the list; the list itself is released.
std::vector<std::string> deal(ListedCommits& listed, Dealing dealing) {
  std::vector<std::size_t> sizes(dealing.shares, 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < listed.total; ++i) {
    const std::size_t end = listed.text.find('\n', at) + 1;
    sizes[dealing.share_of(i)] += end - at;
    at = end;
  }
  std::vector<std::string> shares(dealing.shares);
  for (std::size_t s = 0; s < shares.size(); ++s) shares[s].reserve(sizes[s]);
  at = 0;
  for (std::size_t i = 0; i < listed.total; ++i) {
    const std::size_t end = listed.text.find('\n', at) + 1;
    shares[dealing.share_of(i)].append(listed.text, at, end - at);
    at = end;
  }
  std::string().swap(listed.text);  // an assignment could keep the capacity
  return shares;
}

// The parallel run: the commits listed once, dealt out in runs of neighbours
// to workers that each show theirs with `git log --no-walk=unsorted --stdin`.
std::vector<AuthorStats> analyze_in_jobs(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                         ProcessRunner& runner, Random& random, const AnalysisOptions& options,
                                         const EnvironmentOverrides& environment) {
  const std::size_t wanted = std::min(*options.jobs == 0 ? available_cores() : *options.jobs, kMostJobs);
  ListedCommits listed = list_commits(repo_path, runner, environment);
  ProgressTicker ticker(options.progress);
  const std::uint64_t total = listed.total;
  ticker.tick(0, total, true);
  if (total == 0) return {};

  const std::size_t share = std::max<std::size_t>(1, options.min_commits_per_job);
  const std::size_t workers = std::clamp<std::size_t>((listed.total + share - 1) / share, 1, wanted);
  const Dealing dealing = Dealing::over(listed.total, workers);
  std::vector<std::string> given = deal(listed, dealing);

  const std::vector<std::string> command = git_log_worker_command(repo_path);
  std::deque<GitLogParser> parsers;
  for (std::size_t w = 0; w < workers; ++w) parsers.emplace_back(overrides, given[w], dealing, w);

  // What went wrong first; a parse error counts only once its git has ended
  // well, and the one nearest the start of the output is the one reported.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = workers;
  std::optional<std::string> git_failure;
  std::optional<std::pair<std::size_t, std::string>> parse_failure;  // (position, message)
  StopSignal stop;
  {
    Threads threads;
    for (std::size_t w = 0; w < workers; ++w) {
      threads.start([&, w] {
        GitLogParser& parser = parsers[w];
        std::optional<std::string> parse_error;
        std::optional<std::string> failure;
        try {
          const ProcessResult result = runner.run(command, feeding(parser, parse_error),
                                                  {.input = given[w], .environment = environment, .stop = &stop});
          if (!result.stopped && failed(result)) failure = failure_of(command, result);
          if (!parse_error) {
            try {
              parser.end_of_output();
            } catch (const AnalysisError& e) {
              parse_error = e.what();
            }
          }
        } catch (const ProcessStartError& e) {
          failure = e.what();
        } catch (const std::exception& e) {
          failure = e.what();
        }
        std::lock_guard lock(mutex);
        if (failure && !git_failure) {
          git_failure = failure;
          stop.request();
        } else if (parse_error) {
          // The header that failed is the next one after those read.
          const std::size_t position = dealing.position_of(w, parser.commits_read());
          if (!parse_failure || position < parse_failure->first) parse_failure.emplace(position, *parse_error);
        }
        --running;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    while (running > 0) {
      changed.wait_for(lock, std::chrono::milliseconds(100));
      if (running == 0 || git_failure) break;
      std::uint64_t read = 0;
      for (const GitLogParser& parser : parsers) read += parser.commits_read();
      lock.unlock();
      ticker.tick(read, total);
      lock.lock();
    }
    while (running > 0) changed.wait(lock);
  }
  if (git_failure) throw AnalysisError(*git_failure);
  if (parse_failure) throw AnalysisError(parse_failure->second);
  std::vector<std::string>().swap(given);  // all read: the merge gets the room
  ticker.tick(total, total, true);
  std::vector<GitLogParser*> parts;
  for (GitLogParser& parser : parsers) parts.push_back(&parser);
  return GitLogParser::finish(parts, random);
}

}  // namespace

std::vector<std::string> git_rev_list_command(const std::filesystem::path& repo_path) {
  return {"git", "-C", repo_path.string(), "rev-list", "--all"};
}

std::vector<std::string> git_log_worker_command(const std::filesystem::path& repo_path) {
  return {"git",
          "-C",
          repo_path.string(),
          "log",
          "--no-walk=unsorted",
          "--stdin",
          "--numstat",
          "--pretty=format:" + std::string(COMMIT_SEPARATOR) + "%H|%an|%ae|%aI"};
}

std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random, const AnalysisOptions& options) {
  const EnvironmentOverrides environment = git_environment(environ);
  if (!options.jobs) {
    return analyze_in_one_run(repo_path, identity_overrides, runner, random, options.progress, environment);
  }
  return analyze_in_jobs(repo_path, identity_overrides, runner, random, options, environment);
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
       "AI README check: sending README.md's text and graph.json as written (the whole graph, file paths "
       "included) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf."},
      {"framework_detection",
       "AI framework check: sending graph.json as written (the whole graph, file paths included; no README "
       "text) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf to identify frameworks/major "
       "libraries used."},
      {"ai_dumped_repo_detection",
       "AI dumped-repo check: sending each author's commit count and first/last commit timestamps only (no "
       "handle, no email, no line counts) plus graph.json as written (the whole graph, file paths included) to "
       "kestrovane's AI relay endpoint, which calls OpenAI on your behalf to judge whether the commit timing "
       "pattern looks organic relative to the codebase's structure."},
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
