#pragma once

// The technical facts of one media file (kind, container, resolution, duration, frame rate,
// codecs, bit rate), read by ffprobe and kept in library_media_metadata so that an unchanged file
// is not probed again. A result is always given; when the file or the tool is missing or the
// probe fails it carries a probe error text instead of values.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace app::database {
class AppDatabase;
}  // namespace app::database

namespace app::core {
class BinaryManager;
struct ContainedProcessSettings;
}  // namespace app::core

namespace app::library {

struct LibraryMediaItem;

struct LibraryMediaMetadata {
  QString mediaItemId;
  // "Audio", "Image" or "Video".
  QString mediaType;
  std::optional<QString> container;
  std::optional<qint64> width;
  std::optional<qint64> height;
  std::optional<qint64> durationMillis;
  std::optional<double> frameRate;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<qint64> bitrate;
  std::optional<QString> probeError;
  QDateTime probedAt;

  bool operator==(const LibraryMediaMetadata&) const = default;
  // "1920 x 1080" when both sides are known.
  std::optional<QString> resolution() const;
};

// One run of the probe tool. `completed` is false when it could not start, ran past its time
// limit or wrote more than the output budget; the output is then not to be read.
struct MediaProbeRun {
  bool completed = false;
  int exitCode = -1;
  QString standardOutput;
};

using MediaProbeRunner = std::function<QCoro::Task<MediaProbeRun>(QString program, QStringList arguments)>;

struct LibraryMediaMetadataOptions {
  // The managed ffmpeg, or nothing; ffprobe is looked for beside it.
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
  // Looked at in order when no ffprobe lies beside the managed ffmpeg.
  QStringList systemProbes{QStringLiteral("/usr/bin/ffprobe")};
  MediaProbeRunner runner;
  std::function<QDateTime()> clock;
};

class LibraryMediaMetadataService final {
 public:
  static constexpr qint64 kMaxProbeOutputBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kProbeLimit{12000};

  static constexpr char kFileUnavailable[] = "File is unavailable";
  static constexpr char kToolUnavailable[] = "Media metadata tool is unavailable";
  static constexpr char kUnreadable[] = "Could not read media metadata";

  LibraryMediaMetadataService(database::AppDatabase& db, LibraryMediaMetadataOptions options);

  // The options of the running app: the tool manager's ffmpeg and contained probe runs.
  static LibraryMediaMetadataOptions appOptions(core::BinaryManager& tools,
                                                const core::ContainedProcessSettings& processSettings);

  // The facts of the item's file (its folder joined with its file name).
  QCoro::Task<core::Result<LibraryMediaMetadata>> read(LibraryMediaItem item);
  QCoro::Task<core::Result<LibraryMediaMetadata>> read(QString mediaItemId, QString filePath);
  // The facts of a file that is no media item (yet), probed every time; the id is left empty.
  QCoro::Task<core::Result<LibraryMediaMetadata>> probeFile(QString filePath);

  // "MP4", "MKV", "WebM", "TS", ... from ffprobe's format names and the file's extension.
  static std::optional<QString> containerLabel(const std::optional<QString>& formatName, const QString& extension);
  // The probe's arguments for one file; only local files may be opened.
  static QStringList probeArguments(const QString& filePath);
  // The values of ffprobe's JSON output, or nothing when it cannot be read.
  static std::optional<LibraryMediaMetadata> parseProbeOutput(const QString& output, const QString& mediaItemId,
                                                              const QString& filePath, const QDateTime& probedAt);
  // "Audio", "Image" or "Video" by the file's extension.
  static QString mediaTypeOf(const QString& filePath);

 private:
  QCoro::Task<std::optional<QString>> findProbe();
  // Nothing when there is no tool; otherwise the values or the unreadable-output error.
  QCoro::Task<std::optional<LibraryMediaMetadata>> probeExisting(QString mediaItemId, QString key);

  database::AppDatabase& db_;
  LibraryMediaMetadataOptions options_;
};

// Runs the probe contained, with its output budget and time limit; a run past either is stopped.
MediaProbeRunner containedMediaProbeRunner(const core::ContainedProcessSettings& settings,
                                           std::chrono::milliseconds limit = LibraryMediaMetadataService::kProbeLimit);

}  // namespace app::library
