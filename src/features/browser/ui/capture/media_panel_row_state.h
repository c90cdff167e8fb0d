#pragma once

// What the media panel's cards show beside their rows: the newest download of one of a row's
// addresses, with its live progress, and whether the analysis slot works on one of them. The
// downloads list is indexed once per new list, so a progress tick costs a few look-ups per row.

#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <memory>
#include <optional>

namespace app::downloads {
class DownloadProgressRegistry;
class DownloadsNotifier;
class ExtractionNotifier;
struct ExtractionState;
namespace ports {
struct DownloadProgressSnapshot;
}
}  // namespace app::downloads

namespace app::browser {

class MediaPanelRowState final : public QObject {
  Q_OBJECT

 public:
  MediaPanelRowState(std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                     std::shared_ptr<downloads::ExtractionNotifier> extraction, QObject* parent = nullptr);
  ~MediaPanelRowState() override;
  // Follows the notifier's list for as long as it lives.
  static MediaPanelRowState* following(const std::shared_ptr<downloads::DownloadsNotifier>& notifier,
                                       std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                       std::shared_ptr<downloads::ExtractionNotifier> extraction, QObject* parent);

  // The downloads list; an equal list changes nothing.
  void setDownloads(const QList<downloads::DownloadEntity>& list);

  // The row's download address, then its page address (blank ones left out).
  static QStringList addressesOf(const UnifiedMediaItem& row);
  // Of the downloads whose address or source page normalises as one of the row's addresses, the
  // one with the highest id.
  static std::optional<downloads::DownloadEntity> matchDownload(const UnifiedMediaItem& row,
                                                                const QList<downloads::DownloadEntity>& list);
  // The card's view of a download, with a live reading in place of the stored counts.
  static MediaRowDownload shown(const downloads::DownloadEntity& download,
                                const std::optional<downloads::ports::DownloadProgressSnapshot>& live);
  static bool isAnalysing(const UnifiedMediaItem& row, const downloads::ExtractionState& state);

  std::optional<MediaRowDownload> downloadFor(const UnifiedMediaItem& row) const;
  bool isAnalysing(const UnifiedMediaItem& row) const;
  // A download of the list by id, for the card's play and reveal.
  std::optional<downloads::DownloadEntity> download(qint64 id) const;

  // The panel's match, analysis and row actions over this state (download actions untouched).
  MediaSniffPanelActions actionsOver(MediaSniffPanelActions base);

 Q_SIGNALS:
  // A row's download, its progress or the analysis slot may have changed.
  void changed();

 private:
  QString normalized(const QString& url) const;

  QList<downloads::DownloadEntity> list_;
  std::shared_ptr<downloads::DownloadProgressRegistry> registry_;
  std::weak_ptr<downloads::ExtractionNotifier> extraction_;
  // Normalised address or source page -> the highest id among its downloads.
  QHash<QString, qint64> newestByAddress_;
  QHash<qint64, downloads::DownloadEntity> byId_;
  // Rows keep their addresses while the page lives; their normal forms are worked out once.
  mutable QHash<QString, QString> normalForms_;
  // Downloads some card showed since the list last changed: only their readings matter.
  mutable QSet<qint64> shownIds_;
  bool wasAnalysing_ = false;
  std::optional<QString> analysedUrl_;
};

}  // namespace app::browser
