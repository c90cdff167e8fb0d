/*
 * Tracks which surface owns playback and which item of a queue is current. PlaybackQueueService
 * holds the items, the current index and, under shuffle, an order of ids with a position in it;
 * next() and previous() both go through step(), which picks the repeat-one, shuffled or linear
 * path. PlaybackQueueNotifier runs the same operations inside changing(), and its publish()
 * refreshes the snapshot and signals it. The chapter and index lookups at the end are stateless.
 */
#include "features/player/public/playback_session.h"

#include "core/files/file_utils.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace app::player {

void PlaybackSurfaceSessionNotifier::claim(PlaybackSurfaceKind kind, const QString& ownerId) {
  // A repeated claim by the owner changes nothing: the generation stays and no signal goes out.
  if (state_.owns(kind, ownerId)) return;
  const PlaybackSurfaceSession previous = state_;
  state_ = {kind, ownerId, previous.generation + 1};
  Q_EMIT changed(previous, state_);
}

void PlaybackSurfaceSessionNotifier::release(PlaybackSurfaceKind kind, const QString& ownerId) {
  // Only the present owner can release. If A claims, then B claims, a late release from A is
  // ignored and B keeps the session.
  if (!state_.owns(kind, ownerId)) return;
  const PlaybackSurfaceSession previous = state_;
  state_ = {PlaybackSurfaceKind::none, std::nullopt, previous.generation + 1};
  Q_EMIT changed(previous, state_);
}

std::optional<QString> downloadMediaPath(const downloads::DownloadEntity& download) {
  if (download.filename.trimmed().isEmpty() || download.savePath.trimmed().isEmpty()) return std::nullopt;
  return core::FileUtils::resolveUntrustedPathWithinRoot(download.filename, download.savePath);
}

bool isPlayableQueueItem(const downloads::DownloadEntity& download) {
  // The checks on status and name come first, so the file system is touched only for entries that
  // could qualify.
  if (download.status != downloads::DownloadStatus::completed) return false;
  if (!core::FileUtils::isVideoFile(download.filename) && !core::FileUtils::isAudioFile(download.filename)) return false;
  const std::optional<QString> path = downloadMediaPath(download);
  return path && QFileInfo(*path).isFile();
}

PlaybackQueueService::PlaybackQueueService(Playable playable) : playable_(std::move(playable)) {}

int PlaybackQueueService::indexOfId(qint64 id) const {
  for (int i = 0; i < items_.size(); ++i) {
    if (items_[i].id == id) return i;
  }
  return -1;
}

// startIndex counts in the unfiltered list, so it is translated by counting the kept items before
// it. With five items, item 1 unplayable and startIndex 3, items 0 and 2 are counted and the index
// becomes 2, which is item 3 in the kept list. If the start item itself is dropped, the next kept
// one takes its place, or the last one when none follows.
void PlaybackQueueService::setQueue(const QList<downloads::DownloadEntity>& list, int startIndex) {
  items_.clear();
  int before = 0;
  for (int i = 0; i < list.size(); ++i) {
    if (!playable_(list[i])) continue;
    items_.append(list[i]);
    if (i < startIndex) ++before;
  }
  currentIndex_ = items_.isEmpty() ? -1 : std::clamp(before, 0, int(items_.size()) - 1);
  if (shuffle_) startShuffleCycle();
}

int PlaybackQueueService::playableIndexFrom(int step) const {
  int index = currentIndex_;
  const int count = int(items_.size());
  // Allows as many moves as there are items, so under repeat-all the last move comes back to the
  // current one: a queue of one returns itself. The limit also ends the loop when nothing is
  // playable.
  for (int moves = 0; moves < count; ++moves) {
    index += step;
    if (index >= count || index < 0) {
      if (repeatMode_ != QueueRepeatMode::repeatAll) return -1;
      index = index >= count ? 0 : count - 1;
    }
    if (playable_(items_[index])) return index;
  }
  return -1;
}

// The current item goes first with the position on it, so the rest of the round follows it and
// nothing lies before it.
void PlaybackQueueService::startShuffleCycle() {
  const bool hasCurrent = currentIndex_ >= 0 && currentIndex_ < items_.size();
  const qint64 current = hasCurrent ? items_[currentIndex_].id : 0;
  QList<qint64> others;
  for (const auto& item : std::as_const(items_)) {
    if (!hasCurrent || item.id != current) others.append(item.id);
  }
  std::shuffle(others.begin(), others.end(), random_);
  if (hasCurrent) others.prepend(current);
  shuffleOrder_ = others;
  shufflePosition_ = 0;
}

