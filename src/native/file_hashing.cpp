/*
 * Feeds a file in fixed chunks through one OpenSSL digest context and turns the result into text,
 * while scope-bound owners release the descriptor and the context on each early return.
 */
#include "file_hashing.h"

#include "crypto_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace app::native {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

int sha256File(const char* path, std::string& hex) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  FdCloser closer{fd};

  struct stat info {};
  // The return value is taken from errno before `closer` runs close(), which could change it.
  if (::fstat(fd, &info) != 0) return errno;
  // Opening a directory read-only succeeds, so it is turned away here and not at the first read.
  if (S_ISDIR(info.st_mode)) return EISDIR;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return EIO;

  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashChunkBytes]);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.get(), kHashChunkBytes);
    if (count < 0) {
      // A signal before any byte arrived only repeats the read; the digest is unaffected.
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(count)) != 1) return EIO;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) return EIO;

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0xa7 gives 'a', then '7'.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  hex = std::move(text);
  return 0;
}

}  // namespace app::native
