#pragma once
// The domains part of the fake platform: its seeded data and its routes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::testing {

class FakePlatform;

struct FakeDomainsState {};

// Adds the domains routes; called once by the FakePlatform constructor.
void installDomainsRoutes(FakePlatform& fake);

}  // namespace dz::testing
