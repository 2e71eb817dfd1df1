#include "kestrovane_cli/git_analysis/commit_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "support/files.h"

namespace kv {
namespace {

constexpr const char* kDatabaseName = "commits.sqlite3";
// The files SQLite keeps beside the database.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};
// Entries are written in transactions of about this many bytes: few enough
// commits to keep each write short for a run waiting on it, enough to make
// writing cheap. Two batches at most are held in memory.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
// A batch entry's size and key, before its output.
constexpr std::size_t kEntryHead = sizeof(std::uint32_t) + sizeof(std::int64_t);
// The layout of the database; another value is a database to replace.
constexpr int kSchemaVersion = 4;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS repository (
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  fingerprint BLOB NOT NULL,
  last_used INTEGER NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0
);
-- The commits a repository listed last, one SHA a line, with the digest of
-- the ref tips they were listed from and their checksum. A row of its own:
-- SQLite rewrites a whole row for any change to it, and the repository's is
-- changed with every batch of entries.
CREATE TABLE IF NOT EXISTS listing (
  repository INTEGER PRIMARY KEY,
  tips BLOB NOT NULL,
  checksum INTEGER NOT NULL,
  text BLOB NOT NULL
);
-- Entries are appended in the order git printed them, so that keeping
-- writes each page of the table once and a later run reads them in about
-- that order; only the index takes them in the order of their SHAs. The
-- commit's id is in the entry's own header; the index holds only a number
-- made of its first digits (see key_of), which keeps it small enough to
-- stay in memory while a large history is kept. Two commits may share a
-- key, and a commit kept twice (two runs at once) has two entries: a
-- reader takes the first whole entry that names its commit.
CREATE TABLE IF NOT EXISTS entry (
  id INTEGER PRIMARY KEY,
  repository INTEGER NOT NULL,
  key INTEGER NOT NULL,
  checksum INTEGER NOT NULL,
  output BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS entry_by_key ON entry (repository, key);
)sql";

std::array<unsigned char, 32> sha256(std::string_view text) {
  // Fetched once: the implicit fetch behind EVP_sha256() costs each entry of
  // a warm run more than its digest does.
  static const EVP_MD* const algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, algorithm, nullptr);
  return digest;
}

// The index key of commit `sha`: its first twelve hex digits, less one bit,
// which SQLite stores in six bytes. Anything else in those places still
// gives a key; only the entry's header says which commit it is about.
std::int64_t key_of(std::string_view sha) {
  std::int64_t key = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const char c = i < sha.size() ? sha[i] : '0';
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
    key = key << 4 | digit;
  }
  return key >> 1;
}

// Whether `output`'s header line names commit `sha`.
bool names_commit(std::string_view output, std::string_view sha) {
  return output.starts_with(COMMIT_SEPARATOR) && output.substr(COMMIT_SEPARATOR.size(), sha.size()) == sha &&
         output.substr(COMMIT_SEPARATOR.size() + sha.size(), 1) == "|";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A directory of ours that nobody else can enter: made when missing, and
// refused when it is a link, not a directory, or someone else's.
bool private_directory(const std::filesystem::path& dir) {
  try {
    ensure_private_directory(dir);
  } catch (const FileError&) {
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// Removes what stands at `path` unless it is a regular file of ours: a link
// (to anywhere), a FIFO, a device, someone else's file.
void remove_unless_own_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) return;
  if (S_ISDIR(st.st_mode)) return;  // cannot be opened as a file either
  ::unlink(path.c_str());
}

void remove_database_files(const std::filesystem::path& database) {
  ::unlink(database.c_str());
  for (const char* suffix : kCompanionSuffixes) ::unlink((database.string() + suffix).c_str());
}

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_SCHEMA || primary == SQLITE_FORMAT;
}

}  // namespace

std::uint64_t CommitCache::checksum(std::string_view output) {
  const auto digest = sha256(output);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[static_cast<std::size_t>(i)];
  return value >> 1;  // fits SQLite's signed integers
}

