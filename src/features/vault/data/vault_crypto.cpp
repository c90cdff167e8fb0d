/*
 * Encrypts files into vault objects, reads them back with damage checks, seals small blobs and
 * wraps the master key under a secret. The master key never encrypts content itself: deriveKey
 * makes a separate key from it for each object or blob, using a random salt stored next to the
 * ciphertext. encryptFile and readObject handle files message by message, so memory use does not
 * grow with file size. verifyObject and decryptObject both build on readObject, one dropping the
 * plaintext and the other writing it out. The InWorker coroutines run the blocking calls on the
 * thread pool.
 */
#include "features/vault/data/vault_crypto.h"

#include "core/crypto/crypto_calls.h"
#include "core/files/file_system_exception.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {

using namespace core::crypto;

using core::FileSystemException;
using core::OsError;
using core::Result;

namespace {

// The first two are HKDF info strings that give objects and metadata unrelated keys; the third is
// associated data when the master key is wrapped. Altering any of them makes what was written
// before unreadable.
constexpr char kObjectKeyLabel[] = "tarnu.vault.object.v2";      // 21 bytes
constexpr char kMetadataKeyLabel[] = "tarnu.vault.metadata.v2";  // 23 bytes
constexpr char kKeyWrapLabel[] = "tarnu.vault.keywrap.v2";       // 22 bytes
// Associated data of every sealed blob, those of sealWithDerivedKey included; four bytes are
// passed, without the NUL.
constexpr char kMetadataAd[] = "kvmd";
// Byte 4 of object headers and sealed blobs alike. A reader accepts no other value: readObject
// then reports altered, openUnder "bad_format".
constexpr unsigned char kFormatVersion = 2;
constexpr int kSaltBytes = 16;
constexpr int kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr int kStreamOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr int kAeadNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kAeadTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Magic, version, salt and nonce: 4 + 1 + 16 + 24 = 45 bytes. With the 16-byte tag the shortest
// valid blob has 61.
constexpr int kSealHeaderBytes = 4 + 1 + kSaltBytes + kAeadNonceBytes;
constexpr int kMaxArgonKib = 1024 * 1024;
constexpr int kMaxArgonPasses = 16;
constexpr qsizetype kMaxWrapDocumentBytes = 64 * 1024;

static_assert(sizeof(kObjectKeyLabel) - 1 == 21 && sizeof(kMetadataKeyLabel) - 1 == 23 && sizeof(kKeyWrapLabel) - 1 == 22);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == kVaultMasterKeyBytes);

VaultCryptoException cryptoError(const char* code) { return VaultCryptoException(QString::fromLatin1(code)); }

// Takes the errno value as an argument, so that callers read it before a later close or unlink can
// change it.
FileSystemException ioError(const QString& message, const QString& path, int code) {
  return FileSystemException(message, path, OsError::fromErrno(code));
}

