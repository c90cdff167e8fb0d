/*
 * Turns the stderr of a failed yt-dlp run, or a message kept from one, into a failure type, a
 * download error code and a readable message. failureLineOf first reduces the output to the one
 * line that explains the failure; classifyText then tries the leading wording rules, the HTTP
 * status and the trailing wording rules, and the first hit decides. classifyFailure keeps only the
 * type from that hit, so the code is worked out again from the type and the message whenever it is
 * asked for. The message is therefore part of the classification: rewording it can change the
 * code. The rule tables and patterns are function-local statics, built on first use and only read
 * afterwards.
 */
#include "features/downloads/data/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QRegularExpression>
#include <array>
#include <utility>
#include <vector>

namespace app::downloads {

namespace {

using Code = DownloadErrorCode;
using Type = YtDlpErrorType;

// One way a failure line can read: the kind of failure and the code it stands for. Rules are
// tried in order; the first match wins, so the more specific wording comes first (a bot wall
// also says "sign in", a missing country also says "unavailable").
struct Rule {
  // Searched for anywhere in the text, not anchored, so short wording can also hit inside a longer
  // word or a title.
  QRegularExpression pattern;
  Type type;
  // Can be finer than the type: several rules pair Type::unknown with a specific code, which can
  // then be recovered only from the message.
  Code code;
};

// The pattern is read as Latin-1, and an invalid expression does not throw; its rule would just
// never match.
QRegularExpression caseless(const char* pattern) {
  return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}

// Rules that beat an HTTP status in the same text: "HTTP Error 403 ... not a bot" is a bot wall,
// not plain access denial. Order matters inside the table too: "Sign in to confirm your age" must
// reach the age rule before the login rule, which also matches "sign in to".
const std::vector<Rule>& leadingRules() {
  static const std::vector<Rule> rules{
      {caseless(R"(no space left on device|\[Errno 28\]|ENOSPC|disk quota exceeded|\[Errno 122\])"), Type::diskFull,
       Code::diskFull},
      {caseless(R"(exec format error|\[Errno 8\]|bad CPU type|cannot execute binary file)"), Type::binaryUnavailable,
       Code::binaryNotAvailable},
      {caseless(R"(javascript runtime|js runtime|jsinterp|js-runtimes)"), Type::jsRuntimeUnavailable,
       Code::jsRuntimeUnavailable},
      {caseless(R"(po[ _-]?token|proof[ -]of[ -]origin)"), Type::potUnavailable, Code::potUnavailable},
      {caseless(R"(not a bot|not a robot|captcha|bot detection|unusual traffic)"), Type::botWall, Code::botWall},
      {caseless(R"(cookie database|cookies? database is locked|could not copy .*cookie|failed to decrypt .*cookie)"),
       Type::unknown, Code::cookieDbLocked},
      {caseless(R"(confirm your age|age[- ]restricted|age verification|inappropriate for some users|age-gate)"),
       Type::ageRestricted, Code::ageRestricted},
      // There is no membership type: the code comes from the wording (see effectiveDownloadErrorCode).
      {caseless(R"(members[- ]only|join this channel|channel members|membership|subscribers only|requires payment)"),
       Type::unknown, Code::membershipRequired},
      {caseless(R"(available in your (country|region|location)|geo[- ]?restrict|geo[- ]?block|from your location)"),
       Type::geoRestricted, Code::geoRestricted},
      {caseless(R"(sign in to|log in to|login required|requires? (a )?login|private video|video is private|)"
                R"(use --cookies|--cookies-from-browser|needs? to be logged in|authentication required)"),
       Type::loginRequired, Code::loginRequired},
  };
  return rules;
}

// Rules tried only when neither the leading rules nor an HTTP status of 400 or above decided. The
// broad file system wording stays last, so "ffmpeg: No such file or directory" counts as a
// post-processing failure and not as a missing path. Likewise "SSL handshake timed out" gives
// sslError because that rule precedes the timeout rule.
const std::vector<Rule>& trailingRules() {
  static const std::vector<Rule> rules{
      {caseless(R"(too many requests|rate[- ]?limit|throttl)"), Type::rateLimited, Code::rateLimited},
      {caseless(R"(requested format (is )?not available|format is not available|no video formats found)"),
       Type::formatNotAvailable, Code::formatUnavailable},
      {caseless(R"(premieres? in|premiere will begin|live event will begin|will begin in|removed for violating|)"
                R"(copyright|terms of service|\bDRM\b)"),
       Type::contentUnavailable, Code::contentUnavailable},
      {caseless(R"(video unavailable|has been removed|does not exist|no longer available|unsupported url|)"
                R"(not a valid url|invalid url|is not found)"),
       Type::notFound, Code::videoNotFound},
      {caseless(R"(unable to extract|unable to parse|failed to parse json|failed to extract)"), Type::notFound,
       Code::extractorOutdated},
      {caseless(R"(postprocessing|post-processing|ffmpeg|ffprobe|conversion failed|merging of multiple formats|)"
                R"(error opening output file|invalid data found when processing input)"),
       Type::postProcessingFailed, Code::ffmpegError},
      {caseless(R"(\bssl\b|certificate verify|certificate_verify_failed|\btls\b|handshake)"), Type::networkError,
       Code::sslError},
      {caseless(R"(name or service not known|temporary failure in name resolution|getaddrinfo failed|)"
                R"(nodename nor servname|network is unreachable|no route to host|network is down|)"
                R"(\[Errno -[235]\]|\[Errno 101\]|\[Errno 113\])"),
       Type::networkOffline, Code::networkOffline},
      {caseless(R"(connection refused|connection reset|connection aborted|\[Errno 111\]|\[Errno 104\]|)"
                R"(remote ?disconnected|remote end closed)"),
       Type::networkError, Code::connectionRefused},
      {caseless(R"(timed out|timeout|bytes read, \d+ more expected|incompleteread|giving up after \d+)"),
       Type::networkError, Code::networkTimeout},
      {caseless(R"(permission denied|\[Errno 13\]|read-only file system|\[Errno 30\]|operation not permitted)"),
       Type::unknown, Code::permissionDenied},
      {caseless(R"(no such file or directory|\[Errno 2\]|file name too long|\[Errno 36\]|not a directory)"),
       Type::unknown, Code::pathNotFound},
  };
  return rules;
}

// The HTTP status a failure line names ("HTTP Error 403: Forbidden"), if any.
std::optional<int> httpStatusOf(const QString& text) {
  static const QRegularExpression status(QStringLiteral(R"((?:HTTP Error|status(?: code)?:?)\s*(\d{3})\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
  // Only the first status in the text counts; a later one in the same text is ignored.
  const QRegularExpressionMatch match = status.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

std::optional<std::pair<Type, Code>> byHttpStatus(const QString& text) {
  const std::optional<int> status = httpStatusOf(text);
  // A status below 400 is no failure, so the trailing rules still get their turn.
  if (!status || *status < 400) return std::nullopt;
  if (*status == 404 || *status == 410) return std::pair{Type::notFound, Code::videoNotFound};
  if (*status == 401 || *status == 403) return std::pair{Type::accessDenied, Code::accessDenied};
  if (*status == 429) return std::pair{Type::rateLimited, Code::rateLimited};
  if (*status >= 500) return std::pair{Type::networkError, Code::serverError};
  // What is left is the other 4xx answers, for example 416.
  return std::pair{Type::contentUnavailable, Code::contentUnavailable};
}

std::optional<std::pair<Type, Code>> classifyText(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  for (const Rule& rule : leadingRules()) {
    if (rule.pattern.match(text).hasMatch()) return std::pair{rule.type, rule.code};
  }
  // The status sits between the two tables: "HTTP Error 503 ... giving up after 10 retries"
  // becomes serverError, although the trailing timeout rule would match as well.
  if (auto byStatus = byHttpStatus(text)) return byStatus;
  for (const Rule& rule : trailingRules()) {
    if (rule.pattern.match(text).hasMatch()) return std::pair{rule.type, rule.code};
  }
  return std::nullopt;
}

// Matches progress lines such as "[download]  45.2% of 10MiB". "[download] Got error: ..." does
// not match and stays available as a failure line.
bool isProgressChatter(const QString& line) {
  static const QRegularExpression chatter(QStringLiteral(R"(^\[(progress|download)\]\s+(\d|downloading|finished))"));
  return chatter.match(line).hasMatch();
}

// yt-dlp's advice to report a bug adds nothing to a failure the user reads.
QString withoutReportAdvice(QString line) {
  static const QRegularExpression advice(QStringLiteral(R"(;\s*please report this issue on .*$)"),
                                         QRegularExpression::CaseInsensitiveOption);
  // Cuts from the semicolon to the end of the line, so advice that is not introduced by a
  // semicolon stays in the text.
  line.remove(advice);
  return line.trimmed();
}

}  // namespace

QString name(YtDlpErrorType type) {
  // Indexed by the enum's numeric value, so the entries must keep the order of YtDlpErrorType; a
  // new enumerator needs its name at the same position and a larger array size.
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
  const auto index = static_cast<std::size_t>(type);
  return index < names.size() ? QString::fromLatin1(names[index]) : QStringLiteral("unknown");
}

QString toString(YtDlpErrorType type) { return QStringLiteral("YtDlpErrorType.") + name(type); }

// Searches from the end, so the last ERROR line with any text wins, even when other output follows
// it. Without one, the last line that is not progress chatter is used. The result is empty when
// the output holds only blank and progress lines.
QString failureLineOf(const QString& output) {
  // yt-dlp clears its progress line with "\r" and terminal escapes, even in the middle of an
  // error line ("ERROR: \r[download] Got error: ..."); they are noise, not line breaks.
  static const QRegularExpression terminalNoise(QStringLiteral("\r|\x1b\\[[0-9;]*[A-Za-z]"));
  QStringList lines;
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    // Removing the noise joins the pieces again: "ERROR: \r[download] Got error: x" is kept as one
    // line and ends up as "[download] Got error: x".
    const QString line = QString(raw).remove(terminalNoise);
    if (!line.trimmed().isEmpty()) lines << line;
  }
  static const QRegularExpression errorPrefix(QStringLiteral(R"(^\s*ERROR:\s*)"));
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (!errorPrefix.match(*it).hasMatch()) continue;
    const QString line = withoutReportAdvice(QString(*it).remove(errorPrefix));
    // An ERROR line with nothing after its prefix explains nothing, so the search goes on to an
    // earlier one.
    if (!line.isEmpty()) return line;
  }
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty() && !isProgressChatter(line)) return withoutReportAdvice(line);
  }
  return {};
}

