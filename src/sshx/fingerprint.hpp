#pragma once
// Host keys as people compare them: the SHA-256 digest of the key blob,
// written as OpenSSH writes it ("SHA256:" and unpadded Base64).
#include <string>
#include <string_view>

namespace dz::sshx {

// The fingerprint of a key in authorized-keys form ("<type> <base64>[ comment]").
// Throws "not a public key: ..." when the Base64 blob is missing or invalid.
std::string HostKeyFingerprint(std::string_view authorizedKey);

// Whether two fingerprints name the same key. The "SHA256:" prefix is
// optional on `given` and a trailing "=" padding is ignored, since people
// paste both forms.
bool SameFingerprint(std::string_view given, std::string_view fingerprint);

}  // namespace dz::sshx
