#pragma once

// The error of a failed file-system operation: what was attempted, on which path, and what the
// operating system answered. Callers branch on osError()->errorCode (EEXIST means "name taken").

#include "core/errors/exception.h"

#include <QtCore/QString>

#include <optional>

namespace app::core {

struct OsError {
  QString message;
  int errorCode = 0;

  // "OS Error: No such file or directory, errno = 2"
  QString toString() const;
  bool operator==(const OsError&) const = default;

  // The message of strerror(errorCode) with the code.
  static OsError fromErrno(int errorCode);
};

class FileSystemException final : public Exception {
 public:
  explicit FileSystemException(QString message, std::optional<QString> path = std::nullopt,
                               std::optional<OsError> osError = std::nullopt);

  const QString& message() const { return message_; }
  const std::optional<QString>& path() const { return path_; }
  const std::optional<OsError>& osError() const { return osError_; }
  // The errno of the failure, 0 when the operating system gave none.
  int errorCode() const { return osError_ ? osError_->errorCode : 0; }

  QString typeName() const override;
  // "FileSystemException: <message>, path = '<path>' (OS Error: <text>, errno = <code>)"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  QString message_;
  std::optional<QString> path_;
  std::optional<OsError> osError_;
};

}  // namespace app::core
