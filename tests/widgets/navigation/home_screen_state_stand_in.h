#pragma once

// A home state that does nothing, for tests that need home for a few of its operations: they
// override those and leave the rest.

#include "app/shell/route_interfaces.h"
#include "core/network/proxy_rotation_service.h"
#include "widgets/navigation/home_screen_state.h"

#include <QCoro/QCoroTask>

namespace app::navigation {

class HomeScreenStateStandIn : public HomeScreenState {
 public:
  QCoro::Task<void> setUrlAndStart(QString) override { co_return; }
  QCoro::Task<void> pasteUrlAndStart() override { co_return; }
  void resetDownloadManagerNavigation() override {}
  void focusUrl() override {}
  void focusSearch() override {}
  QCoro::Task<void> checkClipboard() override { co_return; }
  QCoro::Task<void> showBatchImport(QString) override { co_return; }
  void handleClipboardHistoryItem(const downloads::VideoInfo&) override {}
  QCoro::Task<void> handleCaptureDownloadRequest(work::CaptureDownloadRequest, core::ProxyRouteSnapshot) override {
    co_return;
  }
  void selectAllDownloadsTab() override {}
  void handleCapturePlaylistOpen(const QString&) override {}
  void handleWebsiteDownloadDeepLink(const core::WebsiteDownloadDeepLinkRequest&) override {}
  void resumePlaylistExecutions() override {}
  QCoro::Task<void> runPlaylistExecution(QString) override { co_return; }
};

}  // namespace app::navigation
