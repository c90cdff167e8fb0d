#pragma once

// What a failed analysis's row may show as its title: a page title that only restates the link
// (its host, or a watch link's "host/watch?v=<id>") says nothing and is dropped.

#include <QtCore/QString>

#include <optional>

namespace app::home {

// The trimmed candidate, or none when it is empty or only restates `link`.
std::optional<QString> usableMetadataTitle(const std::optional<QString>& candidate, const QString& link);

}  // namespace app::home

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace app::downloads {
class DownloadsNotifier;
class ExtractionHistoryNotifier;
class ExtractionNotifier;
struct DownloadEntity;
struct VideoPreview;
}  // namespace app::downloads

namespace app::home {

struct FailureRecordDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  // The link field's analysis: told the row, so its hand-off ends once the row is listed.
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // The clipboard radar's preview as it stands; none: no radar.
  std::function<std::optional<downloads::VideoPreview>()> currentPreview;
};

// A link whose analysis failed as a failed ".url" row, with the best title, thumbnail and
// uploader known now (the radar's preview of the same link first, then the cached analysis).
// None when the row could not be stored.
QCoro::Task<std::optional<downloads::DownloadEntity>> recordDownloadExtractionFailure(FailureRecordDependencies deps,
                                                                                      QString link,
                                                                                      QString errorMessage);

// Failed ".url" rows without a usable title or picture are completed from a light preview of
// their link, one row after the other and each row once for the life of the screen.
struct FailedDownloadBackfillDependencies {
  std::function<QCoro::Task<downloads::VideoPreview>(QString link)> fetchPreview;
  // Writes the preview's title, picture and uploader into the failed rows of its link.
  std::function<QCoro::Task<void>(downloads::VideoPreview preview)> enrich;
};

class FailedDownloadBackfill final : public QObject {
  Q_OBJECT

 public:
  explicit FailedDownloadBackfill(FailedDownloadBackfillDependencies dependencies, QObject* parent = nullptr);

  QCoro::Task<void> backfillFailedDownloadMetadata(QList<downloads::DownloadEntity> downloads);
  bool wasRequested(qint64 id) const { return requestedIds_.contains(id); }

 private:
  QCoro::Task<void> fetchAndEnrich(QString link);

  FailedDownloadBackfillDependencies deps_;
  QSet<qint64> requestedIds_;
};

}  // namespace app::home
