#pragma once

// Which streams yt-dlp selected for one process attempt of a YouTube download. A later process may
// continue the partial files only when it transfers exactly the same streams, so before every
// transfer yt-dlp appends a record of its selection to a sidecar in the download's temporary
// directory (".youtube-identity-<chain>-<attempt>.ndjson"). Everything here is pure apart from
// reading those sidecars.

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>
#include <string_view>

namespace app::engines {

// Value rules shared by the identity and the recovery receipt. They read decoded JSON values; an
// invalid optional field rejects the whole record. Text lengths count UTF-16 code units.
namespace youtube_values {

// A string whose trimmed form has 1 to 256 characters; the value is the trimmed form.
std::optional<QString> requiredString(const nlohmann::ordered_json& value);

// Optional fields of `object` (absent or null = no value). The is* tests say whether the field is
// valid; the readers give the value, or nothing when it is absent or invalid.
bool isOptionalString(const nlohmann::ordered_json& object, std::string_view key);
std::optional<QString> optionalString(const nlohmann::ordered_json& object, std::string_view key);
// A finite number without a fractional part (1080 and 1080.0 are both 1080).
bool isOptionalInt(const nlohmann::ordered_json& object, std::string_view key);
std::optional<qint64> optionalInt(const nlohmann::ordered_json& object, std::string_view key);
// An optional integer of at least 1.
bool isOptionalPositiveInt(const nlohmann::ordered_json& object, std::string_view key);
std::optional<qint64> positiveInt(const nlohmann::ordered_json& object, std::string_view key);
// Any finite number.
bool isOptionalDouble(const nlohmann::ordered_json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::ordered_json& object, std::string_view key);

// 8 to 64 characters from ASCII letters, digits, "_" and "-", untrimmed.
bool isValidRecoveryChainId(const QString& text);

}  // namespace youtube_values

// The `--print-to-file` template (with its "before_dl:" moment) that makes yt-dlp append one
// identity record just before each transfer.
inline constexpr std::string_view kYouTubeIdentityPrintTemplate =
    "before_dl:{\"selected\":%(.{id,format_id,protocol,ext,vcodec,acodec,height,fps,language,audio_channels,filesize,"
    "filesize_approx})j,\"requested\":%(requested_formats.:.{format_id,protocol,ext,vcodec,acodec,height,fps,"
    "language,audio_channels,filesize,filesize_approx}|[])j}";

// One selected stream.
struct YouTubeSelectedFormatIdentity {
  QString formatId;
  // "direct_http", "dash_fragments", "hls" or the protocol itself; parts of a merged format joined by "+".
  QString protocolFamily;
  QString extension;   // lower case
  QString videoCodec;  // lower case; "none" for an audio-only stream
  QString audioCodec;  // lower case
  std::optional<qint64> height;
  std::optional<double> fps;
  std::optional<QString> language;
  std::optional<qint64> audioChannels;
  std::optional<qint64> exactBytes;      // at least 1
  std::optional<qint64> estimatedBytes;  // at least 1

  // One stream object of a sidecar record (yt-dlp's keys: "format_id", "protocol", "ext", ...).
  static std::optional<YouTubeSelectedFormatIdentity> tryParse(const nlohmann::ordered_json& record);
  // The receipt form ("formatId", "protocolFamily", ...), stored values taken as they are.
  static std::optional<YouTubeSelectedFormatIdentity> tryFromJson(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  // Every field but estimatedBytes equal.
  bool isAppendCompatibleWith(const YouTubeSelectedFormatIdentity& other) const;

  bool operator==(const YouTubeSelectedFormatIdentity&) const = default;
};

// yt-dlp's protocol text reduced to families, part by part ("HTTPS+M3U8_NATIVE" -> "direct_http+hls").
QString youTubeProtocolFamily(const QString& protocol);

// The video id and 1 to 32 streams with pairwise different format ids, in the order read.
class YouTubeDownloadIdentity {
public:
  // Nothing unless the id is a required text and the formats hold 1 to 32 distinct format ids.
  static std::optional<YouTubeDownloadIdentity> create(QString videoId, QList<YouTubeSelectedFormatIdentity> formats);

  // ".youtube-identity-<chain>-<index>.ndjson". Throws (core::raise) an ArgumentError naming
  // "recoveryChainId" (checked first) or "processAttemptIndex".
  static QString sidecarFileName(const QString& recoveryChainId, qint64 processAttemptIndex);

  // The last valid record of a sidecar file, or nothing (missing, empty, over 1 MiB, no valid
  // record, unreadable).
  static std::optional<YouTubeDownloadIdentity> readLastValidSync(const QString& path);
  static QCoro::Task<std::optional<YouTubeDownloadIdentity>> readLastValid(QString path);

  // One sidecar line, or nothing.
  static std::optional<YouTubeDownloadIdentity> tryParseRecord(const QString& line);

  // Whether any sidecar directly inside `directory` names an m3u8 protocol (the record need not
  // be a valid identity). Never follows links; errors give false.
  static bool directoryDeclaresHlsSync(const QString& directory);
  static QCoro::Task<bool> directoryDeclaresHls(QString directory);

  // Receipt form: {"videoId": ..., "formats": [...]}.
  static std::optional<YouTubeDownloadIdentity> tryFromJson(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  const QString& videoId() const { return videoId_; }
  const QList<YouTubeSelectedFormatIdentity>& formats() const { return formats_; }

  // The format ids joined by "+" when every id is safe to hand to yt-dlp; otherwise nothing.
  std::optional<QString> exactFormatSelector() const;
  // Sum of exact sizes (estimated where no exact one); nothing when a stream has neither.
  std::optional<qint64> expectedTotalBytes() const;
  // Whether a partial made under this identity may be continued by a process with `other`.
  bool isAppendCompatibleWith(const YouTubeDownloadIdentity& other) const;

  bool operator==(const YouTubeDownloadIdentity&) const = default;

private:
  YouTubeDownloadIdentity(QString videoId, QList<YouTubeSelectedFormatIdentity> formats);

  QString videoId_;
  QList<YouTubeSelectedFormatIdentity> formats_;
};

}  // namespace app::engines