CommitCache::CommitCache(const CommitCacheSettings& settings, std::string_view repository, std::string_view fingerprint)
    : cap_bytes_(settings.cap_bytes) {
  if (!private_directory(settings.directory)) return;
  database_path_ = settings.directory / kDatabaseName;
  open_database(settings);
  if (db_ != nullptr) prepare_repository(repository, fingerprint);
  keeping_ = insert_ != nullptr;
  accepted_bytes_ = kept_bytes_;
}

CommitCache::~CommitCache() {
  drain();
  {
    std::lock_guard queue(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (db_ != nullptr) {
    std::lock_guard lock(mutex_);
    hold_to_cap();
    // A run that wrote folds its log into the database and cuts it back, so
    // that what stays on disk is the database alone; one that only read
    // leaves without waiting for the disk.
    if (db_ != nullptr && wrote_) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  close();
}

bool CommitCache::usable() const { return db_ != nullptr; }

void CommitCache::open_database(const CommitCacheSettings& settings) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    remove_unless_own_regular_file(database_path_);
    for (const char* suffix : kCompanionSuffixes) remove_unless_own_regular_file(database_path_.string() + suffix);
    // Created here, so that it has its final permissions from the start;
    // SQLite gives its companion files the same.
    const int fd = ::open(database_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      // Perhaps only readable: SQLite may still read it.
      if (::access(database_path_.c_str(), R_OK) != 0) return;
    } else {
      ::close(fd);
    }
    int code = sqlite3_open_v2(database_path_.c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
      if (db_ != nullptr) sqlite3_close(db_);
      db_ = nullptr;
      code = sqlite3_open_v2(database_path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
      if (code != SQLITE_OK) {
        close();
        return;
      }
    }
    sqlite3_busy_timeout(db_, settings.busy_timeout_ms);
    // A run that only read leaves the write-ahead log as it found it: no
    // checkpoint, and no wait for the disk, as it closes. Runs that write
    // checkpoint as the log grows.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_extended_result_codes(db_, 1);
    int version = -1;
    {
      sqlite3_stmt* statement = nullptr;
      code = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr);
      if (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    if (version == -1 && is_damage(code)) {
      close();
      remove_database_files(database_path_);
      continue;
    }
    if (version == -1) {
      close();
      return;
    }
    if (version != 0 && version != kSchemaVersion) {
      close();
      remove_database_files(database_path_);
      continue;
    }
    if (version == 0) {
      // A new database: written ahead (readers never wait for a writer),
      // shrinking as repositories are dropped.
      // The layout is made in one transaction: whole or not at all.
      if (!exec("PRAGMA auto_vacuum=INCREMENTAL") || !exec("PRAGMA journal_mode=WAL") ||
          !exec(("BEGIN IMMEDIATE;" + std::string(kSchema) + "PRAGMA user_version=" +
                 std::to_string(kSchemaVersion) + ";COMMIT")
                    .c_str())) {
        return;
      }
    }
    // SQLite's own page cache (2 MiB) keeps the run's memory within bounds
    // on a large history; a mapping would count every page read. The log
    // left beside the database is cut back after each checkpoint.
    if (!exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA journal_size_limit=16777216")) return;
    return;
  }
}

bool CommitCache::exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    fail(code);
    return false;
  }
  return true;
}

void CommitCache::prepare_repository(std::string_view repository, std::string_view fingerprint) {
  const auto digest = sha256(fingerprint);
  sqlite3_stmt* statement = nullptr;
  int code =
      sqlite3_prepare_v2(db_, "SELECT id, fingerprint, bytes FROM repository WHERE path = ?", -1, &statement, nullptr);
  if (code != SQLITE_OK) return fail(code);
  sqlite3_bind_blob(statement, 1, repository.data(), static_cast<int>(repository.size()), SQLITE_TRANSIENT);
  code = sqlite3_step(statement);
  bool same_fingerprint = false;
  if (code == SQLITE_ROW) {
    repository_id_ = sqlite3_column_int64(statement, 0);
    const void* kept = sqlite3_column_blob(statement, 1);
    same_fingerprint = sqlite3_column_bytes(statement, 1) == static_cast<int>(digest.size()) && kept != nullptr &&
                       std::memcmp(kept, digest.data(), digest.size()) == 0;
    kept_bytes_ = static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(statement, 2)));
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(code);

  // What the repository's row says; written when the database takes writes
  // (a read-only one is only read).
  if (sqlite3_db_readonly(db_, "main") == 1) {
    if (!same_fingerprint) return close();
  } else if (repository_id_ == 0 || !same_fingerprint) {
    if (!exec("BEGIN IMMEDIATE")) return;
    if (repository_id_ != 0 && !drop_kept(repository_id_)) return;
    sqlite3_stmt* upsert = nullptr;
    code = sqlite3_prepare_v2(db_,
                              "INSERT INTO repository (path, fingerprint, last_used, bytes) VALUES (?, ?, ?, 0) "
                              "ON CONFLICT (path) DO UPDATE SET fingerprint = excluded.fingerprint, "
                              "last_used = excluded.last_used, bytes = 0 RETURNING id",
                              -1, &upsert, nullptr);
    if (code == SQLITE_OK) {
      sqlite3_bind_blob(upsert, 1, repository.data(), static_cast<int>(repository.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(upsert, 2, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(upsert, 3, now_seconds());
      code = sqlite3_step(upsert);
      if (code == SQLITE_ROW) repository_id_ = sqlite3_column_int64(upsert, 0);
      if (code == SQLITE_ROW) code = sqlite3_step(upsert);
    }
    sqlite3_finalize(upsert);
    if (code != SQLITE_DONE) return fail(code);
    if (!exec("COMMIT")) return;
    kept_bytes_ = 0;
    wrote_ = true;
  } else {
    sqlite3_stmt* touch = nullptr;
    code = sqlite3_prepare_v2(db_, "UPDATE repository SET last_used = ? WHERE id = ?", -1, &touch, nullptr);
    if (code == SQLITE_OK) {
      sqlite3_bind_int64(touch, 1, now_seconds());
      sqlite3_bind_int64(touch, 2, repository_id_);
      code = sqlite3_step(touch);
    }
    sqlite3_finalize(touch);
    // Another run writing at the same moment only delays the mark of use.
    if (code != SQLITE_DONE && (code & 0xff) != SQLITE_BUSY) return fail(code);
  }

  code = sqlite3_prepare_v2(db_, "SELECT id, checksum, output FROM entry WHERE repository = ? AND key = ?", -1, &find_,
                            nullptr);
  if (code != SQLITE_OK) return fail(code);
  if (sqlite3_db_readonly(db_, "main") != 1) {
    code =
        sqlite3_prepare_v2(db_, "INSERT INTO entry (repository, key, checksum, output) VALUES (?, ?, ?, ?)",
                           -1, &insert_, nullptr);
    if (code != SQLITE_OK) return fail(code);
  }
  sqlite3_stmt* count = nullptr;
  code = sqlite3_prepare_v2(db_, "SELECT EXISTS (SELECT 1 FROM entry WHERE repository = ?)", -1, &count, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_int64(count, 1, repository_id_);
    code = sqlite3_step(count);
    if (code == SQLITE_ROW) kept_entries_ = static_cast<std::uint64_t>(sqlite3_column_int64(count, 0));
  }
  sqlite3_finalize(count);
  if (code != SQLITE_ROW) return fail(code);
}

void CommitCache::start_reading() {
  drain();
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || reading_) return;
  reading_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  // By rowid alone, so that SQLite walks the table in order.
  if (reading_ && next_ == nullptr &&
      sqlite3_prepare_v2(db_, "SELECT repository, checksum, output FROM entry WHERE id >= ? ORDER BY id", -1,
                         &next_, nullptr) != SQLITE_OK) {
    next_ = nullptr;
  }
  next_row_ = 1;
  next_stepped_ = false;
}

void CommitCache::stop_reading() {
  std::lock_guard lock(mutex_);
  // Neither statement may hold on to the snapshot it read: a reader's
  // snapshot keeps the log from being folded into the database.
  if (next_ != nullptr) sqlite3_reset(next_);
  if (find_ != nullptr) sqlite3_reset(find_);
  next_stepped_ = false;
  if (db_ != nullptr && reading_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  reading_ = false;
}

std::optional<std::string_view> CommitCache::entry_at(sqlite3_stmt* statement, int first_column,
                                                      std::string_view sha) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, first_column + 1));
  const std::string_view output(data == nullptr ? "" : data,
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, first_column + 1)));
  // The entry must be whole and about this very commit.
  if (!names_commit(output, sha) ||
      static_cast<std::uint64_t>(sqlite3_column_int64(statement, first_column)) != checksum(output)) {
    return std::nullopt;
  }
  return output;
}

