#include "commands/upkeep/update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/cancel.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/signal_watch.hpp"
#include "base/strings.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::upkeep {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kExeSuffix = ".exe";
#else
constexpr const char* kExeSuffix = "";
#endif

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void statusLine(std::ostream& out, const std::string& label, const std::string& value, bool blankAfter = false) {
  // Padded by the columns the label takes, so the values line up in
  // colour as they do piped.
  out << "  " << term::padRight(term::dim(label), 11) << ' ' << value << '\n';
  if (blankAfter) out << "\n";
}

fs::path runningExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error(ec.message());
  return p;
}

std::string hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void defaultRename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw Error(fmt::format("rename {} {}: {}", from.string(), to.string(), std::strerror(errno)));
}

constexpr const char* kTempPrefix = "dorezuze-update-";

// The temporary download beside the executable; closed and removed when
// it goes out of scope unless it was moved into place. It stays locked
// while it is open, so a later update can tell a download whose program
// died (removeStaleDownloads) from one still going on.
class TempDownload {
 public:
  explicit TempDownload(const fs::path& dir) {
    // The name starts with kTempPrefix.
    std::string pattern = (dir / "dorezuze-update-XXXXXX").string() + kExeSuffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemps(buf.data(), static_cast<int>(std::strlen(kExeSuffix)), O_CLOEXEC);
    if (fd_ < 0) throw Error(std::string("open ") + pattern + ": " + std::strerror(errno));
    ::flock(fd_, LOCK_EX | LOCK_NB);
    path_ = buf.data();
  }
  ~TempDownload() {
    closeFile();
    if (!installed_) ::unlink(path_.c_str());
  }
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;

