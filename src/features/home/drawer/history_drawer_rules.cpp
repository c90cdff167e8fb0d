/*
 * Sorts history links into video, playlist or channel by their URL alone, and works out which
 * entries the drawer shows and which are ticked. setEntries and chooseTab change the inputs,
 * entries_ and tab_, and refilter then rebuilds visible_ from them. Ticks are kept as link strings
 * rather than row numbers, so they survive a reordered list, and the counting methods look them up
 * among the visible entries only.
 */
#include "features/home/drawer/history_drawer_rules.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "l10n/app_localizations.h"

#include <QtCore/QRegularExpression>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// Expects a path already in lower case, since the prefix tests are case-sensitive. The numbered
// form may sit anywhere in the path, the others only at its start.
bool drawerIsVideoPath(const QString& path) {
  static const QRegularExpression numberedVideo(QStringLiteral("/video/\\d+"), QRegularExpression::CaseInsensitiveOption);
  return numberedVideo.match(path).hasMatch() || path.startsWith(QLatin1String("/watch")) ||
         path.startsWith(QLatin1String("/shorts/")) || path.startsWith(QLatin1String("/live/"));
}

bool drawerIsChannelPath(const QString& path) {
  return path.startsWith(QLatin1String("/@")) || path.startsWith(QLatin1String("/channel/")) ||
         path.startsWith(QLatin1String("/c/")) || path.startsWith(QLatin1String("/user/"));
}

// A non-blank list parameter is enough on its own, so a watch link that carries one counts as a
// playlist. Segments are lowered here because the URI still has its original case.
bool drawerIsPlaylistUrl(const core::Uri& uri) {
  const core::QueryParameters query = core::SafeUriQuery(uri).safeQueryParameters();
  if (const std::optional<QString> list = core::queryValue(query, u"list"); list && !list->trimmed().isEmpty()) {
    return true;
  }
  for (const QString& segment : core::SafeUriPath(uri).safePathSegments()) {
    if (segment.toLower() == QLatin1String("playlist")) return true;
  }
  return false;
}

}  // namespace

QString name(ClipboardHistoryTab tab) {
  switch (tab) {
    case ClipboardHistoryTab::all: return QStringLiteral("all");
    case ClipboardHistoryTab::video: return QStringLiteral("video");
    case ClipboardHistoryTab::playlist: return QStringLiteral("playlist");
    case ClipboardHistoryTab::channel: return QStringLiteral("channel");
  }
  return {};
}

QString label(ClipboardHistoryTab tab) {
  switch (tab) {
    case ClipboardHistoryTab::all: return AppLocalizations::extractionHistoryTabAll();
    case ClipboardHistoryTab::video: return AppLocalizations::extractionHistoryTabVideo();
    case ClipboardHistoryTab::playlist: return AppLocalizations::extractionHistoryTabPlaylist();
    case ClipboardHistoryTab::channel: return AppLocalizations::extractionHistoryTabChannel();
  }
  return {};
}

// The order of the tests decides mixed links: "/@name/video/12" passes the channel test but is
// held back by the video test and ends as a video, while "/@name?list=x" is a channel before its
// list is looked at. A link that does not parse or has no host falls back to video, so every entry
// has a kind.
ClipboardEntryKind entryKindForUrl(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url.trimmed());
  if (!uri || uri->host().isEmpty()) return ClipboardEntryKind::video;
  const QString path = uri->path().toLower();
  if (drawerIsChannelPath(path) && !drawerIsVideoPath(path)) return ClipboardEntryKind::channel;
  if (drawerIsPlaylistUrl(*uri)) return ClipboardEntryKind::playlist;
  return ClipboardEntryKind::video;
}

bool tabMatches(ClipboardHistoryTab tab, const QString& url) {
  switch (tab) {
    case ClipboardHistoryTab::all: return true;
    case ClipboardHistoryTab::video: return entryKindForUrl(url) == ClipboardEntryKind::video;
    case ClipboardHistoryTab::playlist: return entryKindForUrl(url) == ClipboardEntryKind::playlist;
    case ClipboardHistoryTab::channel: return entryKindForUrl(url) == ClipboardEntryKind::channel;
  }
  return false;
}

int ClipboardTabCounts::count(ClipboardHistoryTab tab) const {
  switch (tab) {
    case ClipboardHistoryTab::all: return all;
    case ClipboardHistoryTab::video: return video;
    case ClipboardHistoryTab::playlist: return playlist;
    case ClipboardHistoryTab::channel: return channel;
  }
  return 0;
}