// Owns one descriptor and closes it when it goes out of scope, which covers the early returns; -1
// stands for none.
class Fd final {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Q_DISABLE_COPY_MOVE(Fd)
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  // One read may return less than asked without being at the end. Callers take a short count as
  // the end of the file, so the loop goes on until a read gives 0.
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// On false errno still holds the reason, which the callers put into their error.
bool writeFully(int fd, const unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, buffer + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Syncing a file does not make its directory entry durable; without this a crash could lose the
// name of a fully written object.
bool fsyncFolderOf(const QString& path) {
  const QByteArray folder = QFileInfo(path).absolutePath().toLocal8Bit();
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// hex() finishes the digest, so it is called once and after the last add().
class Sha256 final {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  void add(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  QString hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

// The SHA-256 of blocks handed to it in order, computed on a thread of its own so that hashing what
// was written costs the writer no time; at most a few blocks wait for it.
class BackgroundSha256 final {
 public:
  BackgroundSha256() : worker_([this] { drain(); }) {}
  ~BackgroundSha256() { stop(); }
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // Copies the data, so the caller may reuse its buffer at once. With four blocks waiting the call
  // sleeps until the worker finishes one, which bounds memory when hashing is slower than writing.
  void add(const unsigned char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    roomFreed_.wait(lock, [this] { return waiting_.size() < kWaitingBlocks; });
    std::vector<unsigned char> block;
    // Blocks the worker is done with are handed back through spare_ and keep their capacity, which
    // saves an allocation per message.
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block.assign(data, data + size);
    waiting_.push_back(std::move(block));
    blockAdded_.notify_one();
  }
  // Waits for every block handed in so far.
  QString hex() {
    // Joining the worker first means that every queued block is in digest_ and that no other
    // thread touches it. A block added after this would never be hashed.
    stop();
    return digest_.hex();
  }

 private:
  static constexpr std::size_t kWaitingBlocks = 4;

  void drain() {
    for (;;) {
      std::vector<unsigned char> block;
      {
        std::unique_lock lock(mutex_);
        blockAdded_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
        // Woken with nothing waiting, closed_ must be set. A closed queue that still holds blocks
        // is emptied before the thread ends.
        if (waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
      }
      // Hashed outside the lock, so the writer can queue further blocks meanwhile.
      digest_.add(block.data(), block.size());
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(block));
      roomFreed_.notify_one();
    }
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      blockAdded_.notify_one();
    }
    // hex() and the destructor both come through here; the second time the thread is no longer
    // joinable.
    if (worker_.joinable()) worker_.join();
  }

  // Guards waiting_, spare_ and closed_. digest_ needs no lock: the worker alone uses it until it
  // has been joined.
  std::mutex mutex_;
  std::condition_variable blockAdded_;
  std::condition_variable roomFreed_;
  std::deque<std::vector<unsigned char>> waiting_;
  std::vector<std::vector<unsigned char>> spare_;
  bool closed_ = false;
  Sha256 digest_;
  // Declared last, because the thread starts in the constructor and uses all the members above at
  // once.
  std::thread worker_;
};

// HKDF-SHA256 (RFC 5869) of the master key: 32 bytes.
bool deriveKey(const SecretBytes& masterKey, const unsigned char* salt, std::size_t saltSize, const char* label,
               std::size_t labelSize, SecretBytes& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!context) return false;
  // params only point at this array, the key, the salt and the label, so all of them must live
  // until the derivation is done.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(masterKey.data()), masterKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), saltSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label), labelSize),
      OSSL_PARAM_construct_end(),
  };
  const bool derived = EVP_KDF_derive(context, out.data(), out.size(), params) > 0;
  EVP_KDF_CTX_free(context);
  return derived;
}

// The first 16 of the 32 SHA-256 bytes, so an id of any length fills the same header field.
std::array<unsigned char, 16> objectIdHash(const QString& objectId) {
  const QByteArray utf8 = objectId.toUtf8();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(utf8.constData()), std::size_t(utf8.size()));
  std::array<unsigned char, 16> head{};
  std::memcpy(head.data(), digest, head.size());
  return head;
}

// Layout: 0-3 magic, 4 version, 5 the value 1, 8-11 message size, 12-27 salt, 28-43 id hash; 6-7
// and 44-47 stay zero. All 48 bytes go into each message as associated data, so a changed header
// byte makes decryption fail.
void buildHeader(unsigned char* header, const unsigned char* salt, const QString& objectId) {
  std::memset(header, 0, kVaultObjectHeaderBytes);
  std::memcpy(header, "KVLT", 4);
  header[4] = kFormatVersion;
  header[5] = 1;
  const std::uint32_t size = kVaultMessageBytes;
  // Little-endian whatever the machine: a size of 65536 would be stored as 00 00 01 00.
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<unsigned char>(size >> (8 * i));
  std::memcpy(header + 12, salt, kSaltBytes);
  const auto idHash = objectIdHash(objectId);
  std::memcpy(header + 28, idHash.data(), idHash.size());
}

// The fixed part of a header: everything but the salt and the id hash.
bool headerShapeIsOurs(const unsigned char* header) {
  unsigned char expected[kVaultObjectHeaderBytes];
  unsigned char salt[kSaltBytes] = {};
  buildHeader(expected, salt, QString());
  // Bytes 12 to 43 differ from object to object and are left out. The message size is compared, so
  // an object written with another size is refused.
  return std::memcmp(header, expected, 12) == 0 && std::memcmp(header + 44, expected + 44, 4) == 0;
}

// The source as a regular file, its identity remembered so a change while it is read is seen.
struct SourceIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool sameAs(const struct stat& info) const {
    return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
           info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
  }
};

}  // namespace

VaultCryptoException::VaultCryptoException(QString code) : code_(std::move(code)) { setWhat(toString()); }
QString VaultCryptoException::toString() const { return QStringLiteral("VaultCryptoException(") + code_ + QLatin1Char(')'); }
bool VaultCryptoException::equals(const core::Exception& other) const {
  const auto* crypto = dynamic_cast<const VaultCryptoException*>(&other);
  return crypto && crypto->code_ == code_;
}
std::size_t VaultCryptoException::hash() const { return qHash(code_); }
core::ExceptionPtr VaultCryptoException::clone() const { return std::make_shared<VaultCryptoException>(*this); }

