#include "support/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

struct Session {
  explicit Session(const std::string& input, bool echo = false) : in(input), console(in, out, err, echo) {}
  std::istringstream in;
  std::ostringstream out, err;
  Console console;
};

TEST(Console, AskShowsChoicesAndDefaultAndInsistsOnAChoice) {
  Session s("nobody\n  octo  \n");
  EXPECT_EQ(s.console.ask("Map?", {"octo", "skip"}, "skip"), "octo");
  EXPECT_EQ(s.out.str(),
            "Map? (octo, skip) [skip]: 'nobody' is not one of the choices: octo, skip.\nMap? (octo, skip) [skip]: ");
  Session empty("\r\n");
  EXPECT_EQ(empty.console.ask("Map?", {"octo", "skip"}, "skip"), "skip");
}

TEST(Console, ConfirmReadsYesAndNoInAnyCase) {
  const std::pair<const char*, bool> answers[] = {{"y", true},  {"YES", true}, {" Yes \t", true}, {"", true},
                                                  {"n", false}, {"No", false}, {"nO\r", false}};
  for (const auto& [answer, yes] : answers) {
    Session s(std::string(answer) + "\n");
    EXPECT_EQ(s.console.confirm("Go?", true), yes) << answer;
  }
  Session retry("sure\ny\n");
  EXPECT_TRUE(retry.console.confirm("Go?", true));
  EXPECT_EQ(retry.out.str(), "Go? [Y/n]: Please answer y or n.\nGo? [Y/n]: ");
}

TEST(Console, EndOfInputAbortsAndEndsThePromptLine) {
  Session s("");
  EXPECT_THROW(s.console.confirm("Go?", true), Aborted);
  EXPECT_EQ(s.out.str(), "Go? [Y/n]: \n");
  Session partial("octo");  // a last line without a line feed is still an answer
  EXPECT_EQ(partial.console.ask("Map?", {"octo", "skip"}, "skip"), "octo");
}

TEST(Console, EchoesAnswersForPipedInput) {
  Session s("n\n", true);
  EXPECT_FALSE(s.console.confirm("Go?", true));
  EXPECT_EQ(s.out.str(), "Go? [Y/n]: n\n");
}

TEST(Console, WriteFailureIsAnOutputError) {
  std::istringstream in;
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  Console console(in, out, err, false);
  EXPECT_THROW(console.print("x"), OutputError);
}

}  // namespace
}  // namespace kv
