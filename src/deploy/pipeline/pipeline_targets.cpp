#include "deploy/pipeline/pipeline_targets.hpp"

#include <re2/re2.h>

namespace dz::deploy {

std::set<std::string> pipelinePullEndpointSecrets(std::string_view text) {
  static const RE2 name(R"(\b(PULL_ENDPOINT(?:_[A-Z0-9_]+)?)\b)");
  std::set<std::string> all;
  re2::StringPiece in(text.data(), text.size());
  std::string found;
  while (RE2::FindAndConsume(&in, name, &found)) all.insert(found);
  if (all.size() > 1) all.erase("PULL_ENDPOINT");  // the job's own name for its target's secret
  return all;
}

}  // namespace dz::deploy
