#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/strings.hpp"
#include "sshx/session.hpp"
#include "support/sshd_fixture.hpp"

namespace dz::sshx {
namespace {

using dz::testing::SshdFixture;
using ::testing::HasSubstr;

std::string dialError(const std::function<void()>& dial) {
  try {
    dial();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "dial succeeded";
  return {};
}

// A loopback TCP socket bound to a free port; listening when asked. The
// kernel completes connections on a listening socket without accept(), so
// a listener that never reads plays a server that stays silent.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 8), 0);
    }
  }
  ~LoopbackSocket() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class DialTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<SshdFixture>(); }
  static void TearDownTestSuite() { server.reset(); }
  static std::unique_ptr<SshdFixture> server;

  Client dial(const std::string& expected, bool insecure, const NewKeyFunc& onNewKey,
              const std::string& key = "") const {
    return Dial(server->host(), server->user(), server->port(),
                key.empty() ? server->clientKey().PrivateKeyOpenSSH : key, expected, insecure, onNewKey);
  }
};
std::unique_ptr<SshdFixture> DialTest::server;

TEST_F(DialTest, FirstConnectionRecordsTheHostKeyAndLaterOnesDoNot) {
  std::vector<std::string> recorded;
  auto record = [&](const std::string& k) { recorded.push_back(k); };

  Client first = dial("", false, record);
  EXPECT_EQ(recorded, std::vector<std::string>{server->hostKey()});
  EXPECT_EQ(first.address(), server->address());
  EXPECT_EQ(sshx::Run(first, "echo connected"), "connected\n");

  Client second = dial("\n  " + recorded.at(0) + " \n", false, record);
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(sshx::Run(second, "echo again"), "again\n");
}

// The descriptors this process holds.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A client closed or gone leaves no socket behind, so the server sees the
// connection end (and what runs on it is not kept going by this process).
TEST_F(DialTest, ClosingOrDroppingTheClientClosesItsSocket) {
  {
    Client first = dial("", true, nullptr);  // the library's own set-up is done
    sshx::Run(first, "true");
  }
  const size_t before = openDescriptors();
  Client closed = dial("", true, nullptr);
  EXPECT_EQ(sshx::Run(closed, "echo up"), "up\n");
  EXPECT_GT(openDescriptors(), before);
  closed.close();
  EXPECT_EQ(openDescriptors(), before);
  {
    Client dropped = dial("", true, nullptr);
    EXPECT_EQ(sshx::Run(dropped, "echo up"), "up\n");
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DialTest, WrongClientKeyCannotAuthenticate) {
  KeyPair stranger = GenerateKeyPair("stranger");
  std::string err = dialError([&] { dial(server->hostKey(), false, {}, stranger.PrivateKeyOpenSSH); });
  EXPECT_THAT(err, HasSubstr("handshake failed"));
  EXPECT_THAT(err, HasSubstr("unable to authenticate"));
}

TEST_F(DialTest, UnreadablePrivateKeyIsNotEchoed) {
  std::string key = server->clientKey().PrivateKeyOpenSSH;
  std::string broken = key;
  broken[broken.size() / 2] = broken[broken.size() / 2] == 'A' ? 'B' : 'A';
  broken.insert(40, "!!");
  for (const std::string& text : {std::string("not a key"), std::string(), broken}) {
    std::string err = dialError([&] { dial(server->hostKey(), false, {}, text.empty() ? " " : text); });
    EXPECT_TRUE(err.rfind("parse private key: ", 0) == 0) << err;
    for (const auto& line : split(key, '\n'))
      if (line.size() > 8) {
        EXPECT_EQ(err.find(line), std::string::npos) << "key material in: " << err;
      }
  }
}

TEST_F(DialTest, ClosedPortIsRefused) {
  int port;
  {
    LoopbackSocket unused(false);
    port = unused.port();
  }
  std::string err =
      dialError([&] { Dial("127.0.0.1", "root", port, server->clientKey().PrivateKeyOpenSSH, "", false, {}); });
  EXPECT_THAT(err, HasSubstr("dial tcp 127.0.0.1:" + std::to_string(port)));
  EXPECT_THAT(err, HasSubstr("connection refused"));
}

TEST_F(DialTest, AddressUsesPort22ForZeroAndBracketsIPv6) {
  // Whatever answers (or not) on these addresses, the failure names them.
  const std::string bogusKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIbogus";
  std::string err =
      dialError([&] { Dial("127.0.0.1", "root", 0, server->clientKey().PrivateKeyOpenSSH, bogusKey, false, {}); });
  EXPECT_THAT(err, HasSubstr("127.0.0.1:22"));
  err = dialError([&] { Dial("127.0.0.1", "root", -5, server->clientKey().PrivateKeyOpenSSH, bogusKey, false, {}); });
  EXPECT_THAT(err, HasSubstr("127.0.0.1:22"));
  int port = LoopbackSocket(false).port();
  err = dialError([&] { Dial("::1", "root", port, server->clientKey().PrivateKeyOpenSSH, bogusKey, false, {}); });
  EXPECT_THAT(err, HasSubstr("dial tcp [::1]:" + std::to_string(port)));
}

TEST_F(DialTest, SilentServerFailsTheHandshakeInTime) {
  LoopbackSocket silent(true);
  DialOptions options;
  options.handshakeTimeout = std::chrono::milliseconds(300);
  std::string err = dialError(
      [&] { Dial("127.0.0.1", "root", silent.port(), server->clientKey().PrivateKeyOpenSSH, "", false, {}, options); });
  EXPECT_THAT(err, HasSubstr("handshake failed"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("dial tcp")));
}

TEST(DialHostKeyChange, MismatchFailsAndInsecureConnectsWithoutRecording) {
  SshdFixture server;
  const std::string oldKey = server.hostKey();
  const std::string newKey = server.replaceHostKey();
  ASSERT_NE(oldKey, newKey);

  std::vector<std::string> recorded;
  auto record = [&](const std::string& k) { recorded.push_back(k); };
  auto dial = [&](bool insecure) {
    return Dial(server.host(), server.user(), server.port(), server.clientKey().PrivateKeyOpenSSH, oldKey, insecure,
                record);
  };

  std::string err = dialError([&] { dial(false); });
  EXPECT_THAT(err, HasSubstr("handshake failed"));
  EXPECT_THAT(err, HasSubstr("host key mismatch for " + server.address() + ": got \"" + newKey + "\", expected \"" +
                             oldKey + "\" (use --insecure-skip-host-key to override)"));

  Client client = dial(true);
  EXPECT_EQ(sshx::Run(client, "echo through"), "through\n");
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
}  // namespace dz::sshx
