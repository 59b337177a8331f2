#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/error.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "sshx/keys.hpp"
#include "support/temp_dir.hpp"

namespace dz::sshx {
namespace {

// Runs `ssh-keygen -y` on the private key: OpenSSH derives the public key
// from it, which proves it can read our encoding.
std::string publicKeyFromOpenSSH(const std::string& privateKey) {
  dz::testing::TempDir dir;
  auto path = dir.write("id", privateKey);
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  ProcessSpec spec;
  spec.argv = {"ssh-keygen", "-y", "-f", path.string()};
  spec.env = Environment::fromProcess();
  spec.captureStdout = spec.captureStderr = true;
  auto r = runProcess(spec);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return trimSpace(r.out);
}

TEST(GenerateKeyPair, PublicLineCarriesTheComment) {
  struct Case {
    std::string comment;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"ci-deploy", R"(ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]{43} ci-deploy\n)"},
      {"dorezuze", R"(ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]{43} dorezuze\n)"},
      {"", R"(ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]{43}\n)"},
  };
  for (const auto& c : cases) {
    KeyPair kp = GenerateKeyPair(c.comment);
    EXPECT_TRUE(std::regex_match(kp.PublicKeyAuthz, std::regex(c.pattern))) << kp.PublicKeyAuthz;
  }
}

TEST(GenerateKeyPair, PrivateKeyIsUnencryptedOpenSSHPem) {
  KeyPair kp = GenerateKeyPair("dorezuze");
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string end = "-----END OPENSSH PRIVATE KEY-----\n";
  ASSERT_TRUE(startsWith(kp.PrivateKeyOpenSSH, begin));
  ASSERT_TRUE(endsWith(kp.PrivateKeyOpenSSH, end));
  std::string body = kp.PrivateKeyOpenSSH.substr(begin.size(), kp.PrivateKeyOpenSSH.size() - begin.size() - end.size());
  for (const auto& line : split(trimSpace(body), '\n')) EXPECT_LE(line.size(), 70u);
  // "openssh-key-v1\0" then cipher "none": the armoured text starts the same for every unencrypted key.
  EXPECT_TRUE(startsWith(body, "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB")) << body.substr(0, 60);
}

TEST(GenerateKeyPair, OpenSSHReadsTheKeyAndDerivesTheSamePublicKey) {
  for (const std::string comment : {"dorezuze", ""}) {
    KeyPair kp = GenerateKeyPair(comment);
    EXPECT_EQ(publicKeyFromOpenSSH(kp.PrivateKeyOpenSSH), trimSpace(kp.PublicKeyAuthz)) << comment;
  }
}

TEST(GenerateKeyPair, EveryCallMakesANewKey) {
  KeyPair a = GenerateKeyPair("x"), b = GenerateKeyPair("x");
  EXPECT_NE(a.PublicKeyAuthz, b.PublicKeyAuthz);
  EXPECT_NE(a.PrivateKeyOpenSSH, b.PrivateKeyOpenSSH);
}

TEST(GenerateKeyPair, RejectsCommentsThatWouldSplitTheLine) {
  for (const std::string& comment :
       std::vector<std::string>{"a\nssh-ed25519 AAAA evil", "a\rb", std::string("a\0b", 3)})
    EXPECT_THROW(GenerateKeyPair(comment), Error);
}

}  // namespace
}  // namespace dz::sshx
