/*
 * Turns a download request into gallery-dl and ffmpeg argument lists, a proxy configuration and
 * stable keys, and turns gallery-dl's standard error back into typed errors or short hints. The
 * functions share no changing state, only constant lists and patterns, and cookieHeaderFor is the
 * one that opens a file. There each jar line goes through readJarCookie and then jarCookieApplies
 * before the survivors are sorted into a header. The proxy is normalized by the same function for
 * the configuration and for redaction, so that the address handed to gallery-dl can be found again
 * in its output.
 */
#include "features/engines/gallery/gallery_dl_rules.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/links/proxy_url.h"
#include "core/platform/platform_detector.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <algorithm>

namespace app::engines {

// ---- events and records ----

bool isTerminalGalleryEvent(const GalleryDlProgressEvent& event) {
  // Progress and publishing events are the ones that leave a run open.
  return std::holds_alternative<GalleryDlDownloadComplete>(event) ||
         std::holds_alternative<GalleryDlDownloadError>(event) ||
         std::holds_alternative<GalleryDlDownloadCancelled>(event);
}

QString describeGalleryEvent(const GalleryDlProgressEvent& event) {
  if (const auto* update = std::get_if<GalleryDlProgressUpdate>(&event)) {
    // The two-argument arg() fills %2 and %3 in a single pass, so a message that itself contains
    // "%3" is not expanded.
    return QStringLiteral("progress %1 %2%3")
        .arg(update->progress)
        .arg(update->message, update->isPostProcessing ? QStringLiteral(" (post-processing)") : QString());
  }
  if (const auto* published = std::get_if<GalleryDlOutputPublishing>(&event)) {
    return QStringLiteral("publishing %1").arg(published->path);
  }
  if (const auto* complete = std::get_if<GalleryDlDownloadComplete>(&event)) {
    return QStringLiteral("complete [%1]").arg(complete->files.join(QStringLiteral(", ")));
  }
  if (const auto* error = std::get_if<GalleryDlDownloadError>(&event)) return QStringLiteral("error: ") + error->message;
  // Reached by whatever the checks above did not take, so a new event type would read as
  // "cancelled" until it gets its own branch.
  return QStringLiteral("cancelled");
}

namespace {
// The same extensions are spelled out in the --filter expressions of downloadArguments; both lists
// and both filters must change together, or an item could be classed as a video or image and still
// be filtered out.
const QStringList& galleryVideoExtensions() {
  static const QStringList list{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mkv"),
                                QStringLiteral("mov"), QStringLiteral("avi")};
  return list;
}
const QStringList& galleryImageExtensions() {
  static const QStringList list{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                QStringLiteral("webp"), QStringLiteral("gif"),  QStringLiteral("bmp"),
                                QStringLiteral("tiff"), QStringLiteral("avif"), QStringLiteral("heic")};
  return list;
}
}  // namespace

// The comparison ignores case but expects no leading dot: "MP4" is a video, ".mp4" is not.
bool GalleryDlItem::isVideo() const { return galleryVideoExtensions().contains(extension.toLower()); }
bool GalleryDlItem::isImage() const { return galleryImageExtensions().contains(extension.toLower()); }

// Only a set of videos without images is called a video; images alone or a mix with a known
// uploader become "Post by". A blank uploader counts as none, and then a mix, or items of neither
// kind, gives "Media".
QString GalleryDlInfo::fallbackTitleFor(const QList<GalleryDlItem>& items, const std::optional<QString>& uploader) {
  const bool anyVideo = std::any_of(items.begin(), items.end(), [](const GalleryDlItem& i) { return i.isVideo(); });
  const bool anyImage = std::any_of(items.begin(), items.end(), [](const GalleryDlItem& i) { return i.isImage(); });
  const QString who = uploader ? uploader->trimmed() : QString();
  if (!who.isEmpty()) {
    return (anyVideo && !anyImage ? QStringLiteral("Video by ") : QStringLiteral("Post by ")) + who;
  }
  if (anyVideo && !anyImage) return QStringLiteral("Video");
  if (anyImage && !anyVideo) return QStringLiteral("Image");
  return QStringLiteral("Media");
}

QString toText(GalleryDlErrorType type) {
  // There is no default branch, so a compiler that checks enum switches can point out a new
  // enumerator; until it is added here it reads as unknown.
  switch (type) {
    case GalleryDlErrorType::binaryNotFound: return QStringLiteral("GalleryDlErrorType.binaryNotFound");
    case GalleryDlErrorType::unsupportedUrl: return QStringLiteral("GalleryDlErrorType.unsupportedUrl");
    case GalleryDlErrorType::noResults: return QStringLiteral("GalleryDlErrorType.noResults");
    case GalleryDlErrorType::loginRequired: return QStringLiteral("GalleryDlErrorType.loginRequired");
    case GalleryDlErrorType::rateLimited: return QStringLiteral("GalleryDlErrorType.rateLimited");
    case GalleryDlErrorType::networkError: return QStringLiteral("GalleryDlErrorType.networkError");
    case GalleryDlErrorType::timeout: return QStringLiteral("GalleryDlErrorType.timeout");
    case GalleryDlErrorType::unknown: break;
  }
  return QStringLiteral("GalleryDlErrorType.unknown");
}

QString GalleryDlException::toString() const {
  return QStringLiteral("GalleryDlException(%1): %2").arg(toText(type), message);
}

GalleryDlFailure::GalleryDlFailure(GalleryDlException error) : error_(std::move(error)) { setWhat(toString()); }

QString GalleryDlFailure::typeName() const { return QStringLiteral("GalleryDlException"); }

// Failures compare by the error they carry, so two separately created objects can be equal; an
// exception of another type never is.
bool GalleryDlFailure::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const GalleryDlFailure*>(&other);
  return that != nullptr && that->error_ == error_;
}

