/*
 * Turns download-list filter and sort choices into stored names, localized labels, time bounds and
 * a state object that announces its changes. The name() strings are what the preference store
 * holds, and the fromName lookups read them back by comparing against the same name() output, so
 * the two directions cannot drift apart. FilterNotifier loads the tab and sort order once at
 * construction, then sends each later change through apply and install, which replace the whole
 * state and emit changed(). Only the tab and the sort order are written back to the store; search
 * text, statuses, platform, date range and watch filter live in memory.
 */
#include "features/download_views/list/download_filter.h"

#include "core/preferences/preference_store.h"
#include "l10n/app_localizations.h"

#include <QtCore/QHashFunctions>

#include <bit>
#include <chrono>

namespace app::download_views {

namespace {

using FilterTexts = l10n::AppLocalizations;

// Builds the list by casting 0 to count - 1, so it relies on enumerators numbered from zero
// without gaps and on a count that matches the enum: 5 yields values 0 to 4. Adding an enumerator
// means raising the count at the call below, otherwise the new value is absent from values() and
// fromName cannot find it.
template <typename E>
const QList<E>& downloadFilterEnumValues(int count) {
  // One list exists per enum type, filled on the first call; count is not looked at again after
  // that.
  static const QList<E> values = [count] {
    QList<E> out;
    for (int i = 0; i < count; ++i) out.append(static_cast<E>(i));
    return out;
  }();
  return values;
}

// Linear search with an exact, case-sensitive match. The name() overload is picked by the type E,
// so an enum needs its own overload before it can be used here. Text that matches nothing gives
// nullopt and leaves the choice of default to the caller.
template <typename E>
std::optional<E> downloadFilterEnumFromName(const QList<E>& values, const QString& text) {
  for (E value : values) {
    if (name(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace

const QList<FilterTab>& FilterTabs::values() { return downloadFilterEnumValues<FilterTab>(5); }
std::optional<FilterTab> FilterTabs::fromName(const QString& text) { return downloadFilterEnumFromName(values(), text); }

const QList<SortOption>& SortOptions::values() { return downloadFilterEnumValues<SortOption>(11); }
std::optional<SortOption> SortOptions::fromName(const QString& text) {
  return downloadFilterEnumFromName(values(), text);
}

const QList<DownloadDateRange>& DownloadDateRanges::values() { return downloadFilterEnumValues<DownloadDateRange>(8); }
const QList<WatchFilter>& WatchFilters::values() { return downloadFilterEnumValues<WatchFilter>(4); }

// These strings are the persisted form of the tab. Renaming one makes a previously saved value
// unreadable, and getFilterTab then falls back to all.
QString name(FilterTab tab) {
  switch (tab) {
    case FilterTab::all: return QStringLiteral("all");
    case FilterTab::video: return QStringLiteral("video");
    case FilterTab::audio: return QStringLiteral("audio");
    case FilterTab::image: return QStringLiteral("image");
    case FilterTab::playlist: return QStringLiteral("playlist");
  }
  // Reached only by a value outside the enumerators, such as a bad cast. With no default label in
  // the switch, compilers can still warn when a new enumerator is left out.
  return QStringLiteral("all");
}

// Also a storage format: saveSortOption writes these strings and SortOptions::fromName matches
// them, so they must stay stable and distinct from one another.
QString name(SortOption option) {
  switch (option) {
    case SortOption::dateNewest: return QStringLiteral("dateNewest");
    case SortOption::dateOldest: return QStringLiteral("dateOldest");
    case SortOption::nameAZ: return QStringLiteral("nameAZ");
    case SortOption::nameZA: return QStringLiteral("nameZA");
    case SortOption::sizeLargest: return QStringLiteral("sizeLargest");
    case SortOption::sizeSmallest: return QStringLiteral("sizeSmallest");
    case SortOption::status: return QStringLiteral("status");
    case SortOption::durationLongest: return QStringLiteral("durationLongest");
    case SortOption::durationShortest: return QStringLiteral("durationShortest");
    case SortOption::viewsHighest: return QStringLiteral("viewsHighest");
    case SortOption::uploaderAZ: return QStringLiteral("uploaderAZ");
  }
  return QStringLiteral("dateNewest");
}

QString name(DownloadDateRange range) {
  switch (range) {
    case DownloadDateRange::allTime: return QStringLiteral("allTime");
    case DownloadDateRange::today: return QStringLiteral("today");
    case DownloadDateRange::yesterday: return QStringLiteral("yesterday");
    case DownloadDateRange::last7Days: return QStringLiteral("last7Days");
    case DownloadDateRange::last30Days: return QStringLiteral("last30Days");
    case DownloadDateRange::last90Days: return QStringLiteral("last90Days");
    case DownloadDateRange::last6Months: return QStringLiteral("last6Months");
    case DownloadDateRange::last12Months: return QStringLiteral("last12Months");
  }
  return QStringLiteral("allTime");
}

QString name(WatchFilter filter) {
  switch (filter) {
    case WatchFilter::all: return QStringLiteral("all");
    case WatchFilter::watched: return QStringLiteral("watched");
    case WatchFilter::watching: return QStringLiteral("watching");
    case WatchFilter::unwatched: return QStringLiteral("unwatched");
  }
  return QStringLiteral("all");
}

QString name(DownloadListViewMode mode) {
  switch (mode) {
    case DownloadListViewMode::list: return QStringLiteral("list");
    case DownloadListViewMode::grid: return QStringLiteral("grid");
    case DownloadListViewMode::compact: return QStringLiteral("compact");
  }
  return QStringLiteral("list");
}

// Accepts any text: everything except "grid" and "compact", including an empty string, becomes
// list.
DownloadListViewMode downloadListViewModeFromText(const QString& text) {
  if (text == QLatin1String("grid")) return DownloadListViewMode::grid;
  if (text == QLatin1String("compact")) return DownloadListViewMode::compact;
  return DownloadListViewMode::list;
}

// Compact is honoured only when the brand has compact rows; otherwise "compact" resolves to list.
// Grid and list pass through whatever the brand.
DownloadListViewMode effectiveDownloadListViewMode(const QString& text, const core::BrandConfig& brand) {
  const DownloadListViewMode mode = downloadListViewModeFromText(text);
  if (mode == DownloadListViewMode::compact && !brand.traits().list.compactRows) return DownloadListViewMode::list;
  return mode;
}

// Localized text for showing to the user. Unlike name(), it can differ by language, so it must not
// be stored or parsed.
QString displayName(SortOption option) {
  switch (option) {
    case SortOption::dateNewest: return FilterTexts::sortDateNewest();
    case SortOption::dateOldest: return FilterTexts::sortDateOldest();
    case SortOption::nameAZ: return FilterTexts::sortNameAZ();
    case SortOption::nameZA: return FilterTexts::sortNameZA();
    case SortOption::sizeLargest: return FilterTexts::sortSizeLargest();
    case SortOption::sizeSmallest: return FilterTexts::sortSizeSmallest();
    case SortOption::status: return FilterTexts::sortStatus();
    case SortOption::durationLongest: return FilterTexts::sortDurationLongest();
    case SortOption::durationShortest: return FilterTexts::sortDurationShortest();
    case SortOption::viewsHighest: return FilterTexts::sortViewsHighest();
    case SortOption::uploaderAZ: return FilterTexts::sortUploaderAZ();
  }
  return FilterTexts::sortDateNewest();
}

QString displayName(DownloadDateRange range) {
  switch (range) {
    case DownloadDateRange::allTime: return FilterTexts::activityCenterDateAllTime();
    case DownloadDateRange::today: return FilterTexts::activityCenterDateToday();
    case DownloadDateRange::yesterday: return FilterTexts::activityCenterYesterday();
    case DownloadDateRange::last7Days: return FilterTexts::activityCenterDateLast7Days();
    case DownloadDateRange::last30Days: return FilterTexts::activityCenterDateLast30Days();
    case DownloadDateRange::last90Days: return FilterTexts::activityCenterDateLast90Days();
    case DownloadDateRange::last6Months: return FilterTexts::activityCenterDateLast6Months();
    case DownloadDateRange::last12Months: return FilterTexts::activityCenterDateLast12Months();
  }
  return FilterTexts::activityCenterDateAllTime();
}

QString displayName(WatchFilter filter) {
  switch (filter) {
    case WatchFilter::all: return FilterTexts::watchStatusFilterAll();
    case WatchFilter::watched: return FilterTexts::watchStatusFilterWatched();
    case WatchFilter::watching: return FilterTexts::watchStatusFilterWatching();
    case WatchFilter::unwatched: return FilterTexts::watchStatusFilterUnwatched();
  }
  return FilterTexts::watchStatusFilterAll();
}

// Returns a start and an end in epoch milliseconds, where nullopt leaves that side open. Today and
// yesterday hang on local midnight, while the longer ranges count back from the current instant.
// At 15:00 local time, today starts at 00:00 but last7Days starts 168 hours earlier, not at a
// midnight.
DateRangeBounds dateRangeBounds(DownloadDateRange range, const QDateTime& now) {
  const QDateTime localNow = now.toLocalTime();
  const qint64 midnight = QDateTime(localNow.date(), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  const qint64 nowMs = now.toMSecsSinceEpoch();
  // The 64-bit parameter matters: 31536000 seconds times 1000 is 31536000000, which does not fit
  // in 32 bits.
  auto rolling = [nowMs](qint64 seconds) { return DateRangeBounds{nowMs - seconds * 1000, std::nullopt}; };
  switch (range) {
    case DownloadDateRange::allTime: return {};
    case DownloadDateRange::today: return {midnight, std::nullopt};
    // 24 hours of elapsed time, not a calendar day.
    case DownloadDateRange::yesterday: return {midnight - 86400000, midnight};
    case DownloadDateRange::last7Days: return rolling(604800);
    case DownloadDateRange::last30Days: return rolling(2592000);
    case DownloadDateRange::last90Days: return rolling(7776000);
    // Months are fixed lengths here: 15552000 seconds is 180 days, and the 31536000 below is 365
    // days.
    case DownloadDateRange::last6Months: return rolling(15552000);
    case DownloadDateRange::last12Months: return rolling(31536000);
  }
  return {};
}

bool containsTimestamp(DownloadDateRange range, const QDateTime& time, const QDateTime& now) {
  // Returns before the time is examined, so every entry passes whatever its timestamp.
  if (range == DownloadDateRange::allTime) return true;
  // Instants throughout: a time stored in UTC compares right with local midnight.
  return dateRangeBounds(range, now).contains(time.toMSecsSinceEpoch());
}

// Statuses are combined with OR, so a duplicate in the list has no further effect.
DownloadStatusSet::DownloadStatusSet(std::initializer_list<downloads::DownloadStatus> statuses) {
  for (downloads::DownloadStatus status : statuses) bits_ |= bit(status);
}

int DownloadStatusSet::size() const { return std::popcount(bits_); }

// Returns a changed copy and leaves this set alone; callers must keep the result. Adding a status
// already present gives an equal set.
DownloadStatusSet DownloadStatusSet::with(downloads::DownloadStatus status) const {
  DownloadStatusSet out = *this;
  out.bits_ |= bit(status);
  return out;
}

DownloadStatusSet DownloadStatusSet::without(downloads::DownloadStatus status) const {
  DownloadStatusSet out = *this;
  out.bits_ &= ~bit(status);
  return out;
}

// The order follows DownloadStatuses::values(), not the order in which statuses were added, so
// equal sets list their members identically. FilterState::hash depends on this.
QList<downloads::DownloadStatus> DownloadStatusSet::values() const {
  QList<downloads::DownloadStatus> out;
  for (downloads::DownloadStatus status : downloads::DownloadStatuses::values()) {
    if (contains(status)) out.append(status);
  }
  return out;
}

std::size_t FilterState::hash() const {
  std::size_t seed = 0;
  // An unset platform is hashed as -1 to keep it apart from a platform whose value is 0.
  seed = qHashMulti(seed, static_cast<int>(selectedTab), selectedPlatform ? static_cast<int>(*selectedPlatform) : -1,
                    isPlatformExpanded, static_cast<int>(sortOption), searchQuery);
  for (downloads::DownloadStatus status : statusFilters.values()) seed = ::qHash(static_cast<int>(status), seed);
  // Order-free, as the set compares.
  std::size_t tags = 0;
  // XOR gives the same result in whatever order the tags are visited, and no tags leaves 0.
  for (const QString& tag : selectedTags) tags ^= ::qHash(tag);
  return qHashMulti(seed, tags, static_cast<int>(watchFilter), static_cast<int>(dateRange));
}

// The tab and sort order do not count as filters. clearAllFilters keeps those two and resets the
// fields tested here.
bool FilterState::hasActiveFilters() const {
  return !searchQuery.isEmpty() || !statusFilters.isEmpty() || selectedPlatform.has_value() ||
         !selectedTags.isEmpty() || watchFilter != WatchFilter::all || dateRange != DownloadDateRange::allTime;
}

FilterPersistenceService::FilterPersistenceService(std::shared_ptr<preferences::PreferenceStore> store)
    : store_(std::move(store)) {}

// A failed read, a missing value and an unrecognised name all give the all tab. The failure test
// comes first so that dataOrThrow is not called on a failed result.
FilterTab FilterPersistenceService::getFilterTab() const {
  const auto stored = store_->getString(tabKey);
  if (stored.isFailure() || !stored.dataOrThrow()) return FilterTab::all;
  return FilterTabs::fromName(*stored.dataOrThrow()).value_or(FilterTab::all);
}

void FilterPersistenceService::saveFilterTab(FilterTab tab) {
  // Not awaited: the store's view changes at once, the file follows in call order.
  { auto write = store_->setString(tabKey, name(tab)); }
}

SortOption FilterPersistenceService::getSortOption() const {
  const auto stored = store_->getString(sortKey);
  if (stored.isFailure() || !stored.dataOrThrow()) return SortOption::dateNewest;
  return SortOptions::fromName(*stored.dataOrThrow()).value_or(SortOption::dateNewest);
}

void FilterPersistenceService::saveSortOption(SortOption option) {
  { auto write = store_->setString(sortKey, name(option)); }
}

FilterNotifier::FilterNotifier(std::shared_ptr<FilterPersistenceService> persistence, const core::BrandConfig& brand,
                               QObject* parent)
    : QObject(parent), persistence_(std::move(persistence)) {
  // Reads through the member because the persistence parameter has already been moved from.
  FilterTab tab = persistence_->getFilterTab();
  // Scope tabs have no playlist tab.
  if (brand.traits().manager.scopeTabs && tab == FilterTab::playlist) {
    // The replacement is saved too, so the store agrees with the tab in use. The state is then
    // filled in directly, without emitting changed().
    tab = FilterTab::all;
    persistence_->saveFilterTab(tab);
  }
  state_.selectedTab = tab;
  state_.sortOption = persistence_->getSortOption();
}

// The state is replaced before the signal goes out, so a directly connected slot already reads the
// new values. There is no comparison with the old state: setting the same value again still emits.
void FilterNotifier::install(FilterState next) {
  state_ = std::move(next);
  Q_EMIT changed();
}

// The change edits a copy, so several fields can be altered together and listeners get one signal
// for the finished result.
template <typename Change>
void FilterNotifier::apply(Change change) {
  FilterState next = state_;
  change(next);
  install(std::move(next));
}

// Choosing a tab also drops the platform selection, within a single change. Saving comes after the
// signal, so a directly connected slot runs before the store has the new tab.
void FilterNotifier::selectTab(FilterTab tab) {
  apply([tab](FilterState& s) {
    s.selectedTab = tab;
    s.selectedPlatform.reset();
  });
  persistence_->saveFilterTab(tab);
}

void FilterNotifier::selectPlatform(std::optional<core::VideoPlatform> platform) {
  apply([platform](FilterState& s) { s.selectedPlatform = platform; });
}

void FilterNotifier::toggleStatusFilter(downloads::DownloadStatus status) {
  apply([status](FilterState& s) {
    // with() and without() return new sets, hence the assignment back; calling them alone would
    // change nothing.
    s.statusFilters = s.statusFilters.contains(status) ? s.statusFilters.without(status) : s.statusFilters.with(status);
  });
}

void FilterNotifier::setStatusFilters(DownloadStatusSet statuses) {
  apply([statuses](FilterState& s) { s.statusFilters = statuses; });
}

void FilterNotifier::setDateRange(DownloadDateRange range) {
  apply([range](FilterState& s) { s.dateRange = range; });
}

void FilterNotifier::setWatchFilter(WatchFilter filter) {
  apply([filter](FilterState& s) { s.watchFilter = filter; });
}

void FilterNotifier::updateSort(SortOption option) {
  apply([option](FilterState& s) { s.sortOption = option; });
  persistence_->saveSortOption(option);
}

void FilterNotifier::updateSearchQuery(const QString& query) {
  // Capturing by reference is fine because apply runs the lambda before returning.
  apply([&query](FilterState& s) { s.searchQuery = query; });
}

void FilterNotifier::clearAllFilters() {
  apply([](FilterState& s) {
    // Starts from a default state and copies back what should survive, so a field added to
    // FilterState is reset unless it is listed here. Nothing needs saving, since the two persisted
    // values are unchanged.
    FilterState cleared;
    cleared.selectedTab = s.selectedTab;
    cleared.sortOption = s.sortOption;
    cleared.isPlatformExpanded = s.isPlatformExpanded;
    s = std::move(cleared);
  });
}

}  // namespace app::download_views
