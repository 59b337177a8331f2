/*
 * Checks the prompts for lines, choices, secrets and yes/no answers: what they accept, what they
 * print to which stream, and how they fail when input ends. Plain questions run on string streams.
 * Secret prompts also run on a pseudo-terminal, where the test types on the master side and
 * compares the slave's local mode flags before and after, whether the prompt ended by an answer,
 * Ctrl+C, a wake-up, a deadline or a signal.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>

#include "base/error.hpp"
#include "term/end_of_input.hpp"
#include "term/prompt.hpp"

namespace dz::term {
namespace {

// Holds the streams that ctx points into, so it must outlive each use of ctx. Successive prompts
// on one Streams read on from where the last one stopped.
struct Streams {
  std::istringstream in;
  std::ostringstream out, err;
  Context ctx;
  explicit Streams(std::string input) : in(std::move(input)) {
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
  }
};

// Both "\r\n" and "\n" are removed. The unfinished last line "abc" still counts as an answer; only
// the read after it, with nothing left, throws.
TEST(ReadLine, StripsLineEndsAndHandlesEndOfInput) {
  Streams s("yes\r\nsecond\nabc");
  EXPECT_EQ(ReadLine(s.ctx), "yes");
  EXPECT_EQ(ReadLine(s.ctx), "second");
  EXPECT_EQ(ReadLine(s.ctx), "abc");
  EXPECT_THROW(ReadLine(s.ctx), EOFError);
}

TEST(ReadLine, KeepsInnerWhiteSpace) {
  Streams s("  a b  \n");
  EXPECT_EQ(ReadLine(s.ctx), "  a b  ");
}

// Four answers are refused: 0 and 4 lie outside 1 to 3, "two" is no number and the fourth is
// empty. " 2 " is accepted despite its blanks and gives the zero-based index 1.
TEST(SelectItem, AsksAgainUntilValidAndNeverReprintsList) {
  Streams s("0\n4\ntwo\n\n 2 \n");
  EXPECT_EQ(SelectItem(s.ctx, "Pick one:", {"a", "b", "c"}), 1u);
  const std::string err = s.err.str();
  EXPECT_EQ(err.find("Pick one:\n  [1] a\n  [2] b\n  [3] c\nSelect [1-3]: "), 0u);
  size_t invalid = 0;
  for (size_t p = 0; (p = err.find("Invalid selection\n", p)) != std::string::npos; ++p) ++invalid;
  EXPECT_EQ(invalid, 4u);
  // The second search starts one past the first match, so finding nothing proves that the list was
  // printed once.
  EXPECT_EQ(err.find("[1] a", err.find("[1] a") + 1), std::string::npos);
  EXPECT_TRUE(s.out.str().empty());
}

TEST(SelectItem, ErrorsOnEmptyListAndEndOfInput) {
  Streams s("");
  // The inner try checks the message and throws again, so that EXPECT_THROW still sees the type.
  EXPECT_THROW(
      try { SelectItem(s.ctx, "t", {}); } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "no items to select from");
        throw;
      },
      Error);
  EXPECT_THROW(SelectItem(s.ctx, "t", {"a"}), EOFError);
}

// Without a terminal no line end follows the prompt on standard error, unlike the "\r\n" that the
// terminal tests expect.
TEST(ReadSecret, PipedInputIsTrimmedFirstLineWithoutStars) {
  Streams s("  s3cret \nnext\n");
  EXPECT_EQ(ReadSecret(s.ctx, "Token: "), "s3cret");
  EXPECT_EQ(s.err.str(), "Token: ");
}

// A real pseudo-terminal: raw mode, stars, backspace and restore.
class PtySecret : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // Types `typed` at a ReadSecret that waits on another thread, and returns its value. What was
  // printed goes to `shown` and an exception to `failure`, in which case the value is empty. The
  // comparison of terminal modes runs in both cases.
  std::string runSecret(const std::string& typed, std::string& shown, std::exception_ptr& failure) {
    std::istringstream unused;
    std::ostringstream err;
    Context ctx;
    ctx.in = &unused;
    ctx.err = &err;
    ctx.inFd = slave_;
    termios before{};
    tcgetattr(slave_, &before);
    auto result = std::async(std::launch::async, [&]() -> std::string {
      try {
        return ReadSecret(ctx, "Token: ");
      } catch (...) {
        // Kept as a pointer so that get() below does not throw and skip the check of the terminal
        // mode.
        failure = std::current_exception();
        return "";
      }
    });
    // Give the reader time to switch to raw mode before typing.
    usleep(100000);
    EXPECT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The reader thread may write err and failure until get() returns, so neither may be read
    // earlier.
    std::string value = result.get();
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_EQ(before.c_lflag, after.c_lflag) << "terminal mode not restored";
    shown = err.str();
    return value;
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(PtySecret, BackspaceErasesOneStar) {
  std::string shown;
  std::exception_ptr failure;
  // The literal is split because "\x7fc" would be read as one longer hex escape. Two stars appear,
  // "\b \b" wipes the second, and c adds another. Enter arrives as "\r" in raw mode.
  EXPECT_EQ(runSecret("ab\x7f"
                      "c\r",
                      shown, failure),
            "ac");
  EXPECT_FALSE(failure);
  EXPECT_EQ(shown, "Token: **\b \b*\r\n");
}

// A prompt that something else answered first (the wake pipe) or whose
// time ran out gives up with its line ended and the terminal put back; on
// a pipe too, where a full line still answers.
TEST_F(PtySecret, WatchedPromptGivesUpForTheWakeOrTheDeadline) {
  int wake[2], piped[2];
  ASSERT_EQ(pipe(wake), 0);
  ASSERT_EQ(pipe(piped), 0);
  // Five minutes ahead is far enough that just the wake pipe can end a woken case; a deadline
  // already past ends the other without any wait.
  const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  struct Case {
    const char* name;
    int inFd;
    bool woken;
    std::chrono::steady_clock::time_point deadline;
    std::string shown;
  } cases[] = {
      {"terminal, woken", slave_, true, later, "Token: \r\n"},
      {"terminal, deadline", slave_, false, past, "Token: \r\n"},
      {"pipe, woken", piped[0], true, later, "Token: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char byte = 0;
    if (c.woken) {
      // The byte is written before the prompt starts, so the wake is already pending when it
      // begins to wait.
      ASSERT_EQ(write(wake[1], &byte, 1), 1);
    }
    std::istringstream unused;
    std::ostringstream err;
    Context ctx;
    ctx.in = &unused;
    ctx.err = &err;
    ctx.inFd = c.inFd;
    termios before{}, after{};
    tcgetattr(slave_, &before);
    EXPECT_EQ(ReadSecretUnless(ctx, "Token: ", wake[0], c.deadline), std::nullopt);
    tcgetattr(slave_, &after);
    EXPECT_EQ(before.c_lflag, after.c_lflag) << "terminal mode not restored";
    EXPECT_EQ(err.str(), c.shown);
    if (c.woken) {
      // The prompt leaves the wake byte unread, so the test takes it out here. Left in, it would
      // also wake the next case, and the deadline case would prove nothing.
      ASSERT_EQ(read(wake[0], &byte, 1), 1);
    }
  }
  // The wake pipe is empty again and the deadline is far off, so the full line decides; its
  // trailing blank is trimmed.
  ASSERT_EQ(write(piped[1], "cd \n", 4), 4);
  std::istringstream unused;
  std::ostringstream err;
  Context ctx;
  ctx.in = &unused;
  ctx.err = &err;
  ctx.inFd = piped[0];
  EXPECT_EQ(ReadSecretUnless(ctx, "Token: ", wake[0], later), "cd");
  for (int fd : {wake[0], wake[1], piped[0], piped[1]}) close(fd);
}

// Ctrl+C ends the command with the conventional status 130, after the
// terminal is put back (runSecret checks the mode).
TEST_F(PtySecret, CtrlCExits130AndRestores) {
  std::string shown;
  std::exception_ptr failure;
  // Byte 3 is what Ctrl+C types. The return value is empty here, and the outcome is in `failure`.
  runSecret("ab\x03", shown, failure);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code(), 130);
  } catch (...) {
    ADD_FAILURE() << "expected an exit request, got: " << errorMessage(failure);
  }
  EXPECT_EQ(shown, "Token: **\r\n");
}

// A signal that ends the process while the prompt waits (echo off) first
// puts the terminal back; the process still ends by that signal. Run in a
// child process, which the signal ends.
TEST_F(PtySecret, EndingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    // Echo must be on at the start of each round, or the wait below would take the old state for a
    // ready prompt.
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::istringstream unused;
      std::ostringstream err;
      Context ctx;
      ctx.in = &unused;
      ctx.err = &err;
      ctx.inFd = slave_;
      try {
        ReadSecret(ctx, "Token: ");
      } catch (...) {
      }
      // _exit skips the test framework's clean-up and the parent's copied stream buffers. Status
      // 99 is a normal exit, so the WIFSIGNALED check would report it.
      _exit(99);  // the signal should have ended the process
    }
    // Wait (bounded) until the prompt has switched echo off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    termios now{};
    // Echo going off shows that the prompt has changed the terminal. A signal sent sooner could
    // end the child before there was anything to restore.
    while (std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(tcgetattr(slave_, &now), 0);
      if (!(now.c_lflag & ECHO)) break;
      usleep(1000);
    }
    ASSERT_EQ(now.c_lflag & ECHO, 0u) << "the prompt never changed the terminal";
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal mode not restored";
  }
}

// ExactY takes a bare y or Y and does not trim, so " y" fails. The loose rule ignores case and
// outer blanks and also takes yes, but not a longer word such as "yess".
TEST(YesNo, AnswerRules) {
  struct Case {
    const char* answer;
    bool exact;
    bool loose;
  };
  const Case cases[] = {
      {"y", true, true},   {"Y", true, true},   {"yes", false, true}, {" YeS ", false, true},
      {" y", false, true}, {"n", false, false}, {"", false, false},   {"yess", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsYes(c.answer, YesAnswers::ExactY), c.exact) << c.answer;
    EXPECT_EQ(IsYes(c.answer, YesAnswers::YOrYesAnyCase), c.loose) << c.answer;
  }
}

TEST(YesNo, AsksOnStandardErrorAndFailsAtEndOfInput) {
  Streams s("Y\n");
  EXPECT_TRUE(AskYesNo(s.ctx, "Continue? [y/N] ", YesAnswers::ExactY));
  EXPECT_EQ(s.err.str(), "Continue? [y/N] ");
  EXPECT_EQ(s.out.str(), "");
  EXPECT_THROW(AskYesNo(s.ctx, "Again? ", YesAnswers::YOrYesAnyCase), EOFError);
}

// End of input at any kind of question is one error naming the question
// (a confirmation by its flag alone) and the flag the asker named.
TEST(EndOfInput, EachQuestionNamesItsAnsweringFlag) {
  // The error keeps the question as asked, so "Runner labels: " retains its blank, while the
  // message drops it. With no flag to suggest, the message names the command to run in a terminal
  // instead.
  struct Case {
    std::function<void(const Context&)> ask;
    std::string question, flag, message;
  } cases[] = {
      {[](const Context& c) { SelectItem(c, "Select a company:", {"a", "b"}, "--company"); }, "Select a company:",
       "--company", "standard input ended at \"Select a company:\"; pass --company to answer it"},
      {[](const Context& c) { AskYesNo(c, "Continue? [y/N] ", YesAnswers::ExactY, "--force"); }, "", "--force",
       "standard input ended at a question; pass --force to answer it"},
      {[](const Context& c) { ReadAnswer(c, "Runner labels: ", "--runner"); }, "Runner labels: ", "--runner",
       "standard input ended at \"Runner labels:\"; pass --runner to answer it"},
      {[](const Context& c) { SelectItem(c, "Page setup:", {"new", "existing"}); }, "Page setup:", "",
       "standard input ended at \"Page setup:\"; run \"dorezuze pages init\" in a terminal"},
  };
  for (const auto& c : cases) {
    Streams s("");
    try {
      c.ask(s.ctx);
      ADD_FAILURE() << "no error for " << c.question;
    } catch (const EOFAtQuestion& e) {
      EXPECT_EQ(e.question(), c.question);
      EXPECT_EQ(e.flag(), c.flag);
      EXPECT_EQ(endOfInputMessage(e.question(), e.flag(), "dorezuze pages init"), c.message);
    }
  }
}

}  // namespace
}  // namespace dz::term
