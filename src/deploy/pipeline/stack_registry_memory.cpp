/*
 * Builds the key and the value under which a stack's registry token is remembered.
 */
#include "deploy/pipeline/stack_registry_memory.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "base/error.hpp"

namespace dz::deploy {

std::string stackRegistryKey(std::string_view apiBase, std::int64_t company, std::int64_t stack,
                             std::string_view registryHost) {
  while (!apiBase.empty() && apiBase.back() == '/') apiBase.remove_suffix(1);
  // Trailing slashes are gone by now, so both spellings of an API base share one key.
  return fmt::format("{}#{}/{}@{}", apiBase, company, stack, registryHost);
}

std::string registryTokenFingerprint(std::string_view token) {
  // A repeated call returns 1, which is no failure.
  if (sodium_init() < 0) throw Error("fingerprint registry token: libsodium could not be initialised");
  // Changing this key or the digest length changes the fingerprint of an unchanged token, so
  // stored ones would no longer match.
  static constexpr std::string_view kKey = "dorezuze stack registry token";
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size());
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace dz::deploy
