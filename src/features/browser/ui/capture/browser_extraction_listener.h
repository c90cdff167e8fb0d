#pragma once

// The browser screen's listener on the single analysis slot: of the analyses the browser started,
// an error goes to the flow's error handling once, and a finished analysis is taken, kept in the
// history and handed to the flow's download decision. A screen that closes meanwhile is never
// touched again.

#include "core/utils/task_forward.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

namespace app::browser {

struct BrowserExtractionHandlers {
  std::function<void(const QString& error, const std::optional<QString>& url, const downloads::ProxyRouteSnapshot& proxy)>
      onError;
  std::function<void(const QString& url, const downloads::VideoInfo& info)> addToHistory;
  std::function<QCoro::Task<void>(downloads::VideoInfo info, downloads::ProxyRouteSnapshot proxy)> onDecision;
};

class BrowserExtractionListener final : public QObject {
  Q_OBJECT

 public:
  BrowserExtractionListener(downloads::ExtractionNotifier& extraction, BrowserExtractionHandlers handlers,
                            QObject* parent = nullptr);

  void setHandlers(BrowserExtractionHandlers handlers) { handlers_ = std::move(handlers); }

 private:
  void onChanged();

  QPointer<downloads::ExtractionNotifier> extraction_;
  BrowserExtractionHandlers handlers_;
  downloads::ExtractionState previous_;
};

}  // namespace app::browser
