/*
 * Identifies which YouTube streams a download uses, so that partial data is continued only with
 * the same streams. yt-dlp's records are read from small sidecar files, where the newest valid one
 * wins, and turned into a video id plus a list of formats. That identity can be stored as JSON,
 * compared with another one, and turned back into an exact format selector or an expected size.
 * Parsing is strict: one malformed field rejects the whole record. A separate, looser scan only
 * asks whether any sidecar in a directory mentions HLS.
 */
#include "features/engines/youtube/youtube_download_identity.h"
#include "core/utils/outside_json.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "features/engines/youtube/youtube_json_fields.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace app::engines {

namespace {

using Json = nlohmann::ordered_json;
using youtube_json::member;

// Counted in UTF-16 units after trimming; it bounds required and optional texts as well as the
// video id.
constexpr qsizetype kMaxTextLength = 256;
// Applies to one record, while the next limit bounds the whole file. A file of permitted size can
// therefore still hold a line that is too long to parse.
constexpr qsizetype kMaxRecordLength = 262'144;
constexpr qint64 kMaxSidecarBytes = 1'048'576;
constexpr qsizetype kMaxFormats = 32;
// sidecarFileName writes these two parts and directoryDeclaresHlsSync searches for them, so both
// must keep using the same constants.
constexpr QLatin1String kSidecarPrefix{".youtube-identity-"};
constexpr QLatin1String kSidecarSuffix{".ndjson"};


// An explicit null counts as a missing field. This holds for optional fields only; a required text
// that is null is rejected.
bool isAbsent(const Json* value) { return value == nullptr || value->is_null(); }

// A finite number without a fractional part that fits in qint64.
std::optional<qint64> wholeNumber(const Json& value) {
  if (value.is_number_integer()) return youtube_json::integerOf(value);
  // A whole number may arrive in floating form: 1080.0 gives 1080, while 59.94 gives nothing.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18) {
      return std::nullopt;
    }
    // The cast is defined only for values in range, which the finite and range checks above
    // ensure.
    return static_cast<qint64>(number);
  }
  return std::nullopt;
}

// Accepts integers too, so a frame rate of 30 reads as 30.0.
std::optional<double> finiteNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

Json textJson(const QString& text) { return Json(text.toStdString()); }

// "HTTPS+M3U8_NATIVE" -> "direct_http+hls"; unknown parts stay as they are, lower case.
QString familyOf(const QString& part) {
  // Expects lower-case input, which youTubeProtocolFamily provides. Grouping http with https keeps
  // a stream recognisable when only that detail differs between two extractions.
  if (part == QLatin1String("http") || part == QLatin1String("https")) return QStringLiteral("direct_http");
  if (part == QLatin1String("http_dash_segments")) return QStringLiteral("dash_fragments");
  if (part == QLatin1String("m3u8") || part == QLatin1String("m3u8_native")) return QStringLiteral("hls");
  return part;
}

// Lines ending in LF, CR LF or CR; a line end after the last line starts no further line.
QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      lines.append(text.mid(start, i - start));
      // Skips the LF of a CR LF pair; otherwise it would count as a second line end and add an
      // empty line.
      if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < size) lines.append(text.mid(start));
  return lines;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  // The stateless flag makes a character cut off at the end of the data an error, rather than
  // something kept for a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens on conversion to QString, so the result must be stored as one before hasError
  // is asked.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Reads a sidecar-sized file as strict UTF-8; nothing when it is missing, empty, too large,
// unreadable or not UTF-8.
std::optional<QString> readSidecarText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const qint64 size = file.size();
  if (size < 1 || size > kMaxSidecarBytes) return std::nullopt;
  // One byte more than allowed, in case the file grew since its size was taken.
  const QByteArray bytes = file.read(kMaxSidecarBytes + 1);
  // Checked again on the bytes actually read, since the size above may be out of date by now.
  if (bytes.isEmpty() || bytes.size() > kMaxSidecarBytes) return std::nullopt;
  return strictUtf8(bytes);
}