// Answers unknown for blank text as well as for unmatched text. In text of several lines the rule
// order decides, not the line order, so reduce it with failureLineOf first when the final error
// should count.
DownloadErrorCode classifyFailureMessage(const QString& text) {
  const auto match = classifyText(text);
  return match ? match->second : Code::unknown;
}

DownloadErrorCode YtDlpException::downloadErrorCode() const {
  switch (type) {
    case Type::notFound:
      // The notFound type also covers extraction failures, and only the message tells them apart:
      // "Unable to extract title" gives extractorOutdated, anything else videoNotFound.
      return classifyFailureMessage(message) == Code::extractorOutdated ? Code::extractorOutdated : Code::videoNotFound;
    case Type::geoRestricted:
      return Code::geoRestricted;
    case Type::loginRequired:
      return Code::loginRequired;
    case Type::ageRestricted:
      return Code::ageRestricted;
    case Type::formatNotAvailable:
      return Code::formatUnavailable;
    case Type::networkError: {
      // The type stands for several codes. "Connection reset by peer" gives connectionRefused,
      // while "HTTP Error 503" or unmatched wording falls back to serverError.
      const Code code = classifyFailureMessage(message);
      switch (code) {
        case Code::networkTimeout:
        case Code::connectionRefused:
        case Code::networkOffline:
        case Code::sslError:
          return code;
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
  // Only disk and path problems are taken from the wording here. Membership and cookie database
  // failures stay unknown in this method; effectiveDownloadErrorCode reports them.
  const Code code = classifyFailureMessage(message);
  switch (code) {
    case Code::diskFull:
    case Code::permissionDenied:
    case Code::pathNotFound:
      return code;
    default:
      return Code::unknown;
  }
}

DownloadErrorCode YtDlpException::effectiveDownloadErrorCode() const {
  // An unknown type accepts whatever code the wording yields, so "Join this channel to get access"
  // becomes membershipRequired. The message may be raw output of several lines, hence the
  // reduction first.
  if (type == Type::unknown) return classifyFailureMessage(failureLineOf(message));
  return downloadErrorCode();
}

QString YtDlpException::storedErrorMessage() const {
  return DownloadErrorCodeX::toStoredMessage(effectiveDownloadErrorCode(), message);
}

YtDlpException classifyFailure(const QStringList& stderrTail, int exitCode) {
  YtDlpException failure;
  const QString output = stderrTail.join(QLatin1Char('\n'));
  failure.message = failureLineOf(output);
  failure.details.insert(QString::fromLatin1(kYtDlpDetailExitCode), exitCode);

  // Also reached when the tail holds nothing but blank or progress lines. This path returns before
  // the scan for a 403.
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
      failure.message = QStringLiteral("yt-dlp exited with code %1").arg(exitCode);
    }
    return failure;
  }

  // Without a match the type keeps its default value and the message carries the information.
  if (const auto match = classifyText(failure.message)) failure.type = match->first;
  // A 403 seen anywhere in the tail (a retried fragment, a refused media request) matters to the
  // retry logic even when the final line names something else.
  for (const QString& line : stderrTail) {
    // An empty optional compares unequal to 403, so lines without a status are passed over.
    if (httpStatusOf(line) == 403) {
      failure.details.insert(QString::fromLatin1(kYtDlpDetailLooksLikeHttp403), true);
      break;
    }
  }
  return failure;
}

// Strict on purpose of type: a missing key, the number 1 or the string "true" all count as false,
// though QVariant could convert the last two to true.
bool isTrueDetail(const QVariantMap& details, const char* key) {
  const QVariant value = details.value(QString::fromLatin1(key));
  return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace app::downloads
