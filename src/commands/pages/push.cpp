#include "commands/pages/push.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/no_follow.hpp"
#include "base/signal_watch.hpp"
#include "base/strings.hpp"
#include "base/timestamp.hpp"
#include "base/units.hpp"
#include "commands/common/binding.hpp"
#include "commands/pages/page_uploads.hpp"
#include "commands/pages/resolve.hpp"
#include "commands/pages/talvoignore.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::pages {

namespace {

[[noreturn]] void failErrno(std::string_view op, const std::string& shown, int err) {
  throw Error(fmt::format("{} {}: {}", op, shown, std::strerror(err)));
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (decodeRune(s, i) < 0) return false;
  return true;
}

std::string lastElement(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

api::FileTime modTime(const struct stat& st) {
  return api::FileTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

constexpr size_t kMaxUploadAnswer = size_t{1} << 20;

// Larger .gitignore files are surely the user's.
constexpr off_t kOwnGitignoreMax = 256;

// What the walk keeps of one entry, or why it leaves it out.
struct Walker {
  const UploadRoot& root;
  const talvoIgnoreMatcher& ignore;      // defaults, then the user's lines
  const talvoIgnoreMatcher& userIgnore;  // the user's lines alone
  collectedPageFiles& out;

  // Whether to descend (directories) or keep (files).
  bool visit(const WalkEntry& e) {
    const bool isDir = S_ISDIR(e.st.st_mode);
    const std::string clean = cleanRelativePagePath(e.rel);
    if (clean.empty()) return false;
    const std::string last = lastElement(clean);
    if (!isDir && isOwnFile(e, clean, last)) {
      ++out.leftOutOwn;
      if (std::find(out.ownNames.begin(), out.ownNames.end(), last) == out.ownNames.end()) out.ownNames.push_back(last);
      return false;
    }
    if (Ignored(&ignore, clean, isDir)) {
      if (!Ignored(&userIgnore, clean, isDir)) ++out.leftOutByDefault;
      return false;
    }
    if (!isDir && !S_ISREG(e.st.st_mode)) return false;  // links, devices, pipes, sockets
    // The platform reads "\" as a separator and cannot store other bytes
    // than UTF-8 text: such a name would land at another path.
    if (e.name.find('\\') != std::string::npos)
      throw Error(
          fmt::format("cannot upload {}: the name contains a backslash, which the page would read as a "
                      "directory separator; rename it or list it in the ignore file",
                      quote(root.display(e.rel))));
    if (!validUTF8(e.name))
      throw Error(fmt::format("cannot upload {}: the name is not valid UTF-8; rename it or list it in the ignore file",
                              quote(root.display(e.rel))));
    if (isDir) return true;
    out.files.push_back(pageUploadFile{root.display(e.rel), clean, static_cast<int64_t>(e.st.st_size), modTime(e.st)});
    return true;
  }

  bool isOwnFile(const WalkEntry& e, const std::string& clean, const std::string& last) const {
    if (last == ".talvostate" || last == ".talvoignore") return true;
    if (last != ".gitignore" || !S_ISREG(e.st.st_mode) || e.st.st_size > kOwnGitignoreMax) return false;
    auto in = openRegularBelow(root.fd(), clean, root.display(e.rel));
    std::string content(static_cast<size_t>(kOwnGitignoreMax) + 1, '\0');
    in->read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in->gcount()));
    return isOwnGitignore(content);
  }
};

void printSkip(std::ostream& out, std::string_view text) { out << "    " << term::skipLabel() << ' ' << text << '\n'; }

// One line for everything the walk left out without the user asking.
void printLeftOut(std::ostream& out, const collectedPageFiles& c) {
  const std::string defaults =
      fmt::format("matching {} (re-include with a \"!\" line in the ignore file)", kDefaultIgnoreRule);
  const std::string own = fmt::format("of dorezuze's own ({})", fmt::join(c.ownNames, ", "));
  if (c.leftOutOwn == 0 && c.leftOutByDefault == 0) return;
  if (c.leftOutOwn == 0)
    printSkip(out, fmt::format("left out {} path(s) {}", c.leftOutByDefault, defaults));
  else if (c.leftOutByDefault == 0)
    printSkip(out, fmt::format("left out {} file(s) {}", c.leftOutOwn, own));
  else
    printSkip(out, fmt::format("left out {} path(s): {} {} and {} {}", c.leftOutByDefault + c.leftOutOwn,
                               c.leftOutByDefault, defaults, c.leftOutOwn, own));
}

// Remote files the push leaves in place, and the flag that removes them.
void printKeptRemote(std::ostream& out, const pagePushPlan& plan) {
  if (plan.remoteOnlyKept > 0)
    printSkip(out, fmt::format("{} remote file(s) no longer exist locally and stay on the page; "
                               "dorezuze pages push --delete removes them",
                               plan.remoteOnlyKept));
}

// Remote paths the plan may compare or delete: cleaned, inside the site.
std::string remoteKey(const std::string& path) {
  std::string p = cleanRelativePagePath(path);
  if (p == ".." || startsWith(p, "../")) return "";
  return p;
}

}  // namespace