  void write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error(std::string("write ") + path_.string() + ": " + std::strerror(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void close() {
    if (fd_ >= 0 && ::fsync(fd_) != 0) throw Error(std::string("sync ") + path_.string() + ": " + std::strerror(errno));
    if (closeFile() != 0) throw Error(std::string("close ") + path_.string() + ": " + std::strerror(errno));
  }
  void installed() { installed_ = true; }
  const fs::path& path() const { return path_; }

 private:
  int closeFile() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  int fd_ = -1;
  fs::path path_;
  bool installed_ = false;
};

// Removes what interrupted updates left in `dir`: downloads that no
// running update holds locked.
void removeStaleDownloads(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (!p.filename().string().starts_with(kTempPrefix) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
    ::close(fd);
  }
}

}  // namespace

bool shouldCheckForUpdate(const std::vector<std::string>& args) {
  // `man` and `completion` run in builds and shell start-up files, which
  // must not reach the network.
  return args.empty() || (args[0] != "update" && args[0] != "version" && args[0] != "man" && args[0] != "completion");
}

std::shared_ptr<UpdateChannel> StartUpdateCheck(const std::string& releaseSite, const std::string& currentVersion,
                                                ReleaseLimits limits) {
  auto channel = std::make_shared<UpdateChannel>();
  ReleaseSite site{trimSlashes(releaseSite), limits};
  // Detached: the check owns its inputs, ends by itself within the
  // manifest limit, and must never hold up the end of the command.
  std::thread([channel, site, currentVersion] {
    try {
      std::string latest = fetchLatestVersion(site);
      if (isNewer(latest, currentVersion)) channel->send(latest);
    } catch (...) {
      // A failed check stays silent.
    }
    channel->close();
  }).detach();
  return channel;
}

void PrintUpdateNotice(std::ostream& out, const std::string& currentVersion, const std::string& newerVersion) {
  out << "\n"
      << term::yellow("↑") << " A new version of dorezuze is available: " << term::dim(currentVersion) << " → "
      << term::bold(term::green(newerVersion)) << "\n"
      << term::dim("  Run `dorezuze update` to upgrade.") << "\n";
}

void printPendingUpdateNotice(std::ostream& err, const std::string& currentVersion, UpdateChannel* channel) {
  if (!channel) return;
  if (auto newer = channel->tryReceive()) PrintUpdateNotice(err, currentVersion, *newer);
}

void doUpdate(std::ostream& out, const std::string& version, const ReleaseSite& site, const UpdateSettings& settings) {
  const std::string name = releaseExecutableName(version);
  const std::string url = site.executableURL(name);
  const std::string listURL = site.checksumListURL(version);
  out << "\n" << term::cyan("↓") << " Downloading " << term::bold(name) << " ...\n";
  out.flush();

  fs::path exe = settings.executable;
  if (exe.empty()) exe = withContext("resolve executable path", runningExecutable);
  fs::path resolved = withContext("resolve symlinks", [&] {
    std::error_code ec;
    fs::path p = fs::canonical(exe, ec);
    if (ec) throw Error(ec.message());
    return p;
  });

  removeStaleDownloads(resolved.parent_path());
  // An interrupt (Ctrl+C, termination, a closed terminal) ends the download
  // and removes it before the command ends with 128 + the signal.
  CancelToken cancel;
  SignalWatcher signals([cancel](int) { cancel.cancel(); });
  auto interrupted = [&] {
    if (const int sig = signals.received()) throw ExitRequest(128 + sig);
  };
  auto tmp = withContext("create temp file", [&] { return std::make_unique<TempDownload>(resolved.parent_path()); });

  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::uintmax_t total = 0;
  try {
    withContext("download binary", [&] {
      downloadTo(
          site, url,
          [&](std::string_view chunk) {
            total += chunk.size();
            if (total > settings.maxDownloadBytes)
              throw Error(fmt::format("release is larger than {} bytes", settings.maxDownloadBytes));
            tmp->write(chunk);
            crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
          },
          &cancel);
    });
  } catch (...) {
    interrupted();
    throw;
  }
  interrupted();
  withContext("download binary", [&] { tmp->close(); });
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  const std::string actual = hex(digest, sizeof digest);

  withContext("checksum verification failed", [&] { verifyChecksum(site, listURL, name, actual); });
  interrupted();
  out << term::green("✔") << " Checksum OK\n";

  withContext("chmod", [&] {
    std::error_code ec;
    fs::permissions(tmp->path(), fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) throw Error(ec.message());
  });

  std::function<void(const fs::path&, const fs::path&)> rename = settings.rename;
  if (!rename) rename = defaultRename;
  const fs::path old = resolved.string() + ".old";
  std::error_code ignored;
  fs::remove(old, ignored);
  withContext("rename current binary", [&] { rename(resolved, old); });
  try {
    rename(tmp->path(), resolved);
  } catch (...) {
    // Put the previous executable back so the installed path never
    // stays empty; report both failures when that fails too.
    std::string cause = errorMessage(std::current_exception());
    try {
      rename(old, resolved);
    } catch (...) {
      cause += "\nrestore previous binary: " + errorMessage(std::current_exception());
    }
    throw Error("replace binary: " + cause);
  }
  tmp->installed();
  out << "\n" << term::green("✔") << " Updated to " << term::bold(version) << ". Run `dorezuze version` to confirm.\n"
      << "  The previous program is kept as " << old.string() << "; the next update replaces it.\n";
}

std::unique_ptr<cli::Command> NewUpdateCmd(const std::string& currentVersion, UpdateSettings settings) {
  auto cmd = std::make_unique<cli::Command>("update", "Check for a newer version and update if available");
  cmd->args = cli::ArgsRule::none();
  auto yes = std::make_shared<bool>(false);
  cmd->boolFlag("yes", "y", yes.get(), "Update without asking for confirmation");
  cmd->run = [currentVersion, settings, yes](cli::Invocation& inv) {
    std::ostream& out = *inv.ctx.out;
    ReleaseSite site{trimSlashes(inv.ctx.addresses.releaseSite), settings.limits};
    statusLine(out, "current:", term::bold(currentVersion));
    statusLine(out, "checking:", term::dim(site.manifestURL()));
    std::string latest = withContext("check latest version", [&] { return fetchLatestVersion(site); });
    const std::string& shown = latest;
    statusLine(out, "latest:", term::bold(shown), true);
    if (!isNewer(latest, currentVersion)) {
      out << term::green("✔") << " You are already on the latest version.\n";
      return;
    }
    out << term::yellow("↑") << " A newer version is available: " << term::dim(currentVersion) << " → "
        << term::bold(term::green(shown)) << "\n";
    std::string word = "y";
    if (!*yes) {
      out << term::bold("Update now?") << " [y/N] ";
      out.flush();
      word.clear();
      *inv.ctx.in >> word;
    }
    if (toLower(trimSpace(word)) != "y") {
      out << term::dim("Update cancelled.") << "\n";
      return;
    }
    doUpdate(out, latest, site, settings);
  };
  return cmd;
}

}  // namespace dz::commands::upkeep
