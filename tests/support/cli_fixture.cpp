#include "support/cli_fixture.hpp"

namespace dz::testing {

CommandFixture::CommandFixture(const std::string& token) {
  if (token.empty()) return;
  config::Config cfg;
  cfg.APIToken = token;
  cfg.BaseURL = fake.baseURL();
  config::Save(env(), cfg);
}

Environment CommandFixture::env() const {
  Environment e;
  e.set("HOME", home_.path().string());
  e.set("XDG_CONFIG_HOME", (home_ / "xdg").string());
  e.set("TALVO_CONFIG", configPath().string());
  e.set("PATH", "/usr/local/bin:/usr/bin:/bin");
  return e;
}

CommandResult CommandFixture::run(const std::vector<std::string>& args, const std::string& input) const {
  CommandSetup setup;
  setup.env = env();
  setup.cwd = project_.path();
  setup.input = input;
  setup.clock = clock;
  return runCommand(args, setup);
}

}  // namespace dz::testing