// decryptObject puts "object_" in front of these names to form its error codes, "object_truncated"
// for example, so a renamed string changes a code.
QString vaultObjectDamageName(VaultObjectDamage damage) {
  switch (damage) {
    case VaultObjectDamage::none: return QStringLiteral("intact");
    case VaultObjectDamage::truncated: return QStringLiteral("truncated");
    case VaultObjectDamage::altered: return QStringLiteral("altered");
    case VaultObjectDamage::extended: return QStringLiteral("extended");
    case VaultObjectDamage::foreign: return QStringLiteral("foreign");
    case VaultObjectDamage::digestMismatch: return QStringLiteral("digest_mismatch");
  }
  // Reached for a value outside the enum, which is reported as damage and not as intact.
  return QStringLiteral("altered");
}

MasterKey generateMasterKey() {
  auto key = std::make_shared<SecretBytes>(kVaultMasterKeyBytes);
  randombytes_buf(key->data(), key->size());
  return key;
}

// Writes the 48-byte header, the 24-byte stream header and then one sealed message per chunk of
// the source. Once the destination has been created, each failure removes it again. progress gets
// the number of plaintext bytes handled so far, after each message.
Result<VaultEncryptResult> encryptFile(const QString& source, const QString& destination, const SecretBytes& masterKey,
                                       const QString& objectId, const std::function<void(std::int64_t)>& progress) {
  ensureSodium();
  const QByteArray sourcePath = source.toLocal8Bit();
  // Non-blocking so a FIFO cannot hang the open; a FIFO or device is refused right after.
  Fd in(::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return Result<VaultEncryptResult>::failure(ioError(QStringLiteral("Cannot open file"), source, errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Result<VaultEncryptResult>::failure(ioError(QStringLiteral("Cannot stat"), source, errno));
  if (!S_ISREG(info.st_mode)) return Result<VaultEncryptResult>::failure(VaultException(QStringLiteral("move_source_unavailable")));
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  const SourceIdentity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};

  const QByteArray destinationPath = destination.toLocal8Bit();
  // O_EXCL never overwrites, and mode 0600 keeps the object to its owner. If this open fails
  // nothing is unlinked, since the name may belong to an existing file.
  Fd out(::open(destinationPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return Result<VaultEncryptResult>::failure(ioError(QStringLiteral("Cannot create file"), destination, errno));
  const auto fail = [&](auto error) {
    out.reset();
    ::unlink(destinationPath.constData());
    return Result<VaultEncryptResult>::failure(error);
  };
  // errno goes into the error before fail() closes and unlinks, both of which may change it.
  const auto failIo = [&](const char* what, const QString& path) { return fail(ioError(QString::fromLatin1(what), path, errno)); };

  unsigned char header[kVaultObjectHeaderBytes + kStreamHeaderBytes];
  unsigned char salt[kSaltBytes];
  // A fresh salt gives every object its own key, so the same file encrypted twice yields unrelated
  // objects.
  randombytes_buf(salt, sizeof salt);
  buildHeader(header, salt, objectId);
  SecretBytes key(kVaultMasterKeyBytes);
  if (!deriveKey(masterKey, salt, sizeof salt, kObjectKeyLabel, sizeof(kObjectKeyLabel) - 1, key)) {
    return fail(VaultException(QStringLiteral("internal_error")));
  }
  crypto_secretstream_xchacha20poly1305_state state;
  // Fills the last 24 bytes of header with the stream header, so the write has to come after it.
  crypto_secretstream_xchacha20poly1305_init_push(&state, header + kVaultObjectHeaderBytes, key.data());
  if (!writeFully(out.get(), header, sizeof header)) return failIo("Write failed", destination);
  static_assert(sizeof header == 72, "the index hashes an object file's first 72 bytes as its headers");
  // Three digests run side by side: fileDigest over everything written, headerDigest over the
  // first 72 bytes and digest over the plaintext.
  BackgroundSha256 fileDigest;
  fileDigest.add(header, sizeof header);
  Sha256 headerDigest;
  headerDigest.add(header, sizeof header);

  // One chunk is read ahead because the last message must carry the FINAL tag, and whether a full
  // chunk is the last shows only when the next read returns nothing.
  std::vector<unsigned char> current(kVaultMessageBytes), ahead(kVaultMessageBytes), sealed(kVaultMessageBytes + kStreamOverhead);
  Sha256 digest;
  VaultEncryptResult result;
  result.encryptedSizeBytes = sizeof header;
  ssize_t currentSize = readFully(in.get(), current.data(), current.size());
  if (currentSize < 0) return failIo("Read failed", source);
  for (;;) {
    ssize_t aheadSize = 0;
    // A short chunk is the end already. Sizes worked through: an empty source gives one empty
    // FINAL message, 72 + 17 = 89 bytes in all; a source of exactly one full chunk gives one FINAL
    // message; one byte more gives a second message of 1 + 17 bytes.
    if (currentSize == kVaultMessageBytes) {
      aheadSize = readFully(in.get(), ahead.data(), ahead.size());
      if (aheadSize < 0) return failIo("Read failed", source);
    }
    const bool final = aheadSize == 0;
    digest.add(current.data(), std::size_t(currentSize));
    unsigned long long sealedSize = 0;
    crypto_secretstream_xchacha20poly1305_push(&state, sealed.data(), &sealedSize, current.data(), std::size_t(currentSize),
                                               header, kVaultObjectHeaderBytes,
                                               final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
    if (!writeFully(out.get(), sealed.data(), std::size_t(sealedSize))) return failIo("Write failed", destination);
    fileDigest.add(sealed.data(), std::size_t(sealedSize));
    result.encryptedSizeBytes += std::int64_t(sealedSize);
    result.plainSizeBytes += currentSize;
    if (progress) progress(result.plainSizeBytes);
    if (final) break;
    std::swap(current, ahead);
    currentSize = aheadSize;
  }
  sodium_memzero(&state, sizeof state);
  sodium_memzero(current.data(), current.size());
  sodium_memzero(ahead.data(), ahead.size());

  struct stat after {};
  // A source written to during the read could yield a mix of old and new content, so the object is
  // dropped. The byte count also has to match the size seen at the start.
  if (::fstat(in.get(), &after) != 0 || !identity.sameAs(after) || result.plainSizeBytes != identity.size) {
    return fail(VaultException(QStringLiteral("move_source_unavailable")));
  }
  // Success is reported only after both the content and the folder entry have been flushed, so
  // that the object survives a crash that follows.
  if (::fsync(out.get()) != 0) return failIo("Flush failed", destination);
  out.reset();
  if (!fsyncFolderOf(destination)) {
    const int code = errno;
    ::unlink(destinationPath.constData());
    return Result<VaultEncryptResult>::failure(ioError(QStringLiteral("Flush failed"), destination, code));
  }
  result.sha256 = digest.hex();
  result.objectFile = VaultObjectFileDigest{fileDigest.hex(), headerDigest.hex()};
  return Result<VaultEncryptResult>::success(result);
}

// The worker gets a key of its own, so the caller may wipe or release its key while the job runs.
// Null comes back for a missing or all-zero key and turns into "vault_locked" inside the job.
MasterKey copyForWorker(const MasterKey& masterKey) { return masterKey && !masterKey->isZero() ? masterKey->copy() : nullptr; }

QCoro::Task<Result<VaultEncryptResult>> encryptFileInWorker(QString source, QString destination, MasterKey masterKey,
                                                             QString objectId) {
  MasterKey copy = copyForWorker(masterKey);
  // Drops this coroutine's hold on the caller's key, which would otherwise last as long as the
  // job.
  masterKey.reset();
  co_return co_await QtConcurrent::run([source, destination, copy, objectId]() -> Result<VaultEncryptResult> {
    if (!copy) return Result<VaultEncryptResult>::failure(VaultException(QStringLiteral("vault_locked")));
    return encryptFile(source, destination, *copy, objectId);
  });
}

// Damage arrives as a successful result whose verdict names it; a failure means that the check
// could not be carried out.
QCoro::Task<Result<VaultObjectVerdict>> verifyObjectInWorker(QString path, MasterKey masterKey, QString objectId,
                                                             std::optional<QString> expectedSha256) {
  MasterKey copy = copyForWorker(masterKey);
  masterKey.reset();
  co_return co_await QtConcurrent::run([path, copy, objectId, expectedSha256]() -> Result<VaultObjectVerdict> {
    if (!copy) return Result<VaultObjectVerdict>::failure(VaultException(QStringLiteral("vault_locked")));
    return verifyObject(path, *copy, objectId, expectedSha256);
  });
}

// Unlike in verifyObjectInWorker, damage is a failure here, and the plaintext file is left behind
// only on success.
QCoro::Task<Result<VaultEncryptResult>> decryptObjectInWorker(QString path, MasterKey masterKey, QString objectId, QString destination,
                                                              std::optional<QString> expectedSha256) {
  MasterKey copy = copyForWorker(masterKey);
  masterKey.reset();
  co_return co_await QtConcurrent::run([path, copy, objectId, destination, expectedSha256]() -> Result<VaultEncryptResult> {
    if (!copy) return Result<VaultEncryptResult>::failure(VaultException(QStringLiteral("vault_locked")));
    return decryptObject(path, *copy, objectId, destination, expectedSha256);
  });
}

namespace {

// One pass over an object file; `sink` gets each authenticated message's plaintext and answers
// false when it cannot take it (its errno is kept).
template <typename Sink>
Result<VaultObjectVerdict> readObject(const QString& path, const SecretBytes& masterKey, const QString& objectId,
                                      const std::optional<QString>& expectedSha256, Sink&& sink) {
  ensureSodium();
  Fd in(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.get() < 0) return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Cannot open file"), path, errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Cannot stat"), path, errno));
  if (!S_ISREG(info.st_mode)) return Result<VaultObjectVerdict>::failure(cryptoError("bad_format"));
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  VaultObjectVerdict verdict;
  // Damage is an answer, not an error, so it goes out as a success; the sizes in it then cover
  // only what was read up to that point.
  const auto damaged = [&](VaultObjectDamage damage) {
    verdict.damage = damage;
    return Result<VaultObjectVerdict>::success(verdict);
  };
  unsigned char header[kVaultObjectHeaderBytes + kStreamHeaderBytes];
  const ssize_t headerSize = readFully(in.get(), header, sizeof header);
  if (headerSize < 0) return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Read failed"), path, errno));
  if (headerSize < ssize_t(sizeof header)) return damaged(VaultObjectDamage::truncated);
  if (!headerShapeIsOurs(header)) return damaged(VaultObjectDamage::altered);
  const auto idHash = objectIdHash(objectId);
  // Only noted here and judged at the end. The associated data comes from the file's own header,
  // so an object made for another id still decrypts, and it can be called foreign only once all of
  // it has proved authentic.
  const bool ownId = std::memcmp(header + 28, idHash.data(), idHash.size()) == 0;

  SecretBytes key(kVaultMasterKeyBytes);
  // With a wrong master key or a changed salt this still succeeds; the first message then fails to
  // authenticate and the verdict is altered.
  if (!deriveKey(masterKey, header + 12, kSaltBytes, kObjectKeyLabel, sizeof(kObjectKeyLabel) - 1, key)) {
    return Result<VaultObjectVerdict>::failure(VaultException(QStringLiteral("internal_error")));
  }
  crypto_secretstream_xchacha20poly1305_state state;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header + kVaultObjectHeaderBytes, key.data()) != 0) {
    return damaged(VaultObjectDamage::altered);
  }
  std::vector<unsigned char> sealed(kVaultMessageBytes + kStreamOverhead), plain(kVaultMessageBytes);
  Sha256 digest;
  verdict.content.encryptedSizeBytes = sizeof header;
  for (;;) {
    // Messages have no length field: each but the last fills the whole buffer, so chunks of that
    // size fall on the message boundaries.
    const ssize_t got = readFully(in.get(), sealed.data(), sealed.size());
    if (got < 0) return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Read failed"), path, errno));
    if (got == 0) return damaged(VaultObjectDamage::truncated);
    unsigned long long plainSize = 0;
    unsigned char tag = 0;
    // Shorter than any message: the file was cut inside it.
    if (got < kStreamOverhead) return damaged(VaultObjectDamage::truncated);
    // This also catches reordered, repeated or missing messages, since the stream state moves on
    // with each one. A file cut within a message lands here as altered if at least 17 bytes of
    // that message are left.
    if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainSize, &tag, sealed.data(), std::size_t(got),
                                                   header, kVaultObjectHeaderBytes) != 0) {
      return damaged(VaultObjectDamage::altered);
    }
    // A message shorter than a full one is the last one; without FINAL the file was cut there.
    const bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    if (!final && got < ssize_t(sealed.size())) return damaged(VaultObjectDamage::truncated);
    digest.add(plain.data(), std::size_t(plainSize));
    verdict.content.plainSizeBytes += std::int64_t(plainSize);
    verdict.content.encryptedSizeBytes += got;
    if (!sink(plain.data(), std::size_t(plainSize))) {
      return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Write failed"), QString(), errno));
    }
    if (final) break;
  }
  sodium_memzero(plain.data(), plain.size());
  unsigned char extra = 0;
  // Finds something only if the last message was a full one. Bytes after a shorter last message
  // were read together with it and have failed authentication above.
  const ssize_t tail = readFully(in.get(), &extra, 1);
  if (tail < 0) return Result<VaultObjectVerdict>::failure(ioError(QStringLiteral("Read failed"), path, errno));
  if (tail > 0) return damaged(VaultObjectDamage::extended);
  verdict.content.sha256 = digest.hex();
  // Authentic under our key but made for another id: a renamed or swapped object file.
  if (!ownId) return damaged(VaultObjectDamage::foreign);
  // The object is authentic and has the right id but holds other content than recorded, such as
  // one encrypted earlier under the same id.
  if (expectedSha256 && expectedSha256->compare(verdict.content.sha256, Qt::CaseInsensitive) != 0) {
    return damaged(VaultObjectDamage::digestMismatch);
  }
  return Result<VaultObjectVerdict>::success(verdict);
}

}  // namespace