bool protocolNamesHls(const Json* stream) {
  if (stream == nullptr || !stream->is_object()) return false;
  const Json* protocol = member(*stream, "protocol");
  if (protocol == nullptr || !protocol->is_string()) return false;
  // Compares whole parts, not substrings: "https+m3u8_native" counts as HLS, while a name that
  // merely contains "m3u8" does not. The two names are those familyOf maps to "hls".
  const QStringList parts = QString::fromStdString(protocol->get<std::string>()).toLower().split(QLatin1Char('+'));
  return parts.contains(QStringLiteral("m3u8")) || parts.contains(QStringLiteral("m3u8_native"));
}

// Any JSON object whose "selected" or "requested" streams name an m3u8 protocol.
bool candidateDeclaresHls(const QString& candidate) {
  if (candidate.isEmpty() || candidate.size() > kMaxSidecarBytes) return false;
  const Json value = core::readOutsideOrderedJson(candidate.toStdString());
  if (value.is_discarded() || !value.is_object()) return false;
  if (protocolNamesHls(member(value, "selected"))) return true;
  const Json* requested = member(value, "requested");
  if (requested == nullptr || !requested->is_array()) return false;
  for (const Json& stream : *requested) {
    if (protocolNamesHls(&stream)) return true;
  }
  return false;
}

// Identities are compared by looking formats up by id. If ids could repeat, [A, A] would pass as
// equal to [A, B], since both have two entries and each A finds a match.
bool hasDistinctFormatIds(const QList<YouTubeSelectedFormatIdentity>& formats) {
  QSet<QString> seen;
  for (const auto& format : formats) {
    if (seen.contains(format.formatId)) return false;
    seen.insert(format.formatId);
  }
  return true;
}

// For values whose case carries no meaning, such as extensions and codecs, so that "MP4" and "mp4"
// compare equal later.
std::optional<QString> lowerRequired(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto text = youtube_values::requiredString(*value);
  if (!text) return std::nullopt;
  return text->toLower();
}

std::optional<QString> required(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return youtube_values::requiredString(*value);
}

// The optional fields shared by both JSON forms, under the given key names.
struct OptionalKeys {
  std::string_view height;
  std::string_view fps;
  std::string_view language;
  std::string_view audioChannels;
  std::string_view exactBytes;
  std::string_view estimatedBytes;
};

// Checks every field before it assigns any, so a false result leaves the format untouched. The
// checks are needed because the readers below return nothing for a malformed value and for a
// missing one alike.
bool readOptionals(const Json& object, const OptionalKeys& keys, YouTubeSelectedFormatIdentity& format) {
  using namespace youtube_values;
  if (!isOptionalInt(object, keys.height) || !isOptionalDouble(object, keys.fps) ||
      !isOptionalString(object, keys.language) || !isOptionalInt(object, keys.audioChannels) ||
      !isOptionalPositiveInt(object, keys.exactBytes) || !isOptionalPositiveInt(object, keys.estimatedBytes)) {
    return false;
  }
  format.height = optionalInt(object, keys.height);
  format.fps = optionalDouble(object, keys.fps);
  format.language = optionalString(object, keys.language);
  format.audioChannels = optionalInt(object, keys.audioChannels);
  format.exactBytes = positiveInt(object, keys.exactBytes);
  format.estimatedBytes = positiveInt(object, keys.estimatedBytes);
  return true;
}

const QRegularExpression& chainIdPattern() {
  // anchoredPattern makes the whole text match. The id becomes part of a file name, and this
  // character set keeps path separators and dots out of it.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,64}")));
  return pattern;
}

// Admits letters, digits, dot, underscore and hyphen. The characters yt-dlp uses as operators,
// such as "+", "/" and "[", do not pass.
const QRegularExpression& safeFormatIdPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,128}")));
  return pattern;
}

}  // namespace

