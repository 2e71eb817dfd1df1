/*
 * Tests Console against string streams and shown_text against a table of inputs. Each Session
 * feeds a fixed input and captures both output streams, so a test can check the returned answer
 * and also the exact prompt text, including the complaint and repeated prompt after a bad answer.
 */
#include "support/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv {
namespace {

struct Session {
  // The members are declared in, out, err, console, so the streams exist before console binds
  // references to them.
  explicit Session(const std::string& input, bool echo = false) : in(input), console(in, out, err, echo) {}
  std::istringstream in;
  std::ostringstream out, err;
  Console console;
};

TEST(Console, AskShowsChoicesAndDefaultAndInsistsOnAChoice) {
  // "nobody" is rejected with a complaint; "  octo  " is trimmed and accepted.
  Session s("nobody\n  octo  \n");
  EXPECT_EQ(s.console.ask("Map?", {"octo", "skip"}, "skip"), "octo");
  EXPECT_EQ(s.out.str(),
            "Map? (octo, skip) [skip]: 'nobody' is not one of the choices: octo, skip.\nMap? (octo, skip) [skip]: ");
  // "\r\n" trims to empty and takes the default.
  Session empty("\r\n");
  EXPECT_EQ(empty.console.ask("Map?", {"octo", "skip"}, "skip"), "skip");
}

TEST(ShownText, EscapesControlCharactersOnly) {
  // C2 A0 is just past the C1 range and is kept; a lone E9 or a trailing C2 becomes one U+FFFD; E2
  // 80 before ESC is one ill-formed subpart, one U+FFFD, and the ESC is then escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text, caf\u00e9 \u2014 \U0001F600", "plain text, caf\u00e9 \u2014 \U0001F600"},
      {"back\\slash \\u001b", "back\\slash \\u001b"},
      {"\x1b]0;title\x07\x1b[2J", "\\u001b]0;title\\u0007\\u001b[2J"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\t\n\r\x1f\x7f", "\\u0009\\u000a\\u000d\\u001f\\u007f"},
      {"\xc2\x80 \xc2\x9b \xc2\x9f \xc2\xa0", "\\u0080 \\u009b \\u009f \u00a0"},
      // Ill-formed UTF-8 shows as U+FFFD, as the analysis reads author names.
      {"Jos\xe9 \xc2", "Jos\uFFFD \uFFFD"},
      {"\xe2\x80\x1b", "\uFFFD\\u001b"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_text(text), shown) << text;
}

TEST(Console, AskListsChoicesAsShownAndTakesEitherSpelling) {
  // The answer typed in its escaped listing matches the choice with the real ESC byte.
  Session s("octo\\u001b[2J\n");
  EXPECT_EQ(s.console.ask("Map?", {"octo\x1b[2J", "skip"}, "skip"), "octo\x1b[2J");
  EXPECT_EQ(s.out.str(), "Map? (octo\\u001b[2J, skip) [skip]: ");
  Session raw("octo\x1b[2J\n");
  EXPECT_EQ(raw.console.ask("Map?", {"octo\x1b[2J", "skip"}, "skip"), "octo\x1b[2J");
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
  // The complaint ends its line and the prompt is written again.
  EXPECT_EQ(retry.out.str(), "Go? [Y/n]: Please answer y or n.\nGo? [Y/n]: ");
}

TEST(Console, EndOfInputAbortsAndEndsThePromptLine) {
  Session s("");
  EXPECT_THROW(s.console.confirm("Go?", true), Aborted);
  // The line feed after the prompt comes from read_answer before it throws.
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
  // With badbit set, the write fails and sets no errno, so the error is thrown without a reason
  // suffix.
  out.setstate(std::ios::badbit);
  Console console(in, out, err, false);
  EXPECT_THROW(console.print("x"), OutputError);
}

}  // namespace
}  // namespace kv
