#pragma once

// What the download list is filtered and sorted by: the tab, platform, statuses, watch state,
// creation date, search text and sort order. Only the tab and the sort order outlive the process
// (two text keys of the preference store); everything else starts fresh at every launch.

#include "core/config/brand_config.h"
#include "core/platform/video_platform.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::download_views {

// Stored by name; names and order must not change.
enum class FilterTab { all, video, audio, image, playlist };

// Stored by name; names and order must not change.
enum class SortOption {
  dateNewest,
  dateOldest,
  nameAZ,
  nameZA,
  sizeLargest,
  sizeSmallest,
  status,
  durationLongest,
  durationShortest,
  viewsHighest,
  uploaderAZ,
};

enum class DownloadDateRange { allTime, today, yesterday, last7Days, last30Days, last90Days, last6Months, last12Months };

enum class WatchFilter { all, watched, watching, unwatched };

// How the list is drawn, as the settings store it: "list", "grid", "compact".
enum class DownloadListViewMode { list, grid, compact };

QString name(DownloadListViewMode mode);
// Any text other than "grid" or "compact" is the list.
DownloadListViewMode downloadListViewModeFromText(const QString& text);
// What the list draws: compact rows exist for brands that have them; elsewhere "compact" is the
// list.
DownloadListViewMode effectiveDownloadListViewMode(const QString& text,
                                                   const core::BrandConfig& brand = core::BrandConfig::current());

struct FilterTabs final {
  FilterTabs() = delete;
  static const QList<FilterTab>& values();
  // The value named exactly (case-sensitive); none for anything else.
  static std::optional<FilterTab> fromName(const QString& text);
};

struct SortOptions final {
  SortOptions() = delete;
  static const QList<SortOption>& values();
  static std::optional<SortOption> fromName(const QString& text);
};

struct DownloadDateRanges final {
  DownloadDateRanges() = delete;
  static const QList<DownloadDateRange>& values();
};

struct WatchFilters final {
  WatchFilters() = delete;
  static const QList<WatchFilter>& values();
};

QString name(FilterTab tab);
QString name(SortOption option);
QString name(DownloadDateRange range);
QString name(WatchFilter filter);
// Localized labels.
QString displayName(SortOption option);
QString displayName(DownloadDateRange range);
QString displayName(WatchFilter filter);

// A range as instants (milliseconds since the epoch): from `from` (included) to `until` (left
// out); none is open.
struct DateRangeBounds {
  std::optional<qint64> from;
  std::optional<qint64> until;

  bool contains(qint64 instant) const { return (!from || instant >= *from) && (!until || instant < *until); }
};
DateRangeBounds dateRangeBounds(DownloadDateRange range, const QDateTime& now = QDateTime::currentDateTime());

// Whether the instant `time` lies in the range, counted from `now` (local time). The day ranges
// start at local midnight; the rolling ranges count back from `now`; none has an upper bound.
bool containsTimestamp(DownloadDateRange range, const QDateTime& time,
                       const QDateTime& now = QDateTime::currentDateTime());

// A set of statuses as one bit per status: copied by value, so a changed set is always a new set.
class DownloadStatusSet {
public:
  DownloadStatusSet() = default;
  DownloadStatusSet(std::initializer_list<downloads::DownloadStatus> statuses);

  bool contains(downloads::DownloadStatus status) const { return (bits_ & bit(status)) != 0; }
  bool isEmpty() const { return bits_ == 0; }
  int size() const;
  DownloadStatusSet with(downloads::DownloadStatus status) const;
  DownloadStatusSet without(downloads::DownloadStatus status) const;
  // Members in declaration order.
  QList<downloads::DownloadStatus> values() const;

  bool operator==(const DownloadStatusSet&) const = default;

private:
  static std::uint32_t bit(downloads::DownloadStatus status) { return std::uint32_t{1} << static_cast<int>(status); }
  std::uint32_t bits_ = 0;
};

struct FilterState {
  FilterTab selectedTab = FilterTab::all;
  // None: every platform.
  std::optional<core::VideoPlatform> selectedPlatform;
  // Nothing changes it.
  bool isPlatformExpanded = false;
  SortOption sortOption = SortOption::dateNewest;
  // Exactly as typed, not trimmed.
  QString searchQuery;
  // Empty: every status.
  DownloadStatusSet statusFilters;
  // Nothing changes it; it stays empty.
  QSet<QString> selectedTags;
  WatchFilter watchFilter = WatchFilter::all;
  DownloadDateRange dateRange = DownloadDateRange::allTime;

  bool operator==(const FilterState&) const = default;
  std::size_t hash() const;

  // Any filter beyond the tab and the sort order; a search of spaces counts.
  bool hasActiveFilters() const;
};

// The tab and the sort order in the preference store, by value name. Reads answer from the store's
// loaded values; a text that names no value reads as the default and is left as it is.
class FilterPersistenceService final {
public:
  static constexpr QLatin1String tabKey{"downloads_filter_tab"};
  static constexpr QLatin1String sortKey{"downloads_filter_sort_option"};

  explicit FilterPersistenceService(std::shared_ptr<preferences::PreferenceStore> store);

  FilterTab getFilterTab() const;
  // Started, not awaited; a failed write is not reported.
  void saveFilterTab(FilterTab tab);
  SortOption getSortOption() const;
  void saveSortOption(SortOption option);

private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

// The one holder of the filter state. Every operation installs a new state and emits `changed`;
// the tab and the sort order are written to the store after that, without waiting.
class FilterNotifier final : public QObject {
  Q_OBJECT

public:
  // Starts on the stored tab and sort order. Scope tabs have no playlist tab: a stored
  // "playlist" starts on `all`, and `all` is written back at once.
  explicit FilterNotifier(std::shared_ptr<FilterPersistenceService> persistence,
                          const core::BrandConfig& brand = core::BrandConfig::current(), QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(FilterNotifier)

  const FilterState& state() const { return state_; }

  // Also clears the platform; the tab is written even when it was already selected.
  void selectTab(FilterTab tab);
  void selectPlatform(std::optional<core::VideoPlatform> platform);
  void toggleStatusFilter(downloads::DownloadStatus status);
  void setStatusFilters(DownloadStatusSet statuses);
  void setDateRange(DownloadDateRange range);
  void setWatchFilter(WatchFilter filter);
  void updateSort(SortOption option);
  void updateSearchQuery(const QString& query);
  // Keeps the tab and the sort order.
  void clearAllFilters();

Q_SIGNALS:
  void changed();

private:
  void install(FilterState next);
  // A copy of the state changed by `change`, installed.
  template <typename Change>
  void apply(Change change);

  std::shared_ptr<FilterPersistenceService> persistence_;
  FilterState state_;
};

}  // namespace app::download_views
