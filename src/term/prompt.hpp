#pragma once
// The terminal conversation: prompts and lists go to standard error so
// that standard output stays clean for data; answers come from stdin.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace dz::term {

// Writes the text to standard error as it is (no newline added).
void Promptf(const Context& ctx, std::string_view text);

// One line without its trailing "\r"/"\n" characters. Throws EOFError at
// end of input when nothing was read; text before a final EOF is returned.
std::string ReadLine(const Context& ctx);

// Prints the prompt and reads a secret: stars on a terminal, a trimmed
// line otherwise. Ctrl+C ends the process through ctx.exit(130); a signal
// that ends the process meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first
// puts the terminal back. The terminal is restored on every way out.
std::string ReadSecret(const Context& ctx, std::string_view prompt);

// ReadSecret for while something else may answer first: gives up when
// `wake` becomes readable or `deadline` passes, and then returns nullopt
// with the prompt's line ended and the terminal put back. Input that is
// not a descriptor (ctx.inFd < 0) cannot be watched and is read as by
// ReadSecret.
std::optional<std::string> ReadSecretUnless(const Context& ctx, std::string_view prompt, int wake,
                                            std::chrono::steady_clock::time_point deadline);

// Which answers to a yes/no question mean yes.
enum class YesAnswers {
  ExactY,         // "y" or "Y" and nothing else
  YOrYesAnyCase,  // "y" or "yes" in any case, blanks around ignored
};

bool IsYes(std::string_view answer, YesAnswers rule);

// Questions name the flag that answers them without asking ("--force"),
// or none; end of input without an answer throws EOFAtQuestion
// (term/end_of_input.hpp) naming the question and that flag.

// Writes `question` to standard error as it is and reads one line; true
// when the answer means yes.
bool AskYesNo(const Context& ctx, std::string_view question, YesAnswers rule, std::string_view answeringFlag = {});

// A numbered list; asks until a valid number is given. Zero-based result.
size_t SelectItem(const Context& ctx, std::string_view title, const std::vector<std::string>& items,
                  std::string_view answeringFlag = {});

// Writes `question` to standard error as it is and reads one answer line
// (see ReadLine).
std::string ReadAnswer(const Context& ctx, std::string_view question, std::string_view answeringFlag = {});

// Starts the system's URL handler without waiting for it.
void OpenBrowser(const Context& ctx, const std::string& url);

}  // namespace dz::term