std::optional<std::string_view> CommitCache::find(std::string_view sha) {
  std::lock_guard lock(mutex_);
  if (find_ == nullptr) return std::nullopt;
  if (reading_ && next_ != nullptr) {
    // The entry after the last one found.
    if (!next_stepped_) {
      sqlite3_reset(next_);
      sqlite3_bind_int64(next_, 1, next_row_);
      next_stepped_ = true;
    }
    const int code = sqlite3_step(next_);
    if (code == SQLITE_ROW) {
      if (sqlite3_column_int64(next_, 0) == repository_id_) {
        if (const auto found = entry_at(next_, 1, sha)) return found;
      }
    } else if (code != SQLITE_DONE) {
      fail(code);
      return std::nullopt;
    }
    // Not that one: the next find starts where this one is found.
    next_stepped_ = false;
  }
  sqlite3_reset(find_);
  sqlite3_bind_int64(find_, 1, repository_id_);
  sqlite3_bind_int64(find_, 2, key_of(sha));
  int code = SQLITE_DONE;
  while ((code = sqlite3_step(find_)) == SQLITE_ROW) {
    if (const auto found = entry_at(find_, 1, sha)) {
      next_row_ = sqlite3_column_int64(find_, 0) + 1;
      return found;
    }
  }
  if (code != SQLITE_DONE) fail(code);
  return std::nullopt;
}

