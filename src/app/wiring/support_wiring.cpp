/*
 * Connects the support feature to the running application: it collects the support report, opens
 * the ticket and contact windows, builds the Support destination and starts the ticket and
 * incident watches. Screens receive their hooks as callbacks made before the widget exists, so
 * shared holders are filled in once it has been constructed. Widgets and QObject services are
 * mostly kept as QPointer and checked again when a callback runs or a coroutine resumes, since a
 * window may close in between. The container is passed on as a raw pointer and has to outlive the
 * screens and tasks started here.
 */
#include "app/wiring/support_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/browser_open_wiring.h"
#include "app/wiring/failure_card_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "features/support/domain/error_diagnostics.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/support/domain/support_faq.h"
#include "core/l10n/localization_layer.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "features/incidents/domain/incident_watcher.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/support/ui/contact_support_dialog.h"
#include "features/support/ui/support_screen.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/page_layer.h"

#include <QCoro/QCoroTask>

namespace app::shell {

QCoro::Task<support::SupportReport> currentSupportReport(core::AppContainer& container) {
  // Settings and downloads are copied before the first await, so these parts of the report belong
  // to one moment however long the tool checks take. The local has the name of a namespace;
  // settings::name below still works because lookup before the double colon ignores variables.
  const settings::SettingsState settings = container.settings().notifier().state();
  const QList<downloads::DownloadEntity> downloads = container.downloads().road().notifier()->state().downloads;
  QPointer<core::BinaryManager> tools = &container.tools().binaryManager();
  QList<QPair<QString, QString>> toolLines;
  if (tools) {
    for (const core::BinaryType type : tools->requiredBinaries()) {
      const bool available = co_await tools->isAvailable(type);
      // The manager may be deleted during an await, so it is tested after each one. Lines gathered
      // so far are kept: if it goes while the second of three tools is checked, the report is
      // built with one tool line.
      if (!tools) break;
      std::optional<QString> version;
      if (available) version = co_await tools->getVersion(type);
      if (!tools) break;
      toolLines.append({core::binaryIdentifier(type), support::toolStatusText(available, version)});
    }
  }
  co_return support::SupportReport::build(settings.maxConcurrentDownloads, settings::name(settings.downloadEngine),
                                          support::failuresForReport(downloads), l10n::activeLocaleTag(),
                                          support::proxyEnabledIn(settings), std::move(toolLines));
}

support::CreateTicketDialog::Dependencies createTicketDependencies(core::AppContainer& container, QPointer<QWidget> context) {
  support::CreateTicketDialog::Dependencies deps;
  deps.backend = container.backend().service();
  deps.preferences = container.sharedPreferencesHandle();
  deps.notify = [context](const QString& text) {
    if (context) controls::AppSnackBar::error(context, text);
  };
  return deps;
}

support::TicketChatScreen::Dependencies ticketChatDependencies(core::AppContainer& container) {
  support::TicketChatScreen::Dependencies deps;
  deps.backend = container.backend().service();
  deps.preferences = container.sharedPreferencesHandle();
  return deps;
}

support::TicketsListScreen::Dependencies ticketsListDependencies(core::AppContainer& container, QPointer<QWidget> context) {
  support::TicketsListScreen::Dependencies deps;
  deps.backend = container.backend().service();
  deps.create = createTicketDependencies(container, context);
  deps.chat = ticketChatDependencies(container);
  return deps;
}

void openContactSupport(core::AppContainer& container, QPointer<QWidget> context, QString failingUrl) {
  core::runDetached(
      [](core::AppContainer* owner, QPointer<QWidget> parent, QString url) -> QCoro::Task<void> {
        // The report has to be awaited before the parent is tested, as the window may close while
        // the tools are asked for their versions.
        support::SupportReport report = co_await currentSupportReport(*owner);
        if (!parent) co_return;
        support::ContactSupportDialog::Hooks hooks;
        hooks.notify = [parent](const QString& text) {
          if (parent) controls::AppSnackBar::info(parent, text);
        };
        auto* dialog = new support::ContactSupportDialog(std::move(report), {}, std::move(url), std::move(hooks), parent->window());
        // open() returns at once, so nothing here waits to delete the dialog; it deletes itself on
        // closing, or goes with its parent window.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
      }(&container, std::move(context), std::move(failingUrl)),
      QStringLiteral("[Support]"));
}

namespace {

// Pushes `page` on the page layer of `context`'s window; without one the page is dropped.
void pushPage(QPointer<QWidget> context, QWidget* page, std::function<void()>& onBack) {
  navigation::PageLayer* layer = context ? navigation::PageLayer::of(context) : nullptr;
  if (!layer) {
    // The page has no owner yet at this point, so it is deleted here. onBack may be a member of
    // that very page and must not be touched afterwards.
    delete page;
    return;
  }
  QPointer<navigation::PageLayer> held(layer);
  QPointer<QWidget> shown(page);
  // Set before the push starts, so that the page can already leave when it appears. Both pointers
  // are guarded, so a late call does nothing once the layer or the page is gone.
  onBack = [held, shown] {
    if (held && shown) held->leave(shown);
  };
  core::runDetached([](QPointer<navigation::PageLayer> target, QPointer<QWidget> pushed) -> QCoro::Task<void> {
    if (target && pushed) co_await target->push(pushed);
  }(held, shown), QStringLiteral("[Support]"));
}

}  // namespace

void openTicketsList(core::AppContainer& container, QPointer<QWidget> context) {
  support::TicketsListScreen::Dependencies deps = ticketsListDependencies(container, context);
  // The list takes its hooks at construction, but the way back is known only in pushPage. The
  // shared function starts empty, is filled there through the reference, and is tested for being
  // empty on each call.
  auto onBack = std::make_shared<std::function<void()>>();
  deps.onBack = [onBack] {
    if (*onBack) (*onBack)();
  };
  pushPage(context, new support::TicketsListScreen(std::move(deps)), *onBack);
}

void openTicketChat(core::AppContainer& container, QPointer<QWidget> context, QString ticketId) {
  auto* chat = new support::TicketChatScreen(std::move(ticketId), ticketChatDependencies(container));
  // The chat exposes its dependencies, so pushPage can write the way back straight into the screen
  // without a shared holder.
  pushPage(context, chat, chat->deps().onBack);
}

void addSupportDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  // One diagnostics holder for the container's life, loaded when the screen first needs it.
  auto diagnostics = std::make_shared<std::shared_ptr<support::ErrorDiagnosticsNotifier>>();
  dependencies.destinations[navigation::AppDestination::support] = [owner = &container, diagnostics](int, QWidget* page) -> QWidget* {
    std::shared_ptr<downloads::DownloadsNotifier> downloads = owner->downloads().road().notifier();
    if (!*diagnostics) *diagnostics = std::make_shared<support::ErrorDiagnosticsNotifier>(owner->sharedPreferencesHandle());
    // The hooks reach the screen they belong to, made just below.
    auto context = std::make_shared<QPointer<QWidget>>();
    // Weak, so the hooks stored in the screen do not prolong the navigation's life; with it gone
    // the settings entries do nothing.
    const std::weak_ptr<navigation::NavigationNotifier> navigation(owner->shell().navigation());
    support::SupportScreen::Dependencies deps;
    deps.preferences = owner->sharedPreferencesHandle();
    deps.diagnostics = *diagnostics;
    deps.openTickets = [owner, context] { openTicketsList(*owner, *context); };
    deps.openNewTicket = [owner, context] {
      if (!*context) return;
      auto* dialog = new support::CreateTicketDialog(createTicketDependencies(*owner, *context), {}, {}, (*context)->window());
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->open();
    };
    deps.openPreparedTicket = [owner, context](const QString& subject, const QString& message) {
      if (!*context) return;
      support::CreateTicketDialog::Prefill prefill{subject, message, QStringLiteral("technical")};
      auto* dialog = new support::CreateTicketDialog(createTicketDependencies(*owner, *context), {}, std::move(prefill),
                                                     (*context)->window());
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->open();
    };
    deps.writeToUs = [owner, context] { openContactSupport(*owner, *context); };
    deps.openSettings = [navigation] {
      if (const auto held = navigation.lock()) held->navigateToTab(navigation::AppDestination::settings);
    };
    // The section is set before the tab changes, so that it is already there when the settings
    // page comes up.
    deps.openSettingsSection = [navigation](settings::SettingsSection section) {
      const auto held = navigation.lock();
      if (!held) return;
      settings::SettingsInitialSectionProvider::of(*held).set(section);
      held->navigateToTab(navigation::AppDestination::settings);
    };
    deps.openInBrowser = [open = browser::openInBuiltInBrowser(*owner)](const QString& url) {
      core::runDetached(open(url), QStringLiteral("[Support] Open in the browser"));
    };
    deps.retry = [owner, context](qint64 id) -> QCoro::Task<bool> {
      return download_views::retryDownloadWithFeedback({*context, downloads::containerActionServices(*owner)}, id);
    };
    deps.notify = [context](const QString& text) {
      if (*context) controls::AppSnackBar::info(*context, text);
    };
    if (const auto held = navigation.lock()) deps.faqFocus = &support::SupportFaqFocusProvider::of(*held);
    // The sign-in wording follows the browser's stored cookies, read again whenever the screen is shown.
    auto cookies = std::make_shared<QPointer<downloads::PlatformCookiePresence>>();
    deps.shown = [cookies] {
      if (*cookies) (*cookies)->refresh();
    };
    // The hooks are moved in here, and the two holders they share are filled right after. Until
    // then a hook that reads the screen or the cookie presence finds a null pointer.
    auto* screen = new support::SupportScreen(std::move(deps), downloads->state().downloads, page);
    *context = screen;
    *cookies = new downloads::PlatformCookiePresence(downloads::PlatformCookiePresence::containerReader(*owner), screen);
    // Connected before the first refresh below, so that a change it reports at once is not missed.
    // The screen is the context object, which ends the connection when the screen is deleted.
    QObject::connect(cookies->data(), &downloads::PlatformCookiePresence::changed, screen,
                     [screen, presence = *cookies] {
                       if (presence) screen->setCookiePlatforms(presence->platforms());
                     });
    (*cookies)->refresh();
    // The weak pointer matters: a shared one stored in the notifier's own connection would keep
    // the notifier alive through itself.
    QObject::connect(downloads.get(), &downloads::DownloadsNotifier::changed, screen,
                     [screen, weak = std::weak_ptr(downloads)] {
                       if (const auto held = weak.lock()) screen->setDownloads(held->state().downloads);
                     });
    return screen;
  };
}

