#pragma once
// A project directory and a context around string streams, for calling the
// build-plan and compose helpers directly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "state/state.hpp"
#include "support/temp_dir.hpp"
#include "term/color.hpp"

namespace dz::testing {

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override { term::setColorEnabled(false); }

  // A context in the project directory with `input` on standard input;
  // output is collected in out and err.
  const Context& context(const std::string& input = "") {
    in_.str(input);
    in_.clear();
    out.str("");
    err.str("");
    ctx_.in = &in_;
    ctx_.out = &out;
    ctx_.err = &err;
    ctx_.cwd = dir.path();
    return ctx_;
  }

  // Files named by their project paths, each holding its path.
  void files(const std::vector<std::string>& paths) {
    for (const auto& p : paths) dir.write(p, p + "\n");
  }

  TempDir dir;
  std::ostringstream out;
  std::ostringstream err;

 private:
  std::istringstream in_;
  Context ctx_;
};

}  // namespace dz::testing
