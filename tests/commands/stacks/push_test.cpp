// stacks push against the fake platform, a real sshd as the stack machine
// and a recording local engine: the whole road, the skips, the image flag,
// a failed up, prune warnings, a sleepy stack's lease, and the refusals of
// the prerequisites.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/file_lock.hpp"
#include "commands/stacks/push_fixture.hpp"
#include "state/state.hpp"

namespace dz::testing {
namespace {

// Each test changes one condition of the project, the stack or the machine, runs a push and then
// compares what it left behind: its output and exit code, the files written by the scripted remote
// docker, the engine's record of builds, and the fake platform's state and request log. GoogleTest
// builds a new fixture object per test, so the recordings start empty; a test that pushes several
// times clears the request log between runs where it reads it. The constructor runs after that of
// PushTest and makes stack actions succeed, which a test overrides when up has to fail.
class Push : public PushTest {
 protected:
  Push() {
    fx.fake.withState([](FakeState& s) {
      // Status 0 is what lets the push go on after up, and the message is what it prints behind
      // [ok]. A nonzero status ends the push with exit code 1.
      s.actionResponse = json::Object{{"message", "Stack started"}, {"stdout", ""}, {"stderr", ""}, {"status", 0}};
    });
  }
  std::string endpoint() const { return sshd.user() + "@127.0.0.1:" + std::to_string(sshd.port()); }
};

TEST_F(Push, SingleImageBuildsTransfersUploadsBringsUpAndPrunes) {
  auto r = push({"--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing the whole text also fixes the order of the steps: check, build, export, upload, up,
  // prune, details. The unindented line with the image ID is the remote docker's own output,
  // passed through by the push.
  EXPECT_EQ(r.out,
            "==> Checking prerequisites\n"
            "    [ok] Dockerfile, docker-compose.talvo.yml and docker CLI are present\n"
            "    [ok] SSH endpoint: " +
                endpoint() +
                "\n"
                "==> Building docker image app:latest for linux/amd64\n"
                "    [ok] Build complete\n"
                "==> Exporting image app:latest to stack via SSH (" +
                endpoint() +
                ")\n"
                "Loaded image ID: sha256:0123abcd\n"
                "    [ok] Image loaded on stack\n"
                "==> Uploading docker-compose.talvo.yml to stack\n"
                "    [ok] Compose uploaded\n"
                "==> Bringing stack up (docker compose up -d)\n"
                "    [ok] Stack started\n"
                "==> Pruning dangling images on stack\n"
                "    [ok] Release 1 recorded; the images of the last 5 releases are kept\n"
                "    [ok] Dangling images removed\n"
                "\n"
                "==> Stack details\n"
                "Deployed URLs:\n"
                "  https://shop.example\n"
                "  https://www.shop.example\n"
                "\n"
                "Done. To deploy new changes, run:\n"
                "  dorezuze stacks push\n");
  // The script appends one line per build call, so equality shows the arguments and also that the
  // engine built just once.
  EXPECT_EQ(builds(), "build --platform linux/amd64 -t app:latest .\n");
  // The engine's save prints ARCHIVE and the image name, and the remote load branch writes its
  // standard input to this file. The text can only get here by travelling from one to the other
  // through the ssh connection.
  EXPECT_EQ(remote("loaded"), "ARCHIVE app:latest");
  // Each line is the source and the new name of one tag call. The loaded ID gets the plain name,
  // the same name under localhost/, and a release name that carries the release number, here 1 as
  // in the output above.
  EXPECT_EQ(remote("tags"),
            "sha256:0123abcd app:latest\nsha256:0123abcd localhost/app:latest\nsha256:0123abcd dorezuze-release:r1-0\n");
  // The script answers image inspect without recording it, so this file holds just the other image
  // subcommands.
  EXPECT_EQ(remote("pruned"), "image prune -f\n");
  auto data = fx.fake.withState([](FakeState& s) { return s.stackData[42]; });
  EXPECT_EQ(data.compose, fx.project().read("docker-compose.talvo.yml"));
  // The field must be present and false: the upload itself asks for no start, and the stack is
  // started by the separate up action checked next. An absent value would compare unequal.
  EXPECT_EQ(data.composeUp, std::optional<bool>(false));
  EXPECT_EQ(data.actions, std::vector<std::string>{"up"});
  EXPECT_TRUE(maintenance().empty());  // an awake stack needs no lease
}

TEST_F(Push, NoBuildNoUpUploadsAndPrunesOnly) {
  // Without domains the details section has no URLs to list, which is why Done. follows its
  // heading directly below.
  setStack("domains", json::Array{});
  auto r = push({"--no-build", "--no-up", "--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("    [skip] Skipping docker build and image export (--no-build)\n"), std::string::npos);
  EXPECT_NE(r.out.find("    [skip] Skipping 'up' action (--no-up)\n"), std::string::npos);
  EXPECT_NE(r.out.find("    [ok] Compose uploaded\n"), std::string::npos);
  EXPECT_NE(r.out.find("==> Stack details\nDone."), std::string::npos) << "no URL block without domains";
  // A file that was never written reads as an empty string, so this means that no build call
  // reached the engine.
  EXPECT_EQ(builds(), "");
  EXPECT_EQ(remote("loaded"), "");
  // The prune does not depend on the skipped steps; it runs although nothing was built or started.
  EXPECT_EQ(remote("pruned"), "image prune -f\n");
  EXPECT_TRUE(actions().empty());
}

TEST_F(Push, ImageFlagBuildsThatTagAndTheComposeCheckStillLooksForAppLatest) {
  // The compose file of the fixture names app:latest, not web:1. The push still goes through, so
  // the check of the compose file does not follow the flag.
  auto r = push({"--image", "web:1", "--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(builds(), "build --platform linux/amd64 -t web:1 .\n");
  EXPECT_EQ(remote("loaded"), "ARCHIVE web:1");
  // The first two names follow the flag, while the release name is the same as for app:latest
  // because it does not contain the image name.
  EXPECT_EQ(remote("tags"), "sha256:0123abcd web:1\nsha256:0123abcd localhost/web:1\nsha256:0123abcd dorezuze-release:r1-0\n");
  EXPECT_NE(r.out.find("==> Building docker image web:1 for linux/amd64\n"), std::string::npos);
}

TEST_F(Push, FailedUpShowsTheRemoteOutputAndHowToRetry) {
  // A target with a name of its own makes the retry hint below repeat --target; the default target
  // would not show that.
  bindTarget("staging");
  fx.fake.withState([](FakeState& s) {
    s.actionResponse =
        json::Object{{"message", ""}, {"stdout", ""}, {"stderr", "pull failed\nno space"}, {"status", 2}};
  });
  fx.fake.withState([](FakeState& s) {
    // Stdout carries an escape sequence that sets a terminal title, stderr the control character
    // U+009B and the right-to-left override U+202E. The stderr literal is split because a hex
    // escape takes in every hex digit that follows: joined, \x9b would swallow the 2 and \xae the
    // e of evil.
    s.actionResponse = json::Object{{"message", ""},
                                    {"stdout", "\x1b]0;owned\x07"},
                                    {"stderr",
                                     "\xc2\x9b"
                                     "2J\xe2\x80\xae"
                                     "evil"},
                                    {"status", 3}};
  });
  auto escaped = push({"--target", "staging", "--no-build", "--no-input"});
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << "remote output cannot drive the terminal";
  EXPECT_NE(escaped.err.find("[stdout] \\x1b]0;owned\\x07\n[stderr] \\u009b2J\\u202eevil\n"), std::string::npos)
      << escaped.err;
  EXPECT_NE(escaped.err.find("up exited with status 3"), std::string::npos);
  fx.fake.withState([](FakeState& s) {
    s.actionResponse =
        json::Object{{"message", ""}, {"stdout", ""}, {"stderr", "pull failed\nno space"}, {"status", 2}};
  });
  auto r = push({"--target", "staging", "--no-build", "--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  // Each line of remote output gets its own prefix, so the two lines of stderr give two, and an
  // empty stdout still gives one. The note about the compose file is there because the upload
  // comes before up. The hint repeats --no-build and the target but leaves out --no-input.
  EXPECT_EQ(r.err,
            "[stdout] \n[stderr] pull failed\n[stderr] no space\n"
            "dorezuze: up exited with status 2\n"
            "  Note: docker-compose.talvo.yml has already been uploaded to the stack.\n"
            "  Fix the error and retry with: dorezuze stacks push --no-build --target staging\n");
  EXPECT_EQ(remote("pruned"), "") << "nothing after a failed up";
  EXPECT_EQ(r.out.find("Done."), std::string::npos);
}

TEST_F(Push, UnreachablePruneIsAWarningOnly) {
  // With --no-build no image is sent, and the upload and the up action go through the platform.
  // That leaves the work after up as the part that misses the sshd, and its failure must not turn
  // a finished deployment into an error.
  sshd.stop();
  auto r = push({"--no-build", "--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(startsWith(r.err, "    [warn] ssh dial for prune: ")) << r.err;
  EXPECT_NE(r.out.find("Done. To deploy new changes, run:\n  dorezuze stacks push\n"), std::string::npos);
}

// A sleepy stack is held awake from before the endpoint wait to the end,
// and released once, also when the deployment fails.
TEST_F(Push, SleepyStackHoldsTheLeaseForTheRunAndReleasesItOnce) {
  setStack("sleepy", true);
  auto ok = push({"--no-input"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // The list holds the enabled value of each maintenance request in order. Exactly true and then
  // false rules out a second release as well as a missing one.
  EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
  EXPECT_EQ(ok.err,
            "Enabling maintenance mode to wake the sleepy stack and keep it running.\n"
            "Maintenance mode disabled; automatic sleeping is restored.\n");

  // maintenance() reads the whole request log, so without this the next check would also count the
  // two requests of the first push.
  fx.fake.clearRequests();
  // The upload comes after the lease was taken, so this failure hits while the stack is held
  // awake. The third push expects to reach Done., so it relies on the failure no longer applying
  // then.
  fx.fake.fail("PUT", "/api-n/1/stacks/42/compose", 500, "{\"error\":\"boom\"}");
  auto failed = push({"--no-build", "--no-input"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
  EXPECT_NE(failed.err.find("Maintenance mode disabled"), std::string::npos) << failed.err;

  // A release that fails is reported below the command's own result.
  fx.fake.clearRequests();
  // Taking the lease has to succeed, or the push would not get as far as releasing it; only the
  // request with enabled set to false is answered with an error.
  fx.fake.route("POST", "/api-n/{company}/stacks/{stack}/maintenance", [](const FakeRequest& req, FakeState&) {
    bool enabled = req.req.json().find("enabled")->asBool();
    if (!enabled) return FakeResponse::error(502, "gateway");
    return FakeResponse::json(json::Object{{"enabled", true}});
  });
  auto releaseFailed = push({"--no-build", "--no-input"});
  // The deployment itself went through, as the Done. below shows, yet the exit code is 1: a lease
  // that could not be given back counts as a failure of the command.
  EXPECT_EQ(releaseFailed.exitCode, 1);
  EXPECT_NE(releaseFailed.err.find("dorezuze: disable stack maintenance: "), std::string::npos) << releaseFailed.err;
  EXPECT_NE(releaseFailed.err.find("; disable it in admin or wait for the last 15-minute lease to expire\n"),
            std::string::npos);
  EXPECT_NE(releaseFailed.out.find("Done."), std::string::npos);
}

TEST_F(Push, PrerequisitesRefuseBeforeTouchingTheStack) {
  // One broken prerequisite: prepare damages a project that the loop has just restored, and errHas
  // is a part of the message expected on stderr.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> flags;
    std::string path;  // PATH for the run; empty: the recording engine
    std::string errHas;
  };
  const std::vector<Case> cases = {
      {"not initialised",
       [&] { fx.project().write(".talvostate", R"({"service":"stack","targets":{}})"); },
       {"--no-input"},
       "",
       "Project not initialized"},
      {"no Dockerfile",
       [&] { std::filesystem::remove(fx.project() / "Dockerfile"); },
       {"--no-input"},
       "",
       "Dockerfile not found"},
      {"no compose file",
       [&] { std::filesystem::remove(fx.project() / "docker-compose.talvo.yml"); },
       {"--no-input"},
       "",
       "docker-compose.talvo.yml not found"},
      {"no engine, even with --no-build",
       [] {},
       {"--no-build", "--no-input"},
       "/nonexistent",
       "Docker or Podman is not available"},
      {"compose question without input",
       [&] {
         // Neither service uses app:latest, which leads to a question about the file. With
         // --no-input nobody may be asked, so the push refuses and its message names the flag.
         fx.project().write("docker-compose.talvo.yml", "services:\n  web:\n    build: .\n  db:\n    image: pg\n");
       },
       {"--no-input"},
       "",
       "--no-input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one project and each may remove or overwrite a file, so state, Dockerfile
    // and compose file are written anew before prepare runs. Otherwise the Dockerfile removed by
    // one case would decide the result of the next.
    bindTarget("default");
    fx.project().write("Dockerfile", "FROM scratch\n");
    fx.project().write("docker-compose.talvo.yml", "services:\n  app:\n    image: app:latest\n");
    c.prepare();
    fx.fake.clearRequests();
    auto r = push(c.flags, c.path);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    // The stack was not even looked up, so the refusal came from local checks alone. The log was
    // cleared for this case; the actions were not, but they stay empty because no case gets as far
    // as up.
    EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks/42").empty());
    EXPECT_TRUE(actions().empty());
  }
  std::filesystem::remove(fx.project() / "Dockerfile");
  auto r = push({"--no-input"});
  EXPECT_NE(r.err.find("dorezuze stacks init"), std::string::npos) << r.err;
}

// Two Dockerfiles in subdirectories: every image is built in its own
// context with its planned tag, --image is ignored with a note, and the
// confirmation is remembered.
TEST_F(Push, MultiImagePlanBuildsEachImageInItsContext) {
  // The fixture puts a Dockerfile in the root; it has to go so that the two in the subdirectories
  // are the ones the push finds.
  std::filesystem::remove(fx.project() / "Dockerfile");
  fx.project().write("api/Dockerfile", "FROM scratch\n");
  fx.project().write("web/Dockerfile", "FROM scratch\n");
  fx.project().write("docker-compose.talvo.yml",
                     "services:\n  api:\n    image: app-api:latest\n  web:\n    image: app-web:latest\n"
                     "    ports:\n      - \"80:8080\"\n");
  auto r = push({"--image", "web:1", "--no-input", "--no-up"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("    ! --image is ignored in multi-image mode (each sub-project gets its own tag)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    [ok] 2 Dockerfile(s) and docker are present\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("==> Building docker image app-api:latest (api) for linux/amd64\n"), std::string::npos);
  EXPECT_NE(r.out.find("==> Building docker image app-web:latest (web) for linux/amd64\n"), std::string::npos);
  // Both builds name a plain Dockerfile and the context ., because each runs inside its own
  // directory. The recorded arguments cannot tell the directories apart; the (api) and (web) in
  // the output above do.
  EXPECT_EQ(builds(),
            "build --platform linux/amd64 -t app-api:latest -f Dockerfile .\n"
            "build --platform linux/amd64 -t app-web:latest -f Dockerfile .\n");
  // The remote script overwrites this file on every load instead of appending, and api is sent
  // before web.
  EXPECT_EQ(remote("loaded"), "ARCHIVE app-web:latest");  // the last one loaded
  // The plan is read back from the file on disk, which shows that the push saved it for the next
  // run.
  auto target = state::LoadTargetFrom(fx.project() / ".talvostate");
  EXPECT_EQ(target->MultiImages.size(), 2u);
  EXPECT_FALSE(target->MultiPlanConfirmed.empty());
}

// A question that meets the end of standard input ends the push with an
// error that says so, before the stack is touched.
TEST_F(Push, QuestionAtEndOfInputIsAClearError) {
  fx.project().write("docker-compose.talvo.yml", "services:\n  web:\n    build: .\n  db:\n    image: pg\n");
  // push() passes an empty input, so the first question finds the end of input at once. Leaving
  // out --no-input is what allows the question to be asked.
  auto r = push({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(endsWith(r.err,
                       "dorezuze: no answer: standard input ended before the question was answered; run "
                       "with --no-input to deploy without questions\n"))
      << r.err;
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks/42").empty());
}

TEST_F(Push, RootLevelPushIsTheSameCommand) {
  // push() puts stacks in front of its arguments, so the setup is filled in here by hand, with
  // input and addresses left at their defaults.
  CommandSetup setup;
  setup.env = env();
  setup.cwd = fx.project().path();
  setup.clock = fx.clock;
  auto r = runCommand({"push", "--no-build", "--no-up", "--no-input"}, setup);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("    [ok] Compose uploaded\n"), std::string::npos);
}

// A compose file that links out of the project is not patched: the push
// stops naming the link, and the linked file stays as it was.
TEST_F(Push, ComposeLinkOutOfTheProjectIsNotPatched) {
  TempDir outside;
  // A single service with an image other than app:latest makes the push patch the file without a
  // question, even under --no-input. That write is what has to meet the link.
  const std::string original = "services:\n  web:\n    image: nginx\n";
  const auto victim = outside.write("compose.yml", original);
  const auto compose = fx.project().path() / "docker-compose.talvo.yml";
  // create_symlink throws when the path already exists, so the fixture's compose file is removed
  // first.
  std::filesystem::remove(compose);
  std::filesystem::create_symlink(victim, compose);
  auto r = push({"--no-build", "--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.err.find("refusing to write through " + compose.string() + ": it is a symbolic link to " + victim.string()),
      std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(victim), original);
  EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty());
}

// One push of a project at a time: a second fails at once, naming the
// running one, before it asks the platform anything. A lock whose holder
// died does not stand in the way, and the lock file is never written
// through a link.
TEST_F(Push, SecondPushOfTheProjectFailsAtOnce) {
  const auto lockFile = fx.project().path() / ".talvostate.push.lock";
  {
    // The test itself plays the running push, so the message below shows its process ID, and the
    // text given here comes back as the description. The block ends the lock's life before the
    // next part starts.
    RunLock running(lockFile, "push of target \"default\"");
    auto r = push({"--no-build", "--no-input"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dorezuze: another push of this project is running (process " + std::to_string(::getpid()) +
                         ": push of target \"default\"); wait for it to end, or stop it first\n");
    EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks/42").empty());
  }
  EXPECT_FALSE(std::filesystem::exists(lockFile));

  // Process 1 exists on any running system, so a check of the number alone would take this lock as
  // held. The left-over text must not block the push, which also removes the file when it ends.
  fx.project().write(".talvostate.push.lock", "process 1: push of target \"default\"\n");  // its holder died
  auto r = push({"--no-build", "--no-input"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  // The push's interrupt handling is gone with it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // The struct keyword is needed because a function has the same name. Passing null as the new
    // action makes the call below only read the current one.
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }

  TempDir outside;
  const auto victim = outside.write("victim", "keep");
  // The path must be free for the link, which the check above has confirmed. The content of the
  // linked file shows afterwards whether anything was written through it.
  std::filesystem::create_symlink(victim, lockFile);
  r = push({"--no-build", "--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorezuze: refusing to write " + lockFile.string() + ": it is a symbolic link\n");
  EXPECT_EQ(slurp(victim), "keep");
}

}  // namespace
}  // namespace dz::testing
