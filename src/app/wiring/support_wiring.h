#pragma once

// The support feature in the running app: the report as it stands, the contact dialog, the
// tickets list and a ticket's chat over the main window, and the start of the ticket watch whose
// notice opens the messages panel.

#include "core/utils/task_forward.h"
#include "features/support/domain/support_report.h"
#include "features/support/ui/tickets_list_screen.h"

#include <QtCore/QPointer>

#include <functional>

class QWidget;

namespace app::core {
class AppContainer;
}
namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::shell {

// Settings, tools and the eight newest failures as they are now.
QCoro::Task<support::SupportReport> currentSupportReport(core::AppContainer& container);

// What the support pages and dialogs need; their notices are toasts of `context`'s window.
support::CreateTicketDialog::Dependencies createTicketDependencies(core::AppContainer& container, QPointer<QWidget> context);
support::TicketChatScreen::Dependencies ticketChatDependencies(core::AppContainer& container);
support::TicketsListScreen::Dependencies ticketsListDependencies(core::AppContainer& container, QPointer<QWidget> context);

// The contact dialog over `context` with the current report and the failing link (may be empty).
void openContactSupport(core::AppContainer& container, QPointer<QWidget> context, QString failingUrl = {});
// The tickets list, and a ticket's chat, as full-window pages of `context`'s window.
void openTicketsList(core::AppContainer& container, QPointer<QWidget> context);
void openTicketChat(core::AppContainer& container, QPointer<QWidget> context, QString ticketId);

// The Support destination over the download list, the dismissed failures and the pages above.
void addSupportDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

// Starts the ticket watch; a click on its notice runs `ticketNoticeOpensMessages`.
void startTicketPolling(core::AppContainer& container, QPointer<QWidget> window);
// What a click on a ticket reply's system notice does: brings the window up and opens the messages
// panel.
std::function<void(const QString& ticketId)> ticketNoticeOpensMessages(core::AppContainer& container, QPointer<QWidget> window);
// Starts the watch over the tell-me flags: its notice and its try-again bring `window` up, and a
// fix that needs a newer engine runs `updateEngine` (the tool setup's urgent yt-dlp update).
void startIncidentWatcher(core::AppContainer& container, QPointer<QWidget> window,
                          std::function<QCoro::Task<void>()> updateEngine);

}  // namespace app::shell