std::optional<downloads::DownloadEntity> PlaybackQueueService::shuffledStep(int direction) {
  // The order holds ids, not indexes, because inserting or removing items shifts indexes. Ids that
  // are gone or not playable now are passed over, and the index and position move only once a
  // match is found.
  for (int position = shufflePosition_ + direction; position >= 0 && position < shuffleOrder_.size(); position += direction) {
    const int index = indexOfId(shuffleOrder_[position]);
    if (index >= 0 && playable_(items_[index])) {
      currentIndex_ = index;
      shufflePosition_ = position;
      return items_[index];
    }
  }
  // Only a forward step starts a new round; stepping back stops at the start of the order even
  // under repeat-all.
  if (direction > 0 && repeatMode_ == QueueRepeatMode::repeatAll) {
    QList<qint64> round;
    for (const auto& item : std::as_const(items_)) round.append(item.id);
    std::shuffle(round.begin(), round.end(), random_);
    const bool hasCurrent = currentIndex_ >= 0 && currentIndex_ < items_.size();
    const qint64 current = hasCurrent ? items_[currentIndex_].id : 0;
    std::optional<qint64> picked;
    for (qint64 id : std::as_const(round)) {
      const int index = indexOfId(id);
      // Passes over the current item so that a new round does not open with what has just played.
      if ((!hasCurrent || id != current) && index >= 0 && playable_(items_[index])) {
        picked = id;
        break;
      }
    }
    // The current item is repeated only when no other one is playable.
    if (!picked && hasCurrent && playable_(items_[currentIndex_])) picked = current;
    if (!picked) return std::nullopt;
    // Moves the pick to the front, so position 0 and currentIndex_ name the same item.
    round.removeOne(*picked);
    round.prepend(*picked);
    shuffleOrder_ = round;
    shufflePosition_ = 0;
    currentIndex_ = indexOfId(*picked);
    return items_[currentIndex_];
  }
  return std::nullopt;
}

std::optional<downloads::DownloadEntity> PlaybackQueueService::step(int direction) {
  if (items_.isEmpty()) return std::nullopt;
  // Repeat-one wins over shuffle and returns the current item in both directions.
  if (repeatMode_ == QueueRepeatMode::repeatOne) {
    if (currentIndex_ >= 0 && currentIndex_ < items_.size() && playable_(items_[currentIndex_])) return items_[currentIndex_];
    return std::nullopt;
  }
  if (shuffle_) return shuffledStep(direction);
  const int index = playableIndexFrom(direction);
  if (index < 0) return std::nullopt;
  currentIndex_ = index;
  return items_[index];
}

std::optional<downloads::DownloadEntity> PlaybackQueueService::next() { return step(1); }
std::optional<downloads::DownloadEntity> PlaybackQueueService::previous() { return step(-1); }

std::optional<downloads::DownloadEntity> PlaybackQueueService::jumpTo(int index) {
  if (index < 0 || index >= items_.size() || !playable_(items_[index])) return std::nullopt;
  const bool changedIndex = index != currentIndex_;
  currentIndex_ = index;
  // Jumping to the item that is already current keeps the running shuffle order.
  if (shuffle_ && changedIndex) startShuffleCycle();
  return items_[index];
}

void PlaybackQueueService::restoreCurrentIndex(int index) {
  // Unlike jumpTo(), this does not ask playable_, and an index out of range leaves the queue as it
  // was.
  if (index < 0 || index >= items_.size()) return;
  const bool changedIndex = index != currentIndex_;
  currentIndex_ = index;
  if (shuffle_ && changedIndex) startShuffleCycle();
}

void PlaybackQueueService::addToQueue(const downloads::DownloadEntity& download) {
  if (!playable_(download) || indexOfId(download.id) >= 0) return;
  items_.append(download);
  // The first item added to an empty queue becomes current.
  if (currentIndex_ == -1) currentIndex_ = 0;
  // New items join the end of the running round instead of reshuffling it.
  if (shuffle_) shuffleOrder_.append(download.id);
}

// Moves a queued item instead of duplicating it, and keeps the current one current. With A B C D
// and C current, playing A next removes it, leaving B C D, then inserts it after C: B C A D, with
// the index going from 2 to 1.
void PlaybackQueueService::playNext(const downloads::DownloadEntity& download) {
  if (!playable_(download)) return;
  const bool hasCurrent = currentIndex_ >= 0 && currentIndex_ < items_.size();
  if (hasCurrent && items_[currentIndex_].id == download.id) return;
  // The id is remembered because the removal below can shift the current index.
  const std::optional<qint64> currentId = hasCurrent ? std::optional<qint64>(items_[currentIndex_].id) : std::nullopt;
  items_.removeIf([&](const downloads::DownloadEntity& item) { return item.id == download.id; });
  if (items_.isEmpty()) {
    items_.append(download);
    currentIndex_ = 0;
    if (shuffle_) startShuffleCycle();
    return;
  }
  int current = currentId ? indexOfId(*currentId) : std::min(currentIndex_, int(items_.size()) - 1);
  const int at = std::clamp(current + 1, 0, int(items_.size()));
  items_.insert(at, download);
  if (currentId) currentIndex_ = indexOfId(*currentId);
  if (shuffle_) {
    const int existing = int(shuffleOrder_.indexOf(download.id));
    if (existing >= 0) {
      shuffleOrder_.removeAt(existing);
      // Removing an id before the position shifts the current one left. With order A C B D and
      // position 1, moving A gives C B D at position 0, then C A B D.
      if (existing < shufflePosition_) --shufflePosition_;
    }
    shuffleOrder_.insert(std::min(shufflePosition_ + 1, int(shuffleOrder_.size())), download.id);
  }
}

