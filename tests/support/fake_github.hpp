#pragma once
// An in-process stand-in for GitHub: the OAuth device flow of the web host
// and the REST endpoints setup-cicd uses (user, Actions public key,
// secrets), served from one loopback address that tests give as both the
// web and the API base. It holds a real libsodium key pair, opens every
// sealed secret it receives, and records every request.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace dz::testing {

class FakeGitHub {
 public:
  FakeGitHub();

  std::string baseURL() const { return http_.baseURL(); }

  // A token that GET /user accepts, and the login it belongs to.
  void addToken(const std::string& token, const std::string& login);

  // The device flow. Polls are answered from `pollAnswers` in order (each
  // a JSON body, or any text); after that with the access token, which is
  // then also accepted by GET /user as `deviceLogin`.
  struct DeviceFlow {
    std::string deviceCode = "device-code-1";
    std::string userCode = "WDJB-MJHT";
    std::string verificationURI = "https://github.com/login/device";
    long long expiresIn = 900;
    long long interval = 5;
    std::string codeAnswer;  // replaces the whole device-code answer when set
    std::deque<std::string> pollAnswers;
    std::string accessToken = "gho_devicetoken";
    std::string deviceLogin = "octo";
  };
  void setDeviceFlow(DeviceFlow flow);

  // Replaces the published public key (Base64) with any text.
  void setPublicKey(const std::string& keyBase64);
  std::string publicKey() const;
  std::string keyID() const { return "key-4711"; }
  // Status of the next secret PUTs (default: 201 for a new secret, 204
  // for an update).
  void setSecretStatus(int status);

  // Opened secrets by "owner/repo" and name. A secret that does not open
  // is stored as "<undecryptable>".
  std::map<std::string, std::string> secrets(const std::string& slug) const;
  // Opens a Base64 sealed box with the fake's private key; nullopt when
  // it does not open.
  std::optional<std::string> open(const std::string& sealedBase64) const;

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const {
    return http_.requests(method, path);
  }
  FakeHTTPServer& http() { return http_; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> tokens_;  // token -> login
  DeviceFlow flow_;
  unsigned char pk_[32] = {};
  unsigned char sk_[32] = {};
  std::string publishedKey_;
  int secretStatus_ = 0;
  std::map<std::string, std::map<std::string, std::string>> secrets_;

  // Last, so it stops before the state its handlers use goes away.
  FakeHTTPServer http_;

  void install();
  // The login of the request's bearer token, or "".
  std::string loginOf(const RecordedRequest& r) const;
};

}  // namespace dz::testing
