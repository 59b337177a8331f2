// Feeds bytes as the text of the two files the program keeps for the user:
// the user configuration (config::Decode) and the project's ".talvostate"
// (state::DecodeFile, both layouts). Checks that only our errors escape,
// that a configuration read back from what it writes is the same record,
// and that a state file written, read and written again gives the same
// text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"
#include "state/state.hpp"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const dz::config::Config cfg = dz::config::Decode(text);
    const std::string stored = dz::config::Encode(cfg);
    require(dz::config::Decode(stored) == cfg, "a configuration reads back from what it writes");
  } catch (const dz::Error&) {
  }
  try {
    auto file = dz::state::DecodeFile(text);
    require(file->Targets.count(dz::state::kDefaultTarget) == 1, "a state file always has the default target");
    require(file->Targets.count(file->ActiveTarget) == 1, "the active target exists");
    const std::string stored = dz::state::EncodeFile(*file);
    require(dz::state::EncodeFile(*dz::state::DecodeFile(stored)) == stored,
            "a state file reads back from what it writes");
  } catch (const dz::Error&) {
  }
  return 0;
}
