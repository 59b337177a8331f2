#include "commands/account/login.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "api/account.hpp"
#include "api/api_error.hpp"
#include "api/client.hpp"
#include "api/companies.hpp"
#include "base/build_info.hpp"
#include "base/strings.hpp"
#include "commands/account/callback_server.hpp"
#include "commands/common/binding.hpp"
#include "config/config.hpp"
#include "http/message.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands {

namespace {

constexpr const char* kAuthorisedPage =
    "<!doctype html><html><body><h2>dorezuze authorised!</h2><p>You can now close this tab and return to the "
    "terminal.</p></body></html>";

std::string base64url(const unsigned char* data, size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string randomToken(size_t bytes) {
  if (sodium_init() < 0) throw Error("random source unavailable");
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return base64url(buf.data(), buf.size());
}

std::string codeChallenge(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest, sizeof digest);
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A pipe whose read end becomes readable once the callback delivered, so
// that a prompt waiting on input can stop for it.
class WakePipe {
 public:
  WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(std::string("create pipe: ") + std::strerror(errno));
  }
  ~WakePipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int readEnd() const { return fds_[0]; }
  void wake() const {
    char byte = 0;
    while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// The first result the callback delivers; later ones are dropped.
struct CallbackResult {
  std::mutex mu;
  std::condition_variable cv;
  WakePipe delivery;
  std::optional<std::string> code;
  std::optional<loginCredential> credential;
  bool delivered = false;
};

// Rejects what cannot be a base URL before it is put in front of a user.
void checkBaseURL(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) throw Error("parse " + quote(url) + ": missing protocol scheme");
  std::string host = url.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (host.empty()) throw Error("parse " + quote(url) + ": missing host");
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ')
      throw Error("parse " + quote(url) + ": invalid character in URL");
}

// "5 min", or the seconds of a shorter wait.
std::string waitText(std::chrono::seconds limit) {
  if (limit.count() % 60 == 0) return fmt::format("{} min", limit.count() / 60);
  return fmt::format("{} s", limit.count());
}

}  // namespace

std::string normalizedBaseURL(const std::string& url) {
  std::string s = trimTrailingSlashes(url);
  auto scheme = s.find("://");
  if (scheme == std::string::npos) return s;
  auto hostEnd = s.find('/', scheme + 3);
  if (hostEnd == std::string::npos) hostEnd = s.size();
  return toLower(s.substr(0, hostEnd)) + s.substr(hostEnd);
}

loginCredential browserLogin(const Context& ctx, const std::string& baseURL, std::chrono::seconds limit,
                             const PasteWhileWaiting& paste) {
  std::string state = withContext("generate state", [] { return randomToken(16); });
  std::string verifier = withContext("generate PKCE verifier", [] { return randomToken(32); });
  std::string challenge = codeChallenge(verifier);

  auto result = std::make_shared<CallbackResult>();
  CallbackServer server("/callback", [&state, result](const CallbackServer::Request& req) {
    auto param = [&](const char* key) {
      auto it = req.params.find(key);
      return it == req.params.end() ? std::string() : it->second;
    };
    if (!req.params.count("state") || param("state") != state)
      return CallbackServer::Reply{400, "text/plain; charset=utf-8", "invalid state"};
    std::string code = param("code"), token = param("token");
    if (code.empty() && token.empty())
      return CallbackServer::Reply{400, "text/plain; charset=utf-8", "missing authorization result"};
    int64_t tokenID = 0;
    try {
      size_t used = 0;
      std::string raw = param("token_id");
      tokenID = std::stoll(raw, &used);
      if (used != raw.size()) tokenID = 0;
    } catch (const std::exception&) {
      tokenID = 0;
    }
    {
      std::lock_guard lock(result->mu);
      if (!result->delivered) {
        result->delivered = true;
        if (!code.empty())
          result->code = code;
        else
          result->credential = loginCredential{token, tokenID};
        result->cv.notify_all();
        result->delivery.wake();
      }
    }
    return CallbackServer::Reply{200, "text/html; charset=utf-8", kAuthorisedPage};
  });
  const int port = server.port();

  std::string loginURL;
  withContext("build login URL", [&] {
    checkBaseURL(baseURL);
    loginURL = trimTrailingSlashes(baseURL) + "/cli-login/?" +
               http::encodeQuery({{"callback", fmt::format("http://127.0.0.1:{}/callback", port)},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"},
                                  {"state", state}});
  });
  // On a remote machine no browser opens here: the user can carry the
  // address to one that can. When no opener starts at all, the address
  // still follows the failure, before the paste prompt takes over.
  const std::string visit = "If the browser did not open, visit: " + loginURL + "\n";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> openFailure;
  try {
    term::OpenBrowser(ctx, loginURL);
  } catch (...) {
    openFailure = errorMessage(std::current_exception());
  }
  if (openFailure) {
    // The address may still be opened by hand: the listener keeps waiting
    // while the token paste does, and whichever answers first wins.
    if (!paste) {
      *ctx.err << visit << std::flush;
      throw Error("open browser: " + *openFailure);
    }
    if (auto token = paste("open browser: " + *openFailure, visit, result->delivery.readEnd(), deadline))
      return {*token, 0};
  } else {
    *ctx.err << visit << fmt::format("Waiting for the browser login (up to {}); press Ctrl+C to cancel.\n",
                                     waitText(limit))
             << std::flush;
  }

  std::unique_lock lock(result->mu);
  if (!result->cv.wait_until(lock, deadline, [&] { return result->delivered; }))
    throw Error("timed out waiting for browser login (5 min)");
  if (result->credential) return *result->credential;
  std::string code = *result->code;
  lock.unlock();
  api::CLILoginToken exchanged = withContext("exchange browser authorization", [&] {
    return api::ExchangeCLILogin(newClient(ctx, trimTrailingSlashes(baseURL), ""), code, verifier);
  });
  return {exchanged.Token, exchanged.TokenID};
}

std::unique_ptr<cli::Command> NewLoginCmd() {
  auto cmd = std::make_unique<cli::Command>("login", "Authenticate with Talvo");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    std::string apiURL;
    bool noBrowser = false;
  };
  auto o = std::make_shared<Options>();
  cmd->stringFlag("api-url", "", &o->apiURL, fmt::format("API base URL (default {})", build::kDefaultAPIBaseURL));
  cmd->boolFlag("no-browser", "", &o->noBrowser, "Skip browser login and paste the token manually");
  cmd->run = [o](cli::Invocation& inv) {
    const Context& ctx = inv.ctx;
    auto& out = *ctx.out;
    const std::string baseURL = o->apiURL.empty() ? std::string(build::kDefaultAPIBaseURL) : o->apiURL;
    // Before anything is asked or opened: no token goes out in the clear.
    api::requireSecureBaseURL(baseURL);

    auto& err = *ctx.err;
    auto offerPaste = [&] {
      out << "Generate a token here:\n" << fmt::format("  {}/settings/api-keys/\n", baseURL) << "\n" << std::flush;
    };
    auto checked = [](std::string token) {
      if (token.empty()) throw Error("token is empty");
      return token;
    };
    loginCredential cred;
    if (!o->noBrowser) {
      out << "Opening browser, please log in there…\n" << std::flush;
      // Failures of the paste itself are the login's, not the browser's.
      bool pasting = false;
      auto pasteWhileWaiting = [&](const std::string& failure, const std::string& visit, int wake,
                                   std::chrono::steady_clock::time_point deadline) {
        pasting = true;
        out << "Browser login failed (" << failure << ").\n" << std::flush;
        err << visit << std::flush;
        out << "Falling back to token paste.\n";
        offerPaste();
        auto token = withContext("read token",
                                 [&] { return term::ReadSecretUnless(ctx, "Paste your API token: ", wake, deadline); });
        return token ? std::optional<std::string>(checked(*token)) : std::nullopt;
      };
      try {
        cred = browserLogin(ctx, baseURL, std::chrono::seconds(300), pasteWhileWaiting);
      } catch (const std::exception& e) {
        if (pasting) throw;
        out << "Browser login failed (" << e.what() << "), falling back to token paste.\n";
      }
    }
    if (cred.token.empty()) {
      offerPaste();
      cred.token = checked(withContext("read token", [&] { return term::ReadSecret(ctx, "Paste your API token: "); }));
      cred.tokenID = 0;
    }

    api::Client client = newClient(ctx, trimTrailingSlashes(baseURL), cred.token);
    std::vector<api::Company> companies;
    try {
      companies = api::ListCompanies(client);
    } catch (...) {
      auto ep = std::current_exception();
      if (auto* e = findInChain<api::APIError>(ep); e && e->status() == 401) throw Error("token is not valid");
      rethrowWithContext("validate token");
    }

    if (cred.tokenID == 0 && cred.token.size() > 15) {
      try {
        const std::string prefix = cred.token.substr(0, 16);
        for (const auto& t : api::ListAPITokens(client))
          if (t.Prefix.size() == 16 && t.Prefix == prefix) {
            cred.tokenID = t.ID;
            break;
          }
      } catch (const std::exception&) {
        // Without the identifier the token can still be used, only not
        // revoked automatically.
      }
    }

    std::optional<config::Config> previous;
    try {
      previous = config::Read(ctx.env);
    } catch (const std::exception&) {
    }
    if (previous && normalizedBaseURL(previous->BaseURL) == normalizedBaseURL(baseURL) &&
        previous->APIToken == cred.token && cred.tokenID == 0)
      cred.tokenID = previous->APITokenID;

    std::optional<api::MemberInfo> me;
    try {
      me = api::GetMe(client);
    } catch (const std::exception&) {
    }

    const auto path = config::Path(ctx.env);
    std::string replacedBecause;
    withContext("save config", [&] {
      // Applied to a fresh read under the lock, so key material or a
      // visitor id saved meanwhile is carried over too. A file that cannot
      // be read is replaced: logging in again is how it gets repaired.
      config::Update(
          ctx.env,
          [&](config::Config& cfg) {
            config::Config next;
            next.APIToken = cred.token;
            next.APITokenID = cred.tokenID;
            next.BaseURL = baseURL;
            next.SSH = cfg.SSH;
            next.GitHubToken = cfg.GitHubToken;
            next.ForgejoTokens = cfg.ForgejoTokens;
            next.VireoVisitorID = cfg.VireoVisitorID;
            if (me) {
              next.MemberID = me->ID;
              next.MemberName = trimSpace(me->FirstName + " " + me->LastName);
            }
            cfg = std::move(next);
          },
          config::IfUnreadable::Replace, &replacedBecause);
    });
    if (!replacedBecause.empty())
      *ctx.err << "Warning: replaced the unreadable configuration (" << term::visible(replacedBecause) << ").\n";

    // Revoke the token this login replaces, but never the one just saved:
    // the same token, or the same identifier, is the same credential.
    if (previous && previous->APITokenID > 0 && previous->APIToken != cred.token &&
        previous->APITokenID != cred.tokenID) {
      try {
        api::DeleteAPIToken(newClient(ctx, previous->BaseURL, previous->APIToken), previous->APITokenID);
      } catch (const std::exception&) {
        *ctx.err << "Warning: the previous CLI token could not be revoked; revoke it in API key settings.\n";
      }
    }
    out << fmt::format("Logged in. {} {} visible. Token saved to {}\n", companies.size(),
                       companies.size() == 1 ? "company" : "companies", path.string());
  };
  return cmd;
}

}  // namespace dz::commands
