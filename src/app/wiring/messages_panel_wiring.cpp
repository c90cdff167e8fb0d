/*
 * Puts team messages into the scaffold: a strip button right away, and a panel view that is
 * created and dropped as the state demands. A single closure compares what should be shown with
 * what is shown; it runs on each change of the panel or of the enabled state, and once at install.
 * The view gets its data through closures over the container's notifiers, and those that read
 * downloads lock a weak pointer and give an empty answer once it is gone. The incident feed is
 * also asked for by a timer after start.
 */
#include "app/wiring/messages_panel_wiring.h"

#include "app/di/app_container.h"
#include "core/backend/backend_service.h"
#include "core/logging/app_logger.h"
#include "core/support/support_local_store.h"
#include "core/update/app_update_notifier.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "core/utils/detached_task.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/public/domain/incident_rules.h"
#include "features/incidents/domain/talk_to_person.h"
#include "core/constants/app_constants.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/messages/ui/messages_composer.h"
#include "features/messages/ui/messages_panel.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>

namespace app::shell {

namespace {

// Narrows failed downloads to the four fields a message can attach. Which downloads count as
// failed is decided by failedRowsOf, so the composer and the card of openTalkToPerson agree on it.
QList<messages::AttachableRow> messagesWiringFailedRows(const downloads::DownloadsState& state) {
  QList<messages::AttachableRow> rows;
  for (const incidents::FailedRow& row : incidents::failedRowsOf(state.downloads)) rows.append({row.id, row.site, row.code, row.at});
  return rows;
}

// Runs anew for each panel view. The raw pointers in the result need the container to outlive that
// view.
messages::MessagesPanelDependencies messagesPanelDependencies(core::AppContainer& container) {
  messages::MessagesProviders& providers = container.backend().messages();
  messages::MessagesPanelDependencies deps;
  deps.panel = &providers.panel();
  deps.conversation = &providers.conversation();
  deps.lastRead = &providers.lastRead();
  deps.hasConversation = &providers.hasAnyConversation();
  deps.local = &container.backend().supportLocal();
  deps.updates = &container.shell().appUpdate();
  QPointer<core::AppUpdateNotifier> offers = &container.shell().appUpdate();
  QPointer<core::AutoUpdateNotifier> updates = &container.shell().autoUpdate();
  // The dialog takes the offers as a pointer to const, so a new QPointer is built at the time of
  // the click; it is null if the notifier has gone by then.
  deps.showUpdate = [offers, updates](QWidget* parent) {
    core::UpdateDialog::showFromProvider({.offers = QPointer<const core::AppUpdateNotifier>(offers.data()), .updates = updates}, parent);
  };
  deps.ideas = [service = container.backend().service()] { return service->listMyIdeas(); };
  deps.crashLineText = [](const support::LocalLine& line) { return crash_signals::crashSignalLineText(line); };
  incidents::IncidentFeedNotifier* feed = &container.backend().incidentFeed();
  deps.feed = [feed] { return feed->state(); };
  // The refresh is started and let go. The panel hears of changes through the feed's changed
  // signal, connected in installMessagesPanel, not through this call.
  deps.refreshFeed = [feed] { core::runDetached(feed->refresh(), QStringLiteral("[Messages]")); };

  auto composer = std::make_shared<messages::MessagesComposerDependencies>();
  // Taken from deps so that the panel and its composer work on the same notifiers; those fields
  // have to be set first.
  composer->panel = deps.panel;
  composer->conversation = deps.conversation;
  composer->hasConversation = deps.hasConversation;
  composer->local = deps.local;
  composer->backend = container.backend().service();
  composer->preferences = container.sharedPreferencesHandle();
  composer->analytics = container.backend().analytics();
  // Weak, so an open panel does not keep the downloads notifier alive. The closures below lock it
  // only for the length of one call.
  std::weak_ptr<downloads::DownloadsNotifier> downloads = container.downloads().road().notifier();
  composer->failedRows = [downloads] {
    const std::shared_ptr<downloads::DownloadsNotifier> held = downloads.lock();
    return held ? messagesWiringFailedRows(held->state()) : QList<messages::AttachableRow>{};
  };
  // Searches the current downloads from the front at each call. An unknown id and a missing
  // notifier both give nullopt, while a download with an empty title still gives a value.
  composer->downloadTitle = [downloads](qint64 id) -> std::optional<QString> {
    const std::shared_ptr<downloads::DownloadsNotifier> held = downloads.lock();
    if (!held) return std::nullopt;
    for (const downloads::DownloadEntity& download : held->state().downloads) {
      if (download.id == id) return download.title;
    }
    return std::nullopt;
  };
  composer->recentLog = []() -> QCoro::Task<QString> { co_return co_await core::appLogger.getRecentLogs(); };
  // The same card as the failure help's person: what this device saw of that site and code.
  messages::MessagesPanelNotifier* panel = deps.panel;
  // Combines the chosen row with the failures of the same site and code. If the downloads notifier
  // is gone, that list is empty but the card still opens from the row and the facts.
  composer->openTalkToPerson = [downloads, panel](const messages::AttachableRow& row, const std::optional<support::FailureFacts>& facts) {
    const std::shared_ptr<downloads::DownloadsNotifier> held = downloads.lock();
    const QList<incidents::FailedRow> rows = held ? incidents::failedRowsOf(held->state().downloads) : QList<incidents::FailedRow>{};
    // Filled by position: id, site, code and time have to stay in this order.
    const incidents::FailedRow failed{row.id, row.site, row.code, row.failedAt};
    panel->openWithCard(incidents::talkToPersonCard(failed, facts, incidents::failedRowsFor(rows, row.site, row.code),
                                                    core::AppConstants::appVersion(), QSysInfo::prettyProductName()),
                        row.id);
  };
  deps.composer = composer;
  return deps;
}

}  // namespace

// Only changes the notifier's state. The view follows from its changed signal, which
// installMessagesPanel listens to.
void AppMessagesPanelControl::open() { panel_.open(); }

// The button is installed whether or not messages are enabled, since it gets the enabled provider
// itself.
void installMessagesPanel(core::AppContainer& container, navigation::AppScaffold& scaffold) {
  messages::MessagesProviders& providers = container.backend().messages();
  scaffold.layers().setMessagesButton(
      new messages::MessagesStripButton(providers.enabled(), providers.panel(), providers.unread(), &scaffold));

  QPointer<navigation::AppScaffold> host(&scaffold);
  core::AppContainer* owner = &container;
  // The closure is copied into each connection, so the current view is kept in shared storage.
  // With a QPointer of its own, each copy would believe that no panel exists and could make a
  // second one. The QPointer also clears itself if the panel is destroyed elsewhere.
  auto shown = std::make_shared<QPointer<messages::MessagesPanel>>();
  const auto follow = [host, owner, shown, &providers] {
    if (!host) return;
    // With open true and messages disabled this is false, so switching messages off closes the
    // view. The open flag is not touched here, so switching them on again brings the view back.
    const bool show = providers.panel().state().open && providers.enabled().messagesEnabled();
    // When the view already matches the wish, neither branch runs; a repeated signal therefore
    // does not rebuild the panel and lose the text being typed.
    if (show && !*shown) {
      auto* panel = new messages::MessagesPanel(messagesPanelDependencies(*owner));
      *shown = panel;
      host->layers().setMessagesPanel(panel);
      host->layers().setMessagesPanelOpen(true);
      // The panel is the context of both connections, so they end with it and the next view makes
      // its own.
      QObject::connect(owner->downloads().road().notifier().get(), &downloads::DownloadsNotifier::changed, panel, [panel] {
        if (panel->composer()) panel->composer()->failedRowsChanged();
      });
      QObject::connect(&owner->backend().incidentFeed(), &incidents::IncidentFeedNotifier::changed, panel, &messages::MessagesPanel::feedChanged);
    } else if (!show && *shown) {
      host->layers().setMessagesPanelOpen(false);
      // The view goes with its unsent text; the panel's state stays.
      host->layers().setMessagesPanel(nullptr);
      *shown = nullptr;
    }
  };
  QObject::connect(&providers.panel(), &messages::MessagesPanelNotifier::changed, &scaffold, follow);
  QObject::connect(&providers.enabled(), &messages::MessagesEnabledProvider::changed, &scaffold, follow);
  // A panel that is already open at install sends no signal, so the first pass is made by hand.
  follow();
}

// The flag is read when the timer fires, not now: switched on after 10 seconds it still leads to a
// refresh, switched off by then it prevents one. Destroying the context before that cancels the
// timer.
void startMessagesFeedRefresh(core::AppContainer& container, QObject& context) {
  core::AppContainer* owner = &container;
  // Once, a little after start: the feed's answer tells whether the backend serves messages.
  QTimer::singleShot(std::chrono::seconds(30), &context, [owner] {
    if (!owner->backend().messages().enabled().messagesFlagOn()) return;
    core::runDetached(owner->backend().incidentFeed().refresh(), QStringLiteral("[Messages]"));
  });
}

}  // namespace app::shell