// Each entry adds to exactly one kind, so video, playlist and channel together equal all.
ClipboardTabCounts ClipboardTabCounts::from(const QList<downloads::CacheEntry>& entries) {
  ClipboardTabCounts counts;
  counts.all = static_cast<int>(entries.size());
  for (const downloads::CacheEntry& entry : entries) {
    switch (entryKindForUrl(entry.videoInfo.url)) {
      case ClipboardEntryKind::video: ++counts.video; break;
      case ClipboardEntryKind::playlist: ++counts.playlist; break;
      case ClipboardEntryKind::channel: ++counts.channel; break;
    }
  }
  return counts;
}

// ---- selection ----

void HistoryDrawerSelection::setEntries(QList<downloads::CacheEntry> entries) {
  // selected_ is left alone, so ticks outlive a refresh; a ticked link that is no longer listed is
  // simply not counted.
  entries_ = std::move(entries);
  counts_ = ClipboardTabCounts::from(entries_);
  refilter();
}

// Must run after every change to entries_ or tab_, or visible_ goes stale.
void HistoryDrawerSelection::refilter() {
  visible_.clear();
  if (tab_ == ClipboardHistoryTab::all) {
    visible_ = entries_;
    return;
  }
  for (const downloads::CacheEntry& entry : entries_) {
    if (tabMatches(tab_, entry.videoInfo.url)) visible_.append(entry);
  }
}

void HistoryDrawerSelection::chooseTab(ClipboardHistoryTab tab) {
  // Cleared before the early return, so choosing the current tab again also drops the ticks.
  selected_.clear();
  if (tab == tab_) return;
  tab_ = tab;
  refilter();
}

void HistoryDrawerSelection::toggle(const QString& url, bool value) {
  if (url.trimmed().isEmpty()) return;
  // The link is stored untrimmed, because later lookups compare it with the entry's exact string.
  if (value) selected_.insert(url);
  else selected_.remove(url);
}

void HistoryDrawerSelection::toggleAllVisible() {
  // Decided once before the loop, as the state changes while links are ticked. With one of three
  // ticked the state is some, so all three become ticked; the next call unticks them.
  const bool select = selectAllState() != SelectAllState::all;
  for (const downloads::CacheEntry& entry : visible_) {
    const QString& url = entry.videoInfo.url;
    if (url.trimmed().isEmpty()) continue;
    if (select) selected_.insert(url);
    else selected_.remove(url);
  }
}

void HistoryDrawerSelection::unselect(const QStringList& urls) {
  for (const QString& url : urls) selected_.remove(url);
}

QList<downloads::CacheEntry> HistoryDrawerSelection::selectedVisible() const {
  QList<downloads::CacheEntry> chosen;
  if (selected_.isEmpty()) return chosen;
  for (const downloads::CacheEntry& entry : visible_) {
    if (selected_.contains(entry.videoInfo.url)) chosen.append(entry);
  }
  return chosen;
}

int HistoryDrawerSelection::selectedVisibleCount() const {
  if (selected_.isEmpty()) return 0;
  int count = 0;
  for (const downloads::CacheEntry& entry : visible_) count += selected_.contains(entry.videoInfo.url) ? 1 : 0;
  return count;
}

// Both counts go by entries, not distinct links, so duplicates weigh the same on each side. For
// links a, a, b and a blank one, ticking a gives 2 of 3, which is some; ticking b too gives 3 of
// 3, which is all. An empty list gives none.
SelectAllState HistoryDrawerSelection::selectAllState() const {
  const int count = selectedVisibleCount();
  if (count == 0) return SelectAllState::none;
  // Entries with a blank link cannot be selected, so they do not keep the box from being ticked
  // (it would stay mixed for good, and a change could never unselect).
  int selectable = 0;
  for (const downloads::CacheEntry& entry : visible_) selectable += entry.videoInfo.url.trimmed().isEmpty() ? 0 : 1;
  return count == selectable ? SelectAllState::all : SelectAllState::some;
}

// Keeps the order, duplicates and exact spelling of the links, so the result can be passed to
// unselect as it is.
QStringList actionableUrls(const QList<downloads::CacheEntry>& entries) {
  QStringList urls;
  for (const downloads::CacheEntry& entry : entries) {
    if (!entry.videoInfo.url.trimmed().isEmpty()) urls.append(entry.videoInfo.url);
  }
  return urls;
}

}  // namespace app::home
