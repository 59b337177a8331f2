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
    e.set("TALVO_CONFIG", (dir_ / "talvo.json").string());
    e.set("COLUMNS", "200");
    return e;
  }

  std::vector<std::string> run(const std::vector<std::string>& argv) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = env();
    spec.cwd = project_.path();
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
        "_files() { print -r -- \"_files $*\"; }\n"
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
  TempDir project_;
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

// What this machine knows: two targets in the project, two companies in
// the cached list, two directories.
class ValueCompletion : public ShellCompletion {
 protected:
  void SetUp() override {
    ShellCompletion::SetUp();
    project_.write(".talvostate",
                   R"({"service":"stack","active-target":"prod","targets":{)"
                   R"("default":{"company_id":5,"stack_id":42,"stack_name":"shop"},)"
                   R"("prod":{"company_id":5,"stack_id":43}}})");
    dir_.write("talvo.json", R"({"api_token":"t","companies_cache":[{"id":5,"name":"Acme","email":""},)"
                             R"({"id":7,"name":"","email":"b@example.org"}]})");
    std::filesystem::create_directories(project_ / "site/assets");
    std::filesystem::create_directories(project_ / "src");
  }

  // The candidate names each shell offers, descriptions cut off.
  void expectEveryShell(const std::string& line, const std::vector<std::string>& want) {
    auto b = bash(line);
    for (auto& l : b) l = trimSpace(l.substr(0, l.find("  (")));
    EXPECT_EQ(b, want) << "bash: " << line;
    EXPECT_EQ(zsh(line), want) << "zsh: " << line;
    EXPECT_EQ(fish(line), want) << "fish: " << line;
  }
};

TEST_F(ValueCompletion, FlagValuesFromWhatIsKnownHere) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"dorezuze stacks setup-cicd --provider ", {"github", "forgejo", "gitlab", "bitbucket"}},
      {"dorezuze stacks setup-cicd --provider g", {"github", "gitlab"}},
      {"dorezuze stacks up --target ", {"default", "prod"}},
      {"dorezuze stacks logs --target p", {"prod"}},
      {"dorezuze stacks up --stack-id ", {"42", "43"}},
      {"dorezuze stacks ssh --company ", {"5", "7"}},
      {"dorezuze stacks ssh --company-id ", {"5", "7"}},
      {"dorezuze stacks info --company-id 7", {"7"}},
  };
  for (const auto& c : cases) expectEveryShell(c.line, c.want);
}

TEST_F(ValueCompletion, DescriptionsNameWhatAnIDIs) {
  EXPECT_EQ(bash("dorezuze stacks up --stack-id "),
            (std::vector<std::string>{"42  (shop (target default))", "43  (target prod)"}));
  auto fish = run({"fish", "--no-config", "-c",
                   "source " + (dir_ / "script.fish").string() + "; complete -C 'dorezuze stacks list --company '"});
  EXPECT_EQ(fish, (std::vector<std::string>{"5\tAcme", "7\tb@example.org"}));
}

TEST_F(ValueCompletion, NoFittingValueOffersNoFileNames) {
  project_.write("9-notes.txt", "");  // what the shell's own fallback would offer
  for (const auto& [flag, typed] : {std::pair{"--stack-id", "9"}, std::pair{"--target", "x"}}) {
    // The program says so rather than answer nothing, which bash takes
    // for "complete file names"; no shell shows that word.
    EXPECT_EQ(run({binaryPath().string(), "__complete", "stacks", "up", flag, typed}),
              std::vector<std::string>{":nothing"});
    const std::string line = std::string("dorezuze stacks up ") + flag + " " + typed;
    EXPECT_EQ(bash(line), std::vector<std::string>{}) << line;
    EXPECT_EQ(fish(line), std::vector<std::string>{}) << line;
  }
}

TEST_F(ValueCompletion, DirectoriesAreTheShellsOwn) {
  auto b = bash("dorezuze pages push --dir s");
  std::sort(b.begin(), b.end());  // readline sorts them when it lists them
  EXPECT_EQ(b, (std::vector<std::string>{"site", "src"}));
  EXPECT_EQ(fish("dorezuze pages push --dir s"), (std::vector<std::string>{"site/", "src/"}));
  EXPECT_EQ(zsh("dorezuze pages push --dir s"), std::vector<std::string>{"_files -/"});
}

TEST_F(ValueCompletion, AFlagOnTheLineIsNotOfferedAgain) {
  const std::string line = "dorezuze stacks up --target prod --";
  for (const auto& offered : {bash(line), zsh(line), fish(line)}) {
    EXPECT_FALSE(offered.empty());
    for (const auto& o : offered) EXPECT_NE(o.rfind("--target", 0), 0u) << o;
  }
  // Either spelling of the company flag counts for both.
  EXPECT_EQ(fish("dorezuze stacks list --company-id 5 --comp"), std::vector<std::string>{});
  // The value typed in the same word as its flag.
  EXPECT_EQ(fish("dorezuze stacks up --target=d"), std::vector<std::string>{"--target=default"});
  EXPECT_EQ(bash("dorezuze stacks up --target=d"), std::vector<std::string>{"default"});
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
