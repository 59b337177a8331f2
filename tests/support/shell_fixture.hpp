#pragma once
// A logged-in project directory whose configuration holds the SSH identity
// that a real OpenSSH server on 127.0.0.1 accepts, and a fake platform
// that places stacks and apps on that server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "config/config.hpp"
#include "state/state.hpp"
#include "support/cli_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace dz::testing {

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The stack shell works in this fixed directory on the machine.
    std::error_code ec;
    std::filesystem::create_directories("/srv/stack", ec);
    server = std::make_unique<SshdFixture>();
    server->addScript("showargs", "#!/bin/sh\necho \"pwd=$(pwd)\"\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    if (!std::filesystem::is_directory("/srv/stack")) GTEST_SKIP() << "/srv/stack cannot be created here";
    if (!server->running()) server->start();
    config::Update(fx.env(), [](config::Config& c) {
      c.SSH.PrivateKeyOpenSSH = server->clientKey().PrivateKeyOpenSSH;
      c.SSH.PublicKey = server->clientKey().PublicKeyAuthz;
    });
  }

  // The server's endpoint as the platform reports it.
  static json::Value endpoint(const std::string& user = "") {
    json::Object ep{{"hostname", server->host()}, {"port", server->port()}};
    if (!user.empty()) ep.set("username", user);
    return ep;
  }
  // The known-host name of the server.
  static std::string knownName() { return server->address(); }

  // The project is bound to `stackID` of `companyID` in target "default".
  void bind(int64_t companyID, int64_t stackID, const std::string& extra = "") {
    fx.project().write(".talvostate",
                       R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":)" +
                           std::to_string(companyID) + R"(,"stack_id":)" + std::to_string(stackID) + extra + "}}}");
  }

  static inline std::unique_ptr<SshdFixture> server;
  CommandFixture fx;
};

}  // namespace dz::testing
