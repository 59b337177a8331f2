/*
 * Answers questions about the project's repository by running git as a child process and reading
 * its exit status and trimmed output. The other functions reach git through runGitIn, which leaves
 * a nonzero exit for its caller to judge. The origin and prefix lookups turn such an exit into an
 * error, while the branch lookups take it as "no branch".
 */
#include "commands/cicd/git.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz::commands::cicd {

// The arguments go to git as separate argv entries after "git", so a branch name or URL needs no
// shell quoting.
ProcessResult runGitIn(const Context& ctx, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = ctx.env;
  spec.cwd = ctx.cwd;
  spec.captureStdout = true;
  spec.captureStderr = true;
  return ctx.processes->run(spec);
}

// A failure to run git gets `what` as added context, and a nonzero exit becomes an error such as
// "find the git work tree: exit status 128". The output comes back with git's final newline, which
// the caller has to trim.
std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what) {
  ProcessResult r;
  try {
    r = runGitIn(ctx, args);
  } catch (...) {
    rethrowWithContext(std::string(what));
  }
  if (r.exitCode != 0) throw Error(fmt::format("{}: exit status {}", what, r.exitCode));
  return r.out;
}

// The work tree is checked first, so that a failure of the second command can be read as being
// about the remote.
std::string gitOrigin(const Context& ctx) {
  ProcessResult inside = withContext("read git origin", [&] {
    return runGitIn(ctx, {"rev-parse", "--is-inside-work-tree"});
  });
  // Inside the .git directory git exits with 0 but prints "false", so status and text are both
  // checked.
  if (inside.exitCode != 0 || trimSpace(inside.out) != "true")
    throw Error(
        "not a git repository: run dorezuze stacks setup-cicd in the project's git work tree (git init, then git "
        "remote add origin <repository URL>)");
  ProcessResult r = withContext("read git origin", [&] { return runGitIn(ctx, {"remote", "get-url", "origin"}); });
  // git answers 2 for a remote it does not know.
  if (r.exitCode == 2)
    throw Error(
        "no remote named origin: add one with git remote add origin <repository URL>, for example git remote add "
        "origin git@github.com:OWNER/REPOSITORY.git");
  if (r.exitCode != 0) throw Error(fmt::format("read git origin: exit status {}", r.exitCode));
  return trimSpace(r.out);
}

// At the root git prints an empty line, which trims to ""; in app it prints "app/" and a newline.
std::string gitProjectPrefix(const Context& ctx) {
  return trimSpace(gitOutput(ctx, {"rev-parse", "--show-prefix"}, "find the git work tree"));
}

// symbolic-ref reads the name HEAD holds and needs no commit, so it also answers on a branch just
// made by git init. A nonzero exit, as with a detached HEAD, gives "" and not an error.
std::string gitCurrentBranch(const Context& ctx) {
  ProcessResult r = runGitIn(ctx, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  return r.exitCode == 0 ? trimSpace(r.out) : "";
}

// The current branch is compared by name first because rev-parse --verify fails for a branch that
// has no commit yet.
bool gitBranchExists(const Context& ctx, const std::string& branch) {
  if (gitCurrentBranch(ctx) == branch) return true;
  // Full ref names keep a tag of the same name from counting as a branch. The origin ref is the
  // local tracking copy, so the answer is as fresh as the last fetch and needs no network.
  for (const std::string& ref : {"refs/heads/" + branch, "refs/remotes/origin/" + branch})
    if (runGitIn(ctx, {"rev-parse", "--verify", "--quiet", ref}).exitCode == 0) return true;
  return false;
}

}  // namespace dz::commands::cicd
