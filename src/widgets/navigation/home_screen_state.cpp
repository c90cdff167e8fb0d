/*
 * Default bodies for the home requests that a home screen may leave out: the two history downloads
 * do nothing, and the two admissions finish at once without a download id.
 */
#include "widgets/navigation/home_screen_state.h"

#include "core/work/work_interfaces.h"

#include <QCoro/QCoroTask>

namespace app::navigation {

void HomeScreenState::downloadClipboardHistoryItem(const downloads::VideoInfo&, bool) {}

void HomeScreenState::downloadClipboardHistoryItems(const QList<downloads::VideoInfo>&) {}

QCoro::Task<std::optional<qint64>> HomeScreenState::admitFollowingDownload(QString) { co_return std::nullopt; }

QCoro::Task<std::optional<qint64>> HomeScreenState::admitFollowingDownloadAutomatically(
    QString, const work::SubscriptionAutoDownloadConfig&) {
  co_return std::nullopt;
}

}  // namespace app::navigation
