#pragma once

// Whether a failure means that a disk is full, from a file-system error's code or from the text of
// any other error or tool output. Shared by the media output pipeline, the gallery engine and the
// converter, which all turn this case into the same advice.

#include "core/errors/exception.h"

#include <QtCore/QString>

class QRegularExpression;

namespace app::core {

class ConversionDiskFull final {
 public:
  ConversionDiskFull() = delete;

  // A file-system error decides by its error code (28) when it has one; other errors by their text.
  static bool matches(const Exception& error);
  static bool matches(const ExceptionPtr& error);
  // True when one line, without an exception-type prefix and bracketed tags, is a disk-full
  // diagnostic ("No space left on device", "ENOSPC", ...), optionally after an error lead-in.
  static bool matches(const QString& text);

 private:
  // Built once, on first use. Bracketed tags leading a line ("[mp4 @ 0x1] ").
  static const QRegularExpression& prefix();
  // An exception type leading a line ("FileSystemException: ").
  static const QRegularExpression& exceptionPrefix();
  // The diagnostic itself, after at most one lead-in ending in a colon.
  static const QRegularExpression& diagnostic();
};

}  // namespace app::core
