#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::base {
namespace {

// Expected values computed with sha1sum, sha256sum and sha512sum.
TEST(Digest, WholeInputMatchesReferenceTools) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Digest, StreamedPiecesEqualTheWhole) {
  // One million 'a' characters, fed in uneven pieces.
  Hasher hasher(DigestAlgorithm::sha256);
  std::size_t fed = 0;
  for (std::size_t piece = 1; fed < 1'000'000; piece = piece * 3 % 7919 + 1) {
    const std::size_t take = std::min(piece, 1'000'000 - fed);
    hasher.update(std::string(take, 'a'));
    fed += take;
  }
  EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A restarted hasher forgets what it hashed before, whether or not it finished.
TEST(Digest, RestartBeginsAFreshDigest) {
  Hasher hasher(DigestAlgorithm::sha256);
  hasher.update("first text");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("first text"));
  hasher.restart();
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  hasher.restart();
  hasher.update("abandoned");
  hasher.restart();
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(""));
}

}  // namespace
}  // namespace quillet::base
