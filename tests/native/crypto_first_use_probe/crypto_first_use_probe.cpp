// A process as the app's start makes it, for the check that libcrypto is loaded by the first hash:
// it links the application library and loads the native core as the bridge does, and nothing
// else (the test executables' own libraries map libcrypto at load). It prints one line for each
// step: "mapped <step> yes|no" and "hash <hex>|error <errno>".
//
//   crypto_first_use_probe <file>

#include "bridge/native_bridge.h"
#include "native/native_core.h"

#include <QtCore/QFile>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool cryptoLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  return text.find("/libcrypto.so") != std::string::npos;
}

void sayMapped(const char* step) { std::printf("mapped %s %s\n", step, cryptoLibraryMapped() ? "yes" : "no"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sayMapped("start");
  const QByteArray library = QFile::encodeName(app::bridge::NativeBridge::defaultLibraryPath());
  void* core = ::dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
  if (core == nullptr) {
    std::printf("refused %s\n", ::dlerror());
    return 1;
  }
  sayMapped("core");
  const auto sha256 = reinterpret_cast<native_core_file_sha256_fn>(::dlsym(core, "native_core_file_sha256"));
  if (sha256 == nullptr) return 1;
  char hex[NATIVE_CORE_SHA256_HEX_SIZE];
  const int error = sha256(argv[1], hex, sizeof hex);
  if (error == 0) std::printf("hash %s\n", hex);
  else std::printf("error %d\n", error);
  sayMapped("hash");
  return 0;
}
