#pragma once
// The rules for the stack's compose file "docker-compose.talvo.yml" in the
// project root: its services read, a service's image patched, the service
// publishing host port 80 found, a starting file for a multi-image plan,
// and the image lines a pipeline moves to registry images.
//
// The file is read and edited line by line with the fixed rules of
// compose_lines.hpp, not parsed as YAML; everything those rules do not
// touch is given back byte for byte (CRLF files stay CRLF). These are text
// functions: reading, writing and asking are the callers' (the commands'
// commands/common/compose.hpp).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "deploy/buildplan.hpp"

namespace dz::deploy {

inline constexpr const char* kComposeFileName = "docker-compose.talvo.yml";
inline constexpr const char* kPlainComposeFileName = "docker-compose.yml";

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

// The content with a service block for `img` appended (image, restart
// policy, and port 80 for the frontend), a services section added when
// there is none, in the content's own line ends.
std::string appendService(std::string text, const plannedImage& img, bool frontend);

// A line that is "image: <value>" and nothing else, blanks around allowed,
// anywhere in the file.
struct imageLine {
  size_t index = 0;    // zero-based line number
  std::string prefix;  // the blanks, "image:" and the blanks after it
  std::string value;   // as written, quotes included
  bool operator==(const imageLine&) const = default;
};
std::vector<imageLine> imageLines(std::string_view content);

// The local single-image tag: "app" with any tag or none ("app",
// "app:latest", "app:v1.2").
bool isPlaceholderImage(std::string_view value);

// The value without the quotes around it.
std::string unquotedImage(std::string_view value);

// The content with each given line rewritten as its prefix and value; its
// line end ("\r" of a CRLF file) and every other line stay as they are.
std::string replaceImageLines(std::string_view content, const std::vector<imageLine>& lines);

}  // namespace dz::deploy