namespace {

// The window in front, also from the task bar when it was minimized.
void supportWiringBringUp(const QPointer<QWidget>& window) {
  if (!window) return;
  // Only the minimized bit is cleared: a window that is both maximized and minimized comes back
  // maximized, not in its normal size.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

// The ticket id is ignored, so a reply to any ticket leads to the same panel. The window comes up
// first, even when the panel is gone.
std::function<void(const QString& ticketId)> ticketNoticeOpensMessages(core::AppContainer& container, QPointer<QWidget> window) {
  // The answer is read in the messages panel (the Support screen while team messages are off).
  return [panel = QPointer<messages::MessagesPanelNotifier>(&container.backend().messages().panel()), window](const QString&) {
    supportWiringBringUp(window);
    if (panel) panel->open();
  };
}

void startTicketPolling(core::AppContainer& container, QPointer<QWidget> window) {
  support::TicketPollService& poll = container.backend().ticketPoll();
  // The click handler is in place before polling starts, so the first notice can already be
  // clicked.
  container.backend().setTicketNoticeClick(ticketNoticeOpensMessages(container, window));
  poll.start();
}

void startIncidentWatcher(core::AppContainer& container, QPointer<QWidget> window,
                          std::function<QCoro::Task<void>()> updateEngine) {
  core::BackendServices::IncidentWatcherHost host;
  host.view = window;
  host.showWindow = [window] { supportWiringBringUp(window); };
  host.updateEngine = std::move(updateEngine);
  // The host goes in before the watcher is asked for and started, so the window and the update
  // routine are there from its start.
  container.backend().setIncidentWatcherHost(std::move(host));
  container.backend().incidentWatcher().start();
}

}  // namespace app::shell
