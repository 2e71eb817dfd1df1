#include "kestrovane_cli/analysis_progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

using std::chrono::milliseconds;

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
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.read, c.total, c.elapsed), c.text);
}

TEST(TerminalProgress, AppearsAfterAMomentRedrawsInPlaceAndLeavesNothing) {
  std::ostringstream terminal;
  auto now = std::chrono::steady_clock::time_point{};
  {
    TerminalProgress progress(terminal, 40, [&] { return now; });
    progress.update(1, 100);  // too early: nothing
    EXPECT_EQ(terminal.str(), "");
    now += milliseconds(1000);
    progress.update(10, 100);
    progress.update(10, 100);  // unchanged: not drawn again
    now += milliseconds(1000);
    progress.update(20, 100);
    progress.erase();
    progress.erase();
  }
  EXPECT_EQ(terminal.str(),
            "\r\x1b[KAnalyzing history: 10 of 100 commits (1"  // 39 columns of 40
            "\r\x1b[KAnalyzing history: 20 of 100 commits (2"
            "\r\x1b[K");
}

TEST(TerminalProgress, QuickAnalysisWritesNothingAtAll) {
  std::ostringstream terminal;
  {
    TerminalProgress progress(terminal, 0);
    progress.update(5, 5);
  }
  EXPECT_EQ(terminal.str(), "");
}

}  // namespace
}  // namespace kv
