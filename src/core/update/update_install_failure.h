#pragma once

// What an install that failed before the app ended reports: the code of its failure, and whether
// the downloaded file goes with it (when it can no longer be trusted or read) or stays for
// another try. A refusal the install raises itself is a state error, whose message is its code.

#include "core/errors/exception.h"
#include "core/update/release_signature.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

class UpdateInstallStateError final : public Exception {
 public:
  explicit UpdateInstallStateError(QString message);

  const QString& message() const { return message_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  QString message_;
};

inline constexpr char kUpdateArtifactHashNotConfigured[] = "update_artifact_hash_not_configured";
inline constexpr char kUpdateArtifactChanged[] = "update_artifact_changed_after_verification";
inline constexpr char kUpdateArtifactUnavailable[] = "update_artifact_unavailable";
inline constexpr char kUpdateArtifactSignatureInvalid[] = "update_artifact_signature_invalid";
// The installer did not find the staged tree whole before the app was to end for it.
inline constexpr char kUpdateInstallNotVerified[] = "update_install_not_verified";
// The install ran out of space (or quota) on the prefix's file system; the image itself is fine.
inline constexpr char kUpdateInstallDiskFull[] = "update_install_disk_full";

// A state error's message ("state_error" when empty); "update_install_disk_full" for a file system
// error of a full device or quota, "update_artifact_unavailable" for any other; none for anything
// else.
std::optional<QString> classifyInstallFailure(const Exception& error);
// True exactly for the codes of a file that can no longer be used or trusted.
bool installFailureDropsArtifact(const std::optional<QString>& code);

// None when the file's SHA-256 is the expected one (trimmed, letter case aside); else the code:
// an expected value that is not 64 hexadecimal digits, another digest, or a file that is gone, is
// not a regular file itself (a link, a folder, a pipe) or cannot be read. Blocking; the task form runs it on a worker.
std::optional<QString> validateUpdateArtifactIntegrityNow(const QString& expectedChecksum, const QString& path);
QCoro::Task<std::optional<QString>> validateUpdateArtifactIntegrity(QString expectedChecksum, QString path);

// The same, and then the detached signature the download was verified with, against the keys
// trusted now: "update_artifact_signature_invalid" when it is missing or no longer verifies (a
// key withdrawn since, or a signature that was never the file's).
std::optional<QString> validateUpdateArtifactIntegrityNow(const QString& expectedChecksum, const QString& path,
                                                          const QByteArray& signatureFile,
                                                          const QList<MinisignPublicKey>& trusted);
QCoro::Task<std::optional<QString>> validateUpdateArtifactIntegrity(QString expectedChecksum, QString path,
                                                                    QByteArray signatureFile,
                                                                    QList<MinisignPublicKey> trusted);

}  // namespace app::core
