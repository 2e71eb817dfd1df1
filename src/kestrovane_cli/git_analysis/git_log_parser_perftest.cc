// Parser throughput on a recorded `git log` held in memory.
//
// KESTROVANE_BENCH_GIT_LOG names the recorded output of the analysis's git
// command; bench/analyze.sh records one from its synthetic history.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kestrovane_cli/git_analysis/git_log_parser.h"

namespace kv {
namespace {

const std::string* recorded_log() {
  static const std::string* log = []() -> const std::string* {
    const char* path = std::getenv("KESTROVANE_BENCH_GIT_LOG");
    if (path == nullptr) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    return new std::string(std::move(text).str());
  }();
  return log;
}

// The whole analysis of one log, fed in chunks of state.range(0) bytes as the
// pipe from git would deliver it.
void BM_GitLogParser(benchmark::State& state) {
  const std::string* log = recorded_log();
  if (log == nullptr) {
    state.SkipWithError("set KESTROVANE_BENCH_GIT_LOG to a readable recorded git log");
    return;
  }
  const auto chunk = static_cast<std::size_t>(state.range(0));
  Random random(1);
  std::size_t authors = 0;
  for (auto _ : state) {
    GitLogParser parser(nullptr);
    for (std::size_t pos = 0; pos < log->size(); pos += chunk) {
      parser.feed(std::string_view(*log).substr(pos, chunk));
    }
    const auto stats = parser.finish(random);
    authors = stats.size();
    benchmark::DoNotOptimize(stats.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log->size()));
  state.counters["authors"] = static_cast<double>(authors);
}
BENCHMARK(BM_GitLogParser)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