Result<VaultObjectVerdict> verifyObject(const QString& path, const SecretBytes& masterKey, const QString& objectId,
                                        const std::optional<QString>& expectedSha256) {
  // Accepts and drops the plaintext, so nothing is written anywhere while all checks still run.
  return readObject(path, masterKey, objectId, expectedSha256, [](const unsigned char*, std::size_t) { return true; });
}

Result<VaultEncryptResult> decryptObject(const QString& path, const SecretBytes& masterKey, const QString& objectId,
                                         const QString& destination, const std::optional<QString>& expectedSha256) {
  const QByteArray destinationPath = destination.toLocal8Bit();
  Fd out(::open(destinationPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return Result<VaultEncryptResult>::failure(ioError(QStringLiteral("Cannot create file"), destination, errno));
  // Plaintext is written message by message, before the verdict on the whole file is known, so the
  // destination must not be used until this function succeeds.
  const auto verdict = readObject(path, masterKey, objectId, expectedSha256,
                                  [&](const unsigned char* data, std::size_t size) { return writeFully(out.get(), data, size); });
  const auto discard = [&](core::ExceptionPtr error) {
    out.reset();
    ::unlink(destinationPath.constData());
    return Result<VaultEncryptResult>::failure(std::move(error));
  };
  if (verdict.isFailure()) return discard(verdict.exceptionOrNull());
  const VaultObjectVerdict& found = verdict.dataOrThrow();
  if (found.damage != VaultObjectDamage::none) {
    return discard(VaultCryptoException(QStringLiteral("object_") + vaultObjectDamageName(found.damage)).clone());
  }
  if (::fsync(out.get()) != 0) return discard(ioError(QStringLiteral("Flush failed"), destination, errno).clone());
  return Result<VaultEncryptResult>::success(found.content);
}

namespace {

// Result: magic, version, salt, nonce, ciphertext, tag. A plaintext of 100 bytes gives 45 + 100 +
// 16 = 161. The magic tells the kinds of blob apart before decryption, and the label goes into the
// derived key.
Result<QByteArray> sealUnder(const SecretBytes& masterKey, const char* magic, const char* label, std::size_t labelSize,
                             const QByteArray& plaintext) {
  ensureSodium();
  QByteArray blob(kSealHeaderBytes + plaintext.size() + kAeadTagBytes, Qt::Uninitialized);
  auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(bytes, magic, 4);
  bytes[4] = kFormatVersion;
  randombytes_buf(bytes + 5, kSaltBytes);
  randombytes_buf(bytes + 5 + kSaltBytes, kAeadNonceBytes);
  SecretBytes key(kVaultMasterKeyBytes);
  if (!deriveKey(masterKey, bytes + 5, kSaltBytes, label, labelSize, key)) {
    return Result<QByteArray>::failure(VaultException(QStringLiteral("internal_error")));
  }
  unsigned long long sealedSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + kSealHeaderBytes, &sealedSize,
                                             reinterpret_cast<const unsigned char*>(plaintext.constData()),
                                             std::size_t(plaintext.size()), reinterpret_cast<const unsigned char*>(kMetadataAd),
                                             4, nullptr, bytes + 5 + kSaltBytes, key.data());
  return Result<QByteArray>::success(blob);
}

Result<QByteArray> openUnder(const SecretBytes& masterKey, const char* magic, const char* label, std::size_t labelSize,
                             const QByteArray& blob) {
  ensureSodium();
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
  // The length is checked first because the comparisons and the salt and nonce reads rely on it.
  // An empty plaintext, 61 bytes when sealed, is valid.
  if (blob.size() < kSealHeaderBytes + kAeadTagBytes || std::memcmp(bytes, magic, 4) != 0 || bytes[4] != kFormatVersion) {
    return Result<QByteArray>::failure(cryptoError("bad_format"));
  }
  SecretBytes key(kVaultMasterKeyBytes);
  if (!deriveKey(masterKey, bytes + 5, kSaltBytes, label, labelSize, key)) {
    return Result<QByteArray>::failure(VaultException(QStringLiteral("internal_error")));
  }
  QByteArray plain(blob.size() - kSealHeaderBytes - kAeadTagBytes, Qt::Uninitialized);
  unsigned long long plainSize = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr,
                                                 bytes + kSealHeaderBytes, std::size_t(blob.size() - kSealHeaderBytes),
                                                 reinterpret_cast<const unsigned char*>(kMetadataAd), 4,
                                                 bytes + 5 + kSaltBytes, key.data()) != 0) {
    // The tag cannot tell a wrong key from altered bytes or another label, so all of them come out
    // as "wrong_key".
    return Result<QByteArray>::failure(cryptoError("wrong_key"));
  }
  return Result<QByteArray>::success(plain);
}

}  // namespace

