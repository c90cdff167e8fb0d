/*
 * Turns what yt-dlp leaves behind after a run into data the program can act on. classifyFailure
 * reduces the stderr tail to one failure line, has it classified and stores type, line and exit
 * code in a YtDlpException. That type is coarser than the download error code, so the exception's
 * methods read the stored message again wherever several codes share a type. The message must
 * therefore stay the text the type was derived from. splitTraffic works apart from this: it takes
 * logged HTTP traffic out of standard output and keeps the wait a server asked for.
 */
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include "features/downloads/records/download_error_classifier.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>

namespace app::engines {

namespace {

using Code = downloads::DownloadErrorCode;
using Type = YtDlpErrorType;

// The HTTP status a failure line names ("HTTP Error 403: Forbidden"), if any.
std::optional<int> httpStatusOf(const QString& text) {
  // Matches "HTTP Error 403", "status code: 403" and "status 403" alike. The word boundary rejects
  // longer numbers such as 4031, and the capture is exactly three digits, so the toInt below has
  // nothing to fail on.
  static const QRegularExpression status(QStringLiteral(R"((?:HTTP Error|status(?: code)?:?)\s*(\d{3})\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = status.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

// The type a classified failure line gets; codes without a type of their own stay unknown, and
// the effective code then reads the line again, so type and code always agree.
Type typeFor(Code code) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a code is added. The return after the switch covers values outside the enumeration.
  switch (code) {
    case Code::videoNotFound:
    case Code::extractorOutdated:
      // Two codes share this type; downloadErrorCode tells them apart again by classifying the
      // message a second time.
      return Type::notFound;
    case Code::geoRestricted:
      return Type::geoRestricted;
    case Code::loginRequired:
      return Type::loginRequired;
    case Code::ageRestricted:
      return Type::ageRestricted;
    case Code::formatUnavailable:
      return Type::formatNotAvailable;
    case Code::networkTimeout:
    case Code::connectionRefused:
    case Code::sslError:
    case Code::serverError:
      // Four codes collapse into one type here. Which of them it was survives only in the message,
      // from which downloadErrorCode recovers it.
      return Type::networkError;
    case Code::networkOffline:
      return Type::networkOffline;
    case Code::rateLimited:
      return Type::rateLimited;
    case Code::accessDenied:
      return Type::accessDenied;
    case Code::contentUnavailable:
      return Type::contentUnavailable;
    case Code::ytdlpBinaryMissing:
      return Type::binaryNotFound;
    case Code::binaryNotAvailable:
      return Type::binaryUnavailable;
    case Code::ffmpegError:
      return Type::postProcessingFailed;
    case Code::botWall:
      return Type::botWall;
    case Code::circuitBreakerOpen:
      return Type::circuitBreakerOpen;
    case Code::jsRuntimeUnavailable:
      return Type::jsRuntimeUnavailable;
    case Code::potUnavailable:
      return Type::potUnavailable;
    case Code::browserContextRequired:
      return Type::browserContextRequired;
    case Code::diskFull:
      return Type::diskFull;
    // These codes have no type of their own. effectiveDownloadErrorCode still reports them, while
    // downloadErrorCode lets only permissionDenied and pathNotFound of this group through.
    case Code::membershipRequired:
    case Code::cookieDbLocked:
    case Code::permissionDenied:
    case Code::pathNotFound:
    case Code::unknown:
      return Type::unknown;
  }
  return Type::unknown;
}

// "[download]  42.0% of 10MiB" counts as chatter, but "[download] Got error: ..." does not, so
// such a line can still be chosen as the failure. The match is case-sensitive and expects the
// bracket at the start of the line.
bool isProgressChatter(const QString& line) {
  static const QRegularExpression chatter(QStringLiteral(R"(^\[(progress|download)\]\s+(\d|downloading|finished))"));
  return chatter.match(line).hasMatch();
}

// yt-dlp's advice to report a bug adds nothing to a failure the user reads.
QString withoutReportAdvice(QString line) {
  // Cuts from the semicolon to the end of the line: "Unable to extract title; please report this
  // issue on ..." becomes "Unable to extract title".
  static const QRegularExpression advice(QStringLiteral(R"(;\s*please report this issue on .*$)"),
                                         QRegularExpression::CaseInsensitiveOption);
  line.remove(advice);
  return line.trimmed();
}

}  // namespace

QString name(YtDlpErrorType type) {
  // The array is indexed by the enumerator's numeric value, so its order has to follow the
  // declaration of YtDlpErrorType. A type inserted in the middle there but not here would shift
  // the names of the types after it.
  static const std::array<const char*, 21> names{
      "notFound",
      "geoRestricted",
      "loginRequired",
      "ageRestricted",
      "formatNotAvailable",
      "networkError",
      "networkOffline",
      "rateLimited",
      "accessDenied",
      "contentUnavailable",
      "binaryNotFound",
      "binaryUnavailable",
      "postProcessingFailed",
      "timeout",
      "botWall",
      "circuitBreakerOpen",
      "jsRuntimeUnavailable",
      "potUnavailable",
      "browserContextRequired",
      "diskFull",
      "unknown",
  };
  // A negative value turns into a huge index in this cast, so the single upper bound check below
  // catches it too.
  const auto index = static_cast<std::size_t>(type);
  return index < names.size() ? QString::fromLatin1(names[index]) : QStringLiteral("unknown");
}

QString toString(YtDlpErrorType type) { return QStringLiteral("YtDlpErrorType.") + name(type); }

// Searches backwards twice: first for the last ERROR line that has text behind its prefix, then
// for the last line that is not progress output. Returns an empty string when neither exists.
// Besides a whole stderr tail it also takes a message that was already reduced, which has lost its
// prefix and is found by the second search.
QString failureLineOf(const QString& output) {
  // yt-dlp clears its progress line with "\r" and terminal escapes, even in the middle of an
  // error line ("ERROR: \r[download] Got error: ..."); they are noise, not line breaks.
  static const QRegularExpression terminalNoise(QStringLiteral("\r|\x1b\\[[0-9;]*[A-Za-z]"));
  QStringList lines;
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    // Noise goes before the prefix is looked for, so an escape sequence ahead of "ERROR:" cannot
    // hide it. This also drops the "\r" of a Windows line ending.
    const QString line = QString(raw).remove(terminalNoise);
    if (!line.trimmed().isEmpty()) lines << line;
  }
  static const QRegularExpression errorPrefix(QStringLiteral(R"(^\s*ERROR:\s*)"));
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (!errorPrefix.match(*it).hasMatch()) continue;
    // A bare "ERROR:" leaves nothing after the prefix is removed, and the search then moves on to
    // an earlier error line.
    const QString line = withoutReportAdvice(QString(*it).remove(errorPrefix));
    if (!line.isEmpty()) return line;
  }
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty() && !isProgressChatter(line)) return withoutReportAdvice(line);
  }
  return {};
}

