#pragma once
// The stack's compose file prepared with the user: found or created, a
// service made to use the single image, the frontend (the service
// publishing host port 80) chosen, and planned images placed in services,
// asking where the file leaves a choice. The text rules are
// deploy/compose.hpp. Every write replaces the file atomically, keeping
// its permissions (0644 when new).
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "deploy/buildplan.hpp"
#include "deploy/compose.hpp"
#include "state/state.hpp"

namespace dz::commands {

// Makes sure docker-compose.talvo.yml exists, offering to copy
// docker-compose.yml when only that one does.
void ensureComposeFile(const Context& ctx, bool noInput);

// Single-image mode: makes a service of the compose file use app:latest,
// asking which one when there are several.
void fixComposeForPush(const Context& ctx, bool noInput);

struct resolvedFrontend {
  // The planned image name whose service publishes port 80; empty for
  // anything but a multi-image plan.
  std::string frontend;
  // The target record was modified and should be saved.
  bool changed = false;
};

// Chooses the frontend of a multi-image plan from --frontend, the
// remembered choice, the compose content or a question.
resolvedFrontend resolveFrontend(const Context& ctx, const deploy::buildPlan& plan, state::State& rec,
                                 std::string_view content, const deploy::deployOptions& opts);

// Multi-image mode: writes the stub when there is no compose file, or makes
// every planned tag appear in it (patching build-only services of the same
// name, then asking). Returns true when the stub was written.
bool validateOrPatchComposeForMulti(const Context& ctx, const deploy::buildPlan& plan, std::string_view frontend,
                                    bool noInput);

}  // namespace dz::commands
