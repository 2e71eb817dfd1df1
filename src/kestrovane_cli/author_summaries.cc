/*
 * Packs each author's summary into raw bytes in a growing chain of blocks, then unpacks them in
 * the same order into full AuthorStats records. add encodes into a reused scratch string and
 * copies the result whole into the last block, opening a new block when it does not fit, so no
 * summary is ever split across blocks. take_records walks the blocks front to back with a Reader
 * that must follow the exact byte layout add writes, dropping each block once it is read. The
 * writer and the reader must therefore change together.
 */
#include "kestrovane_cli/author_summaries.h"

#include <cstring>

namespace kv {
namespace {

// A summary's bytes: the counts, a flag byte, the texts each after its
// length, the first commit (and the last, unless it is the first), then the
// samples and the languages, each list after its count.
constexpr std::uint8_t kResolved = 1;
constexpr std::uint8_t kLastIsFirst = 2;

template <typename Number>
void put(std::string& out, Number value) {
  // Writes the value's bytes in the machine's own order; the Reader reads them back the same way,
  // so the bytes are only for this process.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& out, std::string_view text) {
  // The length takes four bytes, so a text is read back as exactly that many following bytes.
  put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

void put_commit(std::string& out, const AuthorSummary::Commit& commit) {
  put_text(out, commit.sha);
  put_text(out, commit.date);
  // The seconds are widened to 128 bits and written as two 64-bit halves, high half first;
  // Reader::timestamp puts them back together in that order.
  const auto utc = static_cast<unsigned __int128>(commit.utc_seconds);
  put(out, static_cast<std::uint64_t>(utc >> 64));
  put(out, static_cast<std::uint64_t>(utc));
  put(out, commit.microsecond);
}

// Reads fields in sequence with no bounds checks: it relies on each summary having been written
// whole by add.
class Reader {
 public:
  explicit Reader(const char* at) : at_(at) {}
  template <typename Number>
  Number get() {
    Number value;
    // memcpy, because the packed fields lie at any byte offset and cannot be read through a typed
    // pointer.
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string_view text() {
    const auto size = get<std::uint32_t>();
    const std::string_view text(at_, size);
    at_ += size;
    return text;
  }
  Timestamp timestamp(std::string_view date) {
    const auto high = get<std::uint64_t>();
    const auto low = get<std::uint64_t>();
    const auto microsecond = get<std::int32_t>();
    // The seconds are rebuilt from the two halves, e.g. high 0 and low 1709681400 give 1709681400,
    // and the date text is copied into the timestamp.
    return {std::string(date), static_cast<UtcSeconds>(static_cast<unsigned __int128>(high) << 64 | low), microsecond};
  }
  const char* at() const { return at_; }

 private:
  const char* at_;
};

}  // namespace

void AuthorSummaries::add(const AuthorSummary& summary) {
  std::string& out = encoded_;
  out.clear();
  put(out, summary.commit_count);
  put(out, summary.lines_added);
  put(out, summary.lines_removed);
  // The same commit is the same place in the parser's memory.
  const bool last_is_first = summary.last.sha.data() == summary.first.sha.data();
  // One byte holds both flags: 1 for a resolved handle, 2 when the last commit is the first, so a
  // value of 3 means both.
  put(out, static_cast<std::uint8_t>((summary.handle_resolved ? kResolved : 0) | (last_is_first ? kLastIsFirst : 0)));
  put_text(out, summary.handle);
  put_text(out, summary.email);
  put_commit(out, summary.first);
  if (!last_is_first) put_commit(out, summary.last);
  // The sample and language counts each take a single byte.
  put(out, static_cast<std::uint8_t>(summary.samples.size()));
  for (const auto& [sha, date] : summary.samples) {
    put_text(out, sha);
    put_text(out, date);
  }
  put(out, static_cast<std::uint8_t>(summary.languages.size()));
  for (const auto& [language, lines] : summary.languages) {
    put(out, language);
    put(out, lines);
  }

  // A summary that does not fit the room left opens a new block of the next size, or of the
  // summary's own size when it is larger, so it is always stored whole. With sizes 4096, 8192 and
  // so on up to 1 MiB.
  if (out.size() > open_room_) {
    const std::size_t size = std::max(next_block_size_, out.size());
    next_block_size_ = std::min(kLargestBlockSize, next_block_size_ * 2);
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), 0});
    open_room_ = size;
  }
  Block& block = blocks_.back();
  std::memcpy(block.bytes.get() + block.used, out.data(), out.size());
  block.used += out.size();
  open_room_ -= out.size();
  ++count_;
}

std::vector<AuthorStats> AuthorSummaries::take_records() {
  std::vector<AuthorStats> records;
  records.reserve(count_);
  // Swapping with an empty string frees the scratch buffer's memory, not just its contents.
  std::string().swap(encoded_);
  while (!blocks_.empty()) {
    const Block& block = blocks_.front();
    Reader reader(block.bytes.get());
    // A block holds only whole summaries, so reading stops exactly at its used bytes.
    while (reader.at() < block.bytes.get() + block.used) {
      AuthorStats& stats = records.emplace_back();
      stats.commit_count = reader.get<std::uint64_t>();
      stats.lines_added = reader.get<std::uint64_t>();
      stats.lines_removed = reader.get<std::uint64_t>();
      const auto flags = reader.get<std::uint8_t>();
      stats.github_handle_resolved = (flags & kResolved) != 0;
      stats.github_handle = std::string(reader.text());
      // Every record read back gets the CLI-reported confidence tier; it is not stored in the
      // bytes.
      stats.confidence_tier = std::string(constants::ConfidenceTier::CLI_REPORTED);
      stats.author_email = std::string(reader.text());
      stats.first_commit_sha = std::string(reader.text());
      stats.first_commit_at = reader.timestamp(reader.text());
      if ((flags & kLastIsFirst) != 0) {
        // With the flag set, no second commit was written, so the first commit's values are
        // copied.
        stats.last_commit_sha = stats.first_commit_sha;
        stats.last_commit_at = stats.first_commit_at;
      } else {
        stats.last_commit_sha = std::string(reader.text());
        stats.last_commit_at = reader.timestamp(reader.text());
      }
      stats.sample_commits.resize(reader.get<std::uint8_t>());
      for (SampledCommit& sample : stats.sample_commits) {
        sample.sha = reader.text();
        sample.at = reader.text();
      }
      const auto languages = reader.get<std::uint8_t>();
      stats.language_breakdown.reserve(languages);
      for (std::uint8_t i = 0; i < languages; ++i) {
        const auto language = reader.get<LanguageId>();
        // The language is stored as its id and turned back into its name; the order of the
        // breakdown is kept.
        stats.language_breakdown.set(std::string(language_name(language)), reader.get<std::uint64_t>());
      }
    }
    blocks_.pop_front();  // read: its room goes to the records
  }
  // Zero room makes the next add open a fresh block; the grown next block size is kept.
  open_room_ = 0;
  count_ = 0;
  return records;
}

}  // namespace kv
