// The generated man pages and shell completions, checked against the command
// tree that the built program's own --help shows, node by node.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Shell {
  int status = -1;
  std::string out;
};

// Runs `command` through /bin/sh in `cwd`, capturing standard output.
Shell run(const std::string& command, const fs::path& cwd = fs::current_path()) {
  Shell result;
  const std::string full = "cd '" + cwd.string() + "' && " + command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One group or command, as its --help shows it.
struct Node {
  std::string path;  // "" for the root, else e.g. "identity map"
  std::vector<std::string> commands;
  std::vector<std::string> options;
};

Node read_node(const std::string& path) {
  const Shell help = run("'" KESTROVANE_BINARY "' " + path + " --help");
  EXPECT_EQ(help.status, 0) << path;
  Node node{.path = path};
  std::istringstream in(help.out);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || (line[0] != ' ' && line.back() == ':')) {
      section = line;
    } else if (line.rfind("  ", 0) == 0 && line[2] != ' ') {
      const std::string head = line.substr(2, line.find("  ", 2) - 2);
      if (section == "Commands:") node.commands.push_back(head);
      for (std::string word : words_of(head)) {
        if (section == "Options:" && word[0] == '-') {
          if (word.back() == ',') word.pop_back();
          node.options.push_back(word);
        }
      }
    }
  }
  std::sort(node.commands.begin(), node.commands.end());
  std::sort(node.options.begin(), node.options.end());
  return node;
}

std::vector<Node> command_tree() {
  std::vector<Node> nodes{read_node("")};
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (const std::string& command : nodes[i].commands) {
      nodes.push_back(read_node(nodes[i].path.empty() ? command : nodes[i].path + " " + command));
    }
  }
  return nodes;
}

std::string page_name(const std::string& path) {
  std::string name = "kestrovane";
  for (const std::string& word : words_of(path)) name += "-" + word;
  return name;
}

// What a shell offers for `line` (the cursor at its end), sorted, without
// the trailing "/" that marks a directory.
using Completer = std::vector<std::string> (*)(const std::string& line, const fs::path& cwd);

std::vector<std::string> candidates(const Shell& shell) {
  EXPECT_EQ(shell.status, 0);
  std::vector<std::string> words;
  std::istringstream in(shell.out);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('\t'));
    if (!line.empty() && line.back() == '/') line.pop_back();
    if (!line.empty()) words.push_back(line);
  }
  std::sort(words.begin(), words.end());
  return words;
}

const std::string COMPLETIONS = KV_COMPLETIONS_DIR;

std::vector<std::string> complete_bash(const std::string& line, const fs::path& cwd) {
  return candidates(run("bash --norc --noprofile -c 'source " + COMPLETIONS +
                            "/kestrovane.bash\n"
                            "COMP_WORDS=(" +
                            line + (line.back() == ' ' ? "\"\"" : "") +
                            ")\n"
                            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                            "_kestrovane\n"
                            "printf \"%s\\n\" \"${COMPREPLY[@]}\"'",
                        cwd));
}

// zsh's completion system only runs in an interactive shell; its functions
// are stood in for by ones that print what they are given, filtered by the
// word under the cursor as zsh would.
std::vector<std::string> complete_zsh(const std::string& line, const fs::path& cwd) {
  return candidates(run("LINE='" + line + "' zsh -f -c '" +
                            "compdef() { : }\n"
                            "_describe() { local -a all; all=(\"${(@P)${@[-1]}}\"); all=(${all%%:*}); "
                            "print -l -- ${(M)all:#${words[CURRENT]}*} }\n"
                            "_files() { if [[ $* == *-/* ]]; then print -l -- ${words[CURRENT]}*(N/); "
                            "else print -l -- ${words[CURRENT]}*(N); fi }\n"
                            "_message() { : }\n"
                            "source " +
                            COMPLETIONS +
                            "/_kestrovane\n"
                            "words=(${=LINE}); [[ $LINE == *\" \" ]] && words+=(\"\"); CURRENT=${#words}\n"
                            "_kestrovane'",
                        cwd));
}

std::vector<std::string> complete_fish(const std::string& line, const fs::path& cwd) {
  return candidates(
      run("fish --no-config -c 'source " + COMPLETIONS + "/kestrovane.fish; complete -C \"" + line + "\"'", cwd));
}

class Completion : public ::testing::TestWithParam<std::pair<const char*, Completer>> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_completion_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "d1");
    std::ofstream(dir_ / "f1.json") << "{}";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> complete(const std::string& line) { return GetParam().second(line, dir_); }

  fs::path dir_;
};

TEST_P(Completion, OffersEveryCommandAndOptionOfEachNode) {
  for (const Node& node : command_tree()) {
    SCOPED_TRACE("node: '" + node.path + "'");
    const std::string prefix = "kestrovane " + (node.path.empty() ? "" : node.path + " ");
    // "--" completes the long options; a short alias such as -j is not one.
    std::vector<std::string> long_options;
    for (const std::string& option : node.options) {
      if (option.rfind("--", 0) == 0) long_options.push_back(option);
    }
    EXPECT_EQ(complete(prefix + "--"), long_options);
    if (!node.commands.empty()) {
      EXPECT_EQ(complete(prefix), node.commands);
    }
  }
}