Result<QByteArray> encryptMetadata(const SecretBytes& masterKey, const QByteArray& plaintext) {
  return sealUnder(masterKey, "KVMD", kMetadataKeyLabel, sizeof(kMetadataKeyLabel) - 1, plaintext);
}

Result<QByteArray> openMetadata(const SecretBytes& masterKey, const QByteArray& blob) {
  return openUnder(masterKey, "KVMD", kMetadataKeyLabel, sizeof(kMetadataKeyLabel) - 1, blob);
}

// The label has to be given again, byte for byte, when the blob is opened; a different one leads
// to another key and "wrong_key".
Result<QByteArray> sealWithDerivedKey(const SecretBytes& masterKey, const QByteArray& label, const QByteArray& plaintext) {
  return sealUnder(masterKey, "KVSD", label.constData(), std::size_t(label.size()), plaintext);
}

Result<QByteArray> openWithDerivedKey(const SecretBytes& masterKey, const QByteArray& label, const QByteArray& sealed) {
  return openUnder(masterKey, "KVSD", label.constData(), std::size_t(label.size()), sealed);
}

namespace {

// m counts KiB and libsodium wants bytes: 65536 becomes 67108864. p is not passed on, as
// crypto_pwhash works with a single lane. False also comes back when the memory cannot be had.
bool deriveKek(const QByteArray& secret, const unsigned char* salt, const VaultKdfParams& params, SecretBytes& out) {
  return crypto_pwhash(out.data(), out.size(), secret.constData(), static_cast<unsigned long long>(secret.size()), salt,
                       static_cast<unsigned long long>(params.t), static_cast<std::size_t>(params.m) * 1024u,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

QByteArray base64(const unsigned char* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).toBase64();
}

// The exact size matters because the decoded bytes go to libsodium as bare pointers with fixed
// lengths. A key missing from the document arrives as a JSON null and is refused as a non-string.
std::optional<QByteArray> fromBase64(const nlohmann::ordered_json& value, qsizetype expectedSize) {
  if (!value.is_string()) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != expectedSize) return std::nullopt;
  return decoded.decoded;
}

std::optional<int> boundedInt(const nlohmann::ordered_json& document, const char* key, int low, int high) {
  const auto it = document.find(key);
  if (it == document.end() || !it->is_number_integer()) return std::nullopt;
  // Read as 64 bits before the range check, so a large number is refused and not cut down to an
  // int that happens to fit.
  const auto value = it->get<std::int64_t>();
  if (value < low || value > high) return std::nullopt;
  return int(value);
}

}  // namespace