void PlaybackQueueService::cycleRepeatMode() {
  switch (repeatMode_) {
    case QueueRepeatMode::off: repeatMode_ = QueueRepeatMode::repeatAll; break;
    case QueueRepeatMode::repeatAll: repeatMode_ = QueueRepeatMode::repeatOne; break;
    case QueueRepeatMode::repeatOne: repeatMode_ = QueueRepeatMode::off; break;
  }
}

void PlaybackQueueService::setShuffle(bool on) {
  // Switching on when already on keeps the order. After switching off, the old order stays unused
  // until the next switch-on rebuilds it.
  if (on && !shuffle_) {
    shuffle_ = true;
    startShuffleCycle();
    return;
  }
  shuffle_ = on;
}

bool PlaybackQueueService::toggleShuffle() {
  setShuffle(!shuffle_);
  return shuffle_;
}

// Judged by mode and position alone; playable_ is not asked, so next() can still come back empty.
bool PlaybackQueueService::hasNext() const {
  if (items_.isEmpty()) return false;
  if (repeatMode_ != QueueRepeatMode::off) return true;
  if (shuffle_) return shufflePosition_ < shuffleOrder_.size() - 1;
  return currentIndex_ < items_.size() - 1;
}

bool PlaybackQueueService::hasPrevious() const {
  if (items_.isEmpty()) return false;
  if (repeatMode_ == QueueRepeatMode::repeatOne) return true;
  // Matches shuffledStep(), which does not wrap backwards, so repeat-all makes no difference here.
  if (shuffle_) return shufflePosition_ > 0;
  return repeatMode_ == QueueRepeatMode::repeatAll || currentIndex_ > 0;
}

PlaybackQueueState PlaybackQueueService::state() const {
  return {items_, currentIndex_, repeatMode_, shuffle_, hasNext(), hasPrevious()};
}

PlaybackQueueNotifier::PlaybackQueueNotifier(PlaybackQueueService::Playable playable, QObject* parent)
    : QObject(parent), service_(std::move(playable)), state_(service_.state()) {}

void PlaybackQueueNotifier::publish() {
  // The snapshot is replaced before the signal, so listeners that read it see the new queue.
  state_ = service_.state();
  Q_EMIT changed();
}

void PlaybackQueueNotifier::setQueue(const QList<downloads::DownloadEntity>& items, int startIndex) {
  changing([&] { service_.setQueue(items, startIndex); });
}
std::optional<downloads::DownloadEntity> PlaybackQueueNotifier::next() {
  return changing([&] { return service_.next(); });
}
std::optional<downloads::DownloadEntity> PlaybackQueueNotifier::previous() {
  return changing([&] { return service_.previous(); });
}
std::optional<downloads::DownloadEntity> PlaybackQueueNotifier::jumpTo(int index) {
  return changing([&] { return service_.jumpTo(index); });
}
void PlaybackQueueNotifier::restoreCurrentIndex(int index) {
  changing([&] { service_.restoreCurrentIndex(index); });
}
void PlaybackQueueNotifier::addToQueue(const downloads::DownloadEntity& download) {
  changing([&] { service_.addToQueue(download); });
}
void PlaybackQueueNotifier::playNext(const downloads::DownloadEntity& download) {
  changing([&] { service_.playNext(download); });
}
void PlaybackQueueNotifier::cycleRepeatMode() {
  changing([&] { service_.cycleRepeatMode(); });
}
void PlaybackQueueNotifier::toggleShuffle() {
  changing([&] { service_.toggleShuffle(); });
}

std::optional<int> playbackQueueIndexForDownload(const PlaybackQueueState& state, qint64 downloadId) {
  for (int i = 0; i < state.items.size(); ++i) {
    if (state.items[i].id == downloadId) return i;
  }
  return std::nullopt;
}

// The last chapter in the list that has started wins, so the list must be ordered by start time.
// With starts 0, 60 and 120, position 75 gives the one at 60; a position before the first start
// gives none.
std::optional<downloads::ChapterInfo> PlayerChapterService::getCurrentChapter(const QList<downloads::ChapterInfo>& chapters,
                                                                              double positionSeconds) {
  std::optional<downloads::ChapterInfo> current;
  for (const auto& chapter : chapters) {
    if (chapter.startTime <= positionSeconds) current = chapter;
  }
  return current;
}

std::optional<double> PlayerChapterService::getNextChapterStart(const QList<downloads::ChapterInfo>& chapters,
                                                                double positionSeconds) {
  for (const auto& chapter : chapters) {
    // A chapter starting within the next second is passed over: with starts 60 and 120, position
    // 59.5 gives 120. The first match is returned, so this also relies on ascending starts.
    if (chapter.startTime > positionSeconds + 1.0) return chapter.startTime;
  }
  return std::nullopt;
}

}  // namespace app::player
