#include "features/download_views/list/filtered_downloads.h"

#include "features/downloads/public/domain/usecases/playlist_download_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/public/watch_progress_service.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <algorithm>
#include <cstdint>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

namespace app::download_views {

namespace {

enum class FilteredMediaKind { none, video, audio, image };

// The listed extensions, each packed as up to four ASCII letters into one number.
constexpr std::uint32_t filteredPackedExtension(const char* ext) {
  std::uint32_t packed = 0;
  for (int i = 0; ext[i] != 0; ++i) packed = (packed << 8) | static_cast<unsigned char>(ext[i]);
  return packed;
}

FilteredMediaKind filteredMediaKindOfPacked(std::uint32_t packed) {
  struct Known {
    std::uint32_t packed;
    FilteredMediaKind kind;
  };
  static constexpr Known known[] = {
      {filteredPackedExtension("mp4"), FilteredMediaKind::video},  {filteredPackedExtension("mkv"), FilteredMediaKind::video},
      {filteredPackedExtension("avi"), FilteredMediaKind::video},  {filteredPackedExtension("mov"), FilteredMediaKind::video},
      {filteredPackedExtension("wmv"), FilteredMediaKind::video},  {filteredPackedExtension("flv"), FilteredMediaKind::video},
      {filteredPackedExtension("webm"), FilteredMediaKind::video}, {filteredPackedExtension("m4v"), FilteredMediaKind::video},
      {filteredPackedExtension("mp3"), FilteredMediaKind::audio},  {filteredPackedExtension("wav"), FilteredMediaKind::audio},
      {filteredPackedExtension("flac"), FilteredMediaKind::audio}, {filteredPackedExtension("m4a"), FilteredMediaKind::audio},
      {filteredPackedExtension("aac"), FilteredMediaKind::audio},  {filteredPackedExtension("ogg"), FilteredMediaKind::audio},
      {filteredPackedExtension("wma"), FilteredMediaKind::audio},  {filteredPackedExtension("opus"), FilteredMediaKind::audio},
      {filteredPackedExtension("jpg"), FilteredMediaKind::image},  {filteredPackedExtension("jpeg"), FilteredMediaKind::image},
      {filteredPackedExtension("png"), FilteredMediaKind::image},  {filteredPackedExtension("gif"), FilteredMediaKind::image},
      {filteredPackedExtension("webp"), FilteredMediaKind::image}, {filteredPackedExtension("bmp"), FilteredMediaKind::image},
      {filteredPackedExtension("svg"), FilteredMediaKind::image},  {filteredPackedExtension("heic"), FilteredMediaKind::image},
      {filteredPackedExtension("heif"), FilteredMediaKind::image},
  };
  for (const Known& k : known) {
    if (k.packed == packed) return k.kind;
  }
  return FilteredMediaKind::none;
}

FilteredMediaKind filteredMediaKind(const downloads::DownloadEntity& download) {
  // The extension after the last dot, lower-cased; "clip." has "." and is none of them.
  const QString& filename = download.filename;
  const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
  const qsizetype length = filename.size() - dot - 1;
  if (dot < 0 || length < 3) return FilteredMediaKind::none;
  // A longer extension, or one beyond ASCII, is lower-cased as a text: a few letters lower-case
  // into ASCII ones (the Kelvin sign into "k").
  auto slow = [&] {
    const QString ext = filename.mid(dot + 1).toLower();
    std::uint32_t packed = 0;
    for (QChar c : ext) {
      if (c.unicode() >= 0x80 || ext.size() > 4) return FilteredMediaKind::none;
      packed = (packed << 8) | c.unicode();
    }
    return filteredMediaKindOfPacked(packed);
  };
  if (length > 4) return slow();
  std::uint32_t packed = 0;
  for (qsizetype i = dot + 1; i < filename.size(); ++i) {
    const char16_t u = filename[i].unicode();
    if (u >= 0x80) return slow();
    packed = (packed << 8) | (u >= 'A' && u <= 'Z' ? u + 32 : u);
  }
  return filteredMediaKindOfPacked(packed);
}

// Platform texts read once per distinct text in a pass.
// Neighbouring rows mostly share their platform, so the last text is compared first.
class FilteredPlatformMemo {
public:
  core::VideoPlatform of(const QString& text) {
    if (hasLast_ && text == lastText_) return last_;
    const auto found = memo_.constFind(text);
    last_ = found != memo_.constEnd() ? *found : *memo_.insert(text, core::VideoPlatforms::fromDbString(text));
    lastText_ = text;
    hasLast_ = true;
    return last_;
  }

private:
  QHash<QString, core::VideoPlatform> memo_;
  QString lastText_;
  core::VideoPlatform last_ = core::VideoPlatform::unknown;
  bool hasLast_ = false;
};

bool filteredHasSourceGroup(const downloads::DownloadEntity& download, SourceGroupIdCache& memo) {
  return download.playlistId && !download.playlistId->isEmpty() && memo.isSourceGroup(*download.playlistId);
}

QList<DownloadRef> filteredAllRefs(const QList<downloads::DownloadEntity>& downloads) {
  QList<DownloadRef> out;
  out.reserve(downloads.size());
  for (const downloads::DownloadEntity& download : downloads) out.append(&download);
  return out;
}

template <typename Keep>
QList<DownloadRef> filteredKeep(const QList<DownloadRef>& downloads, Keep keep) {
  QList<DownloadRef> out;
  out.reserve(downloads.size());
  for (DownloadRef download : downloads) {
    if (keep(*download)) out.append(download);
  }
  return out;
}

// Instants of creation times. Converting a local time to an instant asks the time zone database
// (a file system check per call in glibc when TZ is unset), which made the sort of 10,000 rows
// slow; the offset is looked up once per quarter hour of local time instead, the daylight flag
// telling the repeated hour of a change apart.
class FilteredInstantCache {
public:
  qint64 instant(const QDateTime& time) {
    if (!time.isValid()) return std::numeric_limits<qint64>::min();
    if (time.timeSpec() != Qt::LocalTime) return time.toMSecsSinceEpoch();
    static const QDate epoch(1970, 1, 1);
    const qint64 local = epoch.daysTo(time.date()) * 86400000 + time.time().msecsSinceStartOfDay();
    const qint64 key = (local / 900000) * 2 + (time.isDaylightTime() ? 1 : 0);
    auto found = offsets_.constFind(key);
    if (found == offsets_.constEnd()) found = offsets_.insert(key, local - time.toMSecsSinceEpoch());
    return local - *found;
  }

private:
  QHash<qint64, qint64> offsets_;
};

// Whether the lower-cased `text` contains `lowerQuery`. ASCII texts are compared in place; any
// other text is lower-cased first, as the rule says.
bool filteredLowerContains(const QString& text, const QString& lowerQuery) {
  if (text.isEmpty()) return false;
  const QChar* t = text.constData();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (t[i].unicode() >= 0x80) return text.toLower().contains(lowerQuery);
  }
  const QChar* q = lowerQuery.constData();
  const qsizetype m = lowerQuery.size();
  auto lower = [](QChar c) {
    const char16_t u = c.unicode();
    return u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
  };
  for (qsizetype start = 0; start + m <= n; ++start) {
    qsizetype j = 0;
    while (j < m && lower(t[start + j]) == q[j].unicode()) ++j;
    if (j == m) return true;
  }
  return false;
}

// The name sort's key: the display title, lower-cased. ASCII titles are kept as they are and
// lower-cased while compared (no copy per row); other titles are lower-cased here.
QString filteredNameKey(const downloads::DownloadEntity& d) {
  const QString title = d.title ? *d.title : d.filenameWithoutExtension();
  for (QChar c : title) {
    if (c.unicode() >= 0x80) return title.toLower();
  }
  return title;
}

// Code-unit order of two name keys with ASCII capitals read as small letters; a key that was
// lower-cased already has none.
bool filteredFoldedLess(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  const QChar* x = a.constData();
  const QChar* y = b.constData();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t u = x[i].unicode();
    char16_t v = y[i].unicode();
    if (u >= 'A' && u <= 'Z') u += 32;
    if (v >= 'A' && v <= 'Z') v += 32;
    if (u != v) return u < v;
  }
  return a.size() < b.size();
}

}  // namespace