namespace youtube_values {

std::optional<QString> requiredString(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  // Trimmed before the checks, so a text of spaces is rejected and surrounding blanks do not count
  // towards the limit.
  const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
  if (text.isEmpty() || text.size() > kMaxTextLength) return std::nullopt;
  return text;
}

// True for a missing or null field and for a valid text; false only when something unusable is
// there. Callers test this first and then read the value with optionalString.
bool isOptionalString(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  return isAbsent(value) || requiredString(*value).has_value();
}

std::optional<QString> optionalString(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (isAbsent(value)) return std::nullopt;
  return requiredString(*value);
}

bool isOptionalInt(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  return isAbsent(value) || wholeNumber(*value).has_value();
}

// Gives nothing for a missing and for a malformed value; isOptionalInt tells the two apart.
std::optional<qint64> optionalInt(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (isAbsent(value)) return std::nullopt;
  return wholeNumber(*value);
}

// A size of 0 is treated as malformed rather than unknown, so it rejects the whole format. Null or
// a missing field is accepted.
bool isOptionalPositiveInt(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (isAbsent(value)) return true;
  const auto number = wholeNumber(*value);
  return number && *number >= 1;
}

std::optional<qint64> positiveInt(const nlohmann::ordered_json& object, std::string_view key) {
  const auto number = optionalInt(object, key);
  if (!number || *number < 1) return std::nullopt;
  return number;
}

bool isOptionalDouble(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  return isAbsent(value) || finiteNumber(*value).has_value();
}

std::optional<double> optionalDouble(const nlohmann::ordered_json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (isAbsent(value)) return std::nullopt;
  return finiteNumber(*value);
}

bool isValidRecoveryChainId(const QString& text) { return chainIdPattern().match(text).hasMatch(); }

}  // namespace youtube_values

// Maps each part on its own and keeps the order: "http_dash_segments+https" becomes
// "dash_fragments+direct_http".
QString youTubeProtocolFamily(const QString& protocol) {
  QStringList parts = protocol.toLower().split(QLatin1Char('+'));
  for (auto& part : parts) part = familyOf(part);
  return parts.join(QLatin1Char('+'));
}

// Reads the field names yt-dlp uses and normalises on the way in: protocol to its family,
// extension and codecs to lower case. The format id keeps its case because it is handed back to
// yt-dlp later.
std::optional<YouTubeSelectedFormatIdentity> YouTubeSelectedFormatIdentity::tryParse(
    const nlohmann::ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto formatId = required(member(record, "format_id"));
  const auto protocol = required(member(record, "protocol"));
  const auto extension = lowerRequired(member(record, "ext"));
  const auto videoCodec = lowerRequired(member(record, "vcodec"));
  const auto audioCodec = lowerRequired(member(record, "acodec"));
  // Both codecs are required even for a stream with only video or only audio. yt-dlp writes "none"
  // for the missing one, which is a valid text here.
  if (!formatId || !protocol || !extension || !videoCodec || !audioCodec) return std::nullopt;

  YouTubeSelectedFormatIdentity format;
  format.formatId = *formatId;
  format.protocolFamily = youTubeProtocolFamily(*protocol);
  format.extension = *extension;
  format.videoCodec = *videoCodec;
  format.audioCodec = *audioCodec;
  const OptionalKeys keys{"height", "fps", "language", "audio_channels", "filesize", "filesize_approx"};
  if (!readOptionals(record, keys, format)) return std::nullopt;
  return format;
}

// Reads the form written by toJson. It takes the texts without lower-casing them or mapping
// protocols, as tryParse has already done that before they were stored.
std::optional<YouTubeSelectedFormatIdentity> YouTubeSelectedFormatIdentity::tryFromJson(
    const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto formatId = required(member(value, "formatId"));
  const auto protocolFamily = required(member(value, "protocolFamily"));
  const auto extension = required(member(value, "extension"));
  const auto videoCodec = required(member(value, "videoCodec"));
  const auto audioCodec = required(member(value, "audioCodec"));
  if (!formatId || !protocolFamily || !extension || !videoCodec || !audioCodec) return std::nullopt;

  YouTubeSelectedFormatIdentity format;
  format.formatId = *formatId;
  format.protocolFamily = *protocolFamily;
  format.extension = *extension;
  format.videoCodec = *videoCodec;
  format.audioCodec = *audioCodec;
  const OptionalKeys keys{"height", "fps", "language", "audioChannels", "exactBytes", "estimatedBytes"};
  if (!readOptionals(value, keys, format)) return std::nullopt;
  return format;
}

