#pragma once

// What the shell asks of the home screen. The home destination implements it; everything outside
// home (drops, the capture window, deep links, the history drawer, following admissions) reaches
// home only through it, obtained from ScaffoldHomeReach::waitForState() or a
// std::function<HomeScreenState*()>, never through the scaffold's widgets. A route that finds no
// home state drops its request.

#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::core {
struct ProxyRouteSnapshot;
struct WebsiteDownloadDeepLinkRequest;
}  // namespace app::core

namespace app::work {
struct CaptureDownloadRequest;
}

namespace app::downloads {
struct VideoInfo;
}

namespace app::work {
struct SubscriptionAutoDownloadConfig;
}

namespace app::navigation {

class HomeScreenState {
 public:
  virtual ~HomeScreenState() = default;

  // Puts the text into the link field (cursor at the end) and starts the download flow for it.
  virtual QCoro::Task<void> setUrlAndStart(QString url) = 0;
  // Takes the clipboard text into the link field and starts the download flow; failures are
  // logged, never thrown.
  virtual QCoro::Task<void> pasteUrlAndStart() = 0;
  // Clears the batch selection and the playlist context and resets the download manager view.
  virtual void resetDownloadManagerNavigation() = 0;
  // Focuses the link field.
  virtual void focusUrl() = 0;
  // Opens the collapsible download search.
  virtual void focusSearch() = 0;
  // Puts a media link from the clipboard into the link field when it is worth applying; failures
  // are logged, never thrown.
  virtual QCoro::Task<void> checkClipboard() = 0;
  // Opens the batch import with this text, or with the stored batch text when it is empty.
  virtual QCoro::Task<void> showBatchImport(QString initialText) = 0;
  // One entry of the clipboard history drawer (its extracted information), like a fresh link.
  virtual void handleClipboardHistoryItem(const downloads::VideoInfo& info) = 0;
  // The history drawer's single download: nothing for a blank link; otherwise closes the drawer,
  // puts the link into the field and starts it, and with `forceOptions` a single video shows the
  // download options first. A home without the road does nothing.
  virtual void downloadClipboardHistoryItem(const downloads::VideoInfo& info, bool forceOptions);
  // The drawer's bulk download: the distinct non-blank links in order; one goes the single way
  // (no forced options), several close the drawer and go to the batch download.
  virtual void downloadClipboardHistoryItems(const QList<downloads::VideoInfo>& items);
  // Runs a capture window download request, with the proxy route frozen when it was taken,
  // through the home download flow; returns when done.
  virtual QCoro::Task<void> handleCaptureDownloadRequest(work::CaptureDownloadRequest request,
                                                         core::ProxyRouteSnapshot route) = 0;
  // Selects the "all" tab of the download list's filter.
  virtual void selectAllDownloadsTab() = 0;
  // Puts a playlist link from the capture window into the link field and, unless a playlist sheet
  // is open, starts the download flow for it.
  virtual void handleCapturePlaylistOpen(const QString& url) = 0;
  // A website hand-off link: a valid request starts with the site's preset, an invalid one shows
  // the invalid-link error at the link field.
  virtual void handleWebsiteDownloadDeepLink(const core::WebsiteDownloadDeepLinkRequest& request) = 0;
  // Recovers interrupted playlist-execution preparation (nothing while home is being disposed).
  virtual void resumePlaylistExecutions() = 0;
  // Runs one playlist execution under a work lease (nothing when the lease is refused).
  virtual QCoro::Task<void> runPlaylistExecution(QString executionId) = 0;
  // Admits an item of a followed source as the user asked; the download id, or none. A home
  // without followed sources admits nothing.
  virtual QCoro::Task<std::optional<qint64>> admitFollowingDownload(QString url);
  // Admits a new item of a followed source by itself with the source's configuration (none when
  // that is invalid): its preset and folder, in the background, no questions asked.
  virtual QCoro::Task<std::optional<qint64>> admitFollowingDownloadAutomatically(
      QString url, const work::SubscriptionAutoDownloadConfig& config);

 protected:
  HomeScreenState() = default;
  HomeScreenState(const HomeScreenState&) = default;
  HomeScreenState& operator=(const HomeScreenState&) = default;
};

}  // namespace app::navigation
