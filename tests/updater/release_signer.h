/*
 * Makes an Ed25519 key pair and writes minisign-style key and signature files with it, so that the
 * updater's tests can sign packages at run time. The constructor creates the key and a random key
 * id, key_file() gives the public half, and sign() puts the same id into each signature so that a
 * reader can match the two.
 */
#pragma once

// A release key made at test time and the minisign files it signs, for the updater's tests.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace quillet::test {

class ReleaseSigner {
 public:
  // Throws when OpenSSL fails, so a constructed signer always has a key and an id. Two signers
  // differ in both.
  ReleaseSigner() {
    EVP_PKEY* made = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), static_cast<int>(key_id_.size())) != 1) {
      throw std::runtime_error("cannot make a test release key");
    }
    key_.reset(made);
  }

  // The key file as the configuration carries it.
  std::string key_file() const {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
    // The decoded line has 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
    const std::string line = "Ed" + std::string(key_id_.data(), key_id_.size()) +
                             std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    return base::encode_base64("untrusted comment: minisign public key\n" + base::encode_base64(line) + "\n");
  }

  // The signature file of `package` as the release description carries it.
  std::string sign(std::string_view package, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tversion:2.1.0\tfile:setup.exe") const {
    std::string message(package);
    // The prehashed form signs the package's 64-byte BLAKE2b digest, the other form the package
    // itself; "ED" or "Ed" below tells the reader which.
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      unsigned int length = 0;
      EVP_Digest(package.data(), package.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<const char*>(digest.data()), length);
    }
    const std::string signature = ed25519(message);
    const std::string line =
        std::string(prehashed ? "ED" : "Ed") + std::string(key_id_.data(), key_id_.size()) + signature;
    // The last line signs the 64 raw signature bytes followed by the comment text, without its
    // "trusted comment: " label, which binds the comment to this package.
    return base::encode_base64("untrusted comment: signature from minisign secret key\n" + base::encode_base64(line) +
                               "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                               base::encode_base64(ed25519(signature + std::string(trusted_comment))) + "\n");
  }

 private:
  std::string ed25519(std::string_view message) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, so the digest argument has to be null.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      throw std::runtime_error("cannot sign with the test release key");
    }
    return std::string(reinterpret_cast<const char*>(signature.data()), length);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  std::array<char, 8> key_id_{};
};

}  // namespace quillet::test
