/*
 * Decides whether an error or a piece of tool output reports a full disk. File-system errors are
 * settled by their system code where there is one; otherwise the text goes to the QString
 * overload, which strips prefixes from each line and tests the rest against a pattern anchored at
 * its start.
 */
#include "core/media/conversion_disk_full.h"

#include "core/files/file_system_exception.h"

#include <QtCore/QRegularExpression>

namespace app::core {

bool ConversionDiskFull::matches(const Exception& error) {
  if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error)) {
    const std::optional<OsError>& os = fileSystem->osError();
    // A code of 0 or more is final: with 5, the text is not consulted even if it mentions a full
    // disk.
    if (os && os->errorCode >= 0) return os->errorCode == 28;
    if (matches(fileSystem->message())) return true;
    return os && matches(os->message);
  }
  return matches(error.toString());
}

bool ConversionDiskFull::matches(const ExceptionPtr& error) { return error && matches(*error); }

const QRegularExpression& ConversionDiskFull::prefix() {
  static const QRegularExpression re(QStringLiteral("^(?:\\[[^\\]\\r\\n]*\\]\\s*)+"));
  return re;
}

const QRegularExpression& ConversionDiskFull::exceptionPrefix() {
  static const QRegularExpression re(QStringLiteral("^(?:FileSystemException|OSError|IOError):\\s*"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The lookahead demands an end after the phrase: "disk full." matches, "disk full.txt" does not.
const QRegularExpression& ConversionDiskFull::diagnostic() {
  static const QRegularExpression re(
      QStringLiteral("^(?:(?:error\\b[^:\\r\\n]*|[a-z _()]*?(?:failed|failure)|os error|av_interleaved_write_frame\\(\\)):\\s*)?"
                     "(?:enospc|no space left(?: on device)?|(?:the )?disk(?: is)? full|(?:there is )?not enough space on "
                     "the disk|(?:the )?drive ran out of space)(?=$|[:,;]|\\.(?:\\s|$))"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

bool ConversionDiskFull::matches(const QString& text) {
  for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    QString candidate = line.trimmed().toString();
    // Removed before the tags, whose anchored pattern could not see a tag standing behind an
    // exception type.
    candidate.remove(exceptionPrefix());
    candidate.remove(prefix());
    if (diagnostic().match(candidate).hasMatch()) return true;
  }
  return false;
}

}  // namespace app::core