std::size_t GalleryDlFailure::hash() const { return qHash(error_.message) ^ std::size_t(error_.type); }

core::ExceptionPtr GalleryDlFailure::clone() const { return std::make_shared<const GalleryDlFailure>(*this); }

namespace gallery {

// ---- keys ----

QString processKey(const QString& outputFilename, const std::optional<QString>& range, const QString& url) {
  // The NUL separators keep the parts from running together, so "ab" + "c" and "a" + "bc" give
  // different keys. An absent range and an empty one give the same key.
  return url + QChar(u'\0') + outputFilename + QChar(u'\0') + range.value_or(QString());
}

bool belongsToProcessKey(const QString& transferKey, const QString& key) {
  // The separator after the key matters because a key ends with its range: without it, the key of
  // range "1" would also claim the transfers of range "12".
  return transferKey == key || transferKey.startsWith(key + QChar(u'\0'));
}

QString cliStagingName(const QString& key) {
  // The name depends on the key alone, so a later run with the same key arrives at the same
  // folder. The key itself holds NULs and a URL and could not serve as a folder name; 12 of the 64
  // hex digits are kept.
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QString::fromLatin1(kCliStagingPrefix) + QString::fromLatin1(digest.left(12));
}

QString recoveryKey(const QString& key, const QString& outputDir, const std::optional<QString>& audioFormat) {
  // Different spellings of one folder must give one key: "/a/./b" and "/a/b/" both become "/a/b".
  // An audio format that does not normalize counts as none.
  const QString folder = QDir::cleanPath(QFileInfo(outputDir).absoluteFilePath());
  return key + QChar(u'\0') + folder + QChar(u'\0') + normalizedGalleryAudioFormat(audioFormat).value_or(QString());
}

// ---- command line ----

QStringList cookieArguments(const std::optional<QString>& cookiesFile,
                            const std::optional<QString>& cookiesFromBrowser) {
  // A cookie file wins over a browser, and the two are never passed together. Blank values count
  // as absent.
  const QString file = cookiesFile ? cookiesFile->trimmed() : QString();
  if (!file.isEmpty()) return {QStringLiteral("--cookies"), file};
  const QString browser = cookiesFromBrowser ? cookiesFromBrowser->trimmed() : QString();
  if (!browser.isEmpty()) return {QStringLiteral("--cookies-from-browser"), browser};
  return {};
}

namespace {
QByteArray galleryJsonString(const QString& text) {
  QByteArray out("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
        } else {
          out += QString(c).toUtf8();
        }
    }
  }
  return out + '"';
}