std::optional<std::string> CommitCache::listing(std::string_view tips) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || repository_id_ == 0) return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_, "SELECT tips, checksum, typeof(text) = 'blob' FROM listing WHERE repository = ?",
                                -1, &statement, nullptr);
  bool same_tips = false;
  std::uint64_t kept_checksum = 0;
  if (code == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, repository_id_);
    code = sqlite3_step(statement);
  }
  if (code == SQLITE_ROW) {
    const auto digest = sha256(tips);
    const auto* kept_tips = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
    same_tips = kept_tips != nullptr && sqlite3_column_bytes(statement, 0) == static_cast<int>(digest.size()) &&
                std::memcmp(kept_tips, digest.data(), digest.size()) == 0 &&
                sqlite3_column_type(statement, 1) == SQLITE_INTEGER && sqlite3_column_int(statement, 2) == 1;
    kept_checksum = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1));
    code = SQLITE_DONE;
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) {
    fail(code);
    return std::nullopt;
  }
  if (!same_tips) return std::nullopt;
  // Read straight into the string, so that a long list is never held twice.
  sqlite3_blob* blob = nullptr;
  code = sqlite3_blob_open(db_, "main", "listing", "text", repository_id_, 0, &blob);
  std::optional<std::string> found;
  if (code == SQLITE_OK) {
    found.emplace(static_cast<std::size_t>(sqlite3_blob_bytes(blob)), '\0');
    code = sqlite3_blob_read(blob, found->data(), static_cast<int>(found->size()), 0);
  }
  sqlite3_blob_close(blob);
  if (code != SQLITE_OK) {
    fail(code);
    return std::nullopt;
  }
  if (checksum(*found) != kept_checksum) return std::nullopt;
  return found;
}

