#pragma once

// The options of a gallery download, stored in downloads.execution_plan_json with "kind"
// "gallerydl", so that a queued, paused, interrupted, retried or partly delivered gallery download
// starts again without a new analysis. It also carries the receipts of the files a run already
// delivered into the save folder, so that the next run fetches only what is missing.
//
// Reading never fails: a text that is not a sound plan (wrong types, an unknown version, an
// unknown audio format, an output request that does not fit) reads as none.
//
// A proxy password is never written: the stored "proxyUrl" keeps the user name only, so the
// address still names the keychain entry the password is kept under (see RetryDownloadPlan).

#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::engines {

// A file a run delivered into the save folder.
struct GalleryPublishedOutput {
  QString file;  // base name, "d<id>_..."
  std::optional<int> item;  // 1-based item of a browser collection
  bool published = false;

  bool operator==(const GalleryPublishedOutput&) const = default;
};

struct GalleryDownloadPlan {
  static constexpr int kOutputSchemaVersion = 6;
  // Browser collections expect 2 to this many items.
  static constexpr int kMaxBrowserItems = 96;

  QString outputFilename;
  std::optional<QString> range;
  int expectedItemCount = 1;
  bool imageOnly = false;
  bool videoOnly = false;
  std::optional<QString> audioFormat;
  std::optional<int> audioBitrateKbps;
  std::optional<media_output::MediaOutputRequest> outputRequest;
  std::optional<QString> proxyUrl;
  std::optional<qint64> speedLimitBytes;
  // The stored proxy (even none) replaces the one the starter passes; false only for version 1.
  bool usesPlanProxy = true;
  QList<GalleryPublishedOutput> publishedOutputs;

  bool operator==(const GalleryDownloadPlan&) const = default;

  static std::optional<GalleryDownloadPlan> tryFromJsonString(const std::optional<QString>& text);
  QString toJsonString() const;

  GalleryDownloadPlan withRange(std::optional<QString> newRange) const;
  GalleryDownloadPlan withPublishedOutputs(QList<GalleryPublishedOutput> outputs) const;

  // "d<id>_<outputFilename>": the base name a run of that download writes its files under.
  QString outputFilenameForDownload(qint64 downloadId) const;

  // The items a browser collection expects (range "all" or "browser-items:<n>,..." with 2 to 96
  // expected items); none for any other plan.
  std::optional<QList<int>> browserSelection() const;
};

// "mp3", "m4a", "opus", "wav" or "flac" from a trimmed, lower-cased text; none for anything else.
std::optional<QString> normalizedGalleryAudioFormat(const std::optional<QString>& format);

// "browser-items:" followed by the items joined with ",".
QString browserItemsRange(const QList<int>& items);

}  // namespace app::engines