QString sourceGroupKey(const QString& playlistId) {
  const QString trimmed = playlistId.trimmed();
  if (downloads::isBatchDownloadGroupId(trimmed)) return trimmed;
  return downloads::canonicalYouTubeSourcePlaylistId(trimmed);
}

const SourceGroupIdCache::Entry& SourceGroupIdCache::entry(const QString& id) {
  // Downloads of one group mostly stand together: the last id is compared before any hashing.
  if (hasLast_ && id == lastId_) return last_;
  auto found = memo_.constFind(id);
  if (found == memo_.constEnd()) {
    Entry entry;
    entry.isSource = downloads::isDownloadSourceGroupId(id);
    if (entry.isSource) entry.key = sourceGroupKey(id);
    found = memo_.insert(id, std::move(entry));
  }
  last_ = *found;
  lastId_ = id;
  hasLast_ = true;
  return last_;
}

QList<downloads::DownloadEntity> FilteredDownloads::toList() const {
  QList<downloads::DownloadEntity> out;
  out.reserve(downloads.size());
  for (DownloadRef download : downloads) out.append(*download);
  return out;
}

bool isVideoDownload(const downloads::DownloadEntity& download) {
  return filteredMediaKind(download) == FilteredMediaKind::video;
}
bool isAudioDownload(const downloads::DownloadEntity& download) {
  return filteredMediaKind(download) == FilteredMediaKind::audio;
}
bool isImageDownload(const downloads::DownloadEntity& download) {
  return filteredMediaKind(download) == FilteredMediaKind::image;
}

