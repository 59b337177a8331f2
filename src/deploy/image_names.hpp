#pragma once
// The image names of a transfer: the reference `docker load` reports and
// the names it is tagged with on the stack machine.
#include <string>
#include <string_view>
#include <vector>

namespace dz::deploy {

// The reference after the last "Loaded image:" or "Loaded image ID:" line
// (lines trimmed). Throws "could not find loaded image reference".
std::string parseLoadedImageRef(std::string_view output);

// The tag and its other spelling for the engine: "app:1" also as
// "localhost/app:1", "localhost/app:1" also as "app:1"; a tag with a
// registry path only as itself.
std::vector<std::string> imageTagAliases(const std::string& tag);

// The name in Docker's full form, "app:1" as "docker.io/library/app:1",
// "team/app" as "docker.io/team/app:latest"; a name that starts with its
// registry keeps it. containerd's store keeps the name an OCI index gives
// as it is written, and Docker finds an image only by the full form.
std::string fullImageName(const std::string& name);

// "sh -c '<set -e; docker tag ...; ...>'" tagging `ref` as each alias that
// differs from it; empty when there is none. Every name is quoted for the
// remote shell, so none is ever interpreted there.
std::string remoteRetagCommand(const std::string& ref, const std::vector<std::string>& aliases);

// The list without empty texts and repeats, first occurrences kept in order.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& items);

// The text single-quoted for the remote POSIX shell.
std::string shellQuote(std::string_view s);

}  // namespace dz::deploy
