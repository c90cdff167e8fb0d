/*
 * Reads the dynamic section of the application library to check that neither libcrypto nor libssl
 * is a load-time dependency, then obtains the call table and runs one SHA-256 digest through it.
 */
#include "core/crypto/crypto_calls.h"
#include "support/needed_libraries.h"

#include <QtCore/QByteArray>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::core {
namespace {

using namespace crypto;

TEST(CryptoCallsTest, TheApplicationLibraryLoadsLibcryptoOnlyWhenItFirstHashes) {
  const std::vector<std::string> needed =
      testing::neededLibrariesOfLibraryHolding(reinterpret_cast<const void*>(&cryptoCalls));
  // An empty list would let the loop below pass without having looked at a single name.
  ASSERT_FALSE(needed.empty()) << "the application library's dynamic section could not be read";
  for (const std::string& library : needed) {
    EXPECT_EQ(library.find("libcrypto"), std::string::npos) << library;
    EXPECT_EQ(library.find("libssl"), std::string::npos) << library;
  }

  // Bound on the first call, every call of the table is there and hashes as libcrypto does.
  const CryptoCalls* calls = cryptoCalls();
  ASSERT_NE(calls, nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(context, "abc", std::size_t(3)), 1);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(context, digest, &length), 1);
  EVP_MD_CTX_free(context);
  // SHA-256 fills 32 bytes of the larger buffer, so length cuts the digest to the 64 hex digits of
  // the published value for "abc".
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(),
            QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
}  // namespace app::core
