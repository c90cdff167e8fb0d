/*
 * Reads a downloaded update once and judges it by two digests. checkUpdateArtifactFile() feeds
 * each piece to a SHA-256 context and to a MinisignHasher, compares the first with the expected
 * checksum and hands the second to verifyMinisignDigest(). verifyUpdateArtifact() runs that on a
 * worker and, back in the coroutine, deletes the file when the check failed.
 */
#include "core/update/update_artifact_check.h"

#include "core/crypto/crypto_calls.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/update/crypto_thread_release.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>

#include <memory>

namespace app::core {

using namespace crypto;

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

Result<VerifiedSignature> checkUpdateArtifactFile(const QString& path, const QString& expectedSha256,
                                                  const QByteArray& signatureFile,
                                                  const QList<MinisignPublicKey>& trusted) {
  using Answer = Result<VerifiedSignature>;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return Answer::failure(StorageException(QStringLiteral("Cannot read the update: ") + file.errorString(), path));
  }
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> sha256(EVP_MD_CTX_new());
  if (!sha256 || EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1) {
    return Answer::failure(PlainException(QStringLiteral("no SHA-256")));
  }
  MinisignHasher signedDigest;
  // One buffer serves all reads; what lies past `read` is uninitialised or left from the piece
  // before, so both hashers get exactly `read` bytes.
  QByteArray piece(kUpdateArtifactReadBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(piece.data(), piece.size());
    if (read < 0) {
      return Answer::failure(StorageException(QStringLiteral("Cannot read the update: ") + file.errorString(), path));
    }
    if (read == 0) break;
    EVP_DigestUpdate(sha256.get(), piece.constData(), static_cast<size_t>(read));
    signedDigest.add(QByteArrayView(piece.constData(), read));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha256.get(), digest, &length);
  const QString actual = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
  if (actual.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) != 0) {
    return Answer::failure(PlainException(QStringLiteral("Checksum mismatch")));
  }
  return verifyMinisignDigest(signedDigest.digest(), signatureFile, trusted);
}

// Taken by value: the coroutine frame must own the arguments across the wait, and `path` is used
// again after it.
QCoro::Task<Result<VerifiedSignature>> verifyUpdateArtifact(QString path, QString expectedSha256,
                                                            QByteArray signatureFile, QList<MinisignPublicKey> trusted) {
  Result<VerifiedSignature> checked = co_await QtConcurrent::run(
      [path, expectedSha256, signatureFile, trusted] {
        // Declared first so that it is destroyed last, after the check's own digest objects are
        // gone.
        const CryptoThreadRelease release;
        return checkUpdateArtifactFile(path, expectedSha256, signatureFile, trusted);
      });
  // A read error deletes the file too, not just a mismatch; a path where nothing exists is passed
  // over without a warning.
  if (checked.isFailure() && QFile::exists(path) && !QFile::remove(path)) {
    appLogger.warning(QStringLiteral("[Update] could not delete an update that failed its check: ") + path);
  }
  co_return checked;
}

}  // namespace app::core
