/*
 * Tests SystemProcessRunner's environment overrides by running a shell line and comparing what the
 * child printed: an override replaces an inherited value or adds a new one, others stay as
 * inherited, and no overrides passes the environment through unchanged.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kv {
namespace {

// Runs a shell line and returns what it printed.
std::string output_of(const std::string& line, const EnvironmentOverrides& environment) {
  SystemProcessRunner runner;
  std::string out;
  const ProcessResult result =
      runner.run({"sh", "-c", line}, [&](std::string_view chunk) { out.append(chunk); }, {.environment = environment});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  return out;
}

TEST(SystemProcessRunner, SetsVariablesOverTheInheritedEnvironment) {
  ::setenv("KV_PROCESS_TEST_A", "inherited", 1);
  ::setenv("KV_PROCESS_TEST_B", "kept", 1);
  // grep keeps only this test's variables, and sort makes the output independent of the
  // environment's order.
  const std::string line = "env | grep '^KV_PROCESS_TEST_' | sort";
  // The value new=1 shows that a value holding '=' reaches the child whole.
  EXPECT_EQ(output_of(line, {{"KV_PROCESS_TEST_A", "set"}, {"KV_PROCESS_TEST_C", "new=1"}}),
            "KV_PROCESS_TEST_A=set\nKV_PROCESS_TEST_B=kept\nKV_PROCESS_TEST_C=new=1\n");
  // With no overrides A is back to its inherited value, so the earlier run changed only the
  // child's environment.
  EXPECT_EQ(output_of(line, {}), "KV_PROCESS_TEST_A=inherited\nKV_PROCESS_TEST_B=kept\n");
  ::unsetenv("KV_PROCESS_TEST_A");
  ::unsetenv("KV_PROCESS_TEST_B");
}

}  // namespace
}  // namespace kv