// Maps the type back to a code and consults the message just where the type is ambiguous: for
// notFound, networkError and unknown. In those cases only codes that fit the type are accepted, so
// a message that reads as something unrelated cannot override it.
downloads::DownloadErrorCode YtDlpException::downloadErrorCode() const {
  switch (type) {
    case Type::notFound:
      return downloads::DownloadErrorClassifier::classifyMessage(message) == Code::extractorOutdated ? Code::extractorOutdated : Code::videoNotFound;
    case Type::geoRestricted:
      return Code::geoRestricted;
    case Type::loginRequired:
      return Code::loginRequired;
    case Type::ageRestricted:
      return Code::ageRestricted;
    case Type::formatNotAvailable:
      return Code::formatUnavailable;
    case Type::networkError: {
      const Code code = downloads::DownloadErrorClassifier::classifyMessage(message);
      switch (code) {
        case Code::networkTimeout:
        case Code::connectionRefused:
        case Code::networkOffline:
        case Code::sslError:
          return code;
        // Whatever else the message reads as, serverError included, is reported as serverError,
        // the general code of this group.
        default:
          return Code::serverError;
      }
    }
    case Type::networkOffline:
      return Code::networkOffline;
    case Type::rateLimited:
      return Code::rateLimited;
    case Type::accessDenied:
      return Code::accessDenied;
    case Type::contentUnavailable:
      return Code::contentUnavailable;
    case Type::binaryNotFound:
      return Code::ytdlpBinaryMissing;
    case Type::binaryUnavailable:
      return Code::binaryNotAvailable;
    case Type::postProcessingFailed:
      return Code::ffmpegError;
    // typeFor turns networkTimeout into networkError, so classifyFailure does not produce this
    // type; both lead to the networkTimeout code.
    case Type::timeout:
      return Code::networkTimeout;
    case Type::botWall:
      return Code::botWall;
    case Type::circuitBreakerOpen:
      return Code::circuitBreakerOpen;
    case Type::jsRuntimeUnavailable:
      return Code::jsRuntimeUnavailable;
    case Type::potUnavailable:
      return Code::potUnavailable;
    case Type::browserContextRequired:
      return Code::browserContextRequired;
    case Type::diskFull:
      return Code::diskFull;
    case Type::unknown:
      break;
  }
  // For an unknown type only the codes about local storage pass. With a message that classifies as
  // cookieDbLocked this method gives unknown, whereas effectiveDownloadErrorCode gives
  // cookieDbLocked.
  const Code code = downloads::DownloadErrorClassifier::classifyMessage(message);
  switch (code) {
    case Code::diskFull:
    case Code::permissionDenied:
    case Code::pathNotFound:
      return code;
    default:
      return Code::unknown;
  }
}

