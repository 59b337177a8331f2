#pragma once
// A logged-in project directory and a fake platform seeded with stacks,
// the common set-up of the stack administration tests.
#include <gtest/gtest.h>

#include <string>

#include "state/state.hpp"
#include "support/cli_fixture.hpp"

namespace dz::testing {

class StackTest : public ::testing::Test {
 protected:
  // The project is bound to `stackID` of `companyID` in target "default".
  void bind(int64_t companyID, int64_t stackID, const std::string& extra = "") {
    fx.project().write(".talvostate",
                       R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":)" +
                           std::to_string(companyID) + R"(,"stack_id":)" + std::to_string(stackID) + extra + "}}}");
  }
  std::shared_ptr<state::State> boundTarget() const {
    return state::LoadTargetFrom(fx.project().path() / ".talvostate");
  }
  // Requests other than the company listing.
  size_t requestCount() const { return fx.fake.requests().size(); }

  CommandFixture fx;
};

}  // namespace dz::testing
