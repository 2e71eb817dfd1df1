/*
 * Checks progress_text's exact wording, its fitting to a width and its pacing around cached
 * commits, then checks the bytes TerminalProgress writes to an ostringstream. Each
 * TerminalProgress test injects a clock and a width function, so time can step past kDelay without
 * sleeping and the window can narrow between updates. Expected strings are compared whole, so any
 * change to wording, spacing or escape sequences shows up here.
 */
#include "kestrovane_cli/analysis_progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

using std::chrono::milliseconds;

// Time left is paced by the commits read so far: 1,234 in 7,000 ms leaves 38,256, and 38,256 ×
// 7,000 / 1,234 ≈ 217,010 ms, shown as 3:37; with 0 read, or all read, no time left is shown.
TEST(ProgressText, CountsPercentageElapsedAndWhatIsLeft) {
  struct Case {
    std::uint64_t read;
    std::optional<std::uint64_t> total;
    milliseconds elapsed;
    const char* text;
  };
  const Case cases[] = {
      {1234, 39490, milliseconds(7000),
       "Analyzing history: 1,234 of 39,490 commits (3%), 0:07 elapsed, about 3:37 left"},
      {0, 39490, milliseconds(400), "Analyzing history: 0 of 39,490 commits (0%), 0:00 elapsed"},
      {39490, 39490, milliseconds(22500), "Analyzing history: 39,490 of 39,490 commits (100%), 0:22 elapsed"},
      {999, std::nullopt, milliseconds(3723000), "Analyzing history: 999 commits, 1:02:03 elapsed"},
      // A total that the count got wrong is not shown.
      {12, 10, milliseconds(1000), "Analyzing history: 12 commits, 0:01 elapsed"},
  };
  // Every case passes no width, so these lines are never shortened; 3,723,000 ms gives the hours
  // form 1:02:03.
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.read, c.total, c.elapsed), c.text);
}

// Each case shortens one fixed line, so every step of the shortening can be read off against the
// one before it.
TEST(ProgressText, DropsWordsBeforeNumbersToFitTheWidthAndNeverWraps) {
  const auto text = [](std::optional<std::uint64_t> total, std::size_t columns) {
    return total ? progress_text(1234, total, milliseconds(7000), columns)
                 : progress_text(999, std::nullopt, milliseconds(3723000), columns);
  };
  struct Case {
    std::optional<std::uint64_t> total;
    std::size_t columns;  // the line fits in one column less
    const char* text;
  };
  // The full line with a total is 78 characters, so it fits at 79 (the last column stays free) but
  // at 78 drops "history" and "about".
  const Case cases[] = {
      {39490, 0, "Analyzing history: 1,234 of 39,490 commits (3%), 0:07 elapsed, about 3:37 left"},
      {39490, 79, "Analyzing history: 1,234 of 39,490 commits (3%), 0:07 elapsed, about 3:37 left"},
      {39490, 78, "Analyzing: 1,234 of 39,490 commits (3%), 0:07 elapsed, 3:37 left"},
      {39490, 64, "1,234 of 39,490 commits (3%), 0:07 elapsed, 3:37 left"},
      {39490, 53, "1,234/39,490 (3%), 0:07 elapsed, 3:37 left"},
      {39490, 42, "1,234/39,490 (3%), 0:07, 3:37 left"},
      {39490, 35, "1,234/39,490 (3%), 0:07, 3:37 left"},
      {39490, 20, "1,234/39,490 (3%), "},  // the shortest form, cut
      {39490, 1, ""},
      {std::nullopt, 48, "Analyzing history: 999 commits, 1:02:03 elapsed"},
      {std::nullopt, 40, "Analyzing: 999 commits, 1:02:03 elapsed"},
      {std::nullopt, 29, "999 commits, 1:02:03 elapsed"},
      {std::nullopt, 28, "999 commits, 1:02:03"},
      {std::nullopt, 8, "999 com"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.total, c.columns), c.text) << c.columns;
}

