// What git printed for each commit, kept between runs so that a second
// analysis of an unchanged history asks git only for the list of commits.
//
// The store is one SQLite database in the cache directory: transactions that
// survive a crash or a kill at any moment, and many processes at once. Every
// entry belongs to one repository (the path the analysis was given) and is
// valid only under one fingerprint of everything that can change what git
// prints; a repository whose fingerprint changed loses its entries.
//
// The cache can only make a run faster: every failure to open, read or write
// it (missing, unreadable, read-only, someone else's, damaged, locked, a full
// disk) makes it keep or give nothing for the rest of the run, silently. A
// damaged database is replaced.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kestrovane_cli/git_analysis.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

// The ref tips a run's commits are listed from, and the tips once they are
// listed: a listing is kept only when the tips did not move meanwhile.
struct RefTips {
  std::string before;
  std::function<std::optional<std::string>()> now;
};

class CommitCache {
 public:
  // Opens the cache for the repository at `repository` under `fingerprint`
  // (any text; only its digest is kept). Never fails: a cache that cannot be
  // used is one that finds and keeps nothing.
  CommitCache(const CommitCacheSettings& settings, std::string_view repository, std::string_view fingerprint);
  // Writes what is still pending and holds the whole cache to its cap.
  ~CommitCache();
  CommitCache(const CommitCache&) = delete;
  CommitCache& operator=(const CommitCache&) = delete;

  bool usable() const;
  // Whether anything is kept for this repository under this fingerprint.
  bool has_entries() const { return usable() && kept_entries_ > 0; }

  // Many finds read one snapshot, and far faster, between these two; no
  // keep() may come between them. What was kept before is found.
  void start_reading();
  void stop_reading();

  // The output kept for commit `sha`, or nothing. An entry whose checksum or
  // header does not match is not given (and is replaced by the next keep()).
  // The view lives until the next call. Not to be called while keep() may
  // run on another thread.
  //
  // Between start_reading() and stop_reading(), the entry after the one
  // found last is tried first: entries are kept in the order git printed
  // them, which is the order a later run asks for them in, so that most
  // finds read the table in order instead of searching the index.
  std::optional<std::string_view> find(std::string_view sha);

  // Keeps the output of commit `sha`: its header line, which must name that
  // commit, and its numstat lines. May be called from several threads.
  //
  // Entries are gathered in batches, and each full batch is written by a
  // thread of the cache's own while the next one fills: the caller, which
  // reads git's output as git prints it, never waits for the disk (and so
  // never keeps git waiting), unless the disk falls a whole batch behind.
  void keep(std::string_view sha, std::string_view output);
  // Writes what was kept so far.
  void flush();

  // The commits listed last time, one SHA a line, if they were listed from
  // these ref tips (see ref_tips); and keeping them so.
  std::optional<std::string> listing(std::string_view tips);
  void keep_listing(std::string_view tips, std::string_view listing);

  // The checksum kept beside each entry.
  static std::uint64_t checksum(std::string_view output);

 private:
  void open_database(const CommitCacheSettings& settings);
  void prepare_repository(std::string_view repository, std::string_view fingerprint);
  bool exec(const char* sql);
  // The entry the statement stands on, if it is whole and about `sha`.
  std::optional<std::string_view> entry_at(sqlite3_stmt* statement, int first_column, std::string_view sha);
  // Gives up the cache for the rest of the run; a damaged file is removed so
  // the next run starts a new one.
  void fail(int code);
  // Hands the batch being filled to the writing thread, once it is done with
  // the one before.
  void hand_over(std::unique_lock<std::mutex>& queue);
  // Waits for the writing thread, then writes what is left on this one.
  void drain();
  // Writes a batch in one transaction; a failure ends keeping for the run.
  void write_batch(std::string_view batch);
  void write_batch_locked(std::string_view batch);
  // Drops the entries and the listing of a repository, and with `with_row`
  // the repository itself; false (and the cache given up) on failure.
  bool drop_kept(std::int64_t repository, bool with_row = false);
  void hold_to_cap();
  void close();

  std::filesystem::path database_path_;
  std::uint64_t cap_bytes_ = 0;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  // Steps through the entries from a row on, while reading.
  sqlite3_stmt* next_ = nullptr;
  // The row next_ is to be stepped to before it is tried, and whether it
  // stands on a row that was not given yet.
  std::int64_t next_row_ = 0;
  bool next_stepped_ = false;
  sqlite3_stmt* insert_ = nullptr;
  std::int64_t repository_id_ = 0;
  std::uint64_t kept_entries_ = 0;
  std::uint64_t kept_bytes_ = 0;  // of this repository, as recorded
  bool reading_ = false;
  bool wrote_ = false;  // anything, in this run
  std::mutex mutex_;     // the database and the members above

  // Between keep() and the writing thread. A batch is a run of entries,
  // each its output's size (4 bytes), its key (8 bytes) and its output.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::string filling_;   // entries not yet handed over
  std::string handed_;    // the batch the writing thread writes
  bool writing_ = false;  // handed_ is being written
  bool stopping_ = false;
  // False once this repository reached the cap, or the database failed.
  bool keeping_ = true;
  std::uint64_t accepted_bytes_ = 0;  // kept_bytes_ and every output accepted since
  std::thread writer_;                // started with the first full batch
};

}  // namespace kv