bool matchesDownloadSearch(const downloads::DownloadEntity& download, const QString& query) {
  return DownloadSearchMatcher(query).matches(download);
}

QString downloadSearchText(const downloads::DownloadEntity& d) {
  const QString title = d.title ? *d.title : d.filenameWithoutExtension();
  const QLatin1Char gap('\n');
  QString text;
  text.reserve(title.size() + d.filename.size() + (d.uploader ? d.uploader->size() : 0) + d.userNote.size() +
               d.url.size() + d.sourceUrl.size() + d.platform.size() + 6);
  text.append(title).append(gap).append(d.filename).append(gap);
  if (d.uploader) text.append(*d.uploader);
  text.append(gap).append(d.userNote).append(gap).append(d.url).append(gap).append(d.sourceUrl).append(gap);
  text.append(d.platform);
  // ASCII capitals fold in place; any other text is lower-cased as a whole, as the rule says.
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x80) return text.toLower();
    if (u >= 'A' && u <= 'Z') c = QChar(char16_t(u + 32));
  }
  return text;
}

DownloadSearchMatcher::DownloadSearchMatcher(const QString& query) : q_(query.trimmed().toLower()) {
  spansTexts_ = q_.contains(QLatin1Char('\n'));
  for (downloads::DownloadStatus status : downloads::DownloadStatuses::values()) {
    statusMatches_[static_cast<std::size_t>(status)] =
        name(status).toLower().contains(q_) || displayLabel(status).toLower().contains(q_);
  }
}

bool DownloadSearchMatcher::matches(const downloads::DownloadEntity& d) const {
  if (q_.isEmpty()) return true;
  return filteredLowerContains(d.title ? *d.title : d.filenameWithoutExtension(), q_) ||
         filteredLowerContains(d.filename, q_) || (d.uploader && filteredLowerContains(*d.uploader, q_)) ||
         filteredLowerContains(d.userNote, q_) || filteredLowerContains(d.url, q_) ||
         filteredLowerContains(d.sourceUrl, q_) || filteredLowerContains(d.platform, q_) ||
         statusMatches_[static_cast<std::size_t>(d.status)];
}

bool DownloadSearchMatcher::matches(const downloads::DownloadEntity& d, const QString& searchText) const {
  if (q_.isEmpty()) return true;
  if (spansTexts_) return matches(d);
  return statusMatches_[static_cast<std::size_t>(d.status)] || searchText.contains(q_);
}

