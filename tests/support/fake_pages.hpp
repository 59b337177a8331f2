#pragma once
// The pages part of the fake platform: its seeded data and its routes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::testing {

class FakePlatform;

struct FakePagesState {};

// Adds the pages routes; called once by the FakePlatform constructor.
void installPagesRoutes(FakePlatform& fake);

}  // namespace dz::testing
