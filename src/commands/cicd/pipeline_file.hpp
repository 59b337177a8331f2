#pragma once
// Writing the pipeline file: an existing one is kept unless the user
// replaces it, and a replaced one is kept beside it as "<file>.bak".
#include <filesystem>
#include <string>

#include "base/context.hpp"

namespace dz::commands::cicd {

struct PipelineFileWrite {
  bool written = false;  // false: the existing file was kept
  std::string backup;    // the replaced file's copy, shown as `shownPath` is
};

// `shownPath` is the file as the user sees it from the project directory,
// inside `workTree` (a link out of it is refused); `pullEndpointSecret`
// names this target's secret, so that a file made for another target is
// named as such before it is replaced.
PipelineFileWrite writePipelineFile(const Context& ctx, const std::filesystem::path& workTree,
                                    const std::string& shownPath, const std::string& text,
                                    const std::string& pullEndpointSecret, bool noInput);

}  // namespace dz::commands::cicd