void CommitCache::keep_listing(std::string_view tips, std::string_view listing) {
  std::lock_guard lock(mutex_);
  if (insert_ == nullptr || listing.size() > INT32_MAX) return;
  const auto digest = sha256(tips);
  int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code);
  // The text is written into a blob of its length, a piece at a time, so
  // that SQLite never holds a copy of it all.
  sqlite3_stmt* statement = nullptr;
  code = sqlite3_prepare_v2(
      db_, "INSERT OR REPLACE INTO listing (repository, tips, checksum, text) VALUES (?, ?, ?, zeroblob(?))", -1,
      &statement, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, repository_id_);
    sqlite3_bind_blob(statement, 2, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(checksum(listing)));
    sqlite3_bind_int64(statement, 4, static_cast<sqlite3_int64>(listing.size()));
    code = sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) return fail(code);
  sqlite3_blob* blob = nullptr;
  code = sqlite3_blob_open(db_, "main", "listing", "text", repository_id_, 1, &blob);
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t at = 0; code == SQLITE_OK && at < listing.size(); at += kPiece) {
    const std::string_view piece = listing.substr(at, kPiece);
    code = sqlite3_blob_write(blob, piece.data(), static_cast<int>(piece.size()), static_cast<int>(at));
  }
  const int closed = sqlite3_blob_close(blob);
  if (code == SQLITE_OK) code = closed;
  if (code != SQLITE_OK) return fail(code);
  code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code);
  wrote_ = true;
}

void CommitCache::keep(std::string_view sha, std::string_view output) {
  // An entry is found by the commit its header names, and only by that.
  if (!names_commit(output, sha)) return;
  std::unique_lock queue(queue_mutex_);
  if (!keeping_) return;
  if (accepted_bytes_ + output.size() > cap_bytes_ || output.size() > UINT32_MAX) {
    keeping_ = false;
    return;
  }
  accepted_bytes_ += output.size();
  const auto size = static_cast<std::uint32_t>(output.size());
  const std::int64_t key = key_of(sha);
  char head[kEntryHead];
  std::memcpy(head, &size, sizeof size);
  std::memcpy(head + sizeof size, &key, sizeof key);
  filling_.append(head, kEntryHead).append(output);
  if (filling_.size() >= kBatchBytes) hand_over(queue);
}

void CommitCache::hand_over(std::unique_lock<std::mutex>& queue) {
  if (!writer_.joinable()) {
    writer_ = std::thread([this] {
      std::unique_lock lock(queue_mutex_);
      for (;;) {
        queue_changed_.wait(lock, [this] { return writing_ || stopping_; });
        if (!writing_) return;
        lock.unlock();
        write_batch(handed_);
        lock.lock();
        handed_.clear();
        writing_ = false;
        queue_changed_.notify_all();
      }
    });
  }
  queue_changed_.wait(queue, [this] { return !writing_; });
  if (!keeping_) {
    filling_.clear();
    return;
  }
  filling_.swap(handed_);
  writing_ = true;
  queue_changed_.notify_all();
}

void CommitCache::flush() { drain(); }

void CommitCache::drain() {
  std::string batch;
  {
    std::unique_lock queue(queue_mutex_);
    queue_changed_.wait(queue, [this] { return !writing_; });
    batch.swap(filling_);
  }
  write_batch(batch);
}

void CommitCache::write_batch(std::string_view batch) {
  if (batch.empty()) return;
  bool failed = false;
  {
    std::lock_guard database(mutex_);
    write_batch_locked(batch);
    failed = insert_ == nullptr;
  }
  if (failed) {
    std::lock_guard queue(queue_mutex_);
    keeping_ = false;
  }
}