// The user information of a proxy URL (before "@" in the authority); empty when none.
QString galleryProxyUserInfo(const QString& url) {
  const qsizetype scheme = url.indexOf(QLatin1String("://"));
  const qsizetype start = scheme < 0 ? 0 : scheme + 3;
  qsizetype end = url.indexOf(QLatin1Char('/'), start);
  if (end < 0) end = url.size();
  const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
  if (at < start) return {};
  return url.mid(start, at - start);
}

QString galleryMaskedUrl(const QString& url, const QString& userInfo) {
  QString masked = url;
  const qsizetype found = masked.indexOf(userInfo + QLatin1Char('@'));
  if (found >= 0) masked.replace(found, userInfo.size() + 1, QStringLiteral("***@"));
  return masked;
}
}  // namespace

// Success without contents means that no proxy was asked for, while a proxy that fails
// normalization is a failure. The two must stay apart, or a mistyped proxy would lead to a direct
// connection.
core::Result<std::optional<QByteArray>> proxyConfigContents(const std::optional<QString>& proxyUrl) {
  using R = core::Result<std::optional<QByteArray>>;
  const QString trimmed = proxyUrl ? proxyUrl->trimmed() : QString();
  if (trimmed.isEmpty()) return R::success(std::nullopt);
  const std::optional<QString> normalized = core::normalizeProxyUrl(trimmed);
  if (!normalized) return R::failure(core::AppException::validation(QString::fromLatin1(kInvalidProxyUrl)));
  const QByteArray proxy = galleryJsonString(*normalized);
  // The proxy is set for both the extractor and the downloader, since page requests and file
  // transfers read separate sections; "proxy-env" false keeps proxies from environment variables
  // out.
  return R::success(QByteArray("{\"extractor\":{\"proxy\":") + proxy + "," + "\"proxy-env\":false},\"downloader\":{" +
                    "\"proxy\":" + proxy + "}}");
}

QString redactProxyCredentials(const QString& text, const std::optional<QString>& proxyUrl) {
  if (!proxyUrl) return text;
  const std::optional<QString> normalized = core::normalizeProxyUrl(*proxyUrl);
  if (!normalized) return text;
  const QString userInfo = galleryProxyUserInfo(*normalized);
  if (userInfo.isEmpty()) return text;
  QString out = text;
  // The whole address goes first. If the password were replaced before it, the address would no
  // longer match and the user name would stay in the text.
  out.replace(*normalized, galleryMaskedUrl(*normalized, userInfo));
  const QString decoded = QUrl::fromPercentEncoding(normalized->toUtf8());
  if (decoded != *normalized) {
    const QString decodedInfo = QUrl::fromPercentEncoding(userInfo.toUtf8());
    out.replace(decoded, galleryMaskedUrl(decoded, decodedInfo));
  }
  // A password on its own (gallery-dl may quote the proxy's parts) is masked as well.
  const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    const QString password = userInfo.mid(colon + 1);
    // A password of fewer than four characters is masked only within the address; replacing so
    // short a string everywhere would blot out unrelated text.
    if (password.size() >= 4) {
      out.replace(password, QStringLiteral("***"));
      const QString decodedPassword = QUrl::fromPercentEncoding(password.toUtf8());
      if (decodedPassword.size() >= 4) out.replace(decodedPassword, QStringLiteral("***"));
    }
  }
  return out;
}

bool isFetchableUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

bool isTikTokUrl(const QString& url) {
  const QUrl parsed(url.trimmed());
  const QString host = parsed.host().toLower();
  if (host.isEmpty()) return false;
  return host == QLatin1String("tiktok.com") || host.endsWith(QLatin1String(".tiktok.com"));
}

