#pragma once

// The last gate before an update may be installed: the downloaded file is read once, on a worker,
// for both its SHA-256 (which must be the offer's) and the digest its detached signature covers
// (which must verify against a trusted release key). Whatever path offered the update, a file that
// fails either check is deleted, so nothing unverified stays behind.

#include "core/errors/result.h"
#include "core/update/release_signature.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::core {

// Read in large pieces: hashing runs at the disk's pace.
inline constexpr qint64 kUpdateArtifactReadBytes = 4 * 1024 * 1024;

// Blocking. Fails with "Checksum mismatch" for another SHA-256 (letter case aside), with the
// signature's refusal for a signature that does not verify, and with the read error otherwise.
Result<VerifiedSignature> checkUpdateArtifactFile(const QString& path, const QString& expectedSha256,
                                                  const QByteArray& signatureFile,
                                                  const QList<MinisignPublicKey>& trusted);

// The same on a worker; a file that fails is deleted.
QCoro::Task<Result<VerifiedSignature>> verifyUpdateArtifact(QString path, QString expectedSha256,
                                                            QByteArray signatureFile, QList<MinisignPublicKey> trusted);

}  // namespace app::core
