// `stacks init` against the fake platform: the file phase rules, the stack
// choice, key installation and the wait for the SSH endpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "state/state.hpp"
#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

using namespace std::chrono_literals;

// Runs stack initialisation in a temporary project against a fake platform and checks exit code,
// output, requests and what is left on disk. A run settles the project files first, then company,
// stack, SSH key and finally the SSH endpoint, so a test of a later phase must first supply both
// files or an assistant that writes them. The fixture seeds one company with two profiles and
// controls when the endpoint appears; tests add to that state, run the command with flags and
// typed input, then read the saved state and config back. Waiting happens on a fake clock.
constexpr const char* kCompose = "services:\n  app:\n    image: app:latest\n    ports:\n      - \"80:8080\"\n";

class StacksInit : public ::testing::Test {
 protected:
  // Seeds company 7 with profiles 3 and 5, in that order, which is also the order of the numbered
  // list a user picks from. The endpoint is there from the first look-up unless a test calls
  // sshAfterPolls again before its run.
  StacksInit() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(7, "Acme");
      s.profiles[7] = json::Array{
          json::Object{{"id", 3}, {"name", "small"}, {"resources", json::Object{{"memory_mb", 1024}, {"vcpu", 1}}}},
          json::Object{{"id", 5}, {"name", "big"}, {"resources", json::Object{{"memory_mb", 4096}, {"vcpu", 2}}}},
      };
    });
    sshAfterPolls(0);
  }

  // The stack's record carries its SSH endpoint from the (n+1)-th look-up on.
  void sshAfterPolls(int n) {
    // A test's later call has to take over from the constructor's route for the same path. The
    // count lives in the fixture, while n is copied into the handler.
    fx.fake.route("GET", "/api-n/{company}/stacks/{stack}", [this, n](const FakeRequest& r, FakeState& s) {
      auto* st = s.findStack(r.id("company"), r.id("stack"));
      // A stack that was never added answers 404, which is how a test makes a stored stack look
      // deleted.
      if (!st) return FakeResponse::error(404, "not found");
      // The count is compared before it is raised. With n = 2 the first two look-ups see 0 and 1
      // and add no endpoint; the third sees 2 and does. Each stack ID has its own count.
      if (polls_[r.id("stack")]++ >= n)
        st->set("ssh", json::Object{{"hostname", "vm.example"}, {"port", 2222}, {"username", "deploy"}});
      return FakeResponse::json(*st);
    });
  }
  void writeBothFiles() {
    fx.project().write("Dockerfile", "FROM scratch\n");
    fx.project().write("docker-compose.talvo.yml", kCompose);
  }
  // Writes the state a former run would have left, with company, stack and name but no profile or
  // endpoint. The name goes into the JSON as it is, so it must not need escaping. The stack itself
  // is not added to the fake platform.
  void bind(int64_t companyID, int64_t stackID, const std::string& name = "old") {
    fx.project().write(".talvostate", R"({"service":"stack","active-target":"default","targets":{"default":{)"
                                      R"("company_id":)" +
                                          std::to_string(companyID) + R"(,"stack_id":)" + std::to_string(stackID) +
                                          R"(,"stack_name":")" + name + R"("}}})");
  }
  // Loads the file anew on each call, so it shows what the latest run wrote and not an earlier
  // copy.
  std::shared_ptr<state::State> saved(const std::string& target = "") const {
    return state::LoadTargetFrom(fx.project().path() / ".talvostate", target);
  }
  CommandResult initRun(std::vector<std::string> extra, const std::string& input = "") const {
    std::vector<std::string> args{"stacks", "init"};
    args.insert(args.end(), extra.begin(), extra.end());
    return fx.run(args, input);
  }
  // Runs with `bin` first on PATH (for assistants installed there).
  CommandResult initRunWithPath(const TempDir& bin, std::vector<std::string> extra, const std::string& input) const {
    // This path does not go through fx.run, so environment, directory, input and clock are handed
    // over one by one. Without the fixture's clock, the wait for the endpoint would not be on fake
    // time.
    CommandSetup setup;
    setup.env = fx.env();
    // PATH is replaced, not extended, so assistants elsewhere on the developer's PATH are not
    // found. The two system directories stay because the assistant scripts call tools such as cat.
    setup.env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    setup.cwd = fx.project().path();
    setup.input = input;
    setup.clock = fx.clock;
    std::vector<std::string> args{"stacks", "init"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCommand(args, setup);
  }
  size_t posts(const std::string& path) const { return fx.fake.requests("POST", path).size(); }

  // Must stay declared above fx: members are destroyed in reverse order, so the map is still alive
  // while the fixture shuts down.
  std::map<int64_t, int> polls_;  // outlives the fake's server, whose handler counts here
  CommandFixture fx;
};

