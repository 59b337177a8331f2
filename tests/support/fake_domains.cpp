#include "support/fake_domains.hpp"

#include "support/fake_platform.hpp"

namespace dz::testing {

void installDomainsRoutes(FakePlatform& fake) { (void)fake; }

}  // namespace dz::testing
