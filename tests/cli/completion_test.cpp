#include <gtest/gtest.h>

#include <algorithm>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {
namespace {

// The completion scripts, loaded into the real shells, ask the built
// program for candidates. Each shell prints one candidate per line.
class ShellCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sh : {"bash", "zsh", "fish"}) {
      auto r = runBinary({"completion", sh});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      dir_.write(std::string("script.") + sh, r.out);
    }
  }

  Environment env() const {
    Environment e;
    e.set("PATH", binaryPath().parent_path().string() + ":/usr/bin:/bin");
    e.set("HOME", dir_.path().string());
    e.set("COLUMNS", "200");
    return e;
  }

  std::vector<std::string> run(const std::vector<std::string>& argv) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = env();
    spec.captureStdout = true;
    spec.captureStderr = true;
    auto r = runProcess(spec);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    for (auto& l : split(r.out, '\n'))
      if (!trimSpace(l).empty()) lines.push_back(trimSpace(l));
    return lines;
  }

  // Words typed so far; the last is the one being completed.
  std::vector<std::string> bash(const std::string& line) {
    std::string script =
        "source /usr/share/bash-completion/bash_completion\n"
        "source " +
        (dir_ / "script.bash").string() +
        "\n"
        "COMP_LINE='" +
        line +
        "'\n"
        "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "COMP_TYPE=63\n"
        "__dorezuze_complete\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return run({"bash", "-c", script});
  }

  std::vector<std::string> zsh(const std::string& line) {
    // _describe only works inside the completion system; stand in for it
    // to see what the script hands over.
    std::string script =
        "autoload -U compinit; compinit -u -D\n"
        "source " +
        (dir_ / "script.zsh").string() +
        "\n"
        "_describe() { local -a c; c=(\"${(@P)${@[-1]}}\"); printf '%s\\n' \"${c[@]%%:*}\"; }\n"
        "words=(${=1}); [[ $1 == *' ' ]] && words+=('')\n"
        "CURRENT=${#words}\n"
        "_dorezuze\n";
    return run({"zsh", "-f", "-c", script, "zsh", line});
  }

  std::vector<std::string> fish(const std::string& line) {
    auto lines = run(
        {"fish", "--no-config", "-c", "source " + (dir_ / "script.fish").string() + "; complete -C '" + line + "'"});
    for (auto& l : lines) l = l.substr(0, l.find('\t'));
    return lines;
  }

  TempDir dir_;
};

TEST_F(ShellCompletion, TopLevelPrefix) {
  EXPECT_EQ(bash("dorezuze st"), std::vector<std::string>{"stacks"});
  EXPECT_EQ(zsh("dorezuze st"), std::vector<std::string>{"stacks"});
  EXPECT_EQ(fish("dorezuze st"), std::vector<std::string>{"stacks"});
}

TEST_F(ShellCompletion, SubcommandsWithDescriptionsAndAliases) {
  // Several candidates: bash shows "name  (description)".
  auto b = bash("dorezuze completion ");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], "bash  (Generate completion script for bash)");
  EXPECT_EQ(zsh("dorezuze completion "), (std::vector<std::string>{"bash", "fish", "zsh"}));
  EXPECT_EQ(fish("dorezuze completion "), (std::vector<std::string>{"bash", "fish", "zsh"}));
  // An alias is offered when only it matches.
  EXPECT_EQ(fish("dorezuze completion sh"), std::vector<std::string>{"shell"});
}

TEST_F(ShellCompletion, FlagsOfTheCurrentCommand) {
  EXPECT_EQ(fish("dorezuze --ver"), std::vector<std::string>{"--version"});
  EXPECT_EQ(bash("dorezuze completion bash --h"), std::vector<std::string>{"--help"});
}

TEST(CompleteEntry, AnswersFromTheLiveTree) {
  auto r = runCommand({"__complete", "stacks", ""});
  EXPECT_EQ(r.exitCode, 0);
  auto hidden = runCommand({"__complete", ""});
  EXPECT_EQ(hidden.out.find("__complete"), std::string::npos);
  EXPECT_NE(hidden.out.find("stacks\tManage Talvo stacks (docker-compose based)\n"), std::string::npos);
}

}  // namespace
}  // namespace dz::testing