void CommitCache::write_batch_locked(std::string_view batch) {
  if (insert_ == nullptr || batch.empty()) return;
  int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code);
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  while (!batch.empty()) {
    std::uint32_t size = 0;
    std::int64_t key = 0;
    std::memcpy(&size, batch.data(), sizeof size);
    std::memcpy(&key, batch.data() + sizeof size, sizeof key);
    const std::string_view output = batch.substr(kEntryHead, size);
    batch.remove_prefix(kEntryHead + size);
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, repository_id_);
    sqlite3_bind_int64(insert_, 2, key);
    sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(checksum(output)));
    sqlite3_bind_blob(insert_, 4, output.data(), static_cast<int>(output.size()), SQLITE_STATIC);
    code = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (code != SQLITE_DONE) return fail(code);
    bytes += output.size();
    ++entries;
  }
  sqlite3_stmt* grow = nullptr;
  code = sqlite3_prepare_v2(db_, "UPDATE repository SET bytes = bytes + ? WHERE id = ?", -1, &grow, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_bind_int64(grow, 1, static_cast<sqlite3_int64>(bytes));
    sqlite3_bind_int64(grow, 2, repository_id_);
    code = sqlite3_step(grow);
  }
  sqlite3_finalize(grow);
  if (code != SQLITE_DONE) return fail(code);
  code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(code);
  kept_bytes_ += bytes;
  kept_entries_ += entries;
  wrote_ = true;
}

void CommitCache::hold_to_cap() {
  if (insert_ == nullptr) return;
  // The repositories used least recently go first, never this one.
  sqlite3_stmt* total = nullptr;
  int code = sqlite3_prepare_v2(db_, "SELECT coalesce(sum(bytes), 0) FROM repository", -1, &total, nullptr);
  std::uint64_t bytes = 0;
  if (code == SQLITE_OK && (code = sqlite3_step(total)) == SQLITE_ROW) {
    bytes = static_cast<std::uint64_t>(sqlite3_column_int64(total, 0));
  }
  sqlite3_finalize(total);
  if (code != SQLITE_ROW || bytes <= cap_bytes_) return;

  sqlite3_stmt* oldest = nullptr;
  code = sqlite3_prepare_v2(db_, "SELECT id, bytes FROM repository WHERE id != ? ORDER BY last_used, id", -1, &oldest,
                            nullptr);
  if (code != SQLITE_OK) return fail(code);
  sqlite3_bind_int64(oldest, 1, repository_id_);
  std::vector<std::int64_t> dropped;
  while (bytes > cap_bytes_ && (code = sqlite3_step(oldest)) == SQLITE_ROW) {
    dropped.push_back(sqlite3_column_int64(oldest, 0));
    bytes -= std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(sqlite3_column_int64(oldest, 1)));
  }
  sqlite3_finalize(oldest);
  if (dropped.empty()) return;
  if (!exec("BEGIN IMMEDIATE")) return;
  for (const std::int64_t id : dropped) {
    if (!drop_kept(id, true)) return;
  }
  if (!exec("COMMIT")) return;
  wrote_ = true;
  exec("PRAGMA incremental_vacuum");
}

bool CommitCache::drop_kept(std::int64_t repository, bool with_row) {
  for (const char* sql : {"DELETE FROM entry WHERE repository = ?", "DELETE FROM listing WHERE repository = ?",
                          "DELETE FROM repository WHERE id = ?"}) {
    if (!with_row && std::string_view(sql).ends_with("id = ?")) break;
    sqlite3_stmt* drop = nullptr;
    int code = sqlite3_prepare_v2(db_, sql, -1, &drop, nullptr);
    if (code == SQLITE_OK) {
      sqlite3_bind_int64(drop, 1, repository);
      code = sqlite3_step(drop);
    }
    sqlite3_finalize(drop);
    if (code != SQLITE_DONE) {
      fail(code);
      return false;
    }
  }
  return true;
}

void CommitCache::fail(int code) {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  reading_ = false;
  close();
  if (is_damage(code) && !database_path_.empty()) remove_database_files(database_path_);
}

void CommitCache::close() {
  sqlite3_finalize(find_);
  sqlite3_finalize(next_);
  sqlite3_finalize(insert_);
  find_ = nullptr;
  next_ = nullptr;
  insert_ = nullptr;
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace kv
