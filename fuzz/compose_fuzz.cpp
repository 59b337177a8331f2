// Feeds a compose file (and, after a NUL byte, a service name) to the line
// rules by which stack init and push read and patch it: splitting and
// joining lines, the services section, a service's properties, the
// port-80 frontend, missing tags and the image patch. Checks that only our
// errors escape, that splitting and joining gives the content back, and
// that patching a service's image keeps the list of services.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "deploy/compose.hpp"
#include "deploy/compose_lines.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dz::deploy;
  const auto parts = dz::fuzz::fields(dz::fuzz::text(data, size), '\0', 2);
  const std::string_view content = parts[0];

  std::vector<std::string> lines;
  for (std::string_view l : compose_lines::splitLines(content)) {
    lines.emplace_back(l);
    (void)compose_lines::headerName(l);
    (void)compose_lines::unindented(l);
    (void)portMappingHasHost80(compose_lines::unindented(l));
  }
  dz::fuzz::require(compose_lines::joinLines(lines) == content, "split lines join to the content");

  const std::vector<std::string> services = parseComposeServices(content);
  (void)serviceWithPort80(content);
  (void)missingTagsInCompose(content, {plannedImage{.Tag = "app:latest"}, plannedImage{.Tag = std::string(parts[1])}});

  std::vector<std::string> targets = services;
  if (!parts[1].empty()) targets.emplace_back(parts[1]);
  for (const auto& service : targets) {
    (void)serviceHasBuildDirective(content, service);
    (void)serviceHasImage(content, service);
    std::string patched;
    try {
      patched = patchServiceImage(content, service, "app:latest");
    } catch (const dz::Error&) {
      continue;
    }
    dz::fuzz::require(parseComposeServices(patched) == services, "patching an image keeps the services");
    // (Whether the service then has an image depends on consistent
    // indentation, which a malformed file need not have.)
    (void)serviceHasImageDirective(patched, service);
  }
  return 0;
}
