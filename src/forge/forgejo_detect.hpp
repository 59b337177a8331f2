#pragma once
// Whether a server is a Forgejo instance, told by its front page, and the
// plain client that fetches it.
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace dz::forge {

// A client for a forge server: 30 s per request, answers cut at 1 MiB,
// redirects never followed (so credentials stay with the forge's origin).
// The token goes out as "Authorization: <prefix><token>" when a prefix is
// given, and not at all otherwise.
http::Client forgeHTTPClient(std::string_view baseURL, std::string token = "", std::string tokenPrefix = "");

// Fetches the front page under `baseURL`; throws for a status other than 200.
bool DetectForgejo(std::string_view baseURL);

// Whether a page carries Forgejo's author or keywords meta tag.
bool hasForgejoMetadata(std::string_view page);

}  // namespace dz::forge
