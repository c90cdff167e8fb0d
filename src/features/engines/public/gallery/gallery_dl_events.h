#pragma once

// What the gallery engine reports and works with: the events of one download run, the request of
// a run, the analysed gallery records the routes fetch from, and the engine's typed failures.
//
// A run reports any number of progress and publishing events, then exactly one terminal event
// (complete, error or cancelled), always the last.

#include "core/errors/exception.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <variant>

namespace app::engines {

struct GalleryDlProgressUpdate {
  double progress = 0;  // 0 to 1
  QString message;      // the name of the file being fetched
  // True once, when the transfer is over and post-processing (a conversion) begins.
  bool isPostProcessing = false;

  bool operator==(const GalleryDlProgressUpdate&) const = default;
};

// A file has reached the download folder.
struct GalleryDlOutputPublishing {
  QString path;
  std::optional<int> itemNumber;  // the 1-based position in a browser collection

  bool operator==(const GalleryDlOutputPublishing&) const = default;
};

struct GalleryDlDownloadComplete {
  QStringList files;  // in delivery order
  // Browser collections only: the position of each file (index for index), the positions not
  // delivered, and the collection size.
  std::optional<QList<int>> completedItems;
  std::optional<QList<int>> failedItems;
  std::optional<int> expectedItemCount;

  bool operator==(const GalleryDlDownloadComplete&) const = default;
};

struct GalleryDlDownloadError {
  QString message;
  // Whether another route may still be tried for the same item.
  bool allowsFallback = true;

  bool operator==(const GalleryDlDownloadError&) const = default;
};

struct GalleryDlDownloadCancelled {
  bool operator==(const GalleryDlDownloadCancelled&) const = default;
};

using GalleryDlProgressEvent = std::variant<GalleryDlProgressUpdate, GalleryDlOutputPublishing,
                                            GalleryDlDownloadComplete, GalleryDlDownloadError,
                                            GalleryDlDownloadCancelled>;

bool isTerminalGalleryEvent(const GalleryDlProgressEvent& event);
// "progress", "publishing", "complete", "error: <message>", "cancelled": for logs and tests.
QString describeGalleryEvent(const GalleryDlProgressEvent& event);

// One download run of a gallery plan.
struct GalleryDlDownloadRequest {
  QString url;
  QString outputDir;
  QString outputFilename;  // "d<id>_<name>"
  std::optional<QString> range;
  int expectedItemCount = 1;
  bool imageOnly = false;
  bool videoOnly = false;
  std::optional<QString> audioFormat;
  std::optional<int> audioBitrateKbps;
  std::optional<QString> proxyUrl;
  std::optional<qint64> speedLimitBytes;  // below 1: no limit
  std::optional<QString> cookiesFile;
  std::optional<QString> cookiesFromBrowser;
  std::optional<QString> ffmpegPath;
  // The output a single directly fetched item is converted into.
  std::optional<media_output::MediaOutputRequest> outputRequest;

  bool operator==(const GalleryDlDownloadRequest&) const = default;
};

// One media file of an analysed gallery.
struct GalleryDlItem {
  int index = 1;  // 1-based position
  QString url;
  std::optional<QString> filename;
  QString extension;  // without the dot, case as delivered
  std::optional<qint64> filesize;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<QString> label;
  QMap<QString, QString> httpHeaders;
  // The TikTok output this item is; none for gallery-dl's own items.
  std::optional<TikTokVariantIdentity> tiktokVariant;

  bool operator==(const GalleryDlItem&) const = default;
  bool isVideo() const;
  bool isImage() const;
};

struct GalleryDlInfo {
  QString url;
  QString title;
  std::optional<QString> description;
  std::optional<QString> uploader;
  QString category = QStringLiteral("unknown");
  std::optional<QString> thumbnail;
  std::optional<qint64> duration;
  std::optional<QDateTime> uploadDate;
  QList<GalleryDlItem> items;

  bool operator==(const GalleryDlInfo&) const = default;
  // "Video by <u>", "Post by <u>", or without an uploader "Video", "Image" or "Media".
  static QString fallbackTitleFor(const QList<GalleryDlItem>& items, const std::optional<QString>& uploader);
};

enum class GalleryDlErrorType { binaryNotFound, unsupportedUrl, noResults, loginRequired, rateLimited, networkError,
                                timeout, unknown };

// "GalleryDlErrorType.<name>".
QString toText(GalleryDlErrorType type);

struct GalleryDlException {
  QString message;
  GalleryDlErrorType type = GalleryDlErrorType::unknown;

  bool operator==(const GalleryDlException&) const = default;
  // "GalleryDlException(GalleryDlErrorType.<name>): <message>"
  QString toString() const;
};

// A GalleryDlException as the failure of a Result.
class GalleryDlFailure final : public core::Exception {
 public:
  explicit GalleryDlFailure(GalleryDlException error);

  const GalleryDlException& error() const { return error_; }

  // "GalleryDlException"
  QString typeName() const override;
  QString toString() const override { return error_.toString(); }
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  GalleryDlException error_;
};

}  // namespace app::engines