nlohmann::ordered_json YouTubeSelectedFormatIdentity::toJson() const {
  Json json = Json::object();
  json["formatId"] = textJson(formatId);
  json["protocolFamily"] = textJson(protocolFamily);
  json["extension"] = textJson(extension);
  json["videoCodec"] = textJson(videoCodec);
  json["audioCodec"] = textJson(audioCodec);
  // Unknown values are left out rather than written as null or 0; a 0 for either byte size would
  // make tryFromJson reject the format.
  if (height) json["height"] = *height;
  if (fps) json["fps"] = *fps;
  if (language) json["language"] = textJson(*language);
  if (audioChannels) json["audioChannels"] = *audioChannels;
  if (exactBytes) json["exactBytes"] = *exactBytes;
  if (estimatedBytes) json["estimatedBytes"] = *estimatedBytes;
  return json;
}

// Optional fields are equal only if both are absent or both hold the same value. An exact size
// that is known on one side and missing on the other is therefore a mismatch.
bool YouTubeSelectedFormatIdentity::isAppendCompatibleWith(const YouTubeSelectedFormatIdentity& other) const {
  // The estimate moves between extractions of the same stream; everything else must match.
  return formatId == other.formatId && protocolFamily == other.protocolFamily && extension == other.extension &&
         videoCodec == other.videoCodec && audioCodec == other.audioCodec && height == other.height &&
         fps == other.fps && language == other.language && audioChannels == other.audioChannels &&
         exactBytes == other.exactBytes;
}

// Checks nothing itself; create makes sure of the limits before it gets here.
YouTubeDownloadIdentity::YouTubeDownloadIdentity(QString videoId, QList<YouTubeSelectedFormatIdentity> formats)
    : videoId_(std::move(videoId)), formats_(std::move(formats)) {}

std::optional<YouTubeDownloadIdentity> YouTubeDownloadIdentity::create(QString videoId,
                                                                       QList<YouTubeSelectedFormatIdentity> formats) {
  // The id must arrive already trimmed. An id with outer blanks is refused rather than repaired,
  // so the stored id is exactly what the caller passed.
  if (videoId.trimmed() != videoId || videoId.isEmpty() || videoId.size() > kMaxTextLength) return std::nullopt;
  if (formats.isEmpty() || formats.size() > kMaxFormats || !hasDistinctFormatIds(formats)) return std::nullopt;
  return YouTubeDownloadIdentity(std::move(videoId), std::move(formats));
}

// Chain id "abcd1234" and index 0 give ".youtube-identity-abcd1234-0.ndjson". A bad id or a
// negative index is raised as an argument error, not answered with an empty name.
QString YouTubeDownloadIdentity::sidecarFileName(const QString& recoveryChainId, qint64 processAttemptIndex) {
  if (!youtube_values::isValidRecoveryChainId(recoveryChainId)) {
    core::raise(std::make_shared<database::ArgumentError>(
        QStringLiteral("recoveryChainId"), QStringLiteral("must be 8 to 64 ASCII letters, digits, '_' or '-'"),
        recoveryChainId));
  }
  if (processAttemptIndex < 0) {
    core::raise(std::make_shared<database::ArgumentError>(QStringLiteral("processAttemptIndex"),
                                                          QStringLiteral("must not be negative"),
                                                          QString::number(processAttemptIndex)));
  }
  return kSidecarPrefix + recoveryChainId + QLatin1Char('-') + QString::number(processAttemptIndex) + kSidecarSuffix;
}

