/*
 * Replaces a stack's remote .env with the content of a local file chosen by target name.
 * NewPushEnvCmd builds the command, whose handler runPushEnv resolves the target, checks its IDs
 * and name, and derives the file name from it. readEnvFile then reads the file whole under a size
 * limit, and only after that is the API client made and the content sent. The stack is not
 * restarted; the last line printed names the command that applies the change.
 */
#include "commands/stacks/push_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "api/stacks.hpp"
#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"

namespace dz::commands::stacks {

namespace {

// The platform keeps environment files small; a larger local file is a
// mistake (a wrong file or a binary), not something to upload.
constexpr off_t kMaxEnvFile = 1 << 20;

struct PushEnvOptions {
  std::string target;
};

// Closes the descriptor on every way out.
struct FdGuard {
  // Negative when open failed, in which case there is nothing to close.
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the environment file. It is opened without blocking and checked
// on the open descriptor, so a pipe or device put in its place cannot
// stall the command and nothing can swap the file between check and read.
std::string readEnvFile(const std::filesystem::path& path, const std::string& shown, const std::string& target) {
  const std::string context = fmt::format("read environment file for target {}", quote(target));
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; the type is checked on the
  // descriptor below.
  FdGuard f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    // Saved before stat is called, which can overwrite errno.
    int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))  // a socket cannot be opened
      throw Error(fmt::format("environment file {} must be a regular file", quote(shown)));
    // throwErrno builds the error, and the handler adds the target's context to the exception in
    // flight. The stat and read failures below follow the same pattern.
    try {
      throwErrno("open", shown, err);
    } catch (...) {
      rethrowWithContext(context);
    }
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    int err = errno;
    try {
      throwErrno("stat", shown, err);
    } catch (...) {
      rethrowWithContext(context);
    }
  }
  if (!S_ISREG(st.st_mode)) throw Error(fmt::format("environment file {} must be a regular file", quote(shown)));
  // Refuses an oversized file before reading it. A file of exactly 1048576 bytes still passes.
  if (st.st_size > kMaxEnvFile)
    throw Error(fmt::format("environment file {} is larger than {} bytes", quote(shown), kMaxEnvFile));

  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is simply repeated.
      if (errno == EINTR) continue;
      int err = errno;
      try {
        throwErrno("read", shown, err);
      } catch (...) {
        rethrowWithContext(context);
      }
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    // Checked again while reading, because the file can grow after fstat. Content goes over the
    // limit by at most one buffer before this stops it.
    if (content.size() > static_cast<size_t>(kMaxEnvFile))
      throw Error(fmt::format("environment file {} is larger than {} bytes", quote(shown), kMaxEnvFile));
  }
  return content;
}

void runPushEnv(const Context& ctx, const PushEnvOptions& o) {
  auto target = loadTarget(ctx, o.target);
  ensureStateService(*target, "stack");
  // An unnamed target counts as the default one, both for the file name and in the messages.
  const std::string name = target->TargetName().empty() ? state::kDefaultTarget : target->TargetName();
  if (target->CompanyID <= 0 || target->StackID <= 0)
    throw Error(fmt::format("target {} is not initialized — run dorezuze stacks init --target {} first", quote(name),
                            quote(name)));
  // The name becomes part of a file name below. With a separator, "a/b" would give ".env.a/b", a
  // path into another directory.
  if (name.find_first_of("/\\") != std::string::npos)
    throw Error(fmt::format("target {} cannot be used for an environment filename: path separators are not allowed",
                            quote(name)));

  // The default target reads ".env", a target named "staging" reads ".env.staging".
  const std::string fileName = name == state::kDefaultTarget ? ".env" : ".env." + name;
  // Read before the client is made, so a missing, oversized or irregular file ends the command
  // with the remote .env untouched.
  const std::string content = readEnvFile(ctx.resolve(fileName), fileName, name);

  auto cc = loadConfigAndClient(ctx);
  api::UpdateStackEnv(cc.client, target->CompanyID, target->StackID, content);
  *ctx.out << fmt::format("Replaced stack {} .env from {} (target {}).\n", target->StackID, fileName, name);
  *ctx.out << fmt::format("Run dorezuze stacks up --target {} to apply the changes.\n", quote(name));
}

}  // namespace

std::unique_ptr<cli::Command> NewPushEnvCmd() {
  auto cmd =
      std::make_unique<cli::Command>("push-env", "Replace the stack's .env with the local target environment file");
  cmd->longHelp =
      "Upload .env for the default target, or .env.<target> for a named target, from the current directory.\n"
      "Uses --target, the active target, or default, in that order. Requires stacks init first.\n"
      "Replaces the entire remote file without merging or expanding variables. An empty file clears it.\n"
      "A missing target file is an error; there is no fallback to .env.\n"
      "Run stacks up with the same target afterwards to apply the changes.";
  cmd->args = cli::ArgsRule::none();
  // Shared with the handler: the flag writes through the pointer after this function has returned,
  // so the lambda's copy must keep the options alive.
  auto o = std::make_shared<PushEnvOptions>();
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runPushEnv(inv.ctx, *o); };
  return cmd;
}

}  // namespace dz::commands::stacks
