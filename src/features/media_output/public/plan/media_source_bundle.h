#pragma once

// The media handoff document: what a download engine left in its private workspace and what the
// final file must become. A document that exists has passed its whole validation, so every later
// stage of the output pipeline may rely on it. Its JSON form (versions 1 to 6) is stored in the
// output checkpoint; key order and number kinds are part of that format.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/media_output/public/plan/media_content_edit.h"
#include "features/media_output/plan/media_subtitle_window.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace app::settings {
// Declared without its header, which brings the whole JSON library.
enum class PlaybackPlatformTarget;
}  // namespace app::settings

namespace app::media_output {

inline constexpr int kMediaHandoffLatestVersion = 6;
inline constexpr char kMediaHandoffOwner[] = "pelmor-ffmpeg";
inline constexpr int kMaxExcludedRanges = 1024;
inline constexpr int kMaxIndependentMediaAssets = 32;
inline constexpr int kMaxIndependentAssets = 40;
inline constexpr qint64 kMaxSubtitleWindowUs = MediaSubtitleWindow::kMaxUs;

enum class MediaSourceLayout { merged, separate, independent };
enum class MediaAssetRole { media, cover, subtitle };
enum class MediaTrackType { video, audio, subtitle };
enum class MediaSubtitleDelivery { embedded, sidecar };
enum class MediaSourceFallbackReason { unknownCodec, unsupportedStreams, unknownCompatibility, noCompatibleOutput };

QString toName(MediaSourceLayout value);
QString toName(MediaAssetRole value);
QString toName(MediaTrackType value);
QString toName(MediaSubtitleDelivery value);
QString toName(MediaSourceFallbackReason value);

// The JSON form of a content range and of a subtitle window in the document: exactly "startUs"
// and "endUs" as integers ("Invalid content range fields" / "Invalid subtitle window fields"),
// then the range or window test.
core::Result<MediaContentRange> mediaContentRangeFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json mediaContentRangeToJson(const MediaContentRange& range);
core::Result<MediaSubtitleWindow> mediaSubtitleWindowFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json mediaSubtitleWindowToJson(const MediaSubtitleWindow& window);

struct MediaOutputChapter {
  double start = 0;  // seconds
  double end = 0;
  std::optional<QString> title;

  bool operator==(const MediaOutputChapter&) const = default;
  bool valid() const;
  // Lenient on purpose: numbers and numeric texts are read, anything else becomes NaN, which the
  // document's validation refuses.
  static core::Result<MediaOutputChapter> fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct MediaSourceAsset {
  QString name;  // relative to the workspace, "/"-separated
  MediaAssetRole role = MediaAssetRole::media;
  qint64 bytes = 0;
  std::optional<double> durationSeconds;

  bool operator==(const MediaSourceAsset&) const = default;
  // Fails with "Invalid completed source asset".
  static core::Result<MediaSourceAsset> create(QString name, MediaAssetRole role, qint64 bytes,
                                               std::optional<double> durationSeconds = std::nullopt);
  static core::Result<MediaSourceAsset> fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

struct MediaSelectedTrack {
  QString asset;
  int index = 0;
  MediaTrackType type = MediaTrackType::video;
  QString identity;
  std::optional<QString> language;

  bool operator==(const MediaSelectedTrack&) const = default;
  static core::Result<MediaSelectedTrack> fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
};

// Building one does not validate it; reading, writing and building a document do.
struct MediaOutputRequest {
  QString container;
  bool audioOnly = false;
  bool playbackProfile = false;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<int> videoCrf;
  std::optional<int> videoHeight;
  std::optional<int> audioBitrateKbps;
  std::optional<int> audioSampleRate;
  bool chapters = false;
  bool cover = false;
  bool coverSidecar = false;
  MediaSubtitleDelivery subtitleDelivery = MediaSubtitleDelivery::embedded;

  bool operator==(const MediaOutputRequest&) const = default;
  bool valid() const;
  static core::Result<MediaOutputRequest> fromJson(const nlohmann::ordered_json& json,
                                                   int schemaVersion = kMediaHandoffLatestVersion);
  core::Result<nlohmann::ordered_json> toJson(int schemaVersion = kMediaHandoffLatestVersion) const;
};

// Maps of the document keep their insertion order, as the JSON form does.
using MediaTags = std::vector<std::pair<QString, QString>>;
using MediaSubtitleWindows = std::vector<std::pair<QString, MediaSubtitleWindow>>;

const QStringList& mediaTagKeys();

struct MediaSourceBundleFields {
  MediaSourceLayout layout = MediaSourceLayout::merged;
  int schemaVersion = kMediaHandoffLatestVersion;
  QList<MediaSourceAsset> assets;
  QList<MediaSelectedTrack> tracks;
  MediaOutputRequest request;
  MediaTags tags;
  QList<MediaOutputChapter> chapters;
  MediaSubtitleWindows subtitleWindows;
  std::optional<MediaContentRange> contentRange;
  bool splitChaptersAfterEdit = false;
  QList<MediaContentRange> excludedRanges;

  bool operator==(const MediaSourceBundleFields&) const = default;
};

class MediaSourceBundle final {
 public:
  // Validates the whole document; fails with a FormatException carrying the first broken rule.
  static core::Result<MediaSourceBundle> build(MediaSourceBundleFields fields);
  static core::Result<MediaSourceBundle> fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;

  MediaSourceLayout layout() const { return fields_.layout; }
  int schemaVersion() const { return fields_.schemaVersion; }
  const QList<MediaSourceAsset>& assets() const { return fields_.assets; }
  const QList<MediaSelectedTrack>& tracks() const { return fields_.tracks; }
  const MediaOutputRequest& request() const { return fields_.request; }
  const MediaTags& tags() const { return fields_.tags; }
  const QList<MediaOutputChapter>& chapters() const { return fields_.chapters; }
  const MediaSubtitleWindows& subtitleWindows() const { return fields_.subtitleWindows; }
  const std::optional<MediaContentRange>& contentRange() const { return fields_.contentRange; }
  bool splitChaptersAfterEdit() const { return fields_.splitChaptersAfterEdit; }
  const QList<MediaContentRange>& excludedRanges() const { return fields_.excludedRanges; }
  const MediaSourceBundleFields& fields() const { return fields_; }

  bool hasContentEdit() const { return fields_.contentRange.has_value() || !fields_.excludedRanges.isEmpty(); }
  MediaTrackType primaryTrackType() const;
  // Whether the asset must still be present and unchanged for processing to go ahead.
  bool requiresAsset(const MediaSourceAsset& asset) const;
  // The resolved paths of all assets in asset order; StateError when an asset lies outside the
  // workspace, is named twice, is not a regular file or has another size.
  QCoro::Task<core::Result<QStringList>> validateFiles(QString workspaceDirectory) const;
  // The single-item merged document of one member of an independent collection.
  core::Result<MediaSourceBundle> independentItem(const QString& mediaAssetName) const;

  bool operator==(const MediaSourceBundle&) const = default;

 private:
  explicit MediaSourceBundle(MediaSourceBundleFields fields) : fields_(std::move(fields)) {}

  MediaSourceBundleFields fields_;
};

}  // namespace app::media_output