std::optional<YouTubeDownloadIdentity> YouTubeDownloadIdentity::readLastValidSync(const QString& path) {
  const auto text = readSidecarText(path);
  if (!text) return std::nullopt;
  const QStringList lines = splitLines(*text);
  // yt-dlp appends a record per transfer; the newest complete one counts.
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (auto identity = tryParseRecord(*it)) return identity;
  }
  // A record spread over several lines is still one record.
  return tryParseRecord(lines.join(QLatin1Char('\n')));
}

// Nothing is awaited, so the file is read on the thread that runs the coroutine. The path is taken
// by value so that the coroutine owns its copy.
QCoro::Task<std::optional<YouTubeDownloadIdentity>> YouTubeDownloadIdentity::readLastValid(QString path) {
  co_return readLastValidSync(path);
}

// The formats come from "requested" when it has entries, otherwise from "selected" itself. The
// video id is taken from "selected" in both cases.
std::optional<YouTubeDownloadIdentity> YouTubeDownloadIdentity::tryParseRecord(const QString& line) {
  if (line.isEmpty() || line.size() > kMaxRecordLength) return std::nullopt;
  const Json value = core::readOutsideOrderedJson(line.toStdString());
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const Json* selected = member(value, "selected");
  const Json* requested = member(value, "requested");
  // yt-dlp writes the empty default of a single-stream selection as "{}" rather than "[]".
  const bool noRequested = requested != nullptr && requested->is_object() && requested->empty();
  if (selected == nullptr || !selected->is_object() || requested == nullptr ||
      (!requested->is_array() && !noRequested)) {
    return std::nullopt;
  }
  const auto videoId = required(member(*selected, "id"));
  if (!videoId) return std::nullopt;

  QList<const Json*> streams;
  // A single stream has no list of parts, so the selected object describes the stream and serves
  // as its only format.
  if (requested->empty()) {
    streams.append(selected);
  } else {
    if (requested->size() > static_cast<std::size_t>(kMaxFormats)) return std::nullopt;
    // These pointers refer into the parsed value above, which stays alive and unchanged until the
    // method returns.
    for (const Json& stream : *requested) streams.append(&stream);
  }
  QList<YouTubeSelectedFormatIdentity> formats;
  for (const Json* stream : streams) {
    auto format = YouTubeSelectedFormatIdentity::tryParse(*stream);
    // One unusable stream rejects the record. A shorter list would describe a different download
    // and could wrongly pass as compatible.
    if (!format) return std::nullopt;
    formats.append(*std::move(format));
  }
  return create(*videoId, std::move(formats));
}

// True means that some sidecar names an HLS protocol. False also covers a missing directory and a
// scan that stopped on an error, so it does not prove that HLS was not used.
bool YouTubeDownloadIdentity::directoryDeclaresHlsSync(const QString& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path root(directory.toStdString());
  if (!fs::is_directory(fs::status(root, error))) return false;

  fs::directory_iterator it(root, error);
  if (error) return false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const QString name = QString::fromStdString(it->path().filename().string());
    if (!name.startsWith(kSidecarPrefix) || !name.endsWith(kSidecarSuffix)) continue;
    std::error_code statusError;
    // Looks at the entry itself without following it, so a symbolic link is skipped even if it
    // points to a regular file.
    const auto status = it->symlink_status(statusError);
    if (statusError) return false;
    if (!fs::is_regular_file(status)) continue;
    const auto size = it->file_size(statusError);
    if (statusError) return false;
    // Empty and oversized files are passed over and the scan goes on, whereas a file that cannot
    // be opened or decoded ends it with false.
    if (size < 1 || size > static_cast<std::uintmax_t>(kMaxSidecarBytes)) continue;

    const QString path = QString::fromStdString(it->path().string());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.read(kMaxSidecarBytes + 1);
    if (bytes.size() > kMaxSidecarBytes) continue;
    const std::optional<QString> text = strictUtf8(bytes);
    // Text that is not UTF-8 is treated like an unreadable file.
    if (!text) return false;

    QStringList candidates = splitLines(*text);
    // yt-dlp may append the same record several times, and one parse of it is enough.
    candidates.removeDuplicates();
    // Tried last, for a record spread over several lines, where no single line is valid JSON.
    candidates.append(*text);
    for (const QString& candidate : candidates) {
      if (candidateDeclaresHls(candidate)) return true;
    }
  }
  if (error) return false;
  return false;
}

