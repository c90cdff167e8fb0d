#include "features/browser/ui/capture/media_panel_downloads.h"

#include "core/utils/detached_task.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <coroutine>

namespace app::browser {
namespace {

std::optional<QString> nonEmpty(const QString& text) {
  return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Resumes once the analysis slot is free. QCoro's signal awaiter is queued and can be called again
// after its coroutine went on without it; this one is direct, disconnects itself and resumes from
// the event loop, once the slot's listeners (which take an error out of it) have run.
struct SlotIdle {
  std::shared_ptr<downloads::ExtractionNotifier> slot;
  QMetaObject::Connection connection;

  bool await_ready() const { return !slot->state().isBusy(); }
  void await_suspend(std::coroutine_handle<> resume) {
    connection = QObject::connect(slot.get(), &downloads::ExtractionNotifier::changed, slot.get(), [this, resume] {
      if (slot->state().isBusy()) return;
      QObject::disconnect(connection);
      QTimer::singleShot(0, slot.get(), [resume] { resume.resume(); });
    });
  }
  void await_resume() const {}
};

// One row at a time in display order: a row whose target was already handed over is skipped; a
// refused target, a failed analysis or the panel's end stops the run.
QCoro::Task<void> downloadRows(QList<UnifiedMediaItem> rows, QPointer<BrowserDownloadFlow> flow,
                               std::shared_ptr<downloads::ExtractionNotifier> extraction,
                               QPointer<MediaSniffPanel> panel) {
  QSet<QString> handedOver;
  for (const UnifiedMediaItem& row : rows) {
    const std::optional<BrowserDownloadTarget> target = mediaPanelRowTarget(row);
    if (!target || handedOver.contains(target->url)) continue;
    if (!panel || !flow) co_return;
    const int failures = flow->analysisFailures();
    if (!flow->onBrowserDownloadTarget(*target)) co_return;
    handedOver.insert(target->url);
    if (!extraction) continue;
    co_await SlotIdle{extraction, {}};
    // The slot is free once the analysis ended, while its decision (the quick sheet) may still run
    // and would refuse the next row: that waits too.
    while (flow && flow->isShowingDialog()) co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    // An analysis that ended in an error stops the run.
    if (!panel || !flow || flow->analysisFailures() != failures) co_return;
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
