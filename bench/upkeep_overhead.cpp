// What the update check and the usage events add to a command run,
// in-process against local fakes: `dorezuze version` and `dorezuze stacks
// list` (one company), each with both tasks on (release site
// and collector answering) and with both off. Prints the medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_info.hpp"
#include "cli/command.hpp"
#include "commands/root.hpp"
#include "config/config.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_site.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::FakePlatform;
using dz::testing::FakeSite;
using dz::testing::TempDir;

struct World {
  FakePlatform platform;
  FakeSite site;  // release site and collector
  TempDir home;
  dz::Environment env;

  World() {
    site.serve("/cli/latest.txt", "1.12.5\n");
    site.serve("/collect", "{}", 202);
    env.set("HOME", home.path().string());
    env.set("TALVO_CONFIG", (home / "config.json").string());
    dz::config::Config cfg;
    cfg.APIToken = "bench-token";
    cfg.BaseURL = platform.baseURL();
    cfg.MemberID = 1;
    cfg.MemberName = "Bench";
    cfg.VireoVisitorID = "0b7c3f3e-1d2a-4c5b-9e8f-a1b2c3d4e5f6";
    cfg.Companies = {{1, "Acme", ""}};
    dz::config::Save(env, cfg);
    platform.withState([](dz::testing::FakeState& st) { st.addCompany(1, "Acme"); });
  }

  double runMs(const std::vector<std::string>& args, bool on) {
    std::istringstream in;
    std::ostringstream out, err;
    dz::Context ctx;
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    ctx.env = env;
    ctx.cwd = home.path();
    ctx.addresses.releaseSite = site.baseURL();
    ctx.addresses.usageCollector = site.baseURL() + "/collect";
    ctx.usageEvents = on;
    auto start = std::chrono::steady_clock::now();
    if (on) {
      dz::commands::runMain(ctx, args);
    } else {
      // Both off: the tree without the usage hook and no update check.
      auto root = dz::commands::NewRootCmd(nullptr);
      try {
        dz::cli::execute(*root, ctx, args);
      } catch (...) {
      }
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  double medianMs(const std::vector<std::string>& args, bool on, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(runMs(args, on));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::stoi(argv[1]) : 100;
  World w;
  std::printf("runs each: %d (in-process, local fakes)\n", runs);
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"stacks", "list"}}) {
    std::string name = "dorezuze";
    for (const auto& a : args) name += " " + a;
    double off = w.medianMs(args, false, runs);
    double on = w.medianMs(args, true, runs);
    std::printf("%-22s off %.2f ms  on %.2f ms  (+%.2f ms)\n", name.c_str(), off, on, on - off);
  }
  return 0;
}