QStringList downloadArguments(const CommandInputs& in) {
  QStringList arguments;
  // gallery-dl 1.25 reads an extra JSON configuration with "-c" (it has no "--config-json").
  if (in.configPath) arguments << QStringLiteral("-c") << *in.configPath;
  arguments << QStringLiteral("-d") << in.stagingFolder;
  // gallery-dl reads braces as fields of its format strings; a name's own braces are literal.
  QString base = core::FileUtils::sanitizeFilename(in.outputFilename);
  // A name "a{b}" becomes "a{{b}}". This has to happen before the template fields are appended
  // below, or their braces would be doubled too.
  base.replace(QLatin1Char('{'), QStringLiteral("{{")).replace(QLatin1Char('}'), QStringLiteral("}}"));
  // Several items under one fixed name would collide, so they get a number: "cat" with three
  // expected items uses "cat_{num}.{extension}". With a range the name stays plain.
  const bool numbered = !in.range && in.expectedItemCount > 1;
  arguments << QStringLiteral("--filename")
            << base + (numbered ? QStringLiteral("_{num}.{extension}") : QStringLiteral(".{extension}"));
  if (in.range) arguments << QStringLiteral("--range") << *in.range;
  arguments << cookieArguments(in.cookiesFile, in.cookiesFromBrowser);
  if (in.imageOnly) {
    arguments << QStringLiteral("--filter")
              << QStringLiteral("extension in ('jpg','jpeg','png','webp','gif','bmp','tiff','avif','heic')");
  }
  if (in.videoOnly) {
    arguments << QStringLiteral("--filter") << QStringLiteral("extension in ('mp4','webm','mkv','mov','avi')");
  }
  if (core::PlatformDetector::isTikTokPhotoUrl(in.url)) {
    arguments << QStringLiteral("-o") << QStringLiteral("extractor.tiktok.user-agent=chrome");
  }
  // Zero and negative limits count as no limit; the value is passed as a plain number of bytes per
  // second.
  if (in.speedLimitBytes && *in.speedLimitBytes >= 1) {
    arguments << QStringLiteral("--limit-rate") << QString::number(*in.speedLimitBytes);
  }
  arguments << QStringLiteral("--directory") << QString();
  // The link is site data: behind "--" it can never be read as an option.
  arguments << QStringLiteral("--") << in.url;
  return arguments;
}

// Has three outcomes: nullopt when the range is not of this form, an empty list when it is but
// breaks a rule, and otherwise the positions. A caller has to tell the first two apart.
std::optional<QList<int>> parseBrowserBatchRange(const std::optional<QString>& range, int expectedItemCount) {
  static const QString prefix = QStringLiteral("browser-items:");
  if (!range || !range->startsWith(prefix)) return std::nullopt;
  // Batches of 2 to 96 items are accepted; other counts are refused before the positions are read.
  if (expectedItemCount <= 1 || expectedItemCount >= 97) return QList<int>{};
  QList<int> positions;
  int previous = 0;
  for (const QString& part : range->mid(prefix.size()).split(QLatin1Char(','))) {
    bool numeric = false;
    const int position = part.toInt(&numeric);
    // Positions count from 1 and must rise strictly, which also rules out duplicates. With four
    // items "1,3" gives {1, 3}, while "3,1", "2,2", "5" and "1,,3" each refuse the whole range.
    if (!numeric || position < 1 || position > expectedItemCount || position <= previous) return QList<int>{};
    positions << position;
    previous = position;
  }
  return positions;
}

QString safeExtension(const QString& text) {
  QString lowered = text.toLower();
  const qsizetype dot = lowered.indexOf(QLatin1Char('.'));
  // Only the first dot is dropped: ".JPG" gives "jpg" and "tar.gz" gives "targz", but "a.b.c"
  // leaves "ab.c", which fails the pattern and becomes "bin".
  if (dot >= 0) lowered.remove(dot, 1);
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{1,8}$"));
  return pattern.match(lowered).hasMatch() ? lowered : QStringLiteral("bin");
}

// ---- errors ----

QString truncateText(const QString& text, int max) {
  if (text.size() <= max) return text;
  // The three dots count towards the limit: 250 characters with a limit of 200 are cut at 197.
  qsizetype cut = std::max(0, max - 3);
  // Never split a surrogate pair.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QStringLiteral("...");
}

