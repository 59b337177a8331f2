#include "support/fake_pages.hpp"

#include "support/fake_platform.hpp"

namespace dz::testing {

void installPagesRoutes(FakePlatform& fake) { (void)fake; }

}  // namespace dz::testing
