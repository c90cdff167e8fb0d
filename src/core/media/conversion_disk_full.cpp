#include "core/media/conversion_disk_full.h"

#include "core/files/file_system_exception.h"

#include <QtCore/QRegularExpression>

namespace app::core {

bool ConversionDiskFull::matches(const Exception& error) {
  if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error)) {
    const std::optional<OsError>& os = fileSystem->osError();
    if (os && os->errorCode >= 0) return os->errorCode == 28;
    if (matches(fileSystem->message())) return true;
    return os && matches(os->message);
  }
  return matches(error.toString());
}

bool ConversionDiskFull::matches(const ExceptionPtr& error) { return error && matches(*error); }

bool ConversionDiskFull::matches(const QString& text) {
  static const QRegularExpression exceptionPrefix(QStringLiteral("^(?:FileSystemException|OSError|IOError):\\s*"),
                                                  QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tags(QStringLiteral("^(?:\\[[^\\]\\r\\n]*\\]\\s*)+"));
  static const QRegularExpression diagnostic(
      QStringLiteral("^(?:(?:error\\b[^:\\r\\n]*|[a-z _()]*?(?:failed|failure)|os error|av_interleaved_write_frame\\(\\)):\\s*)?"
                     "(?:enospc|no space left(?: on device)?|(?:the )?disk(?: is)? full|(?:there is )?not enough space on "
                     "the disk|(?:the )?drive ran out of space)(?=$|[:,;]|\\.(?:\\s|$))"),
      QRegularExpression::CaseInsensitiveOption);
  for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    QString candidate = line.trimmed().toString();
    candidate.remove(exceptionPrefix);
    candidate.remove(tags);
    if (diagnostic.match(candidate).hasMatch()) return true;
  }
  return false;
}

}  // namespace app::core
