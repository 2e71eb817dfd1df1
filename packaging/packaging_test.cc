// The generated man pages and shell completions, checked against the command
// tree that the built program's own --help shows, node by node.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
    if (line.empty() || line.back() == ':') {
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

TEST(ManPages, OnePerNodeRenderingCleanlyWithItsOptionsAndCommands) {
  const std::vector<Node> nodes = command_tree();
  size_t pages = 0;
  for (const auto& entry : fs::directory_iterator(KV_MAN_DIR)) pages += entry.path().extension() == ".gz";
  EXPECT_EQ(pages, nodes.size());
  for (const Node& node : nodes) {
    const std::string name = page_name(node.path);
    SCOPED_TRACE(name);
    const std::string page = std::string(KV_MAN_DIR) + "/" + name + ".1.gz";
    // What `man -l` runs, with every warning enabled.
    const std::string render = "zcat '" + page + "' | groff -man -Tascii -ww -rLL=200n -P-cbou";
    EXPECT_EQ(run(render + " -z 2>&1").out, "");
    const Shell text = run(render + " 2>/dev/null");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("NAME\n       " + name + " - "), std::string::npos) << text.out;
    // An option opens its entry, or follows its short alias ("-j, --jobs N").
    for (const std::string& option : node.options) {
      EXPECT_TRUE(text.out.find("       " + option) != std::string::npos ||
                  text.out.find(", " + option) != std::string::npos)
          << option;
    }
    for (const std::string& command : node.commands) {
      EXPECT_NE(text.out.find("       " + command), std::string::npos) << command;
      EXPECT_NE(text.out.find(page_name(node.path + " " + command) + "(1)"), std::string::npos) << command;
    }
  }
}

}  // namespace
