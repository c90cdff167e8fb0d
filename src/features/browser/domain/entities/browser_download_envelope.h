#pragma once

// The hand-off of a download that the in-page media agent prepared: what the user chose (the
// intent) and how to fetch it (the recipe). Nothing of it is taken unchecked: fromJson reads the
// decoded object strictly, in a fixed order, and either gives the whole record or fails with one
// short code (a FormatException whose message is the code) and gives nothing.

#include "core/errors/result.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::browser {

enum class BrowserSelectionMode { video, audio };
enum class BrowserDownloadOperation { remux, transcode };
enum class BrowserTrimAccuracy { fast, exact };
enum class BrowserRecipeKind { direct, hls, dash, f4m, ytdlp, resolved };

// The stored names ("video", "hls", ...).
QString browserRecipeKindName(BrowserRecipeKind kind);

struct BrowserDownloadTrim {
  qint64 startMs = 0;
  qint64 endMs = 0;
  BrowserTrimAccuracy accuracy = BrowserTrimAccuracy::fast;

  bool operator==(const BrowserDownloadTrim&) const = default;
};

struct BrowserDownloadSelection {
  BrowserSelectionMode mode = BrowserSelectionMode::video;
  // "mp4", "mkv", "webm", "mp3" or "m4a".
  QString container;
  BrowserDownloadOperation operation = BrowserDownloadOperation::remux;
  std::optional<QString> targetVideoCodec;
  std::optional<QString> targetAudioCodec;
  std::optional<BrowserDownloadTrim> trim;

  bool operator==(const BrowserDownloadSelection&) const = default;
};

struct BrowserDownloadRecipe {
  BrowserRecipeKind kind = BrowserRecipeKind::direct;
  // Media, manifest or page address, as the hand-off wrote it (http or https).
  QString sourceUrl;
  std::optional<QString> pageUrl;
  // Empty when the hand-off gave none.
  QString mimeType;
  // Lower-case names from the allow-list, in hand-off order.
  QList<QPair<QString, QString>> headers;
  std::optional<QString> videoFormatId;
  QStringList audioFormatIds;
  QStringList audioSourceUrls;
  std::optional<QString> audioLanguage;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<QString> audioMimeType;
  // Trimmed.
  std::optional<QString> title;
  std::optional<QString> qualityLabel;

  bool operator==(const BrowserDownloadRecipe&) const = default;

  // The value of a header by its lower-case name.
  std::optional<QString> header(const QString& lowerCaseName) const;
};

struct BrowserDownloadEnvelope {
  static constexpr qint64 kMaxEncodedBytes = 32768;
  static constexpr qint64 kMaxHeaderBytes = 16384;
  // The version a caller that names none hands off.
  static constexpr qint64 kDefaultHandoffVersion = 2;

  // "intent_" and 24 lower-case hexadecimal digits.
  QString intentId;
  qint64 handoffVersion = kDefaultHandoffVersion;
  // "analysis_" and 24 lower-case hexadecimal digits.
  QString analysisId;
  BrowserDownloadSelection selection;
  // Distinct, in hand-off order.
  QStringList requiredDownloaderCapabilities;
  BrowserDownloadRecipe recipe;

  bool operator==(const BrowserDownloadEnvelope&) const = default;

  // `map` is the decoded hand-off object with its "intent" and "recipe" members. Without
  // `encodedBytes` its size is the UTF-8 length of its compact encoding. The version is kept as
  // given (the inbox's file version, or the journal's stored one on a restart).
  static core::Result<BrowserDownloadEnvelope> fromJson(const nlohmann::ordered_json& map,
                                                        std::optional<qint64> encodedBytes = std::nullopt,
                                                        qint64 handoffVersion = kDefaultHandoffVersion);
};

}  // namespace app::browser
