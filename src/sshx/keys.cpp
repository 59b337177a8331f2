#include "sshx/keys.hpp"

#include <sodium.h>

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace dz::sshx {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr size_t kPemLineWidth = 70;

void putU32(std::string& b, uint32_t v) {
  b.push_back(static_cast<char>(v >> 24));
  b.push_back(static_cast<char>(v >> 16));
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}

void putString(std::string& b, std::string_view s) {
  putU32(b, static_cast<uint32_t>(s.size()));
  b.append(s);
}

std::string_view bytes(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

std::string base64(std::string_view bin) {
  const size_t len = sodium_base64_encoded_len(bin.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

// A buffer that held key material is wiped before its memory is released.
struct SecretBuf {
  std::string s;
  SecretBuf() = default;
  SecretBuf(const SecretBuf&) = delete;
  SecretBuf& operator=(const SecretBuf&) = delete;
  ~SecretBuf() {
    s.resize(s.capacity());
    sodium_memzero(s.data(), s.size());
  }
};

struct SecretKey {
  unsigned char sk[crypto_sign_ed25519_SECRETKEYBYTES] = {};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(sk, sizeof sk); }
};

// openssh-key-v1 container with one unencrypted key (no cipher, no KDF).
// Written here rather than by libssh: its exporter (0.10,
// ssh_pki_export_privkey_base64) has no comment parameter and writes an
// empty one, so OpenSSH (`ssh-keygen -y`, `ssh-add -l`) would no longer
// show whose key it is, and it writes the armour as one unbroken line.
std::string marshalPrivateKey(std::string_view publicBlob, const unsigned char* pk, const unsigned char* sk,
                              const std::string& comment) {
  SecretBuf priv;
  const uint32_t check = randombytes_random();
  putU32(priv.s, check);
  putU32(priv.s, check);
  putString(priv.s, kKeyType);
  putString(priv.s, bytes(pk, crypto_sign_ed25519_PUBLICKEYBYTES));
  putString(priv.s, bytes(sk, crypto_sign_ed25519_SECRETKEYBYTES));  // seed followed by the public key
  putString(priv.s, comment);
  for (unsigned char pad = 1; priv.s.size() % 8 != 0; ++pad) priv.s.push_back(static_cast<char>(pad));

  SecretBuf body;
  body.s.append("openssh-key-v1");
  body.s.push_back('\0');
  putString(body.s, "none");
  putString(body.s, "none");
  putString(body.s, "");
  putU32(body.s, 1);
  putString(body.s, publicBlob);
  putString(body.s, priv.s);

  SecretBuf encoded;
  encoded.s = base64(body.s);
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < encoded.s.size(); i += kPemLineWidth) {
    pem.append(encoded.s, i, kPemLineWidth);
    pem.push_back('\n');
  }
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  return pem;
}

}  // namespace

KeyPair GenerateKeyPair(const std::string& comment) {
  if (comment.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw Error("generate key: the comment must be a single line");
  if (sodium_init() < 0) throw Error("generate key: the crypto library could not be initialised");

  unsigned char pk[crypto_sign_ed25519_PUBLICKEYBYTES];
  SecretKey key;
  crypto_sign_ed25519_keypair(pk, key.sk);

  std::string blob;
  putString(blob, kKeyType);
  putString(blob, bytes(pk, sizeof pk));

  KeyPair kp;
  kp.PrivateKeyOpenSSH =
      withContext("marshal private key", [&] { return marshalPrivateKey(blob, pk, key.sk, comment); });
  kp.PublicKeyAuthz = std::string(kKeyType) + " " + base64(blob) + "\n";
  if (!comment.empty()) {
    kp.PublicKeyAuthz.pop_back();
    kp.PublicKeyAuthz += " " + comment + "\n";
  }
  return kp;
}

}  // namespace dz::sshx
