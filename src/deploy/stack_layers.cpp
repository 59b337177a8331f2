/*
 * Learns over SSH which image layers a stack's engine holds and works out how many of a new
 * image's bottom layers can stay unsent. The probe's labelled lines are parsed into a StackEngine,
 * whose set of chain IDs planLayers() compares with those of the image; recordLoaded() extends
 * that set after a send. Doubt leads to sending more: an engine that cannot be identified stays
 * Unknown, and the plan then sends each layer.
 */
#include "deploy/stack_layers.hpp"

#include <cstdio>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "dockerx/engine.hpp"
#include "sshx/session.hpp"

namespace dz::deploy {

namespace {

// Major and minor of "20.10.24+dfsg1"; zeros when it does not read.
std::pair<int, int> majorMinor(const std::string& version) {
  // sscanf leaves what it cannot read at zero: "25" gives {25, 0}, and text without a leading
  // number gives {0, 0}, which counts as older than the versions compared here.
  int major = 0, minor = 0;
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  return {major, minor};
}

// The minor counts only when the majors are equal: 20.10 is not at least 23.0, although 10 is more
// than 0.
bool atLeast(const std::string& version, int major, int minor) {
  auto [ma, mi] = majorMinor(version);
  return ma > major || (ma == major && mi >= minor);
}

// Cuts by length without looking at the text, so callers must have matched the prefix first.
std::string afterPrefix(const std::string& line, std::string_view prefix) {
  return trimSpace(std::string_view(line).substr(prefix.size()));
}

}  // namespace

std::string sha256Digest(std::string_view data) { return "sha256:" + sha256Hex(data); }

StreamCompression StackEngine::compression() const {
  switch (store) {
    case StackStore::Podman:
      return StreamCompression::Zstd;
    case StackStore::Classic:
      return atLeast(version, 23, 0) ? StreamCompression::Zstd : StreamCompression::Gzip;
    case StackStore::Containerd:
      return atLeast(version, 25, 0) ? StreamCompression::Zstd : StreamCompression::Gzip;
    case StackStore::Unknown:
      break;
  }
  return StreamCompression::None;
}

// Adds a chain for each prefix, so an image of three layers adds up to three entries; those
// already in the set change nothing.
void StackEngine::recordLoaded(const std::vector<std::string>& diffIDs) {
  for (auto& c : chainIDs(diffIDs)) chains.insert(c);
}

std::vector<std::string> chainIDs(const std::vector<std::string>& diffIDs) {
  std::vector<std::string> out;
  // For layers A and B the second ID is the hash of the text "A B". The same B above another base
  // gets another ID and is not mistaken for this one.
  for (const auto& d : diffIDs) out.push_back(out.empty() ? d : sha256Digest(out.back() + " " + d));
  return out;
}

LayerPlan planLayers(const StackEngine& stack, const std::vector<std::string>& diffIDs) {
  LayerPlan plan{diffIDs, 0};
  if (stack.store == StackStore::Unknown) return plan;
  // Counting stops at the first chain the stack lacks: with four layers of which the lower two are
  // held, `present` is 2 and layers 2 and 3 are sent.
  const auto chains = chainIDs(diffIDs);
  while (plan.present < chains.size() && stack.chains.count(chains[plan.present])) ++plan.present;
  return plan;
}

std::optional<LayerBytes> layerBytes(const LayerPlan& plan, const std::vector<uint64_t>& sizes) {
  if (sizes.size() != plan.diffIDs.size()) return std::nullopt;
  LayerBytes bytes;
  // The conditional picks which total to add to: sizes 5, 7 and 9 with one layer present give
  // present 5 and missing 16.
  for (size_t i = 0; i < sizes.size(); ++i) (plan.sends(i) ? bytes.missing : bytes.present) += sizes[i];
  return bytes;
}

// The script sits inside single quotes, so it must not contain one itself. The daemon's answer
// goes through a temporary file, read after `wait`, so its lines cannot mix with the image lines.
// As `head` ends the pipeline, its status hides a failing script, and the parser has to judge by
// the text.
std::string stackEngineProbeCommand() {
  // One line per fact, each with its name; an engine that is not there or
  // does not answer leaves its lines out. Every step is limited in time,
  // and the whole answer in size.
  // Docker's daemon is asked in the background while the images are
  // listed: each client start costs a fraction of a second.
  return "sh -c '"
         "t() { timeout 60 \"$@\" 2>/dev/null; }; "
         "v=$(t docker --version | head -n 1); echo \"engine: $v\"; "
         "case \"$v\" in Docker*) ;; podman*) ;; *) exit 0 ;; esac; "
         "f=$(mktemp); "
         "case \"$v\" in Docker*) t docker info --format \"server: {{.ServerVersion}}{{println}}driver: "
         "{{json .DriverStatus}}\" >\"$f\" & ;; esac; "
         "ids=$(t docker image ls -aq --no-trunc | sort -u); "
         "for i in $ids; do echo \"image: $i\"; done; "
         "[ -z \"$ids\" ] || t docker image inspect --format \"layers: {{json .RootFS.Layers}}\" $ids; "
         "wait; cat \"$f\"; rm -f \"$f\""
         "' | head -c 8388608";
}

StackEngine parseStackEngine(std::string_view answer) {
  StackEngine engine;
  std::string engineLine, server, driver;
  std::vector<std::string> layerLines, imageLines;
  // Lines may come in any order and unlabelled ones are ignored. If engine, server or driver is
  // repeated, the last one counts.
  for (const auto& raw : split(answer, '\n')) {
    const std::string line = trimSpace(raw);
    if (startsWith(line, "engine:")) engineLine = afterPrefix(line, "engine:");
    if (startsWith(line, "server:")) server = afterPrefix(line, "server:");
    if (startsWith(line, "driver:")) driver = afterPrefix(line, "driver:");
    if (startsWith(line, "layers:")) layerLines.push_back(afterPrefix(line, "layers:"));
    if (startsWith(line, "image:")) imageLines.push_back(afterPrefix(line, "image:"));
  }
  const std::string lower = toLower(engineLine);
  if (startsWith(lower, "podman version ")) {
    engine.store = StackStore::Podman;
    // The prefix was matched on the lower-case copy but is cut from the original, which keeps the
    // version's own spelling.
    engine.version = afterPrefix(engineLine, "podman version ");
  } else if (startsWith(lower, "docker version ") && !server.empty()) {
    // The daemon's version is used, not the client's, since the daemon loads the images. Without a
    // server line the engine stays Unknown.
    engine.version = server;
    engine.store =
        driver.find("io.containerd.snapshotter") != std::string::npos ? StackStore::Containerd : StackStore::Classic;
  } else {
    return engine;
  }
  for (const auto& id : imageLines)
    if (!id.empty()) engine.images.insert(dockerx::withDigestAlgorithm(id));
  for (const auto& text : layerLines) {
    try {
      const json::Value layers = json::parse(text);
      if (!layers.isArray()) continue;
      // Filled completely before recordLoaded(), so a failure halfway adds no chains for this
      // image.
      std::vector<std::string> diffIDs;
      for (const auto& l : layers.asArray()) diffIDs.push_back(l.asString());
      engine.recordLoaded(diffIDs);
    } catch (const std::exception&) {
      // An image whose layers do not read shares nothing.
    }
  }
  return engine;
}

StackEngine probeStackEngine(sshx::Client& client) {
  std::string answer;
  try {
    sshx::Run(client, stackEngineProbeCommand(), answer);
  } catch (const std::exception&) {
    // Whatever part of the answer had arrived is dropped.
    return StackEngine{};
  }
  return parseStackEngine(answer);
}

}  // namespace dz::deploy
