#include "core/crypto/crypto_calls.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>

namespace app::core {
namespace {

using namespace crypto;

// The libraries the application library names as needed at load, read from its file.
std::vector<std::string> neededLibrariesOfApplicationLibrary() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&cryptoCalls), &info) == 0 || info.dli_fname == nullptr) return {};
  QFile file(QString::fromLocal8Bit(info.dli_fname));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray image = file.readAll();
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.constData());
  if (image.size() < qsizetype(sizeof(Elf64_Ehdr)) || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return {};
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.constData() + header->e_shoff);
  std::vector<std::string> needed;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNAMIC) continue;
    const char* strings = image.constData() + sections[sections[i].sh_link].sh_offset;
    const auto* entry = reinterpret_cast<const Elf64_Dyn*>(image.constData() + sections[i].sh_offset);
    for (; entry->d_tag != DT_NULL; ++entry) {
      if (entry->d_tag == DT_NEEDED) needed.emplace_back(strings + entry->d_un.d_val);
    }
  }
  return needed;
}

TEST(CryptoCallsTest, TheApplicationLibraryLoadsLibcryptoOnlyWhenItFirstHashes) {
  const std::vector<std::string> needed = neededLibrariesOfApplicationLibrary();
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
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(),
            QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
}  // namespace app::core
