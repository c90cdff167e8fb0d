/*
 * Hands the play, retry and menu actions of a result row to the download list's operations. Each
 * entry point does nothing when the action services are null; otherwise it pairs them with the
 * host widget in a context. Playing, retrying, opening the folder and copying the address run as
 * detached tasks, so the caller gets control back without a result, while deletion goes through a
 * dialog.
 */
#include "features/explore/ui/results/result_row_actions.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QMenu>

namespace app::explore {

using downloads::DownloadEntity;

void playResultDownload(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                        const DownloadEntity& download) {
  if (!actions) return;
  const download_views::DownloadActionContext context{host, actions};
  core::runDetached(download_views::openPlayerForDownload(context, download), QStringLiteral("[Explore]"));
}

void retryResultDownload(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                         qint64 id) {
  if (!actions) return;
  // The lambda captures nothing and takes the context and id by value: parameters are copied into
  // the coroutine frame, while captures would be gone once the temporary lambda is destroyed.
  core::runDetached(
      [](download_views::DownloadActionContext c, qint64 download) -> QCoro::Task<void> {
        co_await download_views::retryDownloadWithFeedback(c, download);
      }(download_views::DownloadActionContext{host, actions}, id),
      QStringLiteral("[Explore]"));
}

void showResultRowMenu(QWidget* host, const std::shared_ptr<const download_views::DownloadActionServices>& actions,
                       const DownloadEntity& download, const QPoint& globalAt) {
  if (!actions) return;
  const download_views::DownloadActionContext context{host, actions};
  auto* menu = new QMenu(host);
  menu->setObjectName(QStringLiteral("youtube-result-menu"));
  // popup() returns at once, so the menu has to outlive this call; closing it deletes it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* folder = menu->addAction(l10n::translate(QStringLiteral("youtubeSearch.openFolder")));
  folder->setData(QStringLiteral("folder"));
  QAction* copy = menu->addAction(l10n::translate(QStringLiteral("downloads.copyUrl")));
  copy->setData(QStringLiteral("copy"));
  menu->addSeparator();
  QAction* remove = menu->addAction(l10n::translate(QStringLiteral("downloads.delete")));
  remove->setData(QStringLiteral("delete"));
  // The handlers fire after this function has returned, so each keeps its own copy of the context
  // and the download instead of the caller's references.
  QObject::connect(folder, &QAction::triggered, menu, [context, download] {
    core::runDetached(download_views::openFileLocation(context, download), QStringLiteral("[Explore]"));
  });
  QObject::connect(copy, &QAction::triggered, menu, [context, download] {
    core::runDetached(download_views::copyDownloadUrl(context, download), QStringLiteral("[Explore]"));
  });
  QObject::connect(remove, &QAction::triggered, menu,
                   [context, download] { download_views::showDownloadDeleteDialog(context, download); });
  menu->popup(globalAt);
}

}  // namespace app::explore
