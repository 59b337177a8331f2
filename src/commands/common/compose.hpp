#pragma once
// The stack's compose file "docker-compose.talvo.yml" in the project root:
// found or created, its services read, a service's image patched, a
// starting file written for a multi-image plan, the frontend (the service
// publishing host port 80) chosen, and planned images placed in services.
//
// The file is read and edited line by line with the fixed rules of
// compose_lines.hpp, not parsed as YAML; everything those rules do not
// touch is written back byte for byte (CRLF files stay CRLF). Every write
// replaces the file atomically, keeping its permissions (0644 when new).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "commands/common/buildplan.hpp"
#include "state/state.hpp"

namespace dz::commands {

inline constexpr const char* kComposeFileName = "docker-compose.talvo.yml";
inline constexpr const char* kPlainComposeFileName = "docker-compose.yml";

// Makes sure docker-compose.talvo.yml exists, offering to copy
// docker-compose.yml when only that one does.
void ensureComposeFile(const Context& ctx, bool noInput);

// Replaces the project's compose file `name` atomically, keeping its
// permissions. Refuses, naming the link, when the file is a symbolic link
// out of the project (the working directory).
void writeComposeFile(const Context& ctx, const std::string& name, std::string_view data);

// The service names of the first services section, in file order.
std::vector<std::string> parseComposeServices(std::string_view content);

// Makes `service` use `image`, replacing its image line or its build
// directive (with any nested build block), or inserting an image line
// after the header. Throws when the service is not found.
std::string patchServiceImage(std::string_view content, std::string_view service, std::string_view image);

// Single-image mode: makes a service of the compose file use app:latest,
// asking which one when there are several.
void fixComposeForPush(const Context& ctx, bool noInput);

// The starting compose file of a multi-image plan; the frontend image
// publishes host port 80.
std::string composeStubForPlan(const std::vector<plannedImage>& images, std::string_view frontend);

// The images whose tag occurs nowhere in the content, in plan order.
std::vector<plannedImage> missingTagsInCompose(std::string_view content, const std::vector<plannedImage>& images);

// True when `test` accepts some (key, trimmed value) of the service's
// property lines.
bool scanServiceProperty(std::string_view content, std::string_view service,
                         const std::function<bool(std::string_view key, std::string_view value)>& test);
bool serviceHasBuildDirective(std::string_view content, std::string_view service);
bool serviceHasImageDirective(std::string_view content, std::string_view service);
// An "image" or a "build" property.
bool serviceHasImage(std::string_view content, std::string_view service);

// The first service whose ports list maps host port 80, or empty.
std::string serviceWithPort80(std::string_view content);
// "80:8080", "80:8080/tcp", "127.0.0.1:80:80" -> true; "8080:80", "80" -> false.
bool portMappingHasHost80(std::string_view item);

struct resolvedFrontend {
  // The planned image name whose service publishes port 80; empty for
  // anything but a multi-image plan.
  std::string frontend;
  // The target record was modified and should be saved.
  bool changed = false;
};

// Chooses the frontend of a multi-image plan from --frontend, the
// remembered choice, the compose content or a question.
resolvedFrontend resolveFrontend(const Context& ctx, const buildPlan& plan, state::State& rec, std::string_view content,
                                 const deployOptions& opts);

// Multi-image mode: writes the stub when there is no compose file, or makes
// every planned tag appear in it (patching build-only services of the same
// name, then asking). Returns true when the stub was written.
bool validateOrPatchComposeForMulti(const Context& ctx, const buildPlan& plan, std::string_view frontend, bool noInput);

}  // namespace dz::commands
