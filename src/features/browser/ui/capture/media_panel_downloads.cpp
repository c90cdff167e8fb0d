#include "features/browser/ui/capture/media_panel_downloads.h"

#include "core/utils/detached_task.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/downloads/queue/extraction_notifier.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace app::browser {
namespace {

std::optional<QString> nonEmpty(const QString& text) {
  return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One row at a time in display order: a row whose target was already handed over is skipped; a
// refused target, a failed analysis or the panel's end stops the run.
QCoro::Task<void> downloadRows(QList<UnifiedMediaItem> rows, QPointer<BrowserDownloadFlow> flow,
                               std::shared_ptr<downloads::ExtractionNotifier> extraction,
                               QPointer<MediaSniffPanel> panel) {
  QSet<QString> handedOver;
  for (const UnifiedMediaItem& row : rows) {
    const std::optional<BrowserDownloadTarget> target = mediaPanelRowTarget(row);
    if (!target || handedOver.contains(target->url)) continue;
    if (!panel || !flow || !flow->onBrowserDownloadTarget(*target)) co_return;
    handedOver.insert(target->url);
    if (!extraction) continue;
    while (extraction->state().isBusy()) {
      co_await qCoro(extraction.get(), &downloads::ExtractionNotifier::changed);
      if (!panel || !flow) co_return;
    }
    if (extraction->state().error) co_return;
  }
}

}  // namespace

std::optional<BrowserDownloadTarget> mediaPanelRowTarget(const UnifiedMediaItem& row) {
  return BrowserDownloadTarget::forPanelRow(name(row.type), row.pageUrl, row.downloadUrl, nonEmpty(row.title),
                                            row.thumbnailUrl);
}

MediaSniffPanelActions withDownloadRoad(MediaSniffPanelActions base, BrowserDownloadFlow* flow,
                                        std::shared_ptr<downloads::ExtractionNotifier> extraction,
                                        MediaSniffPanel* panel) {
  const QPointer<BrowserDownloadFlow> road(flow);
  const QPointer<MediaSniffPanel> shown(panel);
  base.downloadRow = [road](const UnifiedMediaItem& row) {
    if (!road) return;
    if (const std::optional<BrowserDownloadTarget> target = mediaPanelRowTarget(row)) road->onBrowserDownloadTarget(*target);
  };
  base.downloadAll = [road, extraction, shown](const QList<UnifiedMediaItem>& rows) {
    core::runDetached(downloadRows(rows, road, extraction, shown), QStringLiteral("[Browser] Download all"));
  };
  return base;
}

}  // namespace app::browser
