/*
 * Parses `git log` output that arrives in chunks and merges one or more parsers into per-author
 * records. `feed` splits the text into lines and keeps an unfinished line until its line feed
 * comes. `take_line` sends each line to the header reader or the numstat reader; blank lines are
 * dropped. A header stores the commit's SHA and date text in the arena and finds or creates its
 * author by e-mail, and the numstat lines after it add counts and languages to that author.
 * `finish` groups every part's authors by e-mail in order of first appearance, sums each group,
 * and frees the parsers before taking the records.
 */
#include "kestrovane_cli/git_analysis/git_log_parser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <tuple>

#include "kestrovane_cli/git_analysis/quoted_for_message.h"
#include "support/saturating.h"
#include "support/text_decode.h"
#include "support/white_space.h"

namespace kv {
namespace {

// A numstat count: one or more ASCII digits and nothing else, else 0; a
// count too large for 64 bits is the largest there is.
std::uint64_t parse_count(std::string_view field) {
  // `from_chars` accepts no sign for an unsigned value, so "-" (git's count for a binary file) and
  // an empty field give invalid_argument and count as 0; "12a" stops early and also gives 0.
  std::uint64_t value = 0;
  const char* const end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  if (error == std::errc::invalid_argument || stop != end) return 0;
  // A value past 64 bits still moves `stop` over every digit, so it passes the check above and is
  // capped here.
  return error == std::errc::result_out_of_range ? std::numeric_limits<std::uint64_t>::max() : value;
}

}  // namespace

// A path is excluded if any listed segment occurs anywhere in it, matched as a substring rather
// than as a whole path component.
bool is_excluded(std::string_view path) {
  return std::any_of(EXCLUDED_PATH_SEGMENTS.begin(), EXCLUDED_PATH_SEGMENTS.end(),
                     [&](std::string_view segment) { return path.find(segment) != std::string_view::npos; });
}

GitLogParser::GitLogParser(const IdentityMap* identity_overrides, CommitPositions* positions) : positions_(positions) {
  // With no map there are no overrides; an entry with an empty handle is skipped, so that address
  // falls back to the later ways of finding a handle.
  if (identity_overrides == nullptr) return;
  for (const auto& [email, handle] : *identity_overrides) {
    if (!handle.empty()) overrides_.emplace(email, handle);
  }
}

// Example: chunk "ab" leaves "ab" in partial_line_; the next chunk "c\nd" completes and takes
// "abc", then keeps "d".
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
    // The view then points into partial_line_. It is cleared only after take_line returns, so the
    // view stays valid while the line is read.
    if (!partial_line_.empty()) {
      partial_line_.append(line);
      line = partial_line_;
    }
    // git ends its lines with a line feed alone; one carriage return before
    // it is dropped, any other is text (an author name may hold one).
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    partial_line_.clear();
    // Step past the line feed; a chunk ending exactly at one leaves nothing pending.
    pos = end + 1;
  }
}

