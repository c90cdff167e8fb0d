#pragma once

// The libraries a loaded shared library names as needed at load (its DT_NEEDED entries), read
// from its file: what loading it maps before any of its code runs.

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>

namespace app::testing {

// The library that holds `address`; empty when it cannot be read.
inline std::vector<std::string> neededLibrariesOfLibraryHolding(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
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

}  // namespace app::testing
