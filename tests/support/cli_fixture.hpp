#pragma once
// A logged-in user in a fresh project directory, talking to a fake
// platform: the usual set-up of command tests.
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_platform.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

class CommandFixture {
 public:
  // Writes a configuration with `token` for the fake's base URL (no file
  // when `token` is empty).
  explicit CommandFixture(const std::string& token = "test-token-0123456789");

  // The environment the commands see: HOME, TALVO_CONFIG, PATH.
  Environment env() const;
  // Runs a command in the project directory with `input` on stdin.
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "") const;

  config::Config readConfig() const { return config::Read(env()); }
  std::filesystem::path configPath() const { return home_ / "config" / "talvo.json"; }
  const TempDir& project() const { return project_; }
  const TempDir& home() const { return home_; }

  FakePlatform fake;
  // The clock every run() of this fixture uses.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

 private:
  TempDir home_;
  TempDir project_;
};

}  // namespace dz::testing