// The cached count appears in three wordings as the width shrinks: "from the cache", then "from
// cache", then "cached".
TEST(ProgressText, SaysHowManyCameFromTheCacheAndPacesTheRestByGit) {
  // 30,000 from the cache at once, then 1,234 from git in 7 s: 8,256 more take about 47 s.
  const auto text = [](std::size_t columns) {
    return progress_text(31234, 39490, milliseconds(7000), columns, 30000);
  };
  EXPECT_EQ(text(0),
            "Analyzing history: 31,234 of 39,490 commits (79%), 30,000 from the cache, 0:07 elapsed, about 0:47 left");
  EXPECT_EQ(text(100), "Analyzing: 31,234 of 39,490 commits (79%), 30,000 from cache, 0:07 elapsed, 0:47 left");
  EXPECT_EQ(text(62), "31,234/39,490 (79%), 30,000 cached, 0:07 elapsed, 0:47 left");
  EXPECT_EQ(text(52), "31,234/39,490 (79%), 30,000 cached, 0:07, 0:47 left");
  // All from the cache: nothing is left to pace.
  EXPECT_EQ(progress_text(39490, 39490, milliseconds(900), 0, 39490),
            "Analyzing history: 39,490 of 39,490 commits (100%), 39,490 from the cache, 0:00 elapsed");
}

// Each drawing is a carriage return, an erase to the end of the line, the text and a final
// carriage return, so the next drawing starts from column 0; the 9 s left come from 90 commits ×
// 1,000 ms / 10.
TEST(TerminalProgress, AppearsAfterAMomentRedrawsInPlaceAndLeavesNothing) {
  std::ostringstream terminal;
  auto now = std::chrono::steady_clock::time_point{};
  {
    TerminalProgress progress(
        terminal, [] { return std::size_t{40}; }, [&] { return now; });
    // The clock starts at 0, below kDelay, so nothing is drawn yet.
    progress.update(1, 100, 0);  // too early: nothing
    EXPECT_EQ(terminal.str(), "");
    now += milliseconds(1000);
    progress.update(10, 100, 0);
    // Same text at the same width as the last drawing, so nothing is written.
    progress.update(10, 100, 0);  // unchanged: not drawn again
    now += milliseconds(1000);
    progress.update(20, 100, 0);
    progress.erase();
    // The second erase writes nothing, since the line is already gone.
    progress.erase();
  }
  // The cursor rests at the start of the line.
  EXPECT_EQ(terminal.str(),
            "\r\x1b[K10/100 (10%), 0:01 elapsed, 0:09 left\r"
            "\r\x1b[K20/100 (20%), 0:02 elapsed, 0:08 left\r"
            "\r\x1b[K");
}

TEST(TerminalProgress, FollowsANarrowedWindowAndClearsWhatTheOldLineSpillsOnto) {
  std::ostringstream terminal;
  // The start time is taken in the constructor, so the update at start + 2,000 ms reads 0:02
  // elapsed.
  auto now = std::chrono::steady_clock::time_point{} + milliseconds(1000);
  std::size_t columns = 100;
  TerminalProgress progress(
      terminal, [&] { return columns; }, [&] { return now; });
  now += milliseconds(2000);
  progress.update(10, 100, 0);
  ASSERT_EQ(terminal.str(), "\r\x1b[KAnalyzing history: 10 of 100 commits (10%), 0:02 elapsed, about 0:18 left\r");
  terminal.str("");
  // The 74 characters drawn take three rows of 30 in a terminal that rewraps
  // them: the two below are cleared, the cursor put back.
  columns = 30;
  // The escapes ESC 7 and ESC 8 save and restore the cursor around moving down a row with ESC [B
  // and clearing it with ESC [K.
  progress.update(10, 100, 0);
  EXPECT_EQ(terminal.str(),
            "\r\x1b[K\x1b"
            "7\x1b[B\x1b[K\x1b[B\x1b[K\x1b"
            "8"
            "10/100 (10%), 0:02, 0:18 left\r");
  terminal.str("");
  columns = 20;  // narrowed again before the end
  // The last line drawn, "10/100 (10%), 0:02, 0:18 left", is 29 characters, so at 20 columns it
  // spans two rows and only the one below is cleared.
  progress.erase();
  EXPECT_EQ(terminal.str(),
            "\r\x1b[K\x1b"
            "7\x1b[B\x1b[K\x1b"
            "8");
}

// With no width function and the real clock, an update right after construction is under kDelay,
// so neither it nor the destructor writes anything.
TEST(TerminalProgress, QuickAnalysisWritesNothingAtAll) {
  std::ostringstream terminal;
  {
    TerminalProgress progress(terminal);
    progress.update(5, 5, 0);
  }
  EXPECT_EQ(terminal.str(), "");
}

}  // namespace
}  // namespace kv
