#pragma once
// How fast a stack machine's connection takes data, measured just before a
// large image stream so that its compression can be chosen before its
// first byte (the engine there tells a compressed stream by its start).
#include <cstddef>

#include "sshx/client.hpp"

namespace dz::deploy {

inline constexpr size_t kLinkProbeBytes = 1 << 20;
// A link faster than this is measured again with kLinkProbeLarge bytes.
inline constexpr double kLinkProbeMore = 32e6;
inline constexpr size_t kLinkProbeLarge = 8 << 20;

// The bytes a second at which a remote `head` took kLinkProbeBytes of
// zeros, timed between a line written before it reads and one after, so
// that the command's start and the round trip do not count (on a fast
// link, from the difference with kLinkProbeLarge bytes). A slow link thus
// costs one round trip and 1 MiB. 0 when it could not be measured (a
// machine without `head`, a failing command).
double measureLinkRate(sshx::Client& client);

}  // namespace dz::deploy