void GitLogParser::take_line(std::string_view line) {
  // Testing the first character first avoids a full prefix comparison on most numstat lines.
  if (!line.empty() && line.front() == COMMIT_SEPARATOR.front() && line.starts_with(COMMIT_SEPARATOR)) {
    take_header(line);
  } else if (is_white_space_only(line)) {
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
  // `decoded` owns the repaired text, and `rest` is pointed at it, so it must live until the
  // fields are read.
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
  // One field means no bar at all; two fields make first_bar equal last_bar; three leave no bar in
  // the middle. For "s|n|e" the message reports 3.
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

  // Only this thread writes headers_; the relaxed load and store let another thread read the count
  // for progress without more ordering.
  const std::uint64_t index = headers_.load(std::memory_order_relaxed);
  // With no positions given, the read index is the position.
  const std::size_t position = positions_ == nullptr ? index : positions_->position_of(index, sha);
  // The two text lengths must fit CommitRef's 16-bit fields. This check comes before author_for
  // and emplace_back, so a rejected header changes no author and adds no commit.
  if (sha.size() > std::numeric_limits<std::uint16_t>::max() ||
      at->text.size() > std::numeric_limits<std::uint16_t>::max() ||
      line.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw AnalysisError("malformed commit header: a field is too long: " + quoted_for_message(line.substr(0, 80)));
  }
  Author& author = author_for(email, name, static_cast<std::uint32_t>(position));
  // The 128-bit instant is split into a signed high half and an unsigned low half;
  // CommitRef::utc_seconds() rebuilds it. For -1 the halves are -1 and all ones.
  const auto utc = static_cast<unsigned __int128>(at->utc_seconds);
  // author_for has just set current_ to this author's index, and that index is what is stored as
  // the commit's author.
  commits_.emplace_back() = {text_arena_.append(sha, at->text),
                             static_cast<std::uint16_t>(sha.size()),
                             static_cast<std::uint16_t>(at->text.size()),
                             static_cast<std::uint32_t>(position),
                             static_cast<std::uint32_t>(current_),
                             at->microsecond,
                             static_cast<std::int64_t>(static_cast<std::uint64_t>(utc >> 64)),
                             static_cast<std::uint64_t>(utc)};
  author.commit_count += 1;
  // From here on numstat lines are accepted. headers_ is raised last, so commits_read() counts
  // only headers that were fully taken.
  have_header_ = true;
  headers_.store(index + 1, std::memory_order_relaxed);
}

GitLogParser::TextArena::Place GitLogParser::TextArena::append(std::string_view a, std::string_view b) {
  const std::size_t size = a.size() + b.size();
  // What does not fit starts a new block, and the rest of the old one is left unused. Capacities
  // run 4096, 8192, … up to 1 MiB, but a pair longer than that gets a block of its own size.
  if (used_ + size > capacity_) {
    capacity_ = std::max(std::clamp(capacity_ * 2, kFirstBlockSize, kBlockSize), size);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, a.data(), a.size());
  std::memcpy(at + a.size(), b.data(), b.size());
  // Offsets are 32-bit and always lie within the last block.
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
  // The key views the string stored in the Author, not the caller's line, which goes away after
  // the header is read.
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
  // A line with fewer than two tabs is not a numstat line and is ignored.
  if (tab2 >= n) return;
  const std::string_view path = line.substr(tab2 + 1);
  if (is_excluded(path) || path.find('\t') != std::string_view::npos) return;
  const std::uint64_t added = parse_count(line.substr(0, tab1));
  const std::uint64_t removed = parse_count(line.substr(tab1 + 1, tab2 - tab1 - 1));
  // take_line calls this only once have_header_ is set, and author_for has run by then, so the
  // pointer is set.
  Author& author = *current_author_;
  author.lines_added = saturating_add(author.lines_added, added);
  author.lines_removed = saturating_add(author.lines_removed, removed);
  const LanguageId language = infer_language_id(path);
  static_assert(kLanguageCount <= 32);
  // languages stays sorted by language number. The index of an entry is the count of set bits
  // below its bit: with bits 1 and 4 seen, language 3 gives popcount(0b10010 & 0b0111) = 1.
  const std::uint32_t bit = std::uint32_t{1} << language;
  const auto at = static_cast<std::size_t>(std::popcount(author.languages_seen & (bit - 1)));
  if ((author.languages_seen & bit) == 0) {
    author.languages_seen |= bit;
    // Reserving one more keeps the vector's capacity equal to its size.
    author.languages.reserve(author.languages.size() + 1);
    author.languages.insert(
        author.languages.begin() + static_cast<std::ptrdiff_t>(at),
        {0, commits_.back().position, language, static_cast<std::uint8_t>(author.languages.size())});
  }
  auto& lines = author.languages[at].lines;
  // Added and removed lines both count toward the language.
  lines = saturating_add(lines, saturating_add(added, removed));
}

std::string_view GitLogParser::sha_of(const CommitRef& commit) const {
  return text_arena_.view(commit.text, commit.sha_length);
}

std::string_view GitLogParser::date_of(const CommitRef& commit) const {
  // The date lies right after the SHA, so the view spans both and drops the SHA part.
  return text_arena_.view(commit.text, commit.sha_length + commit.date_length).substr(commit.sha_length);
}

void GitLogParser::end_of_output() {
  if (!partial_line_.empty()) {
    take_line(partial_line_);
    partial_line_.clear();
  }
}

std::vector<AuthorStats> GitLogParser::finish(Random& random) { return finish({this}, random); }

std::vector<AuthorStats> GitLogParser::finish(const std::vector<GitLogParser*>& parts, Random& random) {
  // Each part first takes its last line, which has no line feed.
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
    // A counting sort: count each author's commits, turn the counts into starts, then place the
    // commits. For authors [1,0,1], start becomes [0,1,3] and order becomes [1,0,2].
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
  // With one part, each author is its own address and no merging is needed.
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
      // Its keys view the parts' author e-mails. It is scoped so it is freed before the summaries
      // are built.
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
            // An address's first position is the smallest one among all its parts.
            seen = std::min(seen, author.first_position);
          }
          address_of.push_back(it->second);
          ++share_count[it->second];
        }
      }
    }
    // Sorting by (position, address) puts the addresses in output order.
    std::sort(first_seen.begin(), first_seen.end());
    std::vector<std::uint32_t> place_of(first_seen.size());  // address to its place in the output
    for (std::size_t m = 0; m < first_seen.size(); ++m) {
      place_of[first_seen[m].second] = static_cast<std::uint32_t>(m);
      // share_start becomes running totals of share counts, in output order.
      share_start.push_back(share_start.back() + share_count[first_seen[m].second]);
    }
    shares.resize(share_start.back());
    std::vector<std::uint32_t> next(share_start.begin(), share_start.end() - 1);
    std::size_t k = 0;
    for (std::uint32_t p = 0; p < parts.size(); ++p) {
      // `k` walks address_of in the same part-by-part order in which it was filled.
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
    // A handle is chosen in this order: the lead part's override, then a login taken from a
    // noreply address, then the lead's name, which is marked unresolved. `handle` is declared
    // outside the loop, so the login it holds outlives this branch.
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

    // `summary` is reused for each address, so its totals are reset here.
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
      // Each author's languages are freed as soon as they have been added in.
      std::vector<LanguageLines>().swap(author.languages);  // read: the room goes to the summaries
    }
    // With one share, its commits stay in the order that part read them.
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
    // The strict comparisons keep the earlier entry when instants are equal, for the earliest and
    // the latest commit alike.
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
      // Candidates are excluded by SHA, so any commit sharing the SHA of the first or last commit
      // is left out too.
      if (sha != summary.first.sha && sha != summary.last.sha) candidates.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t count = std::min(SAMPLE_COMMIT_COUNT, candidates.size());
    summary.samples.clear();
    // A partial Fisher–Yates shuffle: each step swaps a random remaining candidate into slot i.
    // This gives `count` distinct samples.
    for (std::size_t i = 0; i < count; ++i) {
      std::uniform_int_distribution<std::size_t> pick(i, candidates.size() - 1);
      std::swap(candidates[i], candidates[pick(random)]);
      summary.samples.emplace_back(sha_of(candidates[i]), date_of(candidates[i]));
    }

    summary.languages.clear();
    std::uint32_t languages_set = 0;
    for (const LanguageLines& entry : languages) {
      // Each language is listed once, where it first appears in the sorted order, with its total
      // across all shares.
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
  // Assigning empty containers frees their memory. The cached author pointer would dangle
  // otherwise, so it is cleared.
  authors_ = {};
  current_author_ = nullptr;
  commits_ = {};
  text_arena_ = TextArena();
}

OutputSink feeding(GitLogParser& parser, std::optional<std::string>& parse_error) {
  // The sink holds references, so `parser` and `parse_error` must outlive it. After the first
  // parse error, later chunks are ignored; only AnalysisError is caught.
  return [&parser, &parse_error](std::string_view chunk) {
    if (parse_error) return;
    try {
      parser.feed(chunk);
    } catch (const AnalysisError& e) {
      parse_error = e.what();
    }
  };
}

}  // namespace kv