downloads::DownloadErrorCode YtDlpException::effectiveDownloadErrorCode() const {
  // The message may hold several lines, so it is reduced to its failure line before it is
  // classified. For an unknown type the result is taken as it is, without the filter in
  // downloadErrorCode.
  if (type == Type::unknown) return downloads::DownloadErrorClassifier::classifyMessage(failureLineOf(message));
  return downloadErrorCode();
}

QString YtDlpException::storedErrorMessage() const {
  // Uses the effective code, so codes without a type, such as membershipRequired, are passed on
  // too.
  return downloads::DownloadErrorCodeX::toStoredMessage(effectiveDownloadErrorCode(), message);
}

// The text decides the type whenever there is any; the exit code decides it only when stderr
// yields no line. It is recorded in the details before either return, so both kinds of failure
// carry it.
YtDlpException classifyFailure(const QStringList& stderrTail, int exitCode) {
  YtDlpException failure;
  const QString output = stderrTail.join(QLatin1Char('\n'));
  failure.message = failureLineOf(output);
  failure.details.insert(QString::fromLatin1(kYtDlpDetailExitCode), exitCode);

  if (failure.message.isEmpty()) {
    // Nothing on stderr: the shell conventions for "not found" and "cannot execute" are all
    // there is to go on.
    if (exitCode == 127) {
      failure.type = Type::binaryNotFound;
      failure.message = QStringLiteral("yt-dlp could not be started (exit code 127)");
    } else if (exitCode == 126) {
      failure.type = Type::binaryUnavailable;
      failure.message = QStringLiteral("yt-dlp could not be executed (exit code 126)");
    } else {
      // Other exit codes say nothing about the cause, so the type keeps the value a new
      // YtDlpException starts with.
      failure.message = QStringLiteral("yt-dlp exited with code %1").arg(exitCode);
    }
    return failure;
  }

  failure.type = typeFor(downloads::DownloadErrorClassifier::classifyMessage(failure.message));
  // A 403 seen anywhere in the tail (a retried fragment, a refused media request) matters to the
  // retry logic even when the final line names something else.
  for (const QString& line : stderrTail) {
    // A line without a status gives an empty optional, which compares unequal to 403. The key is
    // inserted only on a hit; isTrueDetail reads its absence as false.
    if (httpStatusOf(line) == 403) {
      failure.details.insert(QString::fromLatin1(kYtDlpDetailLooksLikeHttp403), true);
      break;
    }
  }
  return failure;
}

