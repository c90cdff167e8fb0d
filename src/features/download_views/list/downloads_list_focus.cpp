/*
 * Moves the keyboard focus through the downloads list and keeps it on the same entry while rows
 * shift. The focused entry is stored as an identity, with its row index beside it, and the row is
 * looked up from that identity whenever it is needed. Keys change the stored focus through
 * focusListItem, which also moves the painted ring and scrolls, while Return and Space act on the
 * entry found. After the model changes, reconcile finds the identity's new row or clears the focus
 * if the entry is gone.
 */
#include "features/download_views/list/downloads_list_focus.h"

#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::download_views {

namespace {

// "source:", "user:" or "batch:" and the group id; carousels, posts and other entries have none.
std::optional<QString> focusedEntryPlaylistKey(const DownloadListItem& entry) {
  std::optional<std::pair<GroupedItemKind, QString>> group;
  if (const auto* grouped = std::get_if<GroupedItem>(&entry)) group = std::pair{grouped->kind, grouped->groupId};
  if (const auto* session = std::get_if<PlaylistSessionItem>(&entry)) group = std::pair{session->kind(), session->groupId()};
  if (!group) return std::nullopt;
  switch (group->first) {
    case GroupedItemKind::ytSourcePlaylist: return QStringLiteral("source:") + group->second;
    case GroupedItemKind::userPlaylist: return QStringLiteral("user:") + group->second;
    case GroupedItemKind::batch: return QStringLiteral("batch:") + group->second;
    default: return std::nullopt;
  }
}

}  // namespace

DownloadsListFocus::DownloadsListFocus(DownloadsList& list, const DownloadsList::Sources& sources,
                                       const DownloadsListCallbacks& callbacks)
    : QObject(&list), list_(list), sources_(sources), callbacks_(callbacks) {}

// A row of -1 draws no ring. An unchanged row returns early, so repeated calls cost no repaint.
void DownloadsListFocus::setDrawnFocus(int row) {
  const int before = list_.delegate().inputs().focusedRow;
  if (before == row) return;
  list_.delegate().inputs().focusedRow = row;
  // Only the two rows whose ring moved are painted again.
  for (int changed : {before, row}) {
    // The old row may be -1 or lie past the end once the model has shrunk, so both rows are
    // checked before they are indexed.
    if (changed >= 0 && changed < list_.model().rowCount())
      list_.view().viewport()->update(list_.view().visualRect(list_.model().index(changed)));
  }
}

void DownloadsListFocus::onFocusChanged() { setDrawnFocus(focusedRow().value_or(-1)); }

// None when nothing is focused, and also when the focused identity has no row in the model at
// present.
std::optional<int> DownloadsListFocus::focusedRow() const {
  if (!sources_.focusedItem || !sources_.focusedItem->value()) return std::nullopt;
  const int row = list_.model().rowOfIdentity(*sources_.focusedItem->value());
  if (row < 0) return std::nullopt;
  return row;
}

void DownloadsListFocus::focusListItem(int row) {
  if (row < 0 || row >= list_.model().rowCount()) return;
  if (sources_.focusedItem) sources_.focusedItem->set(list_.model().identityAt(row));
  if (sources_.focusedIndex) sources_.focusedIndex->set(row);
  setDrawnFocus(row);
  // The view finds a row far away by itself: no stepwise search for rows not laid out yet.
  list_.view().scrollTo(list_.model().index(row), QAbstractItemView::EnsureVisible);
}

// Returns true when the key was consumed; false leaves it to the caller.
bool DownloadsListFocus::handleKey(int key) {
  const int count = list_.model().rowCount();
  const std::optional<int> current = focusedRow();
  if (key == Qt::Key_Escape) {
    // Escape works in two steps: the first press empties a selection and keeps the focus, the next
    // one clears the focus.
    if (sources_.selection && !sources_.selection->value().isEmpty()) {
      sources_.selection->set({});
      return true;
    }
    if (sources_.focusedItem) sources_.focusedItem->set(std::nullopt);
    if (sources_.focusedIndex) sources_.focusedIndex->set(std::nullopt);
    setDrawnFocus(-1);
    return true;
  }
  const bool down = key == Qt::Key_Down || key == Qt::Key_J;
  const bool up = key == Qt::Key_Up || key == Qt::Key_K;
  if (down || up) {
    // An empty list still consumes the key, and the clamp below needs count - 1 to be at least 0.
    if (count == 0) return true;
    if (!current) {
      focusListItem(0);
    } else {
      // The focus stops at the ends: with 5 rows and row 4 focused, down gives clamp(5, 0, 4) = 4.
      focusListItem(std::clamp(*current + (down ? 1 : -1), 0, count - 1));
    }
    return true;
  }
  if (!current) return false;
  const DownloadListItem& entry = list_.model().entryAt(*current);
  if (key == Qt::Key_Return) {
    // Without a callback, Return falls through to the entry's downloads below.
    if (const auto* execution = std::get_if<PlaylistExecutionListItem>(&entry); execution && callbacks_.onOpenExecution) {
      callbacks_.onOpenExecution(*execution->session);
      return true;
    }
    if (const std::optional<QString> playlistKey = focusedEntryPlaylistKey(entry); playlistKey && callbacks_.onOpenPlaylist) {
      callbacks_.onOpenPlaylist(*playlistKey);
      return true;
    }
  }
  if (key != Qt::Key_Return && key != Qt::Key_Space) return false;
  const QList<DownloadRef> downloads = itemDownloads(entry);
  if (downloads.isEmpty()) return false;
  if (key == Qt::Key_Space) {
    const auto* single = std::get_if<SingleItem>(&entry);
    // Only a single download can be toggled; Space on a group is left unhandled.
    if (!single) return false;
    if (sources_.selection) toggleDownloadSelection(*sources_.selection, single->download->id);
    return true;
  }
  if (!sources_.actions) return true;
  // Return on an entry of several downloads plays and shows the first one, held as a copy of its
  // own.
  const downloads::DownloadEntity first = *downloads.front();
  seedPlaybackQueue(*sources_.actions, first);
  if (sources_.actions->shell.rightPanel) sources_.actions->shell.rightPanel->showDetail(first, false);
  return true;
}

void DownloadsListFocus::reconcile() {
  if (!sources_.focusedItem || !sources_.focusedItem->value()) return;
  const QString identity = *sources_.focusedItem->value();
  const int row = list_.model().rowOfIdentity(identity);
  const std::optional<int> before = sources_.focusedIndex ? sources_.focusedIndex->value() : std::nullopt;
  // An unmoved entry only refreshes the drawn row, without scrolling. An empty index never equals
  // a row, so that case takes the deferred path.
  if (row >= 0 && before == row) {
    list_.delegate().inputs().focusedRow = row;
    return;
  }
  // After the frame, and only if the focus is still the same entry.
  QPointer<DownloadsListFocus> self(this);
  QTimer::singleShot(0, this, [self, identity] {
    if (!self || !self->sources_.focusedItem || self->sources_.focusedItem->value() != identity) return;
    // The row is looked up again because the model may have changed since the timer was set.
    const int now = self->list_.model().rowOfIdentity(identity);
    if (now < 0) {
      self->sources_.focusedItem->set(std::nullopt);
      if (self->sources_.focusedIndex) self->sources_.focusedIndex->set(std::nullopt);
      self->setDrawnFocus(-1);
      return;
    }
    self->focusListItem(now);
  });
}

}  // namespace app::download_views
