/*
 * Puts the history drawer into the main window and connects it in both directions. Actions in the
 * drawer reach the home screen through the scaffold, and changes to the accepted links or the
 * downloads make the drawer refresh its entries. The scaffold and the frame are held by QPointer,
 * so a late click or signal finds null and does nothing; the queue services and the accepted links
 * are plain pointers and must outlive the drawer.
 */
#include "app/wiring/history_drawer_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/accepted_clipboard_links.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/home/drawer/extraction_history_drawer.h"
#include "features/home/drawer/history_drawer_wrapper.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/home_screen_state.h"

#include <QtCore/QPointer>

namespace app::home {

HistoryDrawerWrapper* installHistoryDrawer(core::AppContainer& container, navigation::AppScaffold& scaffold) {
  downloads::DownloadsQueueServices* queue = &container.downloads().road();
  ExtractionHistoryDrawerServices services;
  services.history = queue->analyses().extractionHistoryProvider();
  services.keepAfterDownload = queue->analyses().pendingClipboardKeepAfterDownloadProvider();
  services.settings = &container.settings().notifier();
  // Links that a playlist execution already covers are not pending either.
  home::AcceptedClipboardLinks* accepted = &container.capture().acceptedClipboardLinks();
  // The accepted links are read at each call, so a refresh sees the current set.
  services.entries = [queue, accepted] { return queue->analyses().pendingExtractionHistoryProvider(accepted->urls()); };

  QPointer<navigation::AppScaffold> shell(&scaffold);
  ExtractionHistoryDrawerActions actions;
  // A row's tap and its options button both open the download options for a single video.
  const auto single = [shell](const downloads::VideoInfo& info) {
    // The home screen is looked up at the click, not at wiring, since it may not exist yet or any
    // more; the click then does nothing.
    if (navigation::HomeScreenState* home = shell ? shell->homeScreenState() : nullptr) {
      home->downloadClipboardHistoryItem(info, true);
    }
  };
  actions.onItemTap = single;
  actions.onItemOptions = single;
  actions.onDownloadItems = [shell](const QList<downloads::VideoInfo>& items) {
    if (navigation::HomeScreenState* home = shell ? shell->homeScreenState() : nullptr) {
      home->downloadClipboardHistoryItems(items);
    }
  };
  actions.onClose = [shell] {
    if (shell) shell->closeHistoryDrawer();
  };

  // The factory copies services and actions here, so their fields have to be set above this line;
  // what is assigned later does not reach the panel.
  auto* frame = new HistoryDrawerWrapper(
      [services, actions](QWidget* parent) { return new ExtractionHistoryDrawer(services, actions, parent); },
      actions.onClose, false, &scaffold);
  QPointer<HistoryDrawerWrapper> held(frame);
  scaffold.layers().setHistoryDrawer(frame, [held](bool open) {
    if (held) held->setOpen(open);
  });
  QObject::connect(accepted, &home::AcceptedClipboardLinks::changed, frame, [held] {
    // The panel may not have been built yet, so the frame is asked for it at each change.
    if (held && held->drawer()) held->drawer()->refreshEntries();
  });
  // A download for a listed link takes the entry off the list.
  if (const std::shared_ptr<downloads::DownloadsNotifier> downloads = queue->notifier()) {
    QObject::connect(downloads.get(), &downloads::DownloadsNotifier::changed, frame, [held] {
      if (held && held->drawer()) held->drawer()->refreshEntries();
    });
  }
  return frame;
}

}  // namespace app::home
