/*
 * Each check throws on a bad value and returns nothing for a good one. The label check walks the
 * text rune by rune, while the image check matches a pattern and then rules out what that pattern
 * lets through.
 */
#include "deploy/pipeline/validate.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

namespace {
bool isControl(int cp) { return (cp >= 0 && cp <= 31) || (cp >= 127 && cp <= 159); }
}  // namespace

void validateCICDRunnerLabel(std::string_view label) {
  bool bad = trimSpace(label).empty() || label.find("${{") != std::string_view::npos;
  // decodeRune moves i forward, so the loop has no step of its own.
  for (size_t i = 0; !bad && i < label.size();) {
    int cp = decodeRune(label, i);
    bad = isControl(cp);
  }
  if (bad) throw Error("runner label must be nonempty and contain no control characters or workflow expressions");
}

void validateCICDImage(std::string_view image) {
  static const RE2 re(R"([a-z0-9][a-z0-9.-]*(?::[0-9]+)?/[a-z0-9][a-z0-9._/-]*)");
  std::string s(image);
  // The pattern alone accepts "ghcr.io/a//b" and a final slash, hence the two extra tests.
  if (!RE2::FullMatch(s, re) || endsWith(s, "/") || s.find("//") != std::string::npos)
    throw Error("--image must be a fully qualified lowercase registry/namespace/image without a tag or digest");
  auto parts = split(s, '/');
  const std::string& host = parts.front();
  // "team/app" is refused here, because "team" has neither dot nor port.
  if (host.find('.') == std::string::npos && host.find(':') == std::string::npos && host != "localhost")
    throw Error(
        fmt::format("image must start with a registry hostname, for example {}/namespace/image", hosts::kDockerHub));
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i] == "." || parts[i] == "..") throw Error("invalid image path");
}

}  // namespace dz::deploy
