// The C interface of the native core, called the way the bridge calls it: through dlopen.
#include "bridge/native_bridge.h"
#include "native/native_core.h"

#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace app::native {
namespace {

// Opens the core itself and calls it through three function pointers, with no bridge code in
// between except for the library's path. SetUp finds the functions, the tests call them with plain
// C arguments, and TearDown closes the library, so the pointers are good just for the length of
// one test.
class NativeCoreTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call. RTLD_LOCAL keeps its symbols out of the process-wide scope, which
    // leaves dlsym as the way to them.
    handle_ = ::dlopen(QFile::encodeName(bridge::NativeBridge::defaultLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    version_ = reinterpret_cast<native_core_version_fn>(::dlsym(handle_, "native_core_version"));
    sha256_ = reinterpret_cast<native_core_file_sha256_fn>(::dlsym(handle_, "native_core_file_sha256"));
    identity_ = reinterpret_cast<native_core_file_identity_fn>(::dlsym(handle_, "native_core_file_identity"));
    // dlsym gives null for a name the library does not export; stopping here avoids a call through
    // a null pointer.
    ASSERT_TRUE(version_ && sha256_ && identity_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed load, and then there is nothing to close.
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  // Fills the buffer with 'z', which is no hex digit, so a core that reports success without
  // writing cannot pass for a right digest. On an error the result is empty and the errno value
  // goes to `error` if the caller gave one.
  std::string hashOf(const QString& path, int* error = nullptr) const {
    char hex[NATIVE_CORE_SHA256_HEX_SIZE];
    std::memset(hex, 'z', sizeof hex);
    const int result = sha256_(QFile::encodeName(path).constData(), hex, sizeof hex);
    if (error != nullptr) *error = result;
    return result == 0 ? std::string(hex) : std::string();
  }

  void* handle_ = nullptr;
  native_core_version_fn version_ = nullptr;
  native_core_file_sha256_fn sha256_ = nullptr;
  native_core_file_identity_fn identity_ = nullptr;
};

TEST_F(NativeCoreTest, HashesKnownVectorsAcrossChunkBoundaries) {
  // The header these tests are built with and the library that was loaded must agree on the
  // interface before its results mean anything.
  EXPECT_EQ(version_(), NATIVE_CORE_INTERFACE_VERSION);
  struct Case {
    QByteArray bytes;
    const char* digest;
  };
  const Case cases[] = {
      {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The classic long vector: one million "a", just below one chunk.
      {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const QString file = tempDir().writeFile(QStringLiteral("vector.bin"), c.bytes);
    EXPECT_EQ(hashOf(file), c.digest) << c.bytes.size();
  }

  // The same bytes hashed in one piece and in chunks must agree: 1 MiB and 1 MiB + 1 bytes.
  for (const qsizetype size : {qsizetype(1048576), qsizetype(1048577)}) {
    const QByteArray bytes(size, '\x5a');
    const QString file = tempDir().writeFile(QStringLiteral("chunked.bin"), bytes);
    // Qt hashes the same bytes in one call, as an independent reference. At 1048577 bytes a single
    // byte is left over for the second chunk.
    EXPECT_EQ(QString::fromStdString(hashOf(file)),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
  }
}

TEST_F(NativeCoreTest, ReportsErrnoValues) {
  int error = 0;
  hashOf(tempDir().filePath(QStringLiteral("missing")), &error);
  EXPECT_EQ(error, ENOENT);
  // A folder does exist, so it must give another error than a missing file.
  hashOf(tempDir().path(), &error);
  EXPECT_EQ(error, EISDIR);

  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  // The digest has 64 hex digits and needs a 65th byte for the terminating zero, so this buffer is
  // one byte short and must be refused, not filled with a cut string.
  char small[64];
  EXPECT_EQ(sha256_(QFile::encodeName(file).constData(), small, sizeof small), ERANGE);
  // Null pointers, for the path here and for the result below, are answered with an error instead
  // of being followed.
  EXPECT_EQ(sha256_(nullptr, small, sizeof small), EINVAL);
  EXPECT_EQ(identity_(QFile::encodeName(file).constData(), nullptr), EINVAL);
  native_core_identity identity{};
  EXPECT_EQ(identity_(QFile::encodeName(tempDir().filePath(QStringLiteral("missing"))).constData(), &identity), ENOENT);
}

TEST_F(NativeCoreTest, IdentityMirrorsStatAndFollowsLinks) {
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "hello");
  const QString link = tempDir().filePath(QStringLiteral("link"));
  // The link is asked about below while stat describes the file itself. A link has an inode of its
  // own, so equal inodes show that the link was followed.
  ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
  native_core_identity identity{};
  ASSERT_EQ(identity_(QFile::encodeName(link).constData(), &identity), 0);
  EXPECT_EQ(identity.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(identity.inode, static_cast<uint64_t>(info.st_ino));
  // The five bytes of "hello"; an unfollowed link would report the length of its target path.
  EXPECT_EQ(identity.size, 5);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The cast
  // comes before the multiplication so that it is done in 64 bits.
  EXPECT_EQ(identity.mtime_ns, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
  EXPECT_EQ(identity.ctime_ns, static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec);
}

// The application library and the core load libcrypto with the first hash, not with themselves: a
// fresh process that links the one and loads the other maps none of it until then, and that first
// hash is right. The probe, not a child of this executable, whose test libraries map libcrypto.
TEST_F(NativeCoreTest, AFreshProcessLoadsLibcryptoWithTheFirstHashAndHashesRight) {
  const QString file = tempDir().writeFile(QStringLiteral("first.bin"), "abc");
  QProcess probe;
  // Error output is merged in, so a loader message or warning also breaks the exact comparison
  // below and shows in it.
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(testing::testProgram(QStringLiteral("crypto_first_use_probe")), {file});
  ASSERT_TRUE(probe.waitForStarted(10000));
  ASSERT_TRUE(probe.waitForFinished(60000));
  const QByteArray output = probe.readAll();
  EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
  // The whole output is compared, so the order of the steps counts as well, and the digest is that
  // of "abc" from the vectors above.
  EXPECT_EQ(output, QByteArray("mapped start no\n"
                               "mapped core no\n"
                               "hash ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
                               "mapped hash yes\n"));
}

}  // namespace
}  // namespace app::native
