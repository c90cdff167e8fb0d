/*
 * Turns ended downloads into user notices, merging downloads that share a group key into one. An
 * ungrouped download goes from handleTerminal straight to deliverSingle; a grouped one only starts
 * a timer, and when that fires deliverGroup reads the members from the last snapshot. Both paths
 * end in deliver, which drops repeats, adds the in-app entry and then either shows or dismisses
 * the system notification depending on focus. All of it works on one shared State that running
 * coroutines hold on to, so the disposed flag is read again after suspensions. Group notices
 * depend on updateSnapshot having supplied current rows before the timer fires.
 */
#include "features/downloads/queue/download_notification_coordinator.h"

#include "features/downloads/public/domain/services/disk_full_hint.h"

#include "core/desktop/disk_space_service.h"
#include "core/errors/exception.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/downloads/queue/bounded_debounce.h"
#include "features/downloads/records/download_error_code.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <deque>
#include <utility>

namespace app::downloads {

namespace {

bool coordinatorNoticeTerminal(DownloadStatus status) {
  return status == DownloadStatus::completed || status == DownloadStatus::failed ||
         status == DownloadStatus::cancelled;
}

// Decided from the stored error text, so it also works for rows that did not fail in this run.
bool coordinatorNoticeDiskFull(const DownloadEntity& row) {
  return DownloadErrorCodeX::fromStoredMessage(row.errorMessage) == DownloadErrorCode::diskFull;
}

// Missing and blank text both become none, so callers need a single test before using a value as a
// key or title.
std::optional<QString> coordinatorNoticeTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// A group whose members keep changing is still looked at once in this many delays; it is told only
// once every member has ended, so an early look changes nothing but the wait.
constexpr int kNoticeGroupMaxWaitDelays = 10;

}  // namespace

// The id, metadata and folder are left out, so a message that differs from an earlier one only in
// those counts as a repeat under the same id.
QString DownloadNotificationMessage::fingerprint() const {
  return desktop::appNotificationTypeName(type) + QLatin1Char('|') + title + QLatin1Char('|') + body;
}

// Held by shared pointer so that a coroutine suspended in a callback can still read it after the
// coordinator is gone. It owns the timers, so timer callbacks may hold it only weakly.
struct DownloadNotificationCoordinator::State {
  Callbacks callbacks;
  QList<DownloadEntity> snapshot;
  std::map<QString, std::unique_ptr<BoundedDebounce>> groupTimers;
  // Per scheduled group, the members and statuses as they were when its timer was last started;
  // updateSnapshot compares against this to notice a change.
  QHash<QString, QString> signatures;
  // Message id to the fingerprint last accepted for it. Its keys and the entries of the order
  // queue must stay the same set, or eviction would remove the wrong ids.
  QHash<QString, QString> deliveredFingerprints;
  // The ids of deliveredFingerprints, oldest first.
  std::deque<QString> deliveredOrder;
  bool disposed = false;

  // Without a notificationsWanted callback, notices count as wanted. Disposal is tested first, so
  // the callback is not called afterwards.
  bool wanted() const { return !disposed && (!callbacks.notificationsWanted || callbacks.notificationsWanted()); }

