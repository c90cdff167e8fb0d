/*
 * Wraps one master key twice, under the user's secret and under a recovery code, and keeps both
 * wrapped forms with the failure count in a small JSON file. An unlock reads that file, checks the
 * wait, turns the secret into bytes and hands over to openCounted, the one place where an attempt
 * is judged, counted and saved. File work and key derivation run on workers with their own copies,
 * while the held key, the clock and the keychain are used from the calling coroutine. A new key is
 * held only after the file write that goes with it has succeeded.
 */
#include "features/vault/data/vault_key_service.h"

#include "core/credentials/secure_storage.h"
#include "core/files/file_system_exception.h"
#include "features/vault/public/domain/vault_error.h"
#include "features/vault/domain/vault_key_errors.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {

using core::FileSystemException;
using core::OsError;
using core::Result;
using Json = nlohmann::ordered_json;

namespace {

// Must stay 32 symbols long, since generateRecoveryCode indexes it with a random number from 0 to
// 31. I, L, O and U are left out. All letters are upper case, which is what normalizeRecoveryCode
// turns typed input into.
constexpr char kRecoveryAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// Stored in every recovery file that setup hands out, so a changed value would make isRecoveryFile
// and unlockWithRecovery refuse the files already saved.
constexpr char kRecoveryType[] = "tarnu.vault.recovery";
// Bounds both the key store and a recovery file before either is parsed, so an oversized file
// costs neither the memory nor the parsing time.
constexpr qint64 kMaxKeystoreBytes = 256 * 1024;
// The reader accepts exactly this number, so raising it makes existing stores read as "bad_format"
// unless readKeystoreAt learns the older form too.
constexpr int kKeystoreVersion = 2;

// Whole seconds, rounded up: a wait of exactly 2 s says 2.
int wholeSecondsLeft(qint64 remainingMs) { return int((remainingMs + 999) / 1000); }

VaultCryptoException badFormat() { return VaultCryptoException(QStringLiteral("bad_format")); }

// The inverse of vaultUnlockModeName. These names are stored in the key store, so the two
// functions must change together; an unknown name gives nothing, and the reader then refuses the
// store.
std::optional<VaultUnlockMode> modeNamed(const std::string& name) {
  if (name == "pin") return VaultUnlockMode::pin;
  if (name == "passphrase") return VaultUnlockMode::passphrase;
  return std::nullopt;
}

// Nothing for a missing member, a non-string or text with an invalid base64 character; the strict
// option stops the decoder from skipping such characters and returning different bytes. An empty
// string decodes to an empty array, which is not the same as nothing.
std::optional<QByteArray> base64Member(const Json& document, const char* key) {
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

// A single write may take fewer bytes than asked, so this goes on from where the last one stopped,
// and retries when a signal interrupts it. On false, errno is that of the failed write and part of
// the bytes may be in the file.
bool writeAllTo(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace

struct VaultKeyServiceImpl::Keystore {
  VaultUnlockMode mode = VaultUnlockMode::passphrase;
  QByteArray wrapped;   // the wrapped-key document under the user's secret
  QByteArray recovery;  // the same key under the recovery code
  // Wrong secrets since the last successful unlock. The secret and the recovery code share this
  // count, so switching between them does not shorten the wait.
  int failedAttempts = 0;
  // Milliseconds from options_.now; nothing means no recorded failure, and then throttleUntilMs
  // imposes no wait whatever the count is.
  std::optional<qint64> lastFailedAtMs;
};

QString vaultUnlockModeName(VaultUnlockMode mode) {
  return mode == VaultUnlockMode::pin ? QStringLiteral("pin") : QStringLiteral("passphrase");
}

VaultKeyServiceImpl::VaultKeyServiceImpl(VaultPathResolver paths, std::shared_ptr<core::SecureStorage> keychain, Options options)
    : paths_(std::move(paths)), keychain_(std::move(keychain)), options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Looks only at whether the file exists. A damaged key store still counts as configured, so setup
// refuses to write over it and unlock reports what is wrong with it.
bool VaultKeyServiceImpl::isConfigured() const { return QFileInfo::exists(paths_.keystoreFile()); }

QCoro::Task<bool> VaultKeyServiceImpl::isPinModeAvailable() {
  // The answer is kept for the life of the service, a negative one included, so the keychain is
  // probed once and not before each PIN operation.
  if (pinAvailable_) co_return *pinAvailable_;
  bool available = false;
  if (keychain_) {
    const QString probe = QString::fromLatin1(kProbeItem);
    // A keychain can accept a write and still not keep it, so the probe has to come back with the
    // same text before PIN mode is offered.
    if ((co_await keychain_->write(probe, QStringLiteral("ok"))).isSuccess()) {
      const auto read = co_await keychain_->read(probe);
      available = read.isSuccess() && read.dataOrThrow() == QStringLiteral("ok");
      (void)co_await keychain_->remove(probe);
    }
  }
  pinAvailable_ = available;
  co_return available;
}

// The bytes the key is derived from: a passphrase as UTF-8, or a PIN as UTF-8 followed by the
// 32-byte device secret, so a PIN of four digits gives 36 bytes. With `create` a new device secret
// replaces the one in the keychain; without it the stored one is read. The order of the two parts
// must not change, or existing PIN vaults no longer open.
QCoro::Task<Result<QByteArray>> VaultKeyServiceImpl::secretBytes(VaultUnlockMode mode, QString secret, bool create) {
  QByteArray bytes = secret.toUtf8();
  if (mode == VaultUnlockMode::passphrase) co_return Result<QByteArray>::success(bytes);
  const QString item = QString::fromLatin1(kDeviceSecretItem);
  QByteArray device;
  if (create) {
    if (!co_await isPinModeAvailable()) {
      co_return Result<QByteArray>::failure(VaultSetupException(QStringLiteral("secure_storage_unavailable")));
    }
    device = QByteArray(32, Qt::Uninitialized);
    randombytes_buf(device.data(), std::size_t(device.size()));
    const QString text = QString::fromLatin1(device.toBase64());
    const auto written = co_await keychain_->write(item, text);
    if (written.isFailure()) co_return Result<QByteArray>::failure(written.exceptionOrNull());
    // Read back from the keychain itself: a secret the keychain did not keep would lock the vault for good.
    const auto read = co_await keychain_->read(item);
    if (read.isFailure()) co_return Result<QByteArray>::failure(read.exceptionOrNull());
    if (read.dataOrThrow() != text) {
      co_return Result<QByteArray>::failure(VaultSetupException(QStringLiteral("secure_storage_unavailable")));
    }
  } else {
    const auto read = keychain_ ? co_await keychain_->read(item) : Result<std::optional<QString>>::success(std::nullopt);
    // No keychain, a failed read and an absent item all end here. The caller returns before
    // openCounted, so none of them counts as a wrong PIN.
    if (read.isFailure() || !read.dataOrThrow()) {
      co_return Result<QByteArray>::failure(VaultAuthException(QStringLiteral("device_secret_missing")));
    }
    const auto decoded = QByteArray::fromBase64Encoding(read.dataOrThrow()->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) co_return Result<QByteArray>::failure(badFormat());
    device = decoded.decoded;
  }
  bytes += device;
  wipe(device);
  co_return Result<QByteArray>::success(bytes);
}

Result<VaultKeyServiceImpl::Keystore> VaultKeyServiceImpl::readKeystoreAt(const VaultPathResolver& paths) {
  const QByteArray path = paths.keystoreFile().toLocal8Bit();
  // O_NOFOLLOW refuses a symbolic link at this path, and O_NONBLOCK keeps the open from hanging on
  // a named pipe, which the regular-file check below then rejects.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Result<Keystore>::failure(FileSystemException(QStringLiteral("Cannot open file"), paths.keystoreFile(), OsError::fromErrno(errno)));
  struct stat info {};
  QByteArray bytes;
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxKeystoreBytes;
  if (readable) {
    // The buffer has room for one byte more than fstat reported, which reveals a file that grew in
    // between: for a size of 400 the read asks for 401, and getting 401 is refused.
    bytes.resize(qsizetype(info.st_size) + 1);
    const ssize_t got = ::read(fd, bytes.data(), std::size_t(bytes.size()));
    readable = got >= 0 && got <= info.st_size;
    bytes.resize(readable ? qsizetype(got) : 0);
  }
  ::close(fd);
  if (!readable) return Result<Keystore>::failure(badFormat());
  // With exceptions turned off, broken JSON comes back as a discarded value instead of throwing.
  // The type checks below serve the same end, since get would throw on a member of the wrong type.
  const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return Result<Keystore>::failure(badFormat());
  Keystore keystore;
  const auto version = document.find("v");
  const auto mode = document.find("mode");
  if (version == document.end() || !version->is_number_integer() || version->get<std::int64_t>() != kKeystoreVersion ||
      mode == document.end() || !mode->is_string() || !modeNamed(mode->get<std::string>())) {
    return Result<Keystore>::failure(badFormat());
  }
  keystore.mode = *modeNamed(mode->get<std::string>());
  const auto wrapped = base64Member(document, "wrapped");
  if (!wrapped) return Result<Keystore>::failure(badFormat());
  keystore.wrapped = *wrapped;
  // Optional: a store without a readable recovery member still opens with the user's secret. The
  // empty array then makes unlockWithRecovery answer "bad_format" unless a recovery file is given.
  if (const auto recovery = base64Member(document, "recovery")) keystore.recovery = *recovery;
  const auto failed = document.find("failedAttempts");
  if (failed != document.end()) {
    if (!failed->is_number_integer() || failed->get<std::int64_t>() < 0) return Result<Keystore>::failure(badFormat());
    // Clamped before the cast, because a stored 5,000,000,000 would not fit an int. The wait is at
    // its longest from the seventh failure on, so the clamp does not shorten it.
    keystore.failedAttempts = int(std::min<std::int64_t>(failed->get<std::int64_t>(), 1'000'000));
  }
  const auto last = document.find("lastFailedAtMs");
  if (last != document.end() && !last->is_null()) {
    if (!last->is_number_integer()) return Result<Keystore>::failure(badFormat());
    keystore.lastFailedAtMs = last->get<std::int64_t>();
  }
  return Result<Keystore>::success(keystore);
}

Result<void> VaultKeyServiceImpl::writeKeystoreAt(const VaultPathResolver& paths, const Keystore& keystore,
                                                  const std::function<void(int)>& keystoreStep) {
  Json document;
  document["v"] = kKeystoreVersion;
  document["mode"] = vaultUnlockModeName(keystore.mode).toStdString();
  document["wrapped"] = keystore.wrapped.toBase64().toStdString();
  // Left out when empty, so that a store read without a recovery document is written back in the
  // same form.
  if (!keystore.recovery.isEmpty()) document["recovery"] = keystore.recovery.toBase64().toStdString();
  document["failedAttempts"] = keystore.failedAttempts;
  document["lastFailedAtMs"] = keystore.lastFailedAtMs ? Json(*keystore.lastFailedAtMs) : Json(nullptr);
  const QByteArray bytes = QByteArray::fromStdString(document.dump());

  const QString target = paths.keystoreFile();
  const QString temporary = paths.root() + QStringLiteral("/.keystore.json.tmp");
  const QByteArray temporaryPath = temporary.toLocal8Bit();
  const auto failed = [&](const QString& path) {
    // Saved first, since the unlink below may overwrite errno with its own result.
    const int code = errno;
    ::unlink(temporaryPath.constData());
    return Result<void>::failure(FileSystemException(QStringLiteral("Keystore write failed"), path, OsError::fromErrno(code)));
  };
  ::unlink(temporaryPath.constData());
  const auto step = [&keystoreStep](int n) {
    if (keystoreStep) keystoreStep(n);
  };
  // Any leftover of an interrupted write has just been unlinked, so O_EXCL guarantees a newly
  // created file, with access for its owner only, and not an existing one with other permissions.
  const int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(temporary);
  step(1);
  // Written in two parts so that step 2 falls while the temporary file is really incomplete.
  const qsizetype half = bytes.size() / 2;
  bool written = writeAllTo(fd, bytes.left(half));
  step(2);
  // The flush has to come before the rename; otherwise a power loss could leave the new name on
  // disk pointing at contents that never got there.
  written = written && writeAllTo(fd, bytes.mid(half)) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) return failed(temporary);
  step(3);
  // Replaces the target in one step, so a reader opening the path gets the whole old store or the
  // whole new one.
  if (::rename(temporaryPath.constData(), target.toLocal8Bit().constData()) != 0) return failed(target);
  step(4);
  // The rename is a change to the folder, so the folder needs its own flush before the new store
  // is sure to survive a power loss.
  const int folder = ::open(paths.root().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return failed(paths.root());
  const bool synced = ::fsync(folder) == 0;
  ::close(folder);
  if (!synced) return failed(paths.root());
  step(5);
  return Result<void>::success();
}

// Copies go to the worker: the service may be gone by the time it runs.
QCoro::Task<Result<VaultKeyServiceImpl::Keystore>> VaultKeyServiceImpl::readKeystore() const {
  co_return co_await QtConcurrent::run([paths = paths_] { return readKeystoreAt(paths); });
}

QCoro::Task<Result<void>> VaultKeyServiceImpl::writeKeystore(Keystore keystore) const {
  co_return co_await QtConcurrent::run([paths = paths_, keystore = std::move(keystore), step = options_.keystoreStep] {
    return writeKeystoreAt(paths, keystore, step);
  });
}

// Twenty symbols of 5 bits each give 100 random bits. The dash goes in before symbols 5, 10 and
// 15, counted from zero, which makes four groups of five. libsodium has to be initialised before
// its random functions are used.
QString VaultKeyServiceImpl::generateRecoveryCode() {
  ensureSodium();
  QString code;
  for (int i = 0; i < 20; ++i) {
    if (i > 0 && i % 5 == 0) code += QLatin1Char('-');
    code += QLatin1Char(kRecoveryAlphabet[randombytes_uniform(32)]);
  }
  return code;
}

// Makes "abcde-fghjk" and "ABCDE FGHJK" the same text, "ABCDEFGHJK". Setup derives from this form
// as well, so a change to the rules here can stop codes already handed out from opening their
// vaults.
QString VaultKeyServiceImpl::normalizeRecoveryCode(const QString& code) {
  QString normalized = code;
  normalized.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
  return normalized.toUpper();
}

bool VaultKeyServiceImpl::isRecoveryFile(const QByteArray& bytes) {
  if (bytes.size() > kMaxKeystoreBytes) return false;
  const Json file = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  // False for a discarded parse result too, so broken JSON ends here as well.
  if (!file.is_object()) return false;
  const auto type = file.find("type");
  return type != file.end() && type->is_string() && type->get<std::string>() == kRecoveryType;
}

std::optional<qint64> VaultKeyServiceImpl::throttleUntilMs(int failedAttempts, std::optional<qint64> lastFailedAtMs) {
  if (failedAttempts < 3 || !lastFailedAtMs) return std::nullopt;
  // Capped at 5 because the stored count may reach a million, far beyond a valid shift. Failures
  // 3, 4, 5 and 6 give 2, 4, 8 and 16 seconds; from the seventh on the shift gives 32, which the
  // next line cuts to 30.
  const int exponent = std::min(failedAttempts - 2, 5);
  const qint64 waitSeconds = std::min<qint64>(qint64(1) << exponent, 30);
  return *lastFailedAtMs + waitSeconds * 1000;
}

QCoro::Task<Result<VaultSetupResult>> VaultKeyServiceImpl::setup(VaultUnlockMode mode, QString secret) {
  if (isConfigured()) co_return Result<VaultSetupResult>::failure(VaultSetupException(QStringLiteral("already_configured")));
  // The size counts UTF-16 units, not bytes or visible characters. changeSecret has the same
  // limits, so keep the two in step.
  if (secret.size() < (mode == VaultUnlockMode::pin ? 4 : 8)) {
    co_return Result<VaultSetupResult>::failure(VaultSetupException(QStringLiteral("secret_too_short")));
  }
  MasterKey key = generateMasterKey();
  auto bytes = co_await secretBytes(mode, secret, true);
  if (bytes.isFailure()) co_return Result<VaultSetupResult>::failure(bytes.exceptionOrNull());
  auto wrapped = co_await wrapMasterKeyInWorker(key, options_.kdf, std::move(bytes).dataOrThrow());
  if (wrapped.isFailure()) co_return Result<VaultSetupResult>::failure(wrapped.exceptionOrNull());
  const QString code = generateRecoveryCode();
  // Derived from the normalized code, without dashes, because unlockWithRecovery normalizes what
  // the user types before deriving.
  auto recovery = co_await wrapMasterKeyInWorker(key, options_.kdf, normalizeRecoveryCode(code).toUtf8());
  if (recovery.isFailure()) co_return Result<VaultSetupResult>::failure(recovery.exceptionOrNull());
  if (auto layout = paths_.ensureLayout(); layout.isFailure()) co_return Result<VaultSetupResult>::failure(layout.exceptionOrNull());
  // Checked again: a second setup may have finished while this one derived its keys.
  if (isConfigured()) co_return Result<VaultSetupResult>::failure(VaultSetupException(QStringLiteral("already_configured")));
  Keystore keystore{mode, wrapped.dataOrThrow(), recovery.dataOrThrow(), 0, std::nullopt};
  if (auto written = co_await writeKeystore(keystore); written.isFailure()) co_return Result<VaultSetupResult>::failure(written.exceptionOrNull());
  Json file;
  file["type"] = kRecoveryType;
  file["v"] = 2;
  // The same wrapped document as the key store's recovery member, so the file opens with the same
  // code even when the store's own copy is absent.
  file["wrapped"] = recovery.dataOrThrow().toBase64().toStdString();
  // Clears a key that may still be held before the member is overwritten. This comes after the
  // store is written, so a failed setup leaves the held key as it was.
  lock();
  masterKey_ = key;
  // The only time the readable code leaves the service: the store and the recovery file hold just
  // the key wrapped under it.
  co_return Result<VaultSetupResult>::success(VaultSetupResult{QByteArray::fromStdString(file.dump()), code});
}

// Tries `secret` on `document` and records the outcome in `keystore`, which must be the store as
// just read, since all of it is written back. The document may come from a recovery file and need
// not be one of the store's own.
QCoro::Task<Result<MasterKey>> VaultKeyServiceImpl::openCounted(QByteArray secret, QByteArray document, Keystore keystore) {
  // The derivation and, when it opens, the key store's reset of the count run on one worker: the
  // write's fsyncs never hold the UI thread.
  struct Opened {
    Result<MasterKey> key;
    // Nothing when the key did not open, because then the worker has written nothing.
    std::optional<Result<void>> written;
  };
  Opened opened = co_await QtConcurrent::run(
      [secret, document, keystore, paths = paths_, step = options_.keystoreStep]() mutable -> Opened {
        Result<MasterKey> key = unwrapMasterKey(secret, document);
        wipe(secret);
        if (key.isFailure()) return Opened{std::move(key), std::nullopt};
        keystore.failedAttempts = 0;
        keystore.lastFailedAtMs.reset();
        Result<void> written = writeKeystoreAt(paths, keystore, step);
        return Opened{std::move(key), std::move(written)};
      });
  wipe(secret);
  if (opened.key.isFailure()) {
    const auto* crypto = dynamic_cast<const VaultCryptoException*>(opened.key.exceptionOrNull().get());
    // Only a wrong key counts as an attempt. Other failures, such as a damaged document, go back
    // unchanged and leave the count alone, since they say nothing about the secret.
    if (!crypto || crypto->code() != QStringLiteral("wrong_key")) co_return opened.key;
    // The clock is read here, on the thread that owns it, once the derivation has ended.
    keystore.failedAttempts += 1;
    keystore.lastFailedAtMs = options_.now();
    // If the new count cannot be saved, the caller gets the write error in place of
    // "wrong_secret".
    if (auto written = co_await writeKeystore(keystore); written.isFailure()) co_return Result<MasterKey>::failure(written.exceptionOrNull());
    co_return Result<MasterKey>::failure(VaultAuthException(QStringLiteral("wrong_secret")));
  }
  if (opened.written && opened.written->isFailure()) {
    // The secret was right but the reset count could not be saved, so the opened key is zeroed and
    // not handed out; the unlock fails as a whole.
    opened.key.dataOrThrow()->zero();
    co_return Result<MasterKey>::failure(opened.written->exceptionOrNull());
  }
  lock();
  // The service and the caller now share one key buffer, so a later lock() zeroes the key the
  // caller holds as well.
  masterKey_ = opened.key.dataOrThrow();
  co_return opened.key;
}

QCoro::Task<Result<MasterKey>> VaultKeyServiceImpl::unlock(QString secret) {
  auto keystore = co_await readKeystore();
  if (keystore.isFailure()) co_return Result<MasterKey>::failure(keystore.exceptionOrNull());
  const Keystore& store = keystore.dataOrThrow();
  // Checked before any derivation, so a refused attempt is quick and does not raise the count.
  // After a third failure at 10,000 ms the wait ends at 12,000; a try at 10,500 has 1,500 ms left
  // and reports 2 seconds, and one at exactly 12,000 goes ahead.
  if (const auto until = throttleUntilMs(store.failedAttempts, store.lastFailedAtMs); until && *until > options_.now()) {
    co_return Result<MasterKey>::failure(VaultThrottledException(wholeSecondsLeft(*until - options_.now())));
  }
  // The mode comes from the store, not the caller, so the secret is always turned into bytes the
  // way it was when the key was wrapped.
  auto bytes = co_await secretBytes(store.mode, secret, false);
  if (bytes.isFailure()) co_return Result<MasterKey>::failure(bytes.exceptionOrNull());
  co_return co_await openCounted(std::move(bytes).dataOrThrow(), store.wrapped, store);
}

QCoro::Task<Result<MasterKey>> VaultKeyServiceImpl::unlockWithRecovery(QString code, std::optional<QByteArray> recoveryFile) {
  auto keystore = co_await readKeystore();
  if (keystore.isFailure()) co_return Result<MasterKey>::failure(keystore.exceptionOrNull());
  const Keystore& store = keystore.dataOrThrow();
  if (const auto until = throttleUntilMs(store.failedAttempts, store.lastFailedAtMs); until && *until > options_.now()) {
    co_return Result<MasterKey>::failure(VaultThrottledException(wholeSecondsLeft(*until - options_.now())));
  }
  // A recovery file replaces only the document to open. The key store is still needed, for the
  // wait and the count.
  QByteArray document = store.recovery;
  if (recoveryFile) {
    if (recoveryFile->size() > kMaxKeystoreBytes) co_return Result<MasterKey>::failure(badFormat());
    const Json file = Json::parse(recoveryFile->constBegin(), recoveryFile->constEnd(), nullptr, false);
    const auto type = file.is_object() ? file.find("type") : file.end();
    if (!file.is_object() || type == file.end() || !type->is_string() || type->get<std::string>() != kRecoveryType) {
      co_return Result<MasterKey>::failure(badFormat());
    }
    const auto wrapped = base64Member(file, "wrapped");
    if (!wrapped) co_return Result<MasterKey>::failure(badFormat());
    document = *wrapped;
  }
  if (document.isEmpty()) co_return Result<MasterKey>::failure(badFormat());
  // Success resets the count but leaves the old secret and mode in the store; it takes a
  // changeSecret with the key now held to replace them.
  co_return co_await openCounted(normalizeRecoveryCode(code).toUtf8(), document, store);
}

QCoro::Task<Result<void>> VaultKeyServiceImpl::changeSecret(VaultUnlockMode mode, QString secret) {
  // The new wrapping is made from the held key, so the vault must be unlocked. The zero check
  // matters because the buffer is shared and may have been cleared while this handle still exists;
  // wrapping it then would store a useless key.
  if (!masterKey_ || masterKey_->isZero()) co_return Result<void>::failure(VaultSetupException(QStringLiteral("not_unlocked")));
  if (secret.size() < (mode == VaultUnlockMode::pin ? 4 : 8)) {
    co_return Result<void>::failure(VaultSetupException(QStringLiteral("secret_too_short")));
  }
  auto keystore = co_await readKeystore();
  if (keystore.isFailure()) co_return Result<void>::failure(keystore.exceptionOrNull());
  auto bytes = co_await secretBytes(mode, secret, true);
  if (bytes.isFailure()) co_return Result<void>::failure(bytes.exceptionOrNull());
  auto wrapped = co_await wrapMasterKeyInWorker(masterKey_, options_.kdf, std::move(bytes).dataOrThrow());
  if (wrapped.isFailure()) co_return Result<void>::failure(wrapped.exceptionOrNull());
  // Starts from the store as read, so the recovery document is carried over untouched and the
  // existing code and recovery file go on working.
  Keystore store = keystore.dataOrThrow();
  store.mode = mode;
  store.wrapped = wrapped.dataOrThrow();
  store.failedAttempts = 0;
  store.lastFailedAtMs.reset();
  co_return co_await writeKeystore(store);
}

void VaultKeyServiceImpl::lock() {
  // Zeroed before the handle is dropped: reset alone would leave the key readable to others that
  // share the buffer.
  if (masterKey_) masterKey_->zero();
  masterKey_.reset();
}

QCoro::Task<Result<void>> VaultKeyServiceImpl::reset() {
  lock();
  // A missing file counts as success, so a reset can be repeated, or run on a vault that was never
  // set up.
  if (::unlink(paths_.keystoreFile().toLocal8Bit().constData()) != 0 && errno != ENOENT) {
    co_return Result<void>::failure(FileSystemException(QStringLiteral("Deletion failed"), paths_.keystoreFile(), OsError::fromErrno(errno)));
  }
  // Only after the key store is gone: if the unlink fails, the device secret is still there and a
  // PIN vault can still be opened. The result is ignored, because a secret left behind is replaced
  // when a PIN is next set.
  if (keychain_) (void)co_await keychain_->remove(QString::fromLatin1(kDeviceSecretItem));
  co_return Result<void>::success();
}

}  // namespace app::vault