// Sorts standard output line by line: "send: ", "reply: " and "header: " lines are dropped and the
// rest is kept in order. Along the way it notes Retry-After from answers with status 429 or 5xx.
// If several such answers carry a usable value, the last one wins.
YtDlpTrafficSplit splitTraffic(const QString& standardOutput, const QDateTime& now) {
  YtDlpTrafficSplit split;
  // Without a request or answer line there is no traffic log, and the output is handed back
  // untouched, even if one of its lines happens to start with "header: ".
  if (!standardOutput.contains(QLatin1String("reply: ")) && !standardOutput.contains(QLatin1String("send: "))) {
    split.output = standardOutput;
    return split;
  }
  // From "reply: 'HTTP/1.1 429 Too Many Requests" this captures 429.
  static const QRegularExpression reply(QStringLiteral(R"(^reply: '\S+ (\d{3})\b)"));
  static const QRegularExpression retryAfter(QStringLiteral(R"(^header: retry-after:\s*(.*?)\s*$)"),
                                             QRegularExpression::CaseInsensitiveOption);
  QStringList kept;
  // Carries the verdict on the latest reply over to the header lines that follow it. Headers
  // before the first reply are ignored.
  bool retryable = false;
  for (const QString& line : standardOutput.split(QLatin1Char('\n'))) {
    // Each request and answer line is one line (the request is printed as a bytes literal).
    if (line.startsWith(QLatin1String("send: "))) continue;
    if (line.startsWith(QLatin1String("reply: "))) {
      const QRegularExpressionMatch status = reply.match(line);
      // A reply whose status cannot be read counts as 0, which also clears the verdict left by an
      // earlier reply.
      const int code = status.hasMatch() ? status.captured(1).toInt() : 0;
      retryable = code == 429 || (code >= 500 && code <= 599);
      continue;
    }
    if (line.startsWith(QLatin1String("header: "))) {
      const QRegularExpressionMatch header = retryAfter.match(line);
      if (retryable && header.hasMatch()) {
        const QString value = header.captured(1);
        bool number = false;
        const qint64 seconds = value.toLongLong(&number);
        // "120" is taken as 120 seconds. "-5" fails this test, is then tried as a date, and sets
        // nothing.
        if (number && seconds >= 0) {
          split.retryAfterSeconds = seconds;
        } else if (const QDateTime at = QDateTime::fromString(
                       // An HTTP date ends in "GMT", which Qt's RFC 2822 reader wants as an offset.
                       value.endsWith(QLatin1String(" GMT")) ? value.chopped(4) + QStringLiteral(" +0000") : value,
                       Qt::RFC2822Date);
                   at.isValid()) {
          // A date already past gives 0, not a negative wait. With now at 07:27:00 GMT and a date
          // of 07:28:00 GMT the same day, the result is 60.
          split.retryAfterSeconds = std::max<qint64>(0, now.secsTo(at));
        }
      }
      continue;
    }
    kept << line;
  }
  // Splitting keeps empty lines, so joining restores blank lines and a final newline as they were.
  split.output = kept.join(QLatin1Char('\n'));
  return split;
}

// Only a real boolean counts. A missing key gives an invalid variant and thus false, and so do the
// number 1 and the string "true".
bool isTrueDetail(const QVariantMap& details, const char* key) {
  const QVariant value = details.value(QString::fromLatin1(key));
  return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace app::engines