// The groups are tried in order and the first match wins, so their order is part of the result:
// "429 after login" is reported as loginRequired, not rateLimited. The words are matched anywhere
// in the text, without regard to case.
GalleryDlException parseError(const QString& standardError, bool tiktokPhotoWithoutCookies) {
  const QString lower = standardError.toLower();
  const auto has = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.contains(QLatin1String(w)); });
  };
  // Has to come first, because these words mean a missing session only for a TikTok photo without
  // cookies. In other cases a plain "403 forbidden" matches no group and ends as unknown.
  if (tiktokPhotoWithoutCookies &&
      has({"403", "forbidden", "javascript challenge", "failed to extract post", "unable to extract post"})) {
    return {QStringLiteral("TikTok photo access requires a signed-in session — open TikTok and sign in, then retry."),
            GalleryDlErrorType::loginRequired};
  }
  if (has({"no suitable extractor", "unsupported url", "no results"})) {
    return {QStringLiteral("URL not supported by gallery-dl: ") + truncateText(standardError, 200),
            GalleryDlErrorType::unsupportedUrl};
  }
  if (has({"login", "authentication", "401"})) {
    return {QStringLiteral("Login required — add cookies for this platform"), GalleryDlErrorType::loginRequired};
  }
  if (has({"429", "rate limit"})) {
    return {QStringLiteral("Rate limited — try again later"), GalleryDlErrorType::rateLimited};
  }
  // A timeout is reported as networkError here; this function does not return the separate timeout
  // type.
  if (has({"connection", "timeout", "network"})) {
    return {QStringLiteral("Network error: ") + truncateText(standardError, 200), GalleryDlErrorType::networkError};
  }
  return {truncateText(standardError, 300), GalleryDlErrorType::unknown};
}

// Picks one line to show: the last that looks like an error, else a fixed text for a site
// challenge, else the last non-blank line. Blank output gives nullopt.
std::optional<QString> extractErrorMessage(const QString& standardError) {
  if (standardError.isEmpty()) return std::nullopt;
  QStringList lines;
  for (const QString& line : standardError.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines << trimmed;
  }
  if (lines.isEmpty()) return std::nullopt;
  // Searched from the end, so that of "[error] A", "[error] B" and "done" the second is returned,
  // not the first error or the closing line.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const QString lower = lines[i].toLower();
    if (lower.contains(QLatin1String("[error]")) || lower.contains(QLatin1String("error:")) ||
        lower.contains(QLatin1String("exception"))) {
      return truncateText(lines[i], 200);
    }
  }
  for (const QString& line : lines) {
    if (line.contains(QLatin1String("javascript challenge"), Qt::CaseInsensitive)) {
      return QStringLiteral("Site challenge could not be completed");
    }
  }
  return truncateText(lines.last(), 200);
}

// Judges a single line and, unlike parseError, respects case: "rate limit" in lower case gives no
// hint. Login is tested first, so a 404 for a path containing "login" yields the login hint.
std::optional<QString> standardErrorHint(const QString& line) {
  if (line.contains(QLatin1String("Login required")) || line.contains(QLatin1String("login"))) {
    return QStringLiteral("Login required — add cookies for this platform");
  }
  if (line.contains(QLatin1String("404")) || line.contains(QLatin1String("Not Found"))) {
    return QStringLiteral("Content not found (404)");
  }
  if (line.contains(QLatin1String("429")) || line.contains(QLatin1String("Rate Limit"))) {
    return QStringLiteral("Rate limited — try again later");
  }
  return std::nullopt;
}

// ---- cookie jar ----