TEST_P(Completion, CompletesWordsPathsAndNothingWhereAValueIsFree) {
  const std::vector<std::string> dirs{"d1"};
  const std::vector<std::string> files{"d1", "f1.json"};
  const std::vector<std::string> none;
  const struct {
    std::string line;
    std::vector<std::string> expected;
  } cases[] = {
      {"kestrovane ana", {"analyze"}},
      {"kestrovane identity st", {"status"}},
      {"kestrovane analyze ", dirs},
      {"kestrovane identity map ", dirs},
      {"kestrovane submit --project-id 7 ", dirs},
      {"kestrovane submit --graph-json ", files},
      {"kestrovane submit --graph-json g.json --project-id ", none},
      {"kestrovane analyze d1 ", none},
      {"kestrovane auth login ", none},
  };
  for (const auto& c : cases) EXPECT_EQ(complete(c.line), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Shells, Completion,
                         ::testing::Values(std::pair<const char*, Completer>{"bash", complete_bash},
                                           std::pair<const char*, Completer>{"zsh", complete_zsh},
                                           std::pair<const char*, Completer>{"fish", complete_fish}),
                         [](const auto& info) { return std::string(info.param.first); });

std::string without_space(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  return text;
}

// A page as `man -l` shows it on a terminal `width` columns wide, as plain text.
std::string render(const std::string& page, int width) {
  return run("zcat '" + std::string(KV_MAN_DIR) + "/" + page +
             ".1.gz' | groff -man -Tutf8 -rLL=" + std::to_string(width) + "n -P-cbou 2>/dev/null")
      .out;
}

// The rendered sections of a page, by heading.
std::map<std::string, std::string> sections_of(const std::string& text, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> sections;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0])) && line.find('(') == std::string::npos) {
      current = line;
      if (order != nullptr) order->push_back(line);
    } else if (!current.empty()) {
      sections[current] += line + "\n";
    }
  }
  return sections;
}

TEST(ManPages, OnePerNodeRenderingCleanlyWithItsOptionsAndCommands) {
  const std::vector<Node> nodes = command_tree();
  size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(KV_MAN_DIR)) pages += entry.path().extension() == ".gz";
  EXPECT_EQ(pages, nodes.size());
  for (const Node& node : nodes) {
    const std::string name = page_name(node.path);
    SCOPED_TRACE(name);
    const std::string page = std::string(KV_MAN_DIR) + "/" + name + ".1.gz";
    // What `man -l` runs on an 80-column terminal, with every warning enabled.
    EXPECT_EQ(run("zcat '" + page + "' | groff -man -Tutf8 -ww -rLL=80n -z 2>&1").out, "");
    const std::string text = render(name, 200);
    EXPECT_NE(text.find("NAME\n       " + name + " - "), std::string::npos) << text;
    // An option opens its entry, or follows its short alias ("-j, --jobs N").
    for (const std::string& option : node.options) {
      EXPECT_TRUE(text.find("       " + option) != std::string::npos || text.find(", " + option) != std::string::npos)
          << option;
    }
    for (const std::string& command : node.commands) {
      EXPECT_NE(text.find("       " + command), std::string::npos) << command;
      EXPECT_NE(text.find(page_name(node.path + " " + command) + "(1)"), std::string::npos) << command;
    }
    // Every line, examples included, fits the terminal.
    std::istringstream lines(render(name, 80));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(ManPages, EveryPageHasTheSectionsUsersLookForWithExamplesOfItsCommand) {
  for (const Node& node : command_tree()) {
    const std::string name = page_name(node.path);
    SCOPED_TRACE(name);
    std::vector<std::string> order;
    const auto sections = sections_of(render(name, 200), &order);
    std::vector<std::string> expected{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS"};
    if (!node.commands.empty()) expected.push_back("COMMANDS");
    for (const char* shared : {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
      expected.push_back(shared);
    }
    EXPECT_EQ(order, expected) << "a page's EXAMPLES come from packaging/man/" << name << ".man";
    // Invocations of this command (or, on a group's page, of the commands below it).
    const std::string invocation = "kestrovane" + (node.path.empty() ? "" : " " + node.path);
    const auto examples = sections.find("EXAMPLES");
    ASSERT_NE(examples, sections.end());
    EXPECT_NE(examples->second.find("    " + invocation), std::string::npos) << examples->second;
  }
}

// The description is the help's own text, every word of it, set as paragraphs at the page's
// indent, with `quoted` words shown in bold rather than between backticks. (Compared without
// white space: a line may break after the hyphen of "e-mail".)
TEST(ManPages, DescriptionIsTheHelpTextWithoutItsMarkup) {
  for (const Node& node : command_tree()) {
    const std::string name = page_name(node.path);
    SCOPED_TRACE(name);
    const std::string help = run("'" KESTROVANE_BINARY "' " + node.path + " --help").out;
    const size_t start = help.find("\n\n") + 2;
    std::string described = help.substr(start, help.find("\nOptions:\n") - start);
    std::erase(described, '`');
    const std::string description = sections_of(render(name, 80)).at("DESCRIPTION");
    EXPECT_EQ(without_space(description), without_space(described));
    EXPECT_EQ(description.find_first_not_of(' '), 7u) << description;
    EXPECT_EQ(render(name, 200).find('`'), std::string::npos);
  }
}

// A name in SEE ALSO is never broken across lines, however narrow the terminal.
TEST(ManPages, SeeAlsoNamesStayWholeOnANarrowTerminal) {
  for (const Node& node : command_tree()) {
    const std::string name = page_name(node.path);
    SCOPED_TRACE(name);
    const std::string see_also = sections_of(render(name, 40)).at("SEE ALSO");
    for (const std::string& command : node.commands) {
      EXPECT_NE(see_also.find(page_name(node.path + " " + command) + "(1)"), std::string::npos) << see_also;
    }
    if (!node.path.empty()) EXPECT_NE(see_also.find("kestrovane(1)"), std::string::npos) << see_also;
  }
}

}  // namespace
