#pragma once
// A project ready for `stacks push`: logged in with the identity of a real
// sshd that plays the stack machine (its `docker` records what it loads,
// tags and prunes), a fake platform that knows the stack, and a local
// engine on PATH that answers `info`, records builds and saves a small
// archive naming the image.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/strings.hpp"
#include "support/cli_fixture.hpp"
#include "support/sshd_fixture.hpp"

namespace dz::testing {

class PushTest : public ::testing::Test {
 protected:
  PushTest() {
    auto cfg = fx.readConfig();
    cfg.SSH.PrivateKeyOpenSSH = sshd.clientKey().PrivateKeyOpenSSH;
    cfg.SSH.PublicKey = sshd.clientKey().PublicKeyAuthz;
    config::Save(fx.env(), cfg);
    fx.fake.withState([&](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(
          1, json::Object{
                 {"id", 42},
                 {"name", "shop"},
                 {"domains", json::Array{"shop.example", "www.shop.example"}},
                 {"ssh", json::Object{{"hostname", sshd.host()}, {"port", sshd.port()}, {"username", sshd.user()}}}});
    });
    bindTarget("default");
    fx.project().write("Dockerfile", "FROM scratch\n");
    fx.project().write("docker-compose.talvo.yml",
                       "services:\n  app:\n    image: app:latest\n    ports:\n      - \"80:8080\"\n");
    engine.write("docker",
                 "#!/bin/sh\n"
                 "case \"$1\" in\n"
                 "  info) exit 0 ;;\n"
                 "  build) echo \"$*\" >> '" +
                     (engine / "builds").string() +
                     "'; exit 0 ;;\n"
                     "  save) printf 'ARCHIVE %s' \"$2\"; exit 0 ;;\n"
                     "esac\n"
                     "exit 1\n");
    std::filesystem::permissions(engine / "docker", std::filesystem::perms::owner_all);
    remoteDocker("");
  }

  // The remote `docker`; `onLoad` runs in the load branch before the
  // archive is read.
  void remoteDocker(const std::string& onLoad) {
    const std::string d = sshd.dir().string();
    sshd.addScript("docker",
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  load) " +
                       onLoad + " cat > '" + d +
                       "/loaded'; echo 'Loaded image ID: sha256:0123abcd' ;;\n"
                       "  tag) echo \"$2 $3\" >> '" +
                       d +
                       "/tags' ;;\n"
                       "  image) if [ \"$2\" = inspect ]; then shift 4; for n in \"$@\"; do echo sha256:0123abcd; "
                       "done; else echo \"$*\" >> '" +
                       d +
                       "/pruned'; fi ;;\n"
                       "  rmi) exit 0 ;;\n"
                       "  *) exit 1 ;;\n"
                       "esac\n");
  }

  void bindTarget(const std::string& name) {
    fx.project().write(".talvostate", R"({"service":"stack","active-target":")" + name + R"(","targets":{")" + name +
                                          R"(":{"company_id":1,"stack_id":42,"ssh":{"hostname":")" + sshd.host() +
                                          R"(","port":)" + std::to_string(sshd.port()) + R"(,"username":")" +
                                          sshd.user() + R"("}}}})");
  }

  void setStack(const std::string& key, json::Value v) {
    fx.fake.withState([&](FakeState& s) { s.findStack(1, 42)->set(key, std::move(v)); });
  }

  Environment env(const std::string& path) const {
    Environment e = fx.env();
    e.set("PATH", path);
    return e;
  }
  Environment env() const { return env(engine.path().string() + ":/usr/bin:/bin"); }

  CommandResult push(std::vector<std::string> flags, const std::string& path = "") const {
    std::vector<std::string> args{"stacks", "push"};
    args.insert(args.end(), flags.begin(), flags.end());
    return stacks(args, "", path);
  }

  // Any command in the project, with the stack's directory on the fake
  // machine inside the server's scratch directory.
  CommandResult stacks(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& path = "") const {
    return stacks(args, input, path.empty() ? env() : env(path));
  }
  CommandResult stacks(const std::vector<std::string>& args, const std::string& input, const Environment& e) const {
    CommandSetup setup;
    setup.env = e;
    setup.cwd = fx.project().path();
    setup.clock = fx.clock;
    setup.input = input;
    setup.addresses = unreachableAddresses();
    setup.addresses->stackDir = (sshd.dir() / "stack").string();
    return runCommand(args, setup);
  }

  // A file the fake machine or engine wrote, or "" when absent.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string remote(const std::string& name) const { return slurp(sshd.dir() / name); }
  std::string builds() const { return slurp(engine / "builds"); }
  std::vector<bool> maintenance() const {
    std::vector<bool> v;
    for (const auto& r : fx.fake.requests("POST", "/api-n/1/stacks/42/maintenance"))
      v.push_back(r.json().find("enabled")->asBool());
    return v;
  }
  std::vector<std::string> actions() {
    return fx.fake.withState([](FakeState& s) { return s.stackData[42].actions; });
  }

  SshdFixture sshd;
  CommandFixture fx;
  TempDir engine;
};

}  // namespace dz::testing
