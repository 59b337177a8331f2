/*
 * Turns a public key line into its SHA-256 fingerprint with libsodium, and compares fingerprints
 * after reducing both to their bare Base64 digits.
 */
#include "sshx/fingerprint.hpp"

#include <sodium.h>

#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz::sshx {

namespace {

// Blanks go first, since they would hide the prefix and the padding: " SHA256:abc=\n" becomes
// "abc".
std::string_view stripFingerprint(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (startsWith(s, "SHA256:")) s.remove_prefix(7);
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string HostKeyFingerprint(std::string_view authorizedKey) {
  // The blob is the second blank-separated field.
  std::string text = trimSpace(authorizedKey);
  size_t start = text.find(' ');
  if (start == std::string::npos) throw Error("not a public key: expected \"<type> <base64>\"");
  while (start < text.size() && text[start] == ' ') ++start;
  // Without a comment field find gives npos, and substr then stops at the end of the text.
  const std::string b64 = text.substr(start, text.find(' ', start) - start);
  // Base64 decodes to fewer bytes than it has characters, so this size is enough.
  std::vector<unsigned char> blob(b64.size());
  size_t len = 0;
  if (sodium_base642bin(blob.data(), blob.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len == 0)
    throw Error("not a public key: the key data is not Base64");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, blob.data(), len);
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + out;
}

bool SameFingerprint(std::string_view given, std::string_view fingerprint) {
  std::string_view a = stripFingerprint(given);
  // The empty check keeps a bare "SHA256:" from matching an empty fingerprint.
  return !a.empty() && a == stripFingerprint(fingerprint);
}

}  // namespace dz::sshx