  // Builds text such as "4:<status>|7:<status>" from the group's rows in the snapshot. A member
  // that joins, leaves or changes status alters it; progress or a new title does not.
  QString signatureOf(const QString& key) const {
    std::vector<const DownloadEntity*> members;
    for (const DownloadEntity& row : snapshot) {
      if (logicalGroupKey(row) == key) members.push_back(&row);
    }
    // Sorting by id keeps a mere reordering of the list from looking like a change. The pointers
    // refer into the snapshot, which must not be modified while they are in use.
    std::sort(members.begin(), members.end(),
              [](const DownloadEntity* a, const DownloadEntity* b) { return a->id < b->id; });
    QStringList parts;
    for (const DownloadEntity* row : members) parts << QString::number(row->id) + QLatin1Char(':') + name(row->status);
    return parts.join(QLatin1Char('|'));
  }
};

DownloadNotificationCoordinator::DownloadNotificationCoordinator(Callbacks callbacks)
    : state_(std::make_shared<State>()) {
  state_->callbacks = std::move(callbacks);
}

// Deliveries in flight keep State alive past this point, so it is the disposed flag that makes
// them stop.
DownloadNotificationCoordinator::~DownloadNotificationCoordinator() { dispose(); }

std::optional<QString> DownloadNotificationCoordinator::logicalGroupKey(const DownloadEntity& download) {
  // One or more characters, then "__sel_" and exactly 16 lowercase hex digits at the end. Any
  // other playlist id counts as a group only with the "batch_" prefix.
  static const QRegularExpression selection(QStringLiteral("^.+__sel_[0-9a-f]{16}$"));
  // The playlist is tried before the TikTok selection, so a row that qualifies for both gets the
  // playlist key. For example " batch_12 " is trimmed and gives "playlist:batch_12", while an
  // ordinary playlist id falls through to the next test.
  if (const std::optional<QString> playlist = coordinatorNoticeTrimmed(download.playlistId)) {
    if (playlist->startsWith(QLatin1String("batch_")) || selection.match(*playlist).hasMatch()) {
      return QStringLiteral("playlist:") + *playlist;
    }
  }
  if (download.sourceKind == QLatin1String("tiktok_post")) {
    const std::optional<QString> selectionId = coordinatorNoticeTrimmed(download.sourceSelectionId);
    if (selectionId && selectionId->startsWith(QLatin1String("tiktok_post_"))) {
      return QStringLiteral("source:tiktok_post:") + *selectionId;
    }
  }
  return std::nullopt;
}

bool DownloadNotificationCoordinator::isDisposed() const { return state_->disposed; }

// Counts pending timers instead of taking the map's size, because a fired timer stays in the map
// until the next updateSnapshot or reschedule.
int DownloadNotificationCoordinator::pendingGroupCount() const {
  return static_cast<int>(std::count_if(state_->groupTimers.begin(), state_->groupTimers.end(),
                                        [](const auto& entry) { return entry.second->isPending(); }));
}

void DownloadNotificationCoordinator::updateSnapshot(const QList<DownloadEntity>& rows) {
  if (state_->disposed) return;
  state_->snapshot = rows;
  // Keys are collected first and scheduled after the loop, since scheduleGroup writes to the same
  // timer and signature maps that are being walked.
  QStringList changed;
  for (auto it = state_->groupTimers.begin(); it != state_->groupTimers.end();) {
    if (!it->second->isPending()) {
      // Fired or dropped: the timer is made again when the group is scheduled again.
      it = state_->groupTimers.erase(it);
      continue;
    }
    // Only groups already waiting are compared. A change in any other group starts nothing here;
    // that takes a handleTerminal call.
    if (state_->signatureOf(it->first) != state_->signatures.value(it->first)) changed << it->first;
    ++it;
  }
  for (const QString& key : std::as_const(changed)) scheduleGroup(state_, key);
}

QCoro::Task<> DownloadNotificationCoordinator::handleTerminal(DownloadEntity download) {
  // A local reference to the state, because the coordinator may be destroyed while this coroutine
  // is suspended.
  const std::shared_ptr<State> state = state_;
  if (!state->wanted()) co_return;
  const std::optional<QString> key = logicalGroupKey(download);
  if (!key) {
    co_await deliverSingle(state, std::move(download));
    co_return;
  }
  // The row passed in is not kept. The group is read from the snapshot when the timer fires, so a
  // member missing there is missing from the notice.
  scheduleGroup(state, *key);
}

void DownloadNotificationCoordinator::scheduleGroup(const std::shared_ptr<State>& state, const QString& key) {
  // Indexing creates an empty entry for a new key, which the next test fills. An existing timer is
  // reused with the delay it was made with.
  std::unique_ptr<BoundedDebounce>& timer = state->groupTimers[key];
  if (!timer) {
    // State owns the timer and the timer owns this callback; a strong reference here would be a
    // cycle that keeps State alive.
    std::weak_ptr<State> weak = state;
    const std::chrono::milliseconds delay = state->callbacks.groupDelay;
    // With the default delay of 3 s the upper bound passed is 30 s.
    timer = std::make_unique<BoundedDebounce>(delay, delay * kNoticeGroupMaxWaitDelays, [weak, key] {
      const std::shared_ptr<State> owner = weak.lock();
      if (!owner || owner->disposed) return;
      owner->signatures.remove(key);
      // Nobody awaits this task. It takes the state and key by value, so it can go on after the
      // timer is erased, and it handles its own exceptions.
      static_cast<void>(deliverGroup(owner, key));
    });
  }
  timer->cancel();
  // Taken anew at each start, so the next updateSnapshot compares with the group as it is now and
  // does not restart the wait for a change already seen.
  state->signatures.insert(key, state->signatureOf(key));
  timer->trigger();
}

QCoro::Task<> DownloadNotificationCoordinator::deliverGroup(std::shared_ptr<State> state, QString key) {
  // The timer discards the task, so an exception leaving this coroutine would reach no one; it is
  // logged below instead.
  try {
    if (!state->wanted()) co_return;
    QList<DownloadEntity> members;
    for (const DownloadEntity& row : std::as_const(state->snapshot)) {
      if (logicalGroupKey(row) == key) members.append(row);
    }
    // The rows may have been removed from the list while the group waited; then there is nothing
    // to tell.
    if (members.isEmpty()) co_return;
    for (const DownloadEntity& member : std::as_const(members)) {
      // The next ending of a member schedules the group again.
      if (!coordinatorNoticeTerminal(member.status)) co_return;
      // A failed member that is still to be retried has not really ended, so a single one holds
      // back the whole group.
      if (state->callbacks.hasPendingRecovery && state->callbacks.hasPendingRecovery(member.id)) co_return;
    }
    // A group of one is worded like an ordinary download and uses the "download:<id>" message id,
    // so deliver also recognises it as a repeat of a single notice.
    if (members.size() == 1) {
      co_await deliverSingle(state, members.first());
      co_return;
    }
    const DownloadEntity& first = members.first();
    bool owned = false;
    if (state->callbacks.isGroupedSourceExecution) {
      try {
        // Only the first member is asked, and its answer stands for the whole group.
        owned = co_await state->callbacks.isGroupedSourceExecution(first.id);
      } catch (...) {
        owned = false;
      }
    }
    // The state may have been disposed during the wait above.
    if (owned || state->disposed) co_return;

    const qsizetype total = members.size();
    qsizetype completed = 0;
    qsizetype failed = 0;
    qsizetype cancelled = 0;
    bool diskFull = false;
    std::optional<QString> openFolder;
    for (const DownloadEntity& member : std::as_const(members)) {
      if (member.status == DownloadStatus::completed) {
        ++completed;
        // The folder offered is that of the first completed member in list order, even if others
        // were saved elsewhere.
        if (!openFolder) openFolder = member.savePath;
      } else if (member.status == DownloadStatus::failed) {
        ++failed;
        diskFull = diskFull || coordinatorNoticeDiskFull(member);
      } else {
        // The earlier loop let only terminal statuses through, so what is left here is cancelled.
        ++cancelled;
      }
    }
    // One failed or cancelled member is enough to make the notice a failure in type and success
    // flag.
    const bool allCompleted = completed == total;

    std::optional<QString> title;
    for (const DownloadEntity& member : std::as_const(members)) {
      // The assignment is the condition: the loop stops at the first playlist title that is not
      // blank. If there is none, the members' own titles are searched the same way, and the first
      // filename is the last resort.
      if ((title = coordinatorNoticeTrimmed(member.playlistTitle))) break;
    }
    if (!title) {
      for (const DownloadEntity& member : std::as_const(members)) {
        if ((title = coordinatorNoticeTrimmed(member.title))) break;
      }
    }

    desktop::AppNotificationText bodyText;
    // With 5 members, 3 completed, 1 failed and 1 cancelled, the last branch applies with
    // processed 3, total 5 and remaining 2. With none completed the text names only the total, so
    // failed and cancelled are not told apart.
    if (allCompleted) {
      bodyText = {QStringLiteral("playlistExecution.notificationCompleted"),
                  {{QStringLiteral("processed"), QString::number(completed)}, {QStringLiteral("total"), QString::number(total)}}};
    } else if (completed == 0) {
      bodyText = {QStringLiteral("playlistExecution.notificationFailed"), {{QStringLiteral("total"), QString::number(total)}}};
    } else {
      bodyText = {QStringLiteral("playlistExecution.notificationCompletedWithErrors"),
                  {{QStringLiteral("processed"), QString::number(completed)},
                   {QStringLiteral("total"), QString::number(total)},
                   {QStringLiteral("remaining"), QString::number(failed + cancelled)}}};
    }
    QString body = bodyText.worded();
    // One member that failed for lack of space is enough to put the hint on a line above the
    // summary.
    if (diskFull) body = DownloadErrorCodeX::hint(DownloadErrorCode::diskFull) + QLatin1Char('\n') + body;

    DownloadNotificationMessage message;
    message.id = QStringLiteral("download_group:") + key;
    message.type = allCompleted ? desktop::AppNotificationType::downloadComplete
                                : desktop::AppNotificationType::downloadFailed;
    message.title = title.value_or(first.filename);
    message.body = body;
    // The disk-full hint is worded apart from the catalogue's text.
    if (!diskFull) message.bodyText = bodyText;
    message.metadata.emplace(QStringLiteral("groupKey"), key);
    if (const std::optional<QString> playlist = coordinatorNoticeTrimmed(first.playlistId)) {
      message.metadata.emplace(QStringLiteral("playlistId"), *playlist);
    }
    if (const std::optional<QString> selection = coordinatorNoticeTrimmed(first.sourceSelectionId)) {
      message.metadata.emplace(QStringLiteral("sourceSelectionId"), *selection);
    }
    message.openFolderPath = openFolder;
    message.success = allCompleted;
    co_await deliver(state, std::move(message));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Grouped download notice failed"), core::exceptionFromCurrent());
  }
}

QCoro::Task<> DownloadNotificationCoordinator::deliverSingle(std::shared_ptr<State> state, DownloadEntity download) {
  try {
    bool owned = false;
    if (state->callbacks.isGroupedSourceExecution) {
      try {
        owned = co_await state->callbacks.isGroupedSourceExecution(download.id);
      } catch (...) {
        owned = false;
      }
    }
    // Checked after the wait, before any message is built; a download announced by its source
    // execution is not told a second time.
    if (owned || state->disposed) co_return;
    DownloadNotificationMessage message;
    message.id = QStringLiteral("download:") + QString::number(download.id);
    if (download.status == DownloadStatus::completed) {
      message.type = desktop::AppNotificationType::downloadComplete;
      message.titleText = desktop::AppNotificationText{QStringLiteral("notification.downloadCompleted"), {}};
      message.title = message.titleText->worded();
      message.body = download.filename;
      message.openFolderPath = download.savePath;
      // The folder and the success flag are set in this branch alone; the failure branches keep
      // the defaults of none and false.
      message.success = true;
    } else if (download.status == DownloadStatus::failed && coordinatorNoticeDiskFull(download)) {
      message.type = desktop::AppNotificationType::downloadFailed;
      // These texts do not come from catalogue keys held here, so titleText stays unset and the
      // in-app entry has just the finished wording.
      message.title = DownloadErrorCodeX::title(DownloadErrorCode::diskFull);
      message.body = download.filename + QLatin1Char('\n') + diskFullHintFor(download.errorMessage);
    } else {
      message.type = desktop::AppNotificationType::downloadFailed;
      message.titleText = desktop::AppNotificationText{QStringLiteral("notification.downloadFailed"), {}};
      message.title = message.titleText->worded();
      message.body = download.filename;
    }
    message.metadata.emplace(QStringLiteral("downloadId"), QString::number(download.id));
    co_await deliver(state, std::move(message));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Download notice failed"), core::exceptionFromCurrent());
  }
}

// Exceptions from the system channel are not caught here; they reach the handlers in deliverSingle
// and deliverGroup.
QCoro::Task<> DownloadNotificationCoordinator::deliver(std::shared_ptr<State> state, DownloadNotificationMessage message) {
  if (!state->wanted()) co_return;
  const QString fingerprint = message.fingerprint();
  const auto known = state->deliveredFingerprints.constFind(message.id);
  if (known != state->deliveredFingerprints.constEnd() && *known == fingerprint) co_return;
  // A new id may push out the oldest: with 256 remembered, one is removed before the 257th is
  // added. A known id with new text only has its fingerprint replaced and keeps its place in the
  // queue. The iterator must not be used after the removal.
  if (known == state->deliveredFingerprints.constEnd()) {
    if (state->deliveredFingerprints.size() >= kMaxRememberedFingerprints && !state->deliveredOrder.empty()) {
      state->deliveredFingerprints.remove(state->deliveredOrder.front());
      state->deliveredOrder.pop_front();
    }
    state->deliveredOrder.push_back(message.id);
  }
  // Recorded before the first wait, so an equal message arriving while this one is being delivered
  // is dropped.
  state->deliveredFingerprints.insert(message.id, fingerprint);

  if (state->callbacks.deliverInApp) {
    try {
      // The message is passed as a copy because it is needed again for the system channel.
      co_await state->callbacks.deliverInApp(message);
    } catch (...) {
      // The system channel is still tried.
      core::appLogger.warning(QStringLiteral("In-app download notice failed"), core::exceptionFromCurrent());
    }
  }
  bool focused = false;
  try {
    // Read after the in-app delivery, so it reflects the focus at that moment. If the check
    // throws, the window counts as unfocused and the system notification is sent.
    focused = state->callbacks.isFocused ? state->callbacks.isFocused() : desktop::WindowService::isFocused();
  } catch (...) {
    focused = false;
  }
  if (state->disposed) co_return;
  if (focused) {
    // The user is looking at the application, so a system notification still standing under this
    // id is withdrawn instead of a new one being shown.
    if (state->callbacks.dismissSystem) co_await state->callbacks.dismissSystem(message.id);
  } else if (state->callbacks.deliverSystem) {
    co_await state->callbacks.deliverSystem(std::move(message));
  }
}

// The default channels finish at once. A coroutine body needs the complete task type, which the
// QCoro header included above provides.
QCoro::Task<> DownloadNoticeChannels::showSystem(DownloadNotificationMessage, std::function<void()>) { co_return; }

QCoro::Task<> DownloadNoticeChannels::dismissSystem(QString) { co_return; }

QCoro::Task<bool> DownloadNoticeChannels::isGroupedSourceExecution(qint64) { co_return false; }

void DownloadNotificationCoordinator::dispose() {
  if (state_->disposed) return;
  // Set before anything is cleared, so that coroutines resuming later stop at their next check
  // instead of filling the emptied maps again. A second call returns early.
  state_->disposed = true;
  for (auto& [key, timer] : state_->groupTimers) timer->cancel();
  state_->groupTimers.clear();
  state_->signatures.clear();
  state_->deliveredFingerprints.clear();
  state_->deliveredOrder.clear();
  state_->snapshot.clear();
}

}  // namespace app::downloads