// ---- UploadRoot ----

UploadRoot::UploadRoot(const Context& ctx, const std::string& dir) : shown_(dir.empty() ? "." : dir) {
  resolved_ = ctx.resolve(shown_);
  struct stat st {};
  if (::stat(resolved_.c_str(), &st) != 0) failErrno("stat", shown_, errno);
  if (!S_ISDIR(st.st_mode)) throw Error(fmt::format("{} is not a directory", shown_));
}

UploadRoot::~UploadRoot() {
  if (fd_ >= 0) ::close(fd_);
}

int UploadRoot::fd() const {
  if (fd_ < 0) {
    // The root itself may be a link: naming it is the user's choice.
    fd_ = ::open(resolved_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) failErrno("open", shown_, errno);
  }
  return fd_;
}

std::string UploadRoot::display(const std::string& rel) const {
  if (rel.empty()) return shown_;
  if (shown_ == ".") return rel;
  std::string base = shown_;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? "/" + rel : base + "/" + rel;
}

std::unique_ptr<std::istream> UploadRoot::openFile(const pageUploadFile& f) const {
  return openRegularBelow(fd(), f.RelPath, f.AbsPath);
}

// ---- collecting and planning ----

collectedPageFiles collectPageUploadFiles(const Context& ctx, const std::string& dir, const std::string& ignoreFile,
                                          bool ignoreFileGiven) {
  collectedPageFiles c;
  c.root = std::make_shared<UploadRoot>(ctx, dir);
  talvoIgnoreMatcher user = loadTalvoIgnore(ctx, ignoreFile, ignoreFileGiven);
  talvoIgnoreMatcher ignore = withDefaultIgnores(user);
  Walker w{*c.root, ignore, user, c};
  const UploadRoot& root = *c.root;
  walkNoFollow(
      root.fd(), [&root](const std::string& rel) { return root.display(rel); },
      [&w](const WalkEntry& e) { return w.visit(e); });
  return c;
}

bool isOwnGitignore(std::string_view content) {
  bool state = false;
  for (const auto& line : split(std::string(content), '\n')) {
    const std::string t = trimSpace(line);
    if (t.empty()) continue;
    if (t != ".talvostate") return false;
    state = true;
  }
  return state;
}

namespace {

remotePageFile compactRemote(const api::PageFileEntry& e) {
  remotePageFile r;
  r.Size = e.Size;
  if (!e.ModifiedAt.empty()) {
    try {
      r.ModifiedSecond = Timestamp::Parse(e.ModifiedAt).UnixSeconds();
    } catch (const std::exception&) {
      // Never matches: the file is uploaded again.
    }
  }
  return r;
}

}  // namespace

void addRemotePageFile(remotePageManifest& manifest, const api::PageFileEntry& entry) {
  if (entry.Type != "file") return;
  std::string key = remoteKey(entry.Path);
  if (!key.empty()) manifest.insert_or_assign(std::move(key), compactRemote(entry));
}