QCoro::Task<bool> YouTubeDownloadIdentity::directoryDeclaresHls(QString directory) {
  co_return directoryDeclaresHlsSync(directory);
}

std::optional<YouTubeDownloadIdentity> YouTubeDownloadIdentity::tryFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto videoId = required(member(value, "videoId"));
  const Json* formatsJson = member(value, "formats");
  if (!videoId || formatsJson == nullptr || !formatsJson->is_array()) return std::nullopt;
  // Checked before the loop so that an oversized array is not parsed first. An empty array passes
  // here and is refused by create.
  if (formatsJson->size() > static_cast<std::size_t>(kMaxFormats)) return std::nullopt;
  QList<YouTubeSelectedFormatIdentity> formats;
  for (const Json& element : *formatsJson) {
    auto format = YouTubeSelectedFormatIdentity::tryFromJson(element);
    if (!format) return std::nullopt;
    formats.append(*std::move(format));
  }
  return create(*videoId, std::move(formats));
}

nlohmann::ordered_json YouTubeDownloadIdentity::toJson() const {
  Json json = Json::object();
  json["videoId"] = textJson(videoId_);
  Json formats = Json::array();
  // The order of the formats is kept, and exactFormatSelector joins the ids in that order.
  for (const auto& format : formats_) formats.push_back(format.toJson());
  json["formats"] = std::move(formats);
  return json;
}

// Formats "137" and "140" give "137+140", which asks yt-dlp to merge exactly these two. One id
// with another character gives nothing for the whole selector.
std::optional<QString> YouTubeDownloadIdentity::exactFormatSelector() const {
  if (formats_.isEmpty()) return std::nullopt;
  QStringList ids;
  for (const auto& format : formats_) {
    // The selector goes to yt-dlp as is, so nothing but plain id characters may pass.
    if (!safeFormatIdPattern().match(format.formatId).hasMatch()) return std::nullopt;
    ids.append(format.formatId);
  }
  return ids.join(QLatin1Char('+'));
}

std::optional<qint64> YouTubeDownloadIdentity::expectedTotalBytes() const {
  qint64 total = 0;
  for (const auto& format : formats_) {
    // The exact size is preferred for each format, so a total may mix both kinds: 1000 exact plus
    // 200 estimated gives 1200.
    const auto bytes = format.exactBytes ? format.exactBytes : format.estimatedBytes;
    // A sum without this stream would be too small, so one unknown size makes the total unknown.
    if (!bytes) return std::nullopt;
    // Compares before adding, since signed overflow is undefined and could not be detected
    // afterwards.
    if (total > std::numeric_limits<qint64>::max() - *bytes) return std::nullopt;
    total += *bytes;
  }
  // Covers formats whose sizes were set to 0 directly, without going through the parser.
  if (total < 1) return std::nullopt;
  return total;
}

// The order of the formats does not matter: [137, 140] matches [140, 137] if the details agree.
// Checking one direction is enough because the counts are equal and create has refused repeated
// ids.
bool YouTubeDownloadIdentity::isAppendCompatibleWith(const YouTubeDownloadIdentity& other) const {
  if (videoId_ != other.videoId_ || formats_.size() != other.formats_.size()) return false;
  for (const auto& format : formats_) {
    bool matched = false;
    for (const auto& candidate : other.formats_) {
      if (candidate.formatId == format.formatId) {
        matched = format.isAppendCompatibleWith(candidate);
        // Ids are distinct within an identity, so no later candidate could match once this one has
        // been compared.
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace app::engines