namespace {

constexpr qint64 kJarByteLimit = 131072;
constexpr int kJarCookieLimit = 1024;
// Measured in UTF-8 bytes, not in characters, so non-ASCII text reaches it sooner.
constexpr int kJarValueByteLimit = 16384;

// One jar line, with the members in the order of its seven tab-separated fields. The domain is
// kept in lower case without leading dots, and an expiry of 0 means that the cookie does not
// expire.
struct JarCookie {
  QString domain;
  bool includeSubdomains = false;
  QString path;
  bool secure = false;
  qint64 expiry = 0;
  QString name;
  QString value;
};

core::Result<std::optional<QString>> invalidJar() {
  return core::Result<std::optional<QString>>::failure(core::AppException::download(QString::fromLatin1(kInvalidCookieJar)));
}

// Returns nullopt at the first field that breaks a rule; cookieHeaderFor then refuses the whole
// jar instead of skipping the line.
std::optional<JarCookie> readJarCookie(const QString& line) {
  const QStringList fields = line.split(QLatin1Char('\t'));
  // Empty parts are kept by split(), so a line that ends in a tab still has seven fields and an
  // empty value.
  if (fields.size() != 7) return std::nullopt;
  JarCookie cookie;
  cookie.domain = fields[0].toLower();
  while (cookie.domain.startsWith(QLatin1Char('.'))) cookie.domain.remove(0, 1);
  if (cookie.domain.isEmpty()) return std::nullopt;
  if (fields[1] != QLatin1String("TRUE") && fields[1] != QLatin1String("FALSE")) return std::nullopt;
  // Whether subdomains are included comes from this field alone; the dots stripped from the domain
  // have no say in it.
  cookie.includeSubdomains = fields[1] == QLatin1String("TRUE");
  if (!fields[2].startsWith(QLatin1Char('/'))) return std::nullopt;
  cookie.path = fields[2];
  if (fields[3] != QLatin1String("TRUE") && fields[3] != QLatin1String("FALSE")) return std::nullopt;
  cookie.secure = fields[3] == QLatin1String("TRUE");
  static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
  if (!integer.match(fields[4]).hasMatch()) return std::nullopt;
  bool numeric = false;
  cookie.expiry = fields[4].toLongLong(&numeric);
  // The pattern admits any number of digits, so a number too large for 64 bits is caught only
  // here.
  if (!numeric) return std::nullopt;
  static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]{1,256}$"));
  if (!token.match(fields[5]).hasMatch()) return std::nullopt;
  cookie.name = fields[5];
  const QString& value = fields[6];
  if (value.toUtf8().size() > kJarValueByteLimit) return std::nullopt;
  // These characters would change the shape of the header: a value "a; b=c" would add a second
  // cookie, and a line break would end the header line.
  for (const QChar c : value) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.unicode() == 0 ||
        c == QLatin1Char(';')) {
      return std::nullopt;
    }
  }
  cookie.value = value;
  return cookie;
}

bool jarCookieApplies(const JarCookie& cookie, const QUrl& url, qint64 nowSeconds) {
  const QString host = url.host().toLower();
  // The dot before the domain makes the match stop at a label: a cookie of "example.com" that
  // includes subdomains reaches "a.example.com" but not "badexample.com".
  const bool domainMatch =
      host == cookie.domain || (cookie.includeSubdomains && host.endsWith(QLatin1Char('.') + cookie.domain));
  if (!domainMatch) return false;
  const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
  if (!path.startsWith(cookie.path)) return false;
  // A path matches only at a segment border: "/foo" covers "/foo" and "/foo/bar", not "/foobar".
  // The index is in range because the path starts with the cookie's path and differs from it in
  // length.
  if (!cookie.path.endsWith(QLatin1Char('/')) && path.size() != cookie.path.size() &&
      path.at(cookie.path.size()) != QLatin1Char('/')) {
    return false;
  }
  if (cookie.secure && url.scheme().toLower() != QLatin1String("https")) return false;
  // The expiry second itself already counts as expired: at 100, a cookie with expiry 100 is left
  // out. A negative expiry is long past.
  return cookie.expiry == 0 || nowSeconds < cookie.expiry;
}

}  // namespace