bool remotePageFileMatches(const pageUploadFile& local, const remotePageFile& remote) {
  if (remote.Size != local.Size || !local.ModifiedAt || !remote.ModifiedSecond) return false;
  auto localSeconds = std::chrono::floor<std::chrono::seconds>(*local.ModifiedAt).time_since_epoch().count();
  return localSeconds == *remote.ModifiedSecond;
}

bool remotePageFileMatches(const pageUploadFile& local, const api::PageFileEntry& remote) {
  return remote.Type == "file" && remotePageFileMatches(local, compactRemote(remote));
}

pagePushPlan planPagePush(std::vector<pageUploadFile> local, const std::vector<api::PageFileEntry>& remote, bool force,
                          bool del) {
  remotePageManifest manifest;
  for (const auto& e : remote) addRemotePageFile(manifest, e);
  return planPagePush(std::move(local), std::move(manifest), force, del);
}

pagePushPlan planPagePush(std::vector<pageUploadFile> local, remotePageManifest remote, bool force, bool del) {
  pagePushPlan plan;
  for (auto& f : local) {
    f.RelPath = cleanRelativePagePath(f.RelPath);
    if (f.RelPath.empty()) continue;
    auto it = remote.find(f.RelPath);
    const bool known = it != remote.end();
    if (known) it->second.Present = true;
    if (!force && known && remotePageFileMatches(f, it->second))
      plan.unchanged.push_back(std::move(f));
    else
      plan.uploads.push_back(std::move(f));
  }
  for (const auto& [path, r] : remote) {
    if (r.Present) continue;
    if (del)
      plan.remoteOnly.push_back(path);  // map order is byte order
    else
      ++plan.remoteOnlyKept;
  }
  return plan;
}

void printPagePushPlan(std::ostream& out, const pagePushPlan& plan) {
  if (plan.uploads.empty() && plan.unchanged.empty() && plan.remoteOnly.empty()) {
    out << "    No changes\n";
    return;
  }
  for (const auto& f : plan.uploads) out << "    upload " << f.RelPath << '\n';
  for (const auto& f : plan.unchanged) out << "    skip   " << f.RelPath << '\n';
  for (const auto& p : plan.remoteOnly) out << "    delete " << p << '\n';
}

// ---- the command ----