TEST_F(StacksInit, SingleAndMultiTogetherFailBeforeAnything) {
  auto r = initRun({"--single", "--multi"});
  EXPECT_EQ(r.exitCode, 1);
  // Even the first heading is missing, so the flags are rejected before the file phase starts.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--single and --multi are mutually exclusive"), std::string::npos) << r.err;
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(StacksInit, UnattendedRunRefusesToDecideAboutExistingFiles) {
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> flags;
    std::string error;
  };
  // The error names the files that are really there: both, or the compose file alone. In the third
  // case --keep is not enough, because the compose file under the expected name is missing and
  // copying the plain one is a decision for the user.
  const Case cases[] = {
      {{{"Dockerfile", "FROM scratch\n"}, {"docker-compose.talvo.yml", kCompose}},
       {"--no-input"},
       "Dockerfile and docker-compose.talvo.yml already exist; use --keep to preserve them or run without --no-input "
       "to decide what to do"},
      {{{"docker-compose.talvo.yml", kCompose}}, {"--no-input"}, "docker-compose.talvo.yml already exist; use --keep"},
      {{{"Dockerfile", "FROM scratch\n"}, {"docker-compose.yml", kCompose}},
       {"--no-input", "--keep"},
       "docker-compose.talvo.yml not found, but docker-compose.yml exists.\n"
       "  Copy it manually:  cp docker-compose.yml docker-compose.talvo.yml\n"
       "  Or run without --no-input to migrate interactively."},
  };
  for (const auto& c : cases) {
    // A fresh project for each case, as files left from the one before would change which error is
    // due.
    CommandFixture local;
    for (const auto& [name, content] : c.files) local.project().write(name, content);
    std::vector<std::string> args{"stacks", "init"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = local.run(args);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_TRUE(local.fake.requests().empty());
  }
}

TEST_F(StacksInit, UnattendedRunWithKeepCreatesStackInstallsKeyAndStoresEndpoint) {
  writeBothFiles();
  // Has to come before the run: the first two look-ups then carry no endpoint, which gives the two
  // waits of 2 and 4 seconds checked below.
  sshAfterPolls(2);
  auto r = initRun({"--no-input", "--name", "x", "--profile-id", "5", "--keep"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 matches only at the start, so this pins the wording and the order of the
  // phases. The company needs no flag because there is just one, and 1000 is the ID the fake gives
  // the first stack it creates.
  EXPECT_EQ(r.out.rfind("==> Preparing project for Talvo deployment\n"
                        "\n[ok] Files already present — skipping generation.\n"
                        "==> Selecting company\n"
                        "    [ok] Using company_id=7\n"
                        "==> Ensuring stack exists\n"
                        "    [ok] No existing stacks found, creating a new one\n"
                        "    Creating stack \"x\" (profile_id=5)...\n"
                        "    [ok] Created stack id=1000 name=\"x\"\n"
                        "==> Preparing SSH keypair\n"
                        "    [ok] Generated new ed25519 SSH keypair and saved to config\n"
                        "==> Installing SSH public key on stack\n"
                        "    [ok] SSH public key is installed on stack\n"
                        "==> Waiting for stack VM SSH endpoint\n",
                        0),
            0u)
      << r.out;
  // Checked apart from the opening text, so that whatever is printed during the wait is left open.
  EXPECT_NE(r.out.find("    [ok] SSH endpoint: deploy@vm.example:2222\n"
                       "\n[ok] Ready. Run dorezuze stacks push to deploy.\n"),
            std::string::npos)
      << r.out;
  // Two unanswered polls, waited for on the fake clock.
  EXPECT_EQ(fx.clock->sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s}));

  auto st = saved();
  EXPECT_EQ(st->CompanyID, 7);
  EXPECT_EQ(st->StackID, 1000);
  EXPECT_EQ(st->StackName, "x");
  EXPECT_EQ(st->ProfileID, 5);
  EXPECT_EQ(st->SSH, (state::SSH{"vm.example", 2222, "deploy"}));
  auto cfg = fx.readConfig();
  ASSERT_FALSE(cfg.SSH.PublicKey.empty());
  auto keys = fx.fake.withState([](FakeState& s) { return s.stackData[1000].sshKeys; });
  // The key is installed without surrounding white space, so the config's copy is trimmed before
  // comparing. The list must hold this one key and no other.
  EXPECT_EQ(keys, (std::vector<std::string>{trimSpace(cfg.SSH.PublicKey)}));
  auto create = fx.fake.requests("POST", "/api-n/7/stacks");
  // Stops here on a wrong count, since the next line indexes the first request.
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].json(), (json::Value(json::Object{{"name", "x"}, {"profile_id", 5}})));

  // Running again finds everything in place.
  fx.fake.clearRequests();
  // Neither name nor profile is passed: the saved state has to supply the stack, and the config
  // the key pair.
  auto again = initRun({"--no-input", "--keep"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  for (const char* line :
       {"    [ok] Reusing stack id=1000 name=\"x\"\n", "    [ok] Reusing company_id=7 from .talvostate\n",
        "    [ok] Stack id=1000 name=\"x\" is ready\n", "    [ok] Reusing existing ed25519 keypair from config\n"})
    EXPECT_NE(again.out.find(line), std::string::npos) << line << again.out;
  // These zeros count only the second run, because the requests of the first, which did create a
  // stack and install a key, were cleared.
  EXPECT_EQ(posts("/api-n/7/stacks"), 0u);
  EXPECT_EQ(posts("/api-n/7/stacks/1000/ssh-keys"), 0u);
  EXPECT_EQ(fx.readConfig().SSH.PublicKey, cfg.SSH.PublicKey);
}

TEST_F(StacksInit, EndpointThatNeverComesTimesOutOnTheFakeClock) {
  writeBothFiles();
  // Far more look-ups than fit in the three-minute limit, so the endpoint cannot turn up before
  // the timeout.
  sshAfterPolls(1000000);
  auto r = initRun({"--no-input", "--name", "x", "--profile-id", "5", "--keep"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("timed out waiting for stack VM SSH endpoint after 3m0s"), std::string::npos) << r.err;
  // Only a lower bound, so the last wait may run past the limit. The time passes on the fake
  // clock, not in the test.
  EXPECT_GE(fx.clock->elapsed(), 180s);
  EXPECT_EQ(saved()->StackID, 1000);  // the created stack stays recorded
  // Equal to a default value: no partial endpoint is stored after a timeout.
  EXPECT_EQ(saved()->SSH, state::SSH{});
}

TEST_F(StacksInit, DisableAIPrintsGuidanceWithoutContactingThePlatform) {
  fx.project().write("Dockerfile", "FROM scratch\n");
  // The Dockerfile is kept and only the compose file is missing, so the guidance concerns that
  // file alone. The run counts as a success although no stack is set up.
  auto r = initRun({"--disable-ai", "--no-input", "--keep"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "==> Preparing project for Talvo deployment\n");
  // With the assistant switched off, its absence is not worth a message.
  EXPECT_EQ(r.err.find("No AI coding assistant"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  Create a docker-compose.talvo.yml referencing app:latest for your app service.\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fx.fake.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(fx.project() / ".talvostate"));
}

TEST_F(StacksInit, NoAssistantInstalledListsTheSupportedOnes) {
  TempDir bin;
  // Finding no assistant is not a failure: the user gets instructions and exit code 0, and the
  // stack phase is not reached.
  auto r = initRunWithPath(bin, {"--no-input"}, "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\n==> Init An AI coding assistant will generate Dockerfile and docker-compose.talvo.yml for "
                       "this project.\n\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("No AI coding assistant found on your PATH."), std::string::npos);
  EXPECT_NE(r.err.find("  Create a Dockerfile that builds your application image.\n"), std::string::npos);
  EXPECT_TRUE(fx.fake.requests().empty());
}

// Unattended runs skip the assistant offer with --disable-ai; the error
// at the end of input says so.
TEST_F(StacksInit, EndOfInputAtTheAssistantOfferNamesDisableAI) {
  TempDir bin;
  // The script only needs to be found. The input ends at the offer, so it would not matter that it
  // writes nothing.
  bin.write("claude", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin.path() / "claude", std::filesystem::perms(0755));
  auto r = initRunWithPath(bin, {"--no-input"}, "");
  EXPECT_EQ(r.exitCode, 1);
  // The line break after the prompt comes from the command, since no typed answer ended that line;
  // the error thus starts on a line of its own.
  EXPECT_NE(
      r.err.find("? [y/N] \ndorezuze: standard input ended at the AI assistant offer; pass --disable-ai to skip it\n"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(StacksInit, AssistantWritesTheFilesThenTheStackIsSetUp) {
  TempDir bin;
  // The script leaves its notes beside itself, under its own path plus a suffix, so they can be
  // read from bin after the run. The whole prompt arrives as one argument, and printf with %s
  // stores it without interpreting its backslashes or percent signs.
  auto script = bin.write("claude",
                          "#!/bin/sh\n"
                          "pwd > \"$0.cwd\"\n"
                          "printf '%s' \"$1\" > \"$0.prompt\"\n"
                          "printf 'FROM scratch\\n' > Dockerfile\n"
                          "printf 'services:\\n  app:\\n    image: app:latest\\n' > docker-compose.talvo.yml\n");
  ::chmod(script.c_str(), 0755);
  // The y accepts the assistant offer, which is still asked under --no-input.
  auto r = initRunWithPath(bin, {"--no-input", "--name", "x", "--profile-id", "3"}, "y\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Generate Dockerfile and docker-compose.talvo.yml using Claude Code (claude)? [y/N] "),
            std::string::npos)
      << r.err;
  // canonical() resolves symbolic links in the temporary path, so that both sides name the real
  // directory.
  EXPECT_EQ(std::filesystem::path(trimSpace(bin.read("claude.cwd"))), std::filesystem::canonical(fx.project().path()));
  EXPECT_EQ(bin.read("claude.prompt").rfind("Generate a Dockerfile and docker-compose.talvo.yml for this project", 0),
            0u);
  EXPECT_EQ(fx.project().read("Dockerfile"), "FROM scratch\n");
  EXPECT_EQ(saved()->StackID, 1000);
  EXPECT_EQ(saved()->SSH.Port, 2222);
}

// An assistant script that records its working directory, its arguments
// and what the compose file held when it started, then writes the files.
std::filesystem::path installAssistant(const TempDir& bin, const std::string& name, const std::string& compose) {
  // The compose text becomes a printf format inside single quotes: line breaks must be passed as a
  // backslash and n, and it must hold no single quote or percent sign. The old compose file is
  // copied before it is overwritten; if there was none, the .before file is created empty.
  auto script = bin.write(name,
                          "#!/bin/sh\n"
                          "pwd > \"$0.cwd\"\n"
                          "printf '%s' \"$1\" > \"$0.prompt\"\n"
                          "cat docker-compose.talvo.yml > \"$0.before\" 2>/dev/null\n"
                          "printf 'FROM scratch\\n' > Dockerfile\n"
                          "printf '" +
                              compose + "' > docker-compose.talvo.yml\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST_F(StacksInit, GeneratedComposeIsMadeToUseTheBuiltImage) {
  struct Case {
    std::string compose;
    std::string expectOut;
    std::string expectErr;
    std::string finalCompose;
  };
  // With one service it is clear which one should run the built image, so nginx is replaced by
  // app:latest. With web and db the choice would be a guess, so the file stays as generated and a
  // warning is printed instead of an error.
  const Case cases[] = {
      {"services:\\n  web:\\n    image: nginx\\n",
       "    [ok] Updated docker-compose.talvo.yml: service \"web\" now uses app:latest\n", "",
       "services:\n  web:\n    image: app:latest\n"},
      {"services:\\n  web:\\n    image: nginx\\n  db:\\n    image: postgres\\n", "",
       "\n! Could not validate docker-compose.talvo.yml: docker-compose.talvo.yml does not reference app:latest and "
       "has multiple services (web, db)",
       "services:\n  web:\n    image: nginx\n  db:\n    image: postgres\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Leftover files would raise the keep-or-regenerate decision, and leftover state would reuse
    // the first case's stack. Removing a file that does not exist is no error here.
    for (const char* f : {"Dockerfile", "docker-compose.talvo.yml", ".talvostate"})
      std::filesystem::remove(fx.project() / f);
    TempDir bin;
    installAssistant(bin, "codex", c.compose);
    // The platform state is shared by both cases, so each creates a stack under its own name, x1
    // and then x2.
    auto r = initRunWithPath(bin, {"--no-input", "--name", "x" + std::to_string(++n), "--profile-id", "3"}, "y\n\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.expectOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.expectErr), std::string::npos) << r.err;
    if (!c.expectErr.empty()) {
      EXPECT_NE(r.err.find("   Ensure the app service image is set to app:latest.\n"), std::string::npos);
    }
    EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), c.finalCompose);
    EXPECT_NE(r.out.find("[ok] Ready."), std::string::npos) << r.out;  // the stack phase still ran
  }
}

TEST_F(StacksInit, MultiImageProjectGetsAStubAndTheMonorepoPrompt) {
  // Two Dockerfiles in subdirectories and none at the top are enough to make this a multi-image
  // project; --multi is not passed.
  fx.project().write("api/Dockerfile", "FROM scratch\n");
  fx.project().write("web/Dockerfile", "FROM scratch\n");
  TempDir bin;
  installAssistant(bin, "gemini", "services: {}\\n");
  // --frontend settles which image publishes port 80.
  auto r = initRunWithPath(bin, {"--no-input", "--frontend", "web", "--name", "mono", "--profile-id", "3"}, "y\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Generate docker-compose.talvo.yml using Gemini CLI (gemini)? [y/N] "), std::string::npos)
      << r.err;
  // The assistant overwrites the stub, so its content can be seen only in the copy the script took
  // on starting.
  std::string before = bin.read("gemini.before");
  EXPECT_NE(before.find("app-api:latest"), std::string::npos) << before;
  EXPECT_NE(before.find("app-web:latest"), std::string::npos) << before;
  std::string prompt = bin.read("gemini.prompt");
  EXPECT_NE(prompt.find("A stub docker-compose.talvo.yml has already been written"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("  - app-web:latest  (service name: web)  [FRONTEND - must publish port 80]\n"),
            std::string::npos)
      << prompt;
  auto st = saved();
  ASSERT_EQ(st->MultiImages.size(), 2u);
  EXPECT_EQ(st->MultiImages[0].Name, "api");
  EXPECT_EQ(st->FrontendImage, "web");
  EXPECT_EQ(st->StackName, "mono");
}

TEST_F(StacksInit, ProfileIsPickedFromTheListWhenNotGiven) {
  writeBothFiles();
  // The answer is a position in the list, not a profile ID: 2 selects the second entry, which has
  // ID 5. No other question comes first, because there is one company and the name is given.
  auto r = initRun({"--keep", "--name", "x"}, "2\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Normal profiles stay running and ready for requests. Sleepy profiles stop when there are no "
                       "HTTP requests and wake on the next request; the first request takes longer.\n"
                       "Select a stack profile:\n"
                       "  [1] small [Normal] (id=3, 1 vCPU, 1024 MB RAM, 0 GB included storage)\n"
                       "  [2] big [Normal] (id=5, 2 vCPU, 4096 MB RAM, 0 GB included storage)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(saved()->ProfileID, 5);
}

TEST_F(StacksInit, StoredStackThatVanishedIsRecreatedInTheStoredCompany) {
  writeBothFiles();
  // With a second company the choice is no longer obvious, so the run can succeed unattended only
  // by using the stored company.
  fx.fake.withState([](FakeState& s) { s.addCompany(8, "Other"); });
  // Stack 55 is unknown to the fake, so looking it up gives 404.
  bind(7, 55);
  auto r = initRun({"--no-input", "--keep", "--name", "fresh", "--profile-id", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("    ! Stack id=55 no longer exists — will create a new one.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("==> Verifying existing stack\n==> Selecting company\n"
                       "    [ok] Reusing company_id=7 from .talvostate\n"),
            std::string::npos)
      << r.out;
  // One creation, in company 7: the replacement does not move to the other company.
  EXPECT_EQ(posts("/api-n/7/stacks"), 1u);
  EXPECT_EQ(saved()->CompanyID, 7);
  EXPECT_EQ(saved()->StackID, 1000);
  EXPECT_EQ(saved()->StackName, "fresh");
}

TEST_F(StacksInit, StackIDIsFoundInAnotherCompanyAndReplacesTheStoredOne) {
  writeBothFiles();
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Other");
    s.addStack(8, json::Object{{"id", 20}, {"name", "web"}, {"profile_id", 5}});
  });
  bind(7, 55, "old");
  // No company is given, so the stack must be searched for across companies. The stored binding to
  // company 7 neither limits the search nor wins over the flag.
  auto r = initRun({"--no-input", "--keep", "--stack-id", "20"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\n! Switching stack from id=55 (\"old\") to id=20 — resetting saved state.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("==> Looking up stack by ID\n    [ok] Found stack id=20 name=\"web\" in company_id=8\n"
                       "==> Verifying existing stack\n    [ok] Reusing stack id=20 name=\"web\"\n"),
            std::string::npos)
      << r.out;
  auto st = saved();
  EXPECT_EQ(st->CompanyID, 8);
  EXPECT_EQ(st->StackID, 20);
  // No profile was passed; the 5 comes from the found stack's own record.
  EXPECT_EQ(st->ProfileID, 5);
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/8/stacks").size() + posts("/api-n/7/stacks"), 0u);
}

TEST_F(StacksInit, UnattendedWithExistingStacksNeedsANameToCreate) {
  writeBothFiles();
  // A single existing stack is still not picked on its own in an unattended run, because deploying
  // to it might not be what the user wants.
  fx.fake.withState([](FakeState& s) { s.addStack(7, json::Object{{"id", 30}, {"name", "shop"}}); });
  auto r = initRun({"--no-input", "--keep", "--profile-id", "3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("existing stacks found — use --stack-id to pick one or --name to create a new one"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(posts("/api-n/7/stacks"), 0u);

  // Giving a name states the wish for a new stack, so the existing one no longer blocks the run.
  auto named = initRun({"--no-input", "--keep", "--profile-id", "3", "--name", "shop2"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(saved()->StackName, "shop2");
}

TEST_F(StacksInit, NameAndProfileErrors) {
  writeBothFiles();
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  // The double underscore breaks the name rules even with a valid profile. The second name, with a
  // single underscore and a digit, gets as far as the missing profile, whose error lists the ones
  // to choose from.
  const Case cases[] = {
      {{"--name", "my__app", "--profile-id", "3"}, "Invalid stack name"},
      {{"--name", "my_app2"}, "profile required — use --profile-id to specify one (available: 3 (small), 5 (big))"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> flags{"--no-input", "--keep"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto r = initRun(flags);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Both errors come before the creation request, so one fixture can serve both cases.
  EXPECT_EQ(posts("/api-n/7/stacks"), 0u);
}

TEST_F(StacksInit, PlatformRefusalOfTheNameShowsTheNameRules) {
  writeBothFiles();
  // The name passes the local check, so the request is sent and the refusal comes from the
  // platform. The 422 points at the name field, which is what lets it be shown as a name error.
  fx.fake.fail(
      "POST", "/api-n/7/stacks", 422,
      R"({"detail":[{"type":"string_pattern_mismatch","loc":["body","name"],"msg":"String should match pattern"}]})");
  auto r = initRun({"--no-input", "--keep", "--name", "ok_name", "--profile-id", "3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Invalid stack name"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"ok_name\""), std::string::npos) << r.err;

  // A server error says nothing about the name, so the name rules would mislead here.
  fx.fake.fail("POST", "/api-n/7/stacks", 500, R"({"error":"boom"})");
  auto other = initRun({"--no-input", "--keep", "--name", "ok_name", "--profile-id", "3"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_EQ(other.err.find("Invalid stack name"), std::string::npos) << other.err;
}

TEST_F(StacksInit, KeyInstallFailureTellsToRunAgain) {
  writeBothFiles();
  // Only the key installation fails; the stack has been created by then.
  fx.fake.fail("POST", "/api-n/{company}/stacks/{stack}/ssh-keys", 400, R"({"error":"bad key"})");
  auto r = initRun({"--no-input", "--keep", "--name", "x", "--profile-id", "3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("add ssh key: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nRun the same command again to retry. Your stack and SSH keypair have been saved and will "
                       "be reused."),
            std::string::npos)
      << r.err;
  // Stack and key pair are saved before the installation is tried, so a retry continues with them
  // and does not create a second stack.
  EXPECT_EQ(saved()->StackID, 1000);
  EXPECT_FALSE(fx.readConfig().SSH.PrivateKeyOpenSSH.empty());
}

TEST_F(StacksInit, InteractiveChoicesAndEndOfInput) {
  writeBothFiles();
  // Company 7 comes from the fixture and is listed first, so answer 2 selects company 8, the one
  // that has a stack.
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Other");
    s.addStack(8, json::Object{{"id", 40}, {"name", "api"}, {"domains", json::Value::strings({"a.example"})}});
  });
  // Company 8, then "Use an existing stack", then the only stack.
  auto r = initRun({"--keep"}, "2\n2\n1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Select a company:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Select a stack:\n  [1] api (id=40, domains=a.example)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("    [ok] Selected stack id=40 name=\"api\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(saved()->CompanyID, 8);
  EXPECT_EQ(saved()->StackID, 40);

  // A question whose answer never comes ends the command.
  CommandFixture fresh;
  // Two companies are needed, since a single one is taken without asking. A fresh fixture is
  // needed too, because the run above saved a company that would be reused.
  fresh.fake.withState([](FakeState& s) {
    s.addCompany(1, "A");
    s.addCompany(2, "B");
  });
  fresh.project().write("Dockerfile", "FROM scratch\n");
  fresh.project().write("docker-compose.talvo.yml", kCompose);
  auto ended = fresh.run({"stacks", "init", "--keep"}, "");
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_NE(ended.err.find("no answer to \"Select a company:\""), std::string::npos) << ended.err;
}

TEST_F(StacksInit, EndOfInputInABuildPlanQuestionIsAClearError) {
  fx.project().write("api/Dockerfile", "FROM scratch\n");
  fx.project().write("web/Dockerfile", "FROM scratch\n");
  // --single does not say which of the two Dockerfiles to use, so a question remains and the empty
  // input cannot answer it.
  auto r = initRun({"--single"}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("standard input ended before a question was answered"), std::string::npos) << r.err;
  // The build plan is settled before the platform is contacted, so a failure here leaves nothing
  // behind there.
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(StacksInit, InteractiveKeepRegenerateAndCopyQuestions) {
  fx.project().write("Dockerfile", "FROM scratch\n");
  // This file already refers to app:latest, so the copy needs no change and can be compared with
  // the original text below.
  fx.project().write("docker-compose.yml", "services:\n  web:\n    image: app:latest\n");
  TempDir bin;  // no assistant: the guidance ends the command
  // Keep the Dockerfile, copy the plain compose file.
  auto r = initRunWithPath(bin, {"--name", "x", "--profile-id", "3"}, "1\n1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\n! Dockerfile already exists.\nWhat would you like to do?\n"
                       "  [1] Keep existing Dockerfile\n  [2] Regenerate with AI\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n! docker-compose.talvo.yml not found, but docker-compose.yml exists.\n"
                       "What would you like to do?\n"
                       "  [1] Copy docker-compose.yml → docker-compose.talvo.yml (original kept intact)\n"
                       "  [2] Generate a new one with AI\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("    [ok] Copied docker-compose.yml → docker-compose.talvo.yml\n"
                       "\n[ok] Files already present — skipping generation.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), "services:\n  web:\n    image: app:latest\n");
  EXPECT_EQ(saved()->StackID, 1000);

  // Asking to regenerate the compose file with no assistant installed ends
  // with the guidance for that file only.
  auto regen = initRunWithPath(bin, {}, "1\n2\n");
  ASSERT_EQ(regen.exitCode, 0) << regen.err;
  EXPECT_NE(regen.err.find("\n! docker-compose.talvo.yml already exists.\n"), std::string::npos) << regen.err;
  EXPECT_NE(regen.err.find("generate docker-compose.talvo.yml for this project."), std::string::npos) << regen.err;
  // The Dockerfile was kept, so advice on creating one would be wrong.
  EXPECT_EQ(regen.err.find("Create a Dockerfile"), std::string::npos) << regen.err;
}

}  // namespace
}  // namespace dz::testing
