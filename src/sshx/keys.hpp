#pragma once
// The client's own SSH identity: a fresh Ed25519 key pair in the forms that
// OpenSSH tools read.
#include <string>

namespace dz::sshx {

struct KeyPair {
  // Unencrypted OpenSSH private key, PEM armoured. Secret: never print it.
  std::string PrivateKeyOpenSSH;
  // "ssh-ed25519 <base64 blob>[ <comment>]\n"
  std::string PublicKeyAuthz;
};

// Generates a key pair from the system's secure random source. The comment
// is embedded in the private key and appended to the public line; it may
// not contain line breaks (they would split the authorized-keys line).
KeyPair GenerateKeyPair(const std::string& comment);

}  // namespace dz::sshx
