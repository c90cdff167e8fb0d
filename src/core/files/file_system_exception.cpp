/*
 * Carries a failed file operation as a value that can be printed, compared, hashed and cloned.
 * OsError pairs an errno with its text, and the exception wraps it with the message and path.
 * Optional parts are left out of the text when absent, and equality and hash draw on the same
 * three fields.
 */
#include "core/files/file_system_exception.h"

#include "core/errors/text_form.h"

#include <cstring>

namespace app::core {

QString OsError::toString() const {
  QString text = QStringLiteral("OS Error");
  if (!message.isEmpty()) {
    text += QLatin1String(": ") + message;
    if (errorCode != 0) text += QLatin1String(", errno = ") + QString::number(errorCode);
  } else if (errorCode != 0) {
    text += QLatin1String(": errno = ") + QString::number(errorCode);
  }
  return text;
}

OsError OsError::fromErrno(int errorCode) {
  char buffer[256];
  // GNU strerror_r: thread-safe, and may answer a static text instead of filling the buffer.
  const char* text = ::strerror_r(errorCode, buffer, sizeof buffer);
  return OsError{QString::fromLocal8Bit(text), errorCode};
}

FileSystemException::FileSystemException(QString message, std::optional<QString> path, std::optional<OsError> osError)
    : message_(std::move(message)), path_(std::move(path)), osError_(std::move(osError)) {
  // Set in the body, because toString reads the members initialised above.
  setWhat(toString());
}

QString FileSystemException::typeName() const { return QStringLiteral("FileSystemException"); }

QString FileSystemException::toString() const {
  QString text = typeName();
  if (!message_.isEmpty()) {
    text += QLatin1String(": ") + message_;
    if (path_) text += QLatin1String(", path = '") + *path_ + QLatin1Char('\'');
    if (osError_) text += QLatin1String(" (") + osError_->toString() + QLatin1Char(')');
  } else if (osError_) {
    // Without a message the system's answer leads and the path follows; with a path alone the text
    // is simply "FileSystemException: /a".
    text += QLatin1String(": ") + osError_->toString();
    if (path_) text += QLatin1String(", path = '") + *path_ + QLatin1Char('\'');
  } else if (path_) {
    text += QLatin1String(": ") + *path_;
  }
  return text;
}

// An exception of another type compares unequal through the failed cast.
bool FileSystemException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const FileSystemException*>(&other);
  return that != nullptr && message_ == that->message_ && path_ == that->path_ && osError_ == that->osError_;
}

std::size_t FileSystemException::hash() const {
  std::size_t seed = hashOf(message_);
  seed = hashCombine(seed, hashOf(path_));
  // An absent OS error adds 0, so equal exceptions hash alike.
  seed = hashCombine(seed, osError_ ? hashCombine(hashOf(osError_->message), hashOf(osError_->errorCode)) : 0);
  return seed;
}

ExceptionPtr FileSystemException::clone() const { return std::make_shared<FileSystemException>(*this); }

}  // namespace app::core
