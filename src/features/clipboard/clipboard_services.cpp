#include "features/clipboard/public/clipboard_services.h"

#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/downloads/public/analysis/extraction_history.h"

#include <QCoro/QCoroTask>

namespace app::clipboard {

ClipboardServices::ClipboardServices(Inputs inputs) {
  source_ = std::make_unique<NativeClipboardSource>(inputs.methods, inputs.events);
  monitor_ = std::make_unique<ClipboardMonitorService>(source_.get());
  LightweightPreviewService::Options options;
  options.endpoints = PreviewEndpoints::fromPreferences(inputs.preferences.get());
  previews_ = std::make_shared<LightweightPreviewService>(std::move(options));
  std::weak_ptr<LightweightPreviewService> previews = previews_;
  std::weak_ptr<downloads::ExtractionHistoryNotifier> history = inputs.history;
  coordinator_ = std::make_unique<ClipboardPreviewCoordinator>(
      [previews](QString url) -> QCoro::Task<downloads::VideoPreview> {
        const std::shared_ptr<LightweightPreviewService> held = previews.lock();
        if (!held) throw std::runtime_error("link previews closed");
        co_return co_await held->fetchPreview(std::move(url));
      },
      [history](downloads::VideoPreview preview) -> QCoro::Task<void> {
        if (const auto held = history.lock()) co_await held->rememberClipboardPreview(std::move(preview));
      },
      [history](QString url) -> QCoro::Task<void> {
        if (const auto held = history.lock()) co_await held->rememberClipboardUrl(std::move(url));
      });
}

ClipboardServices::~ClipboardServices() {
  // The host hears "stop" if a consumer still held the watch.
  if (monitor_ && monitor_->isRunning()) static_cast<void>(source_->stop());
}

}  // namespace app::clipboard