QList<DownloadRef> applySortOption(QList<DownloadRef> downloads, SortOption option) {
  // Keys are computed once per download, not once per comparison.
  struct Keyed {
    std::tuple<qint64, qint64, qint64> numbers;
    QString text;
    DownloadRef download;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(static_cast<std::size_t>(downloads.size()));
  FilteredInstantCache instants;
  for (DownloadRef d : downloads) {
    Keyed k{{0, 0, 0}, {}, d};
    switch (option) {
      case SortOption::dateNewest:
        k.numbers = d->queuePosition ? std::tuple{qint64{0}, *d->queuePosition, -instants.instant(d->createdAt)}
                                     : std::tuple{qint64{1}, qint64{0}, -instants.instant(d->createdAt)};
        break;
      case SortOption::dateOldest:
        // Rows of one second (stored times have whole seconds) in the order they were made.
        k.numbers = {instants.instant(d->createdAt), d->id, 0};
        break;
      case SortOption::nameAZ:
      case SortOption::nameZA: k.text = filteredNameKey(*d); break;
      case SortOption::sizeLargest: std::get<0>(k.numbers) = -d->totalBytes; break;
      case SortOption::sizeSmallest: std::get<0>(k.numbers) = d->totalBytes; break;
      case SortOption::status: std::get<0>(k.numbers) = static_cast<qint64>(d->status); break;
      case SortOption::durationLongest: std::get<0>(k.numbers) = -d->duration.value_or(0); break;
      case SortOption::durationShortest: std::get<0>(k.numbers) = d->duration.value_or(0); break;
      case SortOption::viewsHighest: std::get<0>(k.numbers) = -d->viewCount.value_or(0); break;
      case SortOption::uploaderAZ: k.text = d->uploader.value_or(QString()); break;
    }
    keyed.push_back(std::move(k));
  }
  const bool byName = option == SortOption::nameAZ || option == SortOption::nameZA;
  const bool descendingText = option == SortOption::nameZA;
  std::stable_sort(keyed.begin(), keyed.end(), [byName, descendingText](const Keyed& a, const Keyed& b) {
    if (a.numbers != b.numbers) return a.numbers < b.numbers;
    const QString& x = descendingText ? b.text : a.text;
    const QString& y = descendingText ? a.text : b.text;
    // By UTF-16 code units; name keys are compared as lower-cased.
    return byName ? filteredFoldedLess(x, y) : x < y;
  });
  QList<DownloadRef> out;
  out.reserve(downloads.size());
  for (const Keyed& k : keyed) out.append(k.download);
  return out;
}

QList<DownloadRef> downloadsOfTab(const QList<downloads::DownloadEntity>& downloads, FilterTab tab,
                                  const QList<downloads::UserPlaylistMembership>& memberships) {
  const QList<DownloadRef> all = filteredAllRefs(downloads);
  switch (tab) {
    case FilterTab::all: return all;
    case FilterTab::video: return filteredKeep(all, isVideoDownload);
    case FilterTab::audio: return filteredKeep(all, isAudioDownload);
    case FilterTab::image: return filteredKeep(all, isImageDownload);
    case FilterTab::playlist: {
      QSet<qint64> members;
      for (const downloads::UserPlaylistMembership& membership : memberships) members.insert(membership.downloadId);
      SourceGroupIdCache memo;
      return filteredKeep(all, [&](const downloads::DownloadEntity& d) {
        return filteredHasSourceGroup(d, memo) || members.contains(d.id);
      });
    }
  }
  return all;
}

FilteredDownloads computeFilteredDownloads(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                           const DownloadFilterContext& context) {
  FilteredDownloads out;
  out.source = downloads;
  QList<DownloadRef> list = downloadsOfTab(out.source, filter.selectedTab,
                                           filter.selectedTab == FilterTab::playlist ? context.memberships
                                                                                     : QList<downloads::UserPlaylistMembership>());
  if (filter.selectedPlatform) {
    const QString platform = core::name(*filter.selectedPlatform);
    list = filteredKeep(list, [&platform](const downloads::DownloadEntity& d) { return d.platform == platform; });
  }
  if (!filter.searchQuery.isEmpty()) {
    const DownloadSearchMatcher matcher(filter.searchQuery);
    const QList<QString>* texts =
        context.searchTexts && context.searchTexts->size() == out.source.size() ? context.searchTexts : nullptr;
    const downloads::DownloadEntity* first = out.source.constData();
    list = filteredKeep(list, [&](const downloads::DownloadEntity& d) {
      return texts ? matcher.matches(d, texts->at(&d - first)) : matcher.matches(d);
    });
  }
  if (!filter.statusFilters.isEmpty()) {
    list = filteredKeep(list, [&filter](const downloads::DownloadEntity& d) { return filter.statusFilters.contains(d.status); });
  }
  if (filter.watchFilter != WatchFilter::all) {
    auto fraction = [&context](const downloads::DownloadEntity& d) {
      return context.watchFraction ? context.watchFraction(d.id).value_or(0.0) : 0.0;
    };
    switch (filter.watchFilter) {
      case WatchFilter::watched: list = filteredKeep(list, [](const downloads::DownloadEntity& d) { return d.isWatched; }); break;
      case WatchFilter::watching:
        list = filteredKeep(list, [&](const downloads::DownloadEntity& d) { return !d.isWatched && fraction(d) > 0; });
        break;
      case WatchFilter::unwatched:
        list = filteredKeep(list, [&](const downloads::DownloadEntity& d) { return !d.isWatched && fraction(d) == 0; });
        break;
      case WatchFilter::all: break;
    }
  }
  if (filter.dateRange != DownloadDateRange::allTime) {
    const DateRangeBounds bounds = dateRangeBounds(filter.dateRange, context.now);
    FilteredInstantCache instants;
    list = filteredKeep(list, [&](const downloads::DownloadEntity& d) { return bounds.contains(instants.instant(d.createdAt)); });
  }
  out.downloads = applySortOption(std::move(list), filter.sortOption);
  return out;
}

bool narrowsFilteredSearch(const FilterState& previous, const FilterState& next) {
  if (next.watchFilter != WatchFilter::all || next.dateRange != DownloadDateRange::allTime) return false;
  FilterState same = next;
  same.searchQuery = previous.searchQuery;
  if (!(same == previous)) return false;
  // No search (or spaces alone) kept every download; a search that became empty starts afresh.
  const QString before = previous.searchQuery.trimmed().toLower();
  const QString after = next.searchQuery.trimmed().toLower();
  return !after.isEmpty() && after.contains(before);
}

FilteredDownloads narrowFilteredDownloads(const FilteredDownloads& previous, const FilterState& filter,
                                          const QList<QString>* searchTexts) {
  FilteredDownloads out;
  out.source = previous.source;
  const DownloadSearchMatcher matcher(filter.searchQuery);
  const QList<QString>* texts = searchTexts && searchTexts->size() == out.source.size() ? searchTexts : nullptr;
  const downloads::DownloadEntity* first = out.source.constData();
  out.downloads = filteredKeep(previous.downloads, [&](const downloads::DownloadEntity& d) {
    return texts ? matcher.matches(d, texts->at(&d - first)) : matcher.matches(d);
  });
  // Nothing left out: the same list, shared, so that its readers see that nothing changed.
  if (out.downloads.size() == previous.downloads.size()) out.downloads = previous.downloads;
  return out;
}

OrderedCounts<FilterTab> computeDownloadCounts(const QList<downloads::DownloadEntity>& downloads,
                                               const std::optional<downloads::PlaylistSession>& activePlaylist,
                                               const QList<downloads::UserPlaylistMembership>& memberships,
                                               const QList<downloads::UserPlaylistSummary>& userPlaylists) {
  qint64 video = 0;
  qint64 audio = 0;
  qint64 image = 0;
  QSet<QString> keys;
  SourceGroupIdCache memo;
  for (const downloads::DownloadEntity& d : downloads) {
    switch (filteredMediaKind(d)) {
      case FilteredMediaKind::video: ++video; break;
      case FilteredMediaKind::audio: ++audio; break;
      case FilteredMediaKind::image: ++image; break;
      case FilteredMediaKind::none: break;
    }
    if (filteredHasSourceGroup(d, memo)) {
      keys.insert(downloads::isBatchDownloadGroupId(*d.playlistId)
                      ? QStringLiteral("batch:") + *d.playlistId
                      : QStringLiteral("source:") + memo.sourceKey(*d.playlistId));
    }
  }
  for (const downloads::UserPlaylistMembership& membership : memberships) keys.insert(QStringLiteral("user:") + membership.playlistId);
  for (const downloads::UserPlaylistSummary& playlist : userPlaylists) keys.insert(QStringLiteral("user:") + playlist.playlistId);
  if (activePlaylist && activePlaylist->isActive) {
    // The session's id as stored: a selection id counts apart from its canonical playlist.
    keys.insert((downloads::isBatchDownloadGroupId(activePlaylist->groupId) ? QStringLiteral("batch:") : QStringLiteral("source:")) +
                activePlaylist->groupId);
  }
  OrderedCounts<FilterTab> out;
  out.add(FilterTab::all, downloads.size());
  out.add(FilterTab::video, video);
  out.add(FilterTab::audio, audio);
  out.add(FilterTab::image, image);
  out.add(FilterTab::playlist, keys.size());
  return out;
}

QList<FilterTab> computeAvailableTabs(const QList<downloads::DownloadEntity>& downloads, const OrderedCounts<FilterTab>& counts) {
  QList<FilterTab> out{FilterTab::all};
  if (downloads.isEmpty()) return out;
  if (std::any_of(downloads.begin(), downloads.end(), isVideoDownload)) out.append(FilterTab::video);
  if (std::any_of(downloads.begin(), downloads.end(), isAudioDownload)) out.append(FilterTab::audio);
  if (std::any_of(downloads.begin(), downloads.end(), isImageDownload)) out.append(FilterTab::image);
  if (counts.value(FilterTab::playlist) > 0) out.append(FilterTab::playlist);
  return out;
}

OrderedCounts<core::VideoPlatform> computePlatformCounts(const QList<downloads::DownloadEntity>& downloads,
                                                         const FilterState& filter,
                                                         const QList<downloads::UserPlaylistMembership>& memberships) {
  OrderedCounts<core::VideoPlatform> out;
  FilteredPlatformMemo platforms;
  for (DownloadRef d : downloadsOfTab(downloads, filter.selectedTab, memberships)) {
    if (!d->platform.isEmpty()) out.add(platforms.of(d->platform));
  }
  return out;
}

OrderedCounts<downloads::DownloadStatus> computeStatusCounts(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                                  const QList<downloads::UserPlaylistMembership>& memberships) {
  OrderedCounts<downloads::DownloadStatus> out;
  FilteredPlatformMemo platforms;
  for (DownloadRef d : downloadsOfTab(downloads, filter.selectedTab, memberships)) {
    // Empty and unrecognised texts both count as unknown here, unlike the list's exact match.
    if (filter.selectedPlatform && platforms.of(d->platform) != *filter.selectedPlatform) continue;
    out.add(d->status);
  }
  return out;
}

QList<core::VideoPlatform> computeAvailablePlatforms(const QList<downloads::DownloadEntity>& downloads, const FilterState& filter,
                                                     const QList<downloads::UserPlaylistMembership>& memberships) {
  QList<core::VideoPlatform> out;
  if (downloads.isEmpty()) return out;
  QSet<QString> seen;
  QString last;
  for (DownloadRef d : downloadsOfTab(downloads, filter.selectedTab, memberships)) {
    if (d->platform.isEmpty() || d->platform == last) continue;
    last = d->platform;
    if (seen.contains(d->platform)) continue;
    seen.insert(d->platform);
    out.append(core::VideoPlatforms::fromDbString(d->platform));
  }
  return out;
}

FilteredDownloadsProvider::FilteredDownloadsProvider(Sources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  if (sources_.downloads) {
    downloads_ = sources_.downloads->state().downloads;
    session_ = sources_.downloads->state().activePlaylist;
    connect(sources_.downloads.get(), &downloads::DownloadsNotifier::changed, this, &FilteredDownloadsProvider::onDownloadsChanged);
  }
  filter_ = sources_.filter->state();
  connect(sources_.filter.get(), &FilterNotifier::changed, this, &FilteredDownloadsProvider::onFilterChanged);
  if (sources_.memberships) {
    connect(sources_.memberships.get(), &downloads::UserPlaylistMembershipsProvider::emitted, this,
            &FilteredDownloadsProvider::onMembershipsChanged);
  }
  if (sources_.userPlaylists) {
    connect(sources_.userPlaylists.get(), &downloads::UserPlaylistsProvider::changed, this,
            &FilteredDownloadsProvider::onUserPlaylistsChanged);
  }
  recompute(downloadsInput | sessionInput | filterInput | membershipsInput | playlistsInput);
}

FilteredDownloadsProvider::~FilteredDownloadsProvider() = default;

QList<downloads::UserPlaylistMembership> FilteredDownloadsProvider::currentMemberships() const {
  // Loading or failed: none.
  if (!sources_.memberships || !sources_.memberships->latest()) return {};
  return *sources_.memberships->latest();
}

void FilteredDownloadsProvider::onDownloadsChanged() {
  const downloads::DownloadsState& state = sources_.downloads->state();
  int inputs = 0;
  // Only the list (and, for the counts, the session): the state's other fields change often.
  if (state.downloads != downloads_) {
    downloads_ = state.downloads;
    searchTexts_.listChanged(!filter_.searchQuery.trimmed().isEmpty());
    inputs |= downloadsInput;
  }
  if (state.activePlaylist != session_) {
    session_ = state.activePlaylist;
    inputs |= sessionInput;
  }
  if (inputs != 0) recompute(inputs);
}

void FilteredDownloadsProvider::onFilterChanged() {
  filter_ = sources_.filter->state();
  recompute(filterInput);
}

void FilteredDownloadsProvider::onMembershipsChanged() { recompute(membershipsInput); }

void FilteredDownloadsProvider::onUserPlaylistsChanged() { recompute(playlistsInput); }

DownloadSearchTexts::DownloadSearchTexts(QObject* owner, const QList<downloads::DownloadEntity>& downloads,
                                         const FilterState& filter)
    : owner_(owner), downloads_(downloads), filter_(filter) {}

void DownloadSearchTexts::listChanged(bool searching) {
  // While a search runs the texts are made again at once, from the old ones; without one the
  // old records are not held for a search that may never come.
  if (!searching) {
    texts_.clear();
    textsOf_.clear();
  }
  ready_ = false;
  ++generation_;
}

const QList<QString>* DownloadSearchTexts::forPass() {
  if (ready_) return &texts_;
  // Texts of an earlier list: most are taken over, so the new ones are made at once.
  if (!textsOf_.isEmpty()) return &remade();
  // The first search over this list: its pass reads the fields, and the texts are made in slices
  // while the event loop is idle, for the keys that follow.
  scheduleSlice();
  return nullptr;
}

void DownloadSearchTexts::scheduleSlice() {
  if (sliceScheduled_) return;
  sliceScheduled_ = true;
  // The first slice after the frame of the pass that asked: the texts never delay what it shows.
  QTimer::singleShot(sliced_.isEmpty() ? 30 : 0, owner_, [this] { makeSlice(); });
}

void DownloadSearchTexts::makeSlice() {
  sliceScheduled_ = false;
  // Made meanwhile, or no longer wanted: a cleared search keeps no texts unless a search is about
  // to start.
  if (ready_ || (!prepared_ && filter_.searchQuery.trimmed().isEmpty())) {
    sliced_.clear();
    return;
  }
  if (slicedGeneration_ != generation_) {
    sliced_.clear();
    slicedGeneration_ = generation_;
  }
  constexpr qsizetype kSlice = 1000;
  const qsizetype end = std::min(downloads_.size(), sliced_.size() + kSlice);
  sliced_.reserve(downloads_.size());
  for (qsizetype i = sliced_.size(); i < end; ++i) sliced_.append(downloadSearchText(downloads_[i]));
  if (sliced_.size() < downloads_.size()) {
    scheduleSlice();
    return;
  }
  texts_ = std::exchange(sliced_, {});
  textsOf_ = downloads_;
  ready_ = true;
  prepared_ = false;
}

void DownloadSearchTexts::prepare() {
  if (ready_ || !textsOf_.isEmpty()) return;
  prepared_ = true;
  scheduleSlice();
}

const QList<QString>& DownloadSearchTexts::remade() {
  if (ready_) return texts_;
  // A new list mostly holds the records of the last one again (a status or progress write reads
  // them all anew): the texts of records whose searched fields stayed are kept.
  QHash<qint64, qsizetype> before;
  before.reserve(textsOf_.size());
  for (qsizetype i = 0; i < textsOf_.size(); ++i) before.insert(textsOf_[i].id, i);
  QList<QString> texts;
  texts.reserve(downloads_.size());
  for (const downloads::DownloadEntity& download : downloads_) {
    const auto old = before.constFind(download.id);
    if (old != before.cend()) {
      const downloads::DownloadEntity& was = textsOf_[*old];
      if (was.title == download.title && was.filename == download.filename && was.uploader == download.uploader &&
          was.userNote == download.userNote && was.url == download.url && was.sourceUrl == download.sourceUrl &&
          was.platform == download.platform) {
        texts.append(texts_[*old]);
        continue;
      }
    }
    texts.append(downloadSearchText(download));
  }
  texts_ = std::move(texts);
  textsOf_ = downloads_;
  ready_ = true;
  return texts_;
}

void FilteredDownloadsProvider::prepareSearch() { searchTexts_.prepare(); }

void FilteredDownloadsProvider::recompute(int inputs) {
  const bool playlistTab = filter_.selectedTab == FilterTab::playlist;
  const QList<downloads::UserPlaylistMembership> memberships = currentMemberships();
  // The tab-dependent values read the memberships only on the playlist tab.
  const bool tabInputs = (inputs & downloadsInput) || (playlistTab && (inputs & membershipsInput));
  // Memberships changed on another tab still count when the playlist tab comes back.
  if (tabInputs || (inputs & membershipsInput)) unsearchedFor_.reset();
  if (tabInputs || (inputs & filterInput)) {
    const bool searching = !filter_.searchQuery.trimmed().isEmpty();
    const QList<QString>* texts = searching ? searchTexts_.forPass() : nullptr;
    FilterState unsearched = filter_;
    unsearched.searchQuery.clear();
    if (!tabInputs && filteredFor_ && narrowsFilteredSearch(*filteredFor_, filter_)) {
      // One more letter typed: only the downloads the shorter search kept can still match.
      filtered_ = narrowFilteredDownloads(filtered_, filter_, texts);
    } else if (!searching && unsearchedFor_ == unsearched) {
      // The search cleared: the list before it is still the list.
      filtered_ = unsearched_;
    } else {
      DownloadFilterContext context;
      if (playlistTab) context.memberships = memberships;
      if (sources_.watchProgress) {
        context.watchFraction = [service = sources_.watchProgress](qint64 id) { return service->getWatchFraction(id); };
      }
      context.now = sources_.clock ? sources_.clock() : QDateTime::currentDateTime();
      context.searchTexts = texts;
      filtered_ = computeFilteredDownloads(downloads_, filter_, context);
    }
    filteredFor_ = filter_;
    // Kept only where the clock and the watch progress play no part.
    if (!searching && filter_.watchFilter == WatchFilter::all && filter_.dateRange == DownloadDateRange::allTime) {
      unsearched_ = filtered_;
      unsearchedFor_ = unsearched;
    }
  }
  // The counts of the tab read its downloads and the platform only: a search or a sort leaves them.
  const bool countsStale = tabInputs || !countedFor_ || countedFor_->selectedTab != filter_.selectedTab ||
                           countedFor_->selectedPlatform != filter_.selectedPlatform;
  if (countsStale) {
    const QList<downloads::UserPlaylistMembership> tabMemberships = playlistTab ? memberships : QList<downloads::UserPlaylistMembership>();
    platformCounts_ = computePlatformCounts(downloads_, filter_, tabMemberships);
    statusCounts_ = computeStatusCounts(downloads_, filter_, tabMemberships);
    availablePlatforms_ = computeAvailablePlatforms(downloads_, filter_, tabMemberships);
    countedFor_ = filter_;
  }
  if (inputs & (downloadsInput | sessionInput | membershipsInput | playlistsInput)) {
    const QList<downloads::UserPlaylistSummary> playlists =
        sources_.userPlaylists ? sources_.userPlaylists->valueOrEmpty() : QList<downloads::UserPlaylistSummary>();
    counts_ = computeDownloadCounts(downloads_, session_, memberships, playlists);
    availableTabs_ = computeAvailableTabs(downloads_, counts_);
  }
  Q_EMIT changed();
}

}  // namespace app::download_views