// Success without a value means that there is no jar or that no cookie applies; an unusable jar is
// a failure. Each cookie line is checked, even one for another site, so a single malformed line
// fails the call for every URL.
core::Result<std::optional<QString>> cookieHeaderFor(const QUrl& url, const std::optional<QString>& cookieJarPath,
                                                     qint64 nowSeconds) {
  using R = core::Result<std::optional<QString>>;
  if (!cookieJarPath || cookieJarPath->isEmpty()) return R::success(std::nullopt);
  const QFileInfo info(*cookieJarPath);
  if (info.isSymLink() || !info.isFile() || info.size() > kJarByteLimit) return invalidJar();
  QFile file(*cookieJarPath);
  if (!file.open(QIODevice::ReadOnly)) return invalidJar();
  // Reads one byte past the limit, so a file that grew after the size check above is still
  // noticed.
  const QByteArray bytes = file.read(kJarByteLimit + 1);
  if (bytes.size() > kJarByteLimit) return invalidJar();
  static const QByteArray header("# Netscape HTTP Cookie File\n");
  // The header must end in a bare line feed, although the lines after it may end in any of the
  // three line breaks.
  if (!bytes.startsWith(header) || bytes.contains('\0')) return invalidJar();
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  // The decoder does its work when the result is converted to a QString above, so asking for
  // errors any earlier would find none.
  if (decoder.hasError()) {
    return R::failure(core::PlainException(QStringLiteral("The cookie jar is not UTF-8 text")));
  }
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  const QStringList lines = text.split(lineBreak);
  QList<JarCookie> applying;
  int count = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QString line = lines[i];
    if (line.isEmpty()) continue;
    // This prefix marks a real cookie, not a comment, so it has to be tested before the general
    // "#" check. Its 10 characters are removed to leave the domain.
    if (line.startsWith(QLatin1String("#HttpOnly_"))) {
      line.remove(0, 10);
    } else if (line.startsWith(QLatin1Char('#'))) {
      continue;
    }
    // Counts cookies that do not apply as well: 1024 are accepted, the next one refuses the jar.
    if (++count > kJarCookieLimit) return invalidJar();
    const std::optional<JarCookie> cookie = readJarCookie(line);
    if (!cookie) return invalidJar();
    if (jarCookieApplies(*cookie, url, nowSeconds)) applying << *cookie;
  }
  if (applying.isEmpty()) return R::success(std::nullopt);
  // Cookies with longer paths go first, so one for "/a" precedes one for "/". The stable sort
  // keeps the file's order among equal lengths.
  std::stable_sort(applying.begin(), applying.end(),
                   [](const JarCookie& a, const JarCookie& b) { return a.path.size() > b.path.size(); });
  QStringList pairs;
  for (const JarCookie& cookie : applying) pairs << cookie.name + QLatin1Char('=') + cookie.value;
  return R::success(pairs.join(QStringLiteral("; ")));
}

// ---- audio ----

QStringList audioExtractionArguments(std::optional<int> bitrateKbps, const QString& format, const QString& inputPath,
                                     const QString& outputPath) {
  const QString normalized = normalizedGalleryAudioFormat(format).value_or(QString());
  // A bit rate of zero or less counts as not given, and the encoder's own setting is used.
  const bool withRate = bitrateKbps && *bitrateKbps >= 1;
  const QString rate = withRate ? QStringLiteral("%1k").arg(*bitrateKbps) : QString();
  // Maps the first audio stream without "?", so ffmpeg fails on an input that has no audio. An
  // existing output is overwritten because of "-y".
  QStringList arguments{QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-map"),
                        QStringLiteral("0:a:0"), QStringLiteral("-vn")};
  if (normalized == QLatin1String("mp3")) {
    arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame");
    // Without a bit rate, mp3 uses the best variable-rate quality, not the encoder's default.
    arguments << (withRate ? QStringList{QStringLiteral("-b:a"), rate} : QStringList{QStringLiteral("-q:a"), QStringLiteral("0")});
  } else if (normalized == QLatin1String("m4a")) {
    arguments << QStringLiteral("-c:a") << QStringLiteral("aac");
    if (withRate) arguments << QStringLiteral("-b:a") << rate;
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  } else if (normalized == QLatin1String("opus")) {
    arguments << QStringLiteral("-c:a") << QStringLiteral("libopus");
    if (withRate) arguments << QStringLiteral("-b:a") << rate;
  } else if (normalized == QLatin1String("wav")) {
    // The wav and flac branches ignore the bit rate, as neither encoder takes a target rate.
    arguments << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
  } else if (normalized == QLatin1String("flac")) {
    arguments << QStringLiteral("-c:a") << QStringLiteral("flac");
  } else {
    // A format that is missing or not among the five above keeps the stream's own codec, without
    // re-encoding.
    arguments << QStringLiteral("-c:a") << QStringLiteral("copy");
  }
  // The output is a path we made inside a private workspace; "--" is not an ffmpeg separator.
  arguments << outputPath;
  return arguments;
}

}  // namespace gallery
}  // namespace app::engines