// The parameters are written as given. unwrapMasterKey accepts m up to 1048576, t up to 16 and p
// equal to 1, so they have to stay within that for the document to open again.
Result<QByteArray> wrapMasterKey(const SecretBytes& masterKey, const VaultKdfParams& params, const QByteArray& secret) {
  ensureSodium();
  unsigned char salt[kSaltBytes];
  unsigned char nonce[kAeadNonceBytes];
  // New salt and nonce each time: wrapping the same key with the same secret again gives a
  // different document.
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(nonce, sizeof nonce);
  SecretBytes kek(kVaultMasterKeyBytes);
  if (!deriveKek(secret, salt, params, kek)) return Result<QByteArray>::failure(VaultException(QStringLiteral("internal_error")));
  unsigned char wrapped[kVaultMasterKeyBytes + kAeadTagBytes];
  unsigned long long wrappedSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(wrapped, &wrappedSize, masterKey.data(), masterKey.size(),
                                             reinterpret_cast<const unsigned char*>(kKeyWrapLabel), sizeof(kKeyWrapLabel) - 1,
                                             nullptr, nonce, kek.data());
  nlohmann::ordered_json document;
  document["v"] = 2;
  document["kdf"] = "argon2id";
  // Stored with the key, so a document still opens after the parameters chosen for new ones have
  // changed.
  document["m"] = params.m;
  document["t"] = params.t;
  document["p"] = params.p;
  document["salt"] = base64(salt, sizeof salt).toStdString();
  document["nonce"] = base64(nonce, sizeof nonce).toStdString();
  document["wrapped"] = base64(wrapped, std::size_t(wrappedSize)).toStdString();
  return Result<QByteArray>::success(QByteArray::fromStdString(document.dump()));
}

