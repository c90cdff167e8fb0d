/*
 * Tells each row of the media panel whether a download or a running analysis belongs to it, by
 * comparing addresses in normalised form. setDownloads builds an index from address to newest
 * download, downloadFor looks rows up in it and remembers which downloads were shown, and progress
 * signals then lead to changed() only for those. Panels are expected to ask again after changed(),
 * because each new list clears that memory.
 */
#include "features/browser/ui/capture/media_panel_row_state.h"

#include "core/links/url_normalizer.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <QtCore/QPointer>

namespace app::browser {

using downloads::DownloadEntity;
using downloads::DownloadStatus;

namespace {

// Rows of one page rarely pass a few hundred addresses; the cache only guards a very long visit.
constexpr qsizetype kNormalFormCache = 4096;

// A higher id counts as newer. Empty keys are refused, or all downloads lacking an address would
// share one entry.
void keepNewer(QHash<QString, qint64>& index, const QString& key, qint64 id) {
  if (key.isEmpty()) return;
  auto found = index.find(key);
  if (found == index.end()) index.insert(key, id);
  else if (*found < id) *found = id;
}

}  // namespace

// The registry is held as an owner, the extraction notifier only weakly, so this object does not
// keep the analysis slot alive.
MediaPanelRowState::MediaPanelRowState(std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                       std::shared_ptr<downloads::ExtractionNotifier> extraction, QObject* parent)
    : QObject(parent), registry_(std::move(registry)), extraction_(extraction) {
  if (registry_) {
    connect(registry_.get(), &downloads::DownloadProgressRegistry::changed, this, [this](const QSet<qint64>& ids) {
      // Only readings of downloads a card shows can change one.
      for (const qint64 id : ids) {
        if (shownIds_.contains(id)) {
          Q_EMIT changed();
          return;
        }
      }
    });
  }
  if (extraction) {
    connect(extraction.get(), &downloads::ExtractionNotifier::changed, this, [this] {
      const std::shared_ptr<downloads::ExtractionNotifier> slot = extraction_.lock();
      if (!slot) return;
      const bool analysing = slot->state().isExtracting;
      const std::optional<QString> url = slot->state().url;
      // The slot also signals for other parts of its state. Only a start, an end or another
      // address can alter a row, so the rest is dropped.
      if (analysing == wasAnalysing_ && url == analysedUrl_) return;
      wasAnalysing_ = analysing;
      analysedUrl_ = url;
      Q_EMIT changed();
    });
    // Takes the present state as the baseline, so an analysis already running is not announced as
    // a change.
    wasAnalysing_ = extraction->state().isExtracting;
    analysedUrl_ = extraction->state().url;
  }
}

MediaPanelRowState* MediaPanelRowState::following(const std::shared_ptr<downloads::DownloadsNotifier>& notifier,
                                                  std::shared_ptr<downloads::DownloadProgressRegistry> registry,
                                                  std::shared_ptr<downloads::ExtractionNotifier> extraction,
                                                  QObject* parent) {
  auto* state = new MediaPanelRowState(std::move(registry), std::move(extraction), parent);
  if (notifier) {
    // Held weakly: a shared_ptr inside a connection of the notifier itself would keep the notifier
    // alive.
    std::weak_ptr<downloads::DownloadsNotifier> held = notifier;
    connect(notifier.get(), &downloads::DownloadsNotifier::changed, state, [state, held] {
      if (const auto list = held.lock()) state->setDownloads(list->state().downloads);
    });
    // Loads the list as it stands, since the signal covers later changes only.
    state->setDownloads(notifier->state().downloads);
  }
  return state;
}

MediaPanelRowState::~MediaPanelRowState() = default;

// The download address comes first, then the page address; blank ones are left out, so the list
// may be empty.
QStringList MediaPanelRowState::addressesOf(const UnifiedMediaItem& row) {
  QStringList addresses;
  if (row.downloadUrl && !row.downloadUrl->trimmed().isEmpty()) addresses << *row.downloadUrl;
  if (row.pageUrl && !row.pageUrl->trimmed().isEmpty()) addresses << *row.pageUrl;
  return addresses;
}

// Searches a given list without the index or the cache, and picks the highest id among the
// matches.
std::optional<DownloadEntity> MediaPanelRowState::matchDownload(const UnifiedMediaItem& row, const QList<DownloadEntity>& list) {
  QStringList wanted;
  for (const QString& address : addressesOf(row)) {
    const QString normal = core::UrlNormalizer::normalize(address);
    if (!normal.isEmpty()) wanted << normal;
  }
  std::optional<DownloadEntity> newest;
  if (wanted.isEmpty()) return newest;
  for (const DownloadEntity& download : list) {
    // Tested before normalising to save that work: with matching ids 7, 9 and 4, 7 is taken, 9
    // replaces it and 4 is skipped unread.
    if (newest && newest->id >= download.id) continue;
    const QString url = core::UrlNormalizer::normalize(download.url);
    const QString source = download.sourceUrl.isEmpty() ? QString() : core::UrlNormalizer::normalize(download.sourceUrl);
    if ((!url.isEmpty() && wanted.contains(url)) || (!source.isEmpty() && wanted.contains(source))) newest = download;
  }
  return newest;
}

// Live readings replace only bytes and speed; the status comes from the download itself, so a
// reading cannot make a finished download look active.
MediaRowDownload MediaPanelRowState::shown(const DownloadEntity& download,
                                           const std::optional<downloads::ports::DownloadProgressSnapshot>& live) {
  DownloadEntity current = download;
  if (live) {
    current.downloadedBytes = live->downloadedBytes;
    current.totalBytes = live->totalBytes;
    current.speed = live->speed;
  }
  MediaRowDownload row;
  row.id = download.id;
  switch (download.status) {
    case DownloadStatus::completed: row.state = MediaRowDownload::State::completed; break;
    case DownloadStatus::failed: row.state = MediaRowDownload::State::failed; break;
    case DownloadStatus::downloading: row.state = MediaRowDownload::State::downloading; break;
    default: row.state = MediaRowDownload::State::other; break;
  }
  row.progress = current.progress();
  if (row.state == MediaRowDownload::State::other) row.statusLabel = downloads::displayLabel(download.status);
  return row;
}

bool MediaPanelRowState::isAnalysing(const UnifiedMediaItem& row, const downloads::ExtractionState& state) {
  if (!state.isExtracting || !state.url) return false;
  for (const QString& address : addressesOf(row)) {
    if (core::UrlNormalizer::same(*state.url, address)) return true;
  }
  return false;
}

// Rebuilds the index, and a list equal to the last one changes nothing and signals nothing.
void MediaPanelRowState::setDownloads(const QList<DownloadEntity>& list) {
  if (list == list_) return;
  list_ = list;
  // Cleared because the new list may match rows to other downloads; downloadFor fills it again as
  // rows ask.
  shownIds_.clear();
  newestByAddress_.clear();
  byId_.clear();
  for (const DownloadEntity& download : list_) {
    const QString url = normalized(download.url);
    const QString source = download.sourceUrl.isEmpty() ? QString() : normalized(download.sourceUrl);
    // A download with no usable address cannot match a row and is left out of byId_ too, so
    // download(id) does not find it either.
    if (url.isEmpty() && source.isEmpty()) continue;
    keepNewer(newestByAddress_, url, download.id);
    keepNewer(newestByAddress_, source, download.id);
    byId_.insert(download.id, download);
  }
  Q_EMIT changed();
}

QString MediaPanelRowState::normalized(const QString& url) const {
  if (url.isEmpty()) return {};
  const auto found = normalForms_.constFind(url);
  if (found != normalForms_.constEnd()) return *found;
  // At 4096 entries the whole cache is emptied instead of evicting single ones; forms still needed
  // are computed again.
  if (normalForms_.size() >= kNormalFormCache) normalForms_.clear();
  const QString normal = core::UrlNormalizer::normalize(url);
  normalForms_.insert(url, normal);
  return normal;
}

// Both addresses of a row may hit different downloads: with 12 for the media address and 15 for
// the page address, 15 is shown.
std::optional<MediaRowDownload> MediaPanelRowState::downloadFor(const UnifiedMediaItem& row) const {
  qint64 newest = 0;
  bool found = false;
  for (const QString& address : addressesOf(row)) {
    const QString normal = normalized(address);
    if (normal.isEmpty()) continue;
    const auto hit = newestByAddress_.constFind(normal);
    if (hit == newestByAddress_.constEnd()) continue;
    if (!found || *hit > newest) newest = *hit;
    found = true;
  }
  if (!found) return std::nullopt;
  const auto download = byId_.constFind(newest);
  if (download == byId_.constEnd()) return std::nullopt;
  // Marks the download as shown. Without this, the registry's readings for it would not cause
  // changed() and the row's progress would stand still.
  shownIds_.insert(newest);
  return shown(*download, registry_ ? registry_->snapshotFor(newest) : std::nullopt);
}

bool MediaPanelRowState::isAnalysing(const UnifiedMediaItem& row) const {
  const std::shared_ptr<downloads::ExtractionNotifier> slot = extraction_.lock();
  return slot && isAnalysing(row, slot->state());
}

std::optional<DownloadEntity> MediaPanelRowState::download(qint64 id) const {
  const auto found = byId_.constFind(id);
  if (found == byId_.constEnd()) return std::nullopt;
  return *found;
}

// Replaces two actions and leaves the rest of base as given. Once this object is gone they answer
// with no download and not analysing.
MediaSniffPanelActions MediaPanelRowState::actionsOver(MediaSniffPanelActions base) {
  const QPointer<MediaPanelRowState> self(this);
  base.matchDownload = [self](const UnifiedMediaItem& row) -> std::optional<MediaRowDownload> {
    return self ? self->downloadFor(row) : std::nullopt;
  };
  base.isAnalysing = [self](const UnifiedMediaItem& row) { return self && self->isAnalysing(row); };
  return base;
}

}  // namespace app::browser
