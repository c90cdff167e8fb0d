/*
 * Gives failed installs their codes and checks the downloaded image again before it is used. The
 * checks return none for a good file or one code, and installFailureDropsArtifact decides from
 * such a code whether the file is discarded. The blocking checks do the work; the task forms run
 * them on a worker thread and hand the result back to the awaiting coroutine.
 */
#include "core/update/update_install_failure.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/update/crypto_thread_release.h"
#include "core/update/update_artifact_check.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

#include <cerrno>

namespace app::core {

UpdateInstallStateError::UpdateInstallStateError(QString message) : message_(std::move(message)) {
  // Runs after message_ is initialised, which toString() reads.
  setWhat(toString());
}

QString UpdateInstallStateError::typeName() const { return QStringLiteral("StateError"); }

QString UpdateInstallStateError::toString() const { return QStringLiteral("Bad state: ") + message_; }

// An exception of another type makes the cast null and so compares unequal.
bool UpdateInstallStateError::equals(const Exception& other) const {
  const auto* state = dynamic_cast<const UpdateInstallStateError*>(&other);
  return state && state->message_ == message_;
}

// Built from the message alone, like equals, so equal errors have equal hashes.
std::size_t UpdateInstallStateError::hash() const { return qHash(message_) ^ 0x5a7e; }

ExceptionPtr UpdateInstallStateError::clone() const { return std::make_shared<const UpdateInstallStateError>(*this); }

std::optional<QString> classifyInstallFailure(const Exception& error) {
  if (const auto* state = dynamic_cast<const UpdateInstallStateError*>(&error))
    return state->message().isEmpty() ? QStringLiteral("state_error") : state->message();
  if (const auto* files = dynamic_cast<const FileSystemException*>(&error)) {
    // A full device or an exceeded quota gets its own code because that code keeps the image,
    // while the one below discards it.
    if (files->errorCode() == ENOSPC || files->errorCode() == EDQUOT) return QString::fromLatin1(kUpdateInstallDiskFull);
    return QString::fromLatin1(kUpdateArtifactUnavailable);
  }
  return std::nullopt;
}

// No code, or one not listed such as "update_install_disk_full", keeps the image for another try.
bool installFailureDropsArtifact(const std::optional<QString>& code) {
  return code && (*code == QLatin1String(kUpdateArtifactUnavailable) || *code == QLatin1String(kUpdateArtifactChanged) ||
                  *code == QLatin1String(kUpdateArtifactSignatureInvalid));
}

namespace {

// The image the download left is a plain file; anything else in its place (a link, a folder, a pipe
// that would block the read) is not that image.
bool isRegularFileItself(const QString& path) {
  // lstat describes a link itself, where stat would follow it and accept a link to a plain file.
  struct stat status {};
  return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<QString> validateUpdateArtifactIntegrityNow(const QString& expectedChecksum, const QString& path) {
  static const QRegularExpression kSha256(QStringLiteral("^[0-9a-f]{64}$"));
  // toHex() below yields lower-case digits, so the expected value has to be lowered before the
  // comparison.
  const QString expected = expectedChecksum.trimmed().toLower();
  // Checked before the file is touched, so an unusable expected value is reported even when the
  // file is missing too.
  if (!kSha256.match(expected).hasMatch()) return QString::fromLatin1(kUpdateArtifactHashNotConfigured);
  if (!isRegularFileItself(path)) return QString::fromLatin1(kUpdateArtifactUnavailable);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString::fromLatin1(kUpdateArtifactUnavailable);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // A read error must end here, or the digest of a partly read file would be reported as a changed
  // one.
  if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return QString::fromLatin1(kUpdateArtifactUnavailable);
  if (QString::fromLatin1(hash.result().toHex()) != expected) return QString::fromLatin1(kUpdateArtifactChanged);
  return std::nullopt;
}

std::optional<QString> validateUpdateArtifactIntegrityNow(const QString& expectedChecksum, const QString& path,
                                                          const QByteArray& signatureFile,
                                                          const QList<MinisignPublicKey>& trusted) {
  static const QRegularExpression kSha256(QStringLiteral("^[0-9a-f]{64}$"));
  const QString expected = expectedChecksum.trimmed().toLower();
  if (!kSha256.match(expected).hasMatch()) return QString::fromLatin1(kUpdateArtifactHashNotConfigured);
  if (!isRegularFileItself(path)) return QString::fromLatin1(kUpdateArtifactUnavailable);
  // One read gives both digests: the SHA-256 of the offer and the one the signature covers.
  const Result<VerifiedSignature> checked = checkUpdateArtifactFile(path, expected, signatureFile, trusted);
  if (checked.isSuccess()) return std::nullopt;
  // Storage errors are sorted out first; what is neither that nor a checksum mismatch ends as an
  // invalid signature.
  if (dynamic_cast<const StorageException*>(checked.exceptionOrNull().get())) {
    return QString::fromLatin1(kUpdateArtifactUnavailable);
  }
  // The mismatch is recognised by its wording, so this text must stay in step with the message
  // checkUpdateArtifactFile gives. Otherwise a changed file would get the signature code.
  if (checked.toString().contains(QLatin1String("Checksum mismatch"))) return QString::fromLatin1(kUpdateArtifactChanged);
  return QString::fromLatin1(kUpdateArtifactSignatureInvalid);
}

QCoro::Task<std::optional<QString>> validateUpdateArtifactIntegrity(QString expectedChecksum, QString path,
                                                                    QByteArray signatureFile,
                                                                    QList<MinisignPublicKey> trusted) {
  // The lambda captures copies, so the worker does not depend on the coroutine's parameters.
  QFuture<std::optional<QString>> work = QtConcurrent::run([expectedChecksum, path, signatureFile, trusted] {
    // Named so that it lives until the check has returned; an unnamed temporary would be destroyed
    // at once.
    const CryptoThreadRelease release;
    return validateUpdateArtifactIntegrityNow(expectedChecksum, path, signatureFile, trusted);
  });
  co_return co_await work;
}

// Compares the digest only; no signature is looked at in this form.
QCoro::Task<std::optional<QString>> validateUpdateArtifactIntegrity(QString expectedChecksum, QString path) {
  QFuture<std::optional<QString>> work = QtConcurrent::run(
      [expectedChecksum, path] {
        const CryptoThreadRelease release;
        return validateUpdateArtifactIntegrityNow(expectedChecksum, path);
      });
  co_return co_await work;
}

}  // namespace app::core