// Everything about the form is checked before the costly Argon2 run and answers "bad_format";
// "wrong_key" comes only from the decryption at the end.
Result<MasterKey> unwrapMasterKey(const QByteArray& secret, const QByteArray& documentBytes) {
  ensureSodium();
  const auto badFormat = [] { return Result<MasterKey>::failure(cryptoError("bad_format")); };
  if (documentBytes.size() > kMaxWrapDocumentBytes) return badFormat();
  const auto document = nlohmann::ordered_json::parse(documentBytes.constBegin(), documentBytes.constEnd(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return badFormat();
  const auto version = document.find("v");
  const auto kdf = document.find("kdf");
  if (version == document.end() || !version->is_number_integer() || version->get<std::int64_t>() != 2) return badFormat();
  if (kdf == document.end() || !kdf->is_string() || kdf->get<std::string>() != "argon2id") return badFormat();
  // Planted parameters could make one unlock take the machine's memory or minutes of work.
  const auto m = boundedInt(document, "m", int(crypto_pwhash_MEMLIMIT_MIN / 1024), kMaxArgonKib);
  const auto t = boundedInt(document, "t", int(crypto_pwhash_OPSLIMIT_MIN), kMaxArgonPasses);
  const auto p = boundedInt(document, "p", 1, 1);
  if (!m || !t || !p) return badFormat();
  const auto salt = fromBase64(document.value("salt", nlohmann::ordered_json()), kSaltBytes);
  const auto nonce = fromBase64(document.value("nonce", nlohmann::ordered_json()), kAeadNonceBytes);
  const auto wrapped = fromBase64(document.value("wrapped", nlohmann::ordered_json()), kVaultMasterKeyBytes + kAeadTagBytes);
  if (!salt || !nonce || !wrapped) return badFormat();

  SecretBytes kek(kVaultMasterKeyBytes);
  if (!deriveKek(secret, reinterpret_cast<const unsigned char*>(salt->constData()), VaultKdfParams{*m, *t, *p}, kek)) {
    return Result<MasterKey>::failure(VaultException(QStringLiteral("internal_error")));
  }
  auto key = std::make_shared<SecretBytes>(kVaultMasterKeyBytes);
  unsigned long long keySize = 0;
  // Also fails for a document whose salt, nonce or parameters were changed, so "wrong_key" does
  // not prove that the secret was mistyped.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(key->data(), &keySize, nullptr,
                                                 reinterpret_cast<const unsigned char*>(wrapped->constData()),
                                                 std::size_t(wrapped->size()), reinterpret_cast<const unsigned char*>(kKeyWrapLabel),
                                                 sizeof(kKeyWrapLabel) - 1, reinterpret_cast<const unsigned char*>(nonce->constData()),
                                                 kek.data()) != 0) {
    return Result<MasterKey>::failure(cryptoError("wrong_key"));
  }
  return Result<MasterKey>::success(key);
}

// Argon2 takes time and memory on purpose, so it runs off the calling thread. A missing key
// answers "vault_locked" before any of it starts.
QCoro::Task<Result<QByteArray>> wrapMasterKeyInWorker(MasterKey masterKey, VaultKdfParams params, QByteArray secret) {
  MasterKey copy = copyForWorker(masterKey);
  auto result = co_await QtConcurrent::run([copy, params, secret]() -> Result<QByteArray> {
    if (!copy) return Result<QByteArray>::failure(VaultException(QStringLiteral("vault_locked")));
    return wrapMasterKey(*copy, params, secret);
  });
  wipe(secret);
  co_return result;
}

// Needs no copyForWorker, because the key is made inside the job and comes back in the result.
QCoro::Task<Result<MasterKey>> unwrapMasterKeyInWorker(QByteArray secret, QByteArray document) {
  auto result = co_await QtConcurrent::run([secret, document] { return unwrapMasterKey(secret, document); });
  wipe(secret);
  co_return result;
}

}  // namespace app::vault