void runPagePush(const Context& ctx, const pagePushOptions& opts) {
  if (opts.parallel < 1 || opts.parallel > kMaxParallelUploads)
    throw Error(fmt::format("--parallel must be between 1 and {}, got {}", kMaxParallelUploads, opts.parallel));
  auto st = loadPageState(ctx, opts.target);
  requirePageConfigured(*st);
  auto cc = loadConfigAndClient(ctx);
  const api::Client& client = cc.client;
  auto& out = *ctx.out;
  const int64_t companyID = st->CompanyID;
  const int64_t pageID = st->PageID;

  out << term::stepLabel("Collecting files") << '\n';
  collectedPageFiles local = collectPageUploadFiles(ctx, opts.dir, opts.ignoreFile, opts.ignoreFileGiven);
  int64_t total = 0;
  for (const auto& f : local.files) total += f.Size;
  out << fmt::format("    {} {} file(s), {}\n", term::okLabel(), local.files.size(), formatByteCount(total));
  printLeftOut(out, local);
  if (local.files.empty() && !opts.del) {
    printSkip(out, "No files to upload");
    return;
  }

  // Only the compact manifest is kept of the listing, entry by entry.
  remotePageManifest remote;
  if (!(opts.force && !opts.del)) {
    out << term::stepLabel("Loading remote file manifest") << '\n';
    size_t files = 0;
    withContext("list remote page files", [&] {
      api::StreamPageFiles(client, companyID, pageID, "", true,
                           {[&] {
                              remote.clear();
                              files = 0;
                            },
                            [&](api::PageFileEntry&& e) {
                              if (e.Type == "file") ++files;
                              addRemotePageFile(remote, e);
                            }});
    });
    out << fmt::format("    {} {} remote file(s)\n", term::okLabel(), files);
  }

  pagePushPlan plan = planPagePush(std::move(local.files), std::move(remote), opts.force, opts.del);

  if (opts.dryRun) {
    out << term::stepLabel("Dry-run plan") << '\n';
    printPagePushPlan(out, plan);
    printKeptRemote(out, plan);
    out << fmt::format(
        "\n{} Dry run: would upload {} file(s), skip {} unchanged file(s), and delete {} remote file(s).\n",
        term::okLabel(), plan.uploads.size(), plan.unchanged.size(), plan.remoteOnly.size());
    return;
  }

  if (!plan.uploads.empty())
    out << term::stepLabel("Uploading files to page") << '\n';
  else
    printSkip(out, "No changed files to upload");
  const size_t count = plan.uploads.size();
  if (count > 0) {
    // Ctrl+C ends the requests in flight; then the push exits as an
    // interrupted command does.
    CancelToken cancel;
    SignalWatcher signals([cancel](int) { cancel.cancel(); });
    // An upload's answer is a short record; up to 64 of them are held.
    // The uploads in flight share one HTTP/2 connection when the platform
    // offers it, otherwise one kept-alive connection each.
    const api::Client uploads =
        client.cancellableBy(cancel, kMaxUploadAnswer).multiplexed(static_cast<size_t>(opts.parallel));
    try {
      uploadPageFiles(ctx, uploads, companyID, pageID, *local.root, plan.uploads, static_cast<int>(opts.parallel),
                      cancel, [&](size_t i) {
                        out << fmt::format("    [{}/{}] {}\n", i + 1, count, plan.uploads[i].RelPath) << std::flush;
                      });
    } catch (...) {
      if (int sig = signals.received()) {
        // The terminal echoed "^C" after the last line: the shell prompt
        // starts on a line of its own.
        if (ctx.stdoutIsTerminal()) out << '\n';
        out << std::flush;
        ctx.exit(128 + sig);
      }
      throw;
    }
  }

  printKeptRemote(out, plan);
  if (opts.del) {
    if (!plan.remoteOnly.empty()) {
      out << term::stepLabel("Deleting remote-only files") << '\n';
      withContext("delete remote page files",
                  [&] { api::DeletePageFiles(client, companyID, pageID, plan.remoteOnly); });
      for (const auto& p : plan.remoteOnly) out << "    " << p << '\n';
    } else {
      printSkip(out, "No remote-only files to delete");
    }
  }

  out << fmt::format("\n{} Page {} (id={}) synchronized: {} uploaded, {} skipped, {} deleted.\n", term::okLabel(),
                     quote(st->PageName), pageID, plan.uploads.size(), plan.unchanged.size(),
                     opts.del ? plan.remoteOnly.size() : 0);
  try {
    api::Page page = api::GetPage(client, companyID, pageID);
    for (const auto& d : pageDomains(page)) out << "  https://" << d << '\n';
  } catch (const std::exception&) {
    *ctx.err << "Warning: could not load page domains: " << errorMessage(std::current_exception()) << '\n';
  }
}

std::unique_ptr<cli::Command> NewPagePushCmd() {
  auto cmd = std::make_unique<cli::Command>("push", "Upload the current directory to a Talvo Pages site");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<pagePushOptions>();
  cmd->stringFlag("dir", "", &opts->dir, "Directory to upload");
  cmd->stringFlag("ignore-file", "", &opts->ignoreFile, "Path to .talvoignore-style ignore file");
  cmd->boolFlag("force", "", &opts->force, "Upload all files even when remote size and mtime match");
  cmd->boolFlag("dry-run", "", &opts->dryRun, "Show planned uploads and deletes without changing the page");
  cmd->boolFlag("delete", "", &opts->del, "Delete remote files that are absent locally");
  addTargetFlag(*cmd, &opts->target);
  cmd->intFlag("parallel", "", &opts->parallel,
               fmt::format("Uploads kept in flight at once (1 to {})", kMaxParallelUploads));
  cmd->run = [opts](cli::Invocation& inv) {
    opts->ignoreFileGiven = inv.cmd.flagChanged("ignore-file");
    runPagePush(inv.ctx, *opts);
  };
  return cmd;
}

}  // namespace dz::commands::pages
