/*
 * Turns a sort option into a column, direction and value kind, a query into one canonical text,
 * and a pair of revisions into a verdict on whether loaded rows and counts still hold. The filter
 * checks feed the lifecycle and metadata predicates, which are then weighed against the counters
 * that moved. The remaining functions convert entries: kinds to and from text, ids to sortable
 * keys, and whole entries to the record the list uses. No mutable state is shared, so the
 * functions can be called in any order.
 */
#include "features/download_views/history/download_history_values.h"

#include <nlohmann/json.hpp>

#include <QtCore/QStringList>

#include <algorithm>
#include <functional>
#include <typeinfo>

namespace app::download_views::history {

namespace {

using HistoryValuesJson = nlohmann::ordered_json;

HistoryValuesJson historyValuesText(const QString& text) { return HistoryValuesJson(text.toStdString()); }

// QSet iterates in no fixed order, so the texts are sorted first; otherwise two equal sets could
// serialise differently and equal queries would get different fingerprints.
HistoryValuesJson historyValuesSortedTexts(const QSet<QString>& set) {
  QStringList sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end());  // by code unit
  HistoryValuesJson out = HistoryValuesJson::array();
  for (const QString& text : sorted) out.push_back(historyValuesText(text));
  return out;
}

// An absent instant becomes JSON null, which stays distinct from the epoch itself, written as 0.
// QDateTime resolves to milliseconds, so 1500 ms gives 1500000.
HistoryValuesJson historyValuesMicros(const std::optional<QDateTime>& instant) {
  if (!instant) return nullptr;
  return instant->toMSecsSinceEpoch() * 1000;
}

// Text of nothing but whitespace counts as absent, the same as no value.
bool historyValuesBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

// ---- revision ----

std::size_t DownloadHistoryRevision::hash() const {
  std::size_t seed = 0;
  for (qint64 part : {membership, lifecycle, metadata}) {
    // The shifts of the running seed make the position of a counter matter, so equal numbers in
    // different counters normally hash differently.
    seed ^= std::hash<qint64>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

QString DownloadHistoryRevision::toString() const {
  return QStringLiteral("DownloadHistoryRevision(%1, %2, %3)").arg(membership).arg(lifecycle).arg(metadata);
}

// ---- sort ----

DownloadHistorySortSpec downloadHistorySortSpec(const QString& sortOption) {
  using K = DownloadHistorySortValueKind;
  struct Row {
    const char* option;
    const char* column;
    const char* direction;
    K kind;
  };
  // The kind must fit what the column yields, because it decides which value field of a cursor is
  // set. Status sorts as a number, by rank, not by its text.
  static const Row rows[] = {
      {"dateNewest", "sort_date", "DESC", K::date},          {"dateOldest", "sort_date", "ASC", K::date},
      {"nameAZ", "sort_name", "ASC", K::text},               {"nameZA", "sort_name", "DESC", K::text},
      {"sizeLargest", "sort_size", "DESC", K::number},       {"sizeSmallest", "sort_size", "ASC", K::number},
      {"status", "sort_status", "ASC", K::number},           {"durationLongest", "sort_duration", "DESC", K::number},
      {"durationShortest", "sort_duration", "ASC", K::number}, {"viewsHighest", "sort_views", "DESC", K::number},
      {"uploaderAZ", "sort_uploader", "ASC", K::text}};
  for (const Row& row : rows) {
    if (sortOption == QLatin1String(row.option)) {
      return {QString::fromLatin1(row.column), QString::fromLatin1(row.direction), row.kind};
    }
  }
  // Only the order falls back here. An unknown option keeps its own name in the fingerprint, and
  // the checks that compare with "dateNewest" do not treat it as that option.
  return {QStringLiteral("sort_date"), QStringLiteral("DESC"), K::date};
}

// ---- query ----

DownloadHistoryQuery DownloadHistoryQuery::withCursor(std::optional<DownloadHistoryCursor> next) const {
  // Filters, sort and limit are copied unchanged, so the fingerprint stays the same from page to
  // page. Passing no cursor leads back to the first page.
  DownloadHistoryQuery out = *this;
  out.cursor = std::move(next);
  return out;
}

// Values are identified by position alone, so adding, dropping or reordering one changes every
// fingerprint. A default query gives ["","all",[],null,[],"all",[],null,null,"dateNewest",60].
QString DownloadHistoryQuery::fingerprint() const {
  HistoryValuesJson array = HistoryValuesJson::array();
  array.push_back(historyValuesText(searchText.trimmed()));
  array.push_back(historyValuesText(mediaType));
  array.push_back(historyValuesSortedTexts(statuses));
  array.push_back(platform ? historyValuesText(*platform) : HistoryValuesJson(nullptr));
  array.push_back(historyValuesSortedTexts(tags));
  array.push_back(historyValuesText(watchFilter));
  QList<qint64> ids(progressDownloadIds.begin(), progressDownloadIds.end());
  // Sorted as numbers for the same reason as the text sets: 9 comes before 10, whatever order the
  // set yields.
  std::sort(ids.begin(), ids.end());
  HistoryValuesJson idArray = HistoryValuesJson::array();
  for (qint64 id : ids) idArray.push_back(id);
  array.push_back(std::move(idArray));
  array.push_back(historyValuesMicros(createdFrom));
  array.push_back(historyValuesMicros(createdBefore));
  array.push_back(historyValuesText(sortOption));
  array.push_back(limit);
  // A lone surrogate in typed text becomes U+FFFD instead of failing the whole page.
  return QString::fromStdString(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString DownloadHistoryQuery::normalizedSearch() const { return searchText.trimmed().toLower(); }

// A blank platform is reported as none, in agreement with hasFilters, so it never narrows the
// result.
std::optional<QString> DownloadHistoryQuery::trimmedPlatform() const {
  if (historyValuesBlank(platform)) return std::nullopt;
  return platform->trimmed();
}

// "all" is the neutral value of the media and watch filters. Progress ids, sort, limit and cursor
// are not filters, so setting them alone leaves this false.
bool DownloadHistoryQuery::hasFilters() const {
  return !searchText.trimmed().isEmpty() || mediaType != QLatin1String("all") || !statuses.isEmpty() ||
         !historyValuesBlank(platform) || !tags.isEmpty() || watchFilter != QLatin1String("all") || createdFrom ||
         createdBefore;
}

bool DownloadHistoryQuery::usesBoundedHomeProjection() const {
  return !hasFilters() && sortOption == QLatin1String("dateNewest");
}

// With a status filter, a download that changes status can enter or leave the result. The home
// view counts as dependent even without a filter.
bool DownloadHistoryQuery::countDependsOnLifecycle() const {
  return !statuses.isEmpty() || usesBoundedHomeProjection();
}

bool DownloadHistoryQuery::rootOrderDependsOnLifecycle() const {
  return sortOption == QLatin1String("status") || usesBoundedHomeProjection();
}

// Unlike hasFilters, this leaves out statuses, since those follow the lifecycle counter. Any sort
// other than the two date orders also counts as dependent: "nameAZ" without filters gives true, a
// status filter with "dateNewest" gives false.
bool DownloadHistoryQuery::countDependsOnMetadata() const {
  if (!searchText.trimmed().isEmpty() || mediaType != QLatin1String("all") || !historyValuesBlank(platform) ||
      !tags.isEmpty() || watchFilter != QLatin1String("all") || createdFrom || createdBefore) {
    return true;
  }
  return sortOption != QLatin1String("dateNewest") && sortOption != QLatin1String("dateOldest");
}

// Membership or metadata changes discard the rows for every query; only a pure lifecycle change
// can be patched in place. From (5, 7, 2) to (5, 8, 2), an unfiltered "nameAZ" query gives
// patchLifecycle, while the default query gives invalidate because its order may shift.
DownloadHistoryRevisionImpact DownloadHistoryQuery::revisionImpact(const DownloadHistoryRevision& loaded,
                                                                   const DownloadHistoryRevision& current) const {
  if (loaded == current) return DownloadHistoryRevisionImpact::none;
  if (loaded.membership != current.membership || loaded.metadata != current.metadata) {
    return DownloadHistoryRevisionImpact::invalidate;
  }
  return countDependsOnLifecycle() || rootOrderDependsOnLifecycle() ? DownloadHistoryRevisionImpact::invalidate
                                                                    : DownloadHistoryRevisionImpact::patchLifecycle;
}

// Judges the count separately from the rows. For the default query a metadata change alone
// invalidates the rows through revisionImpact, yet the count is kept.
bool DownloadHistoryQuery::countInvalidatedBy(const DownloadHistoryRevision& loaded,
                                              const DownloadHistoryRevision& current) const {
  if (loaded.membership != current.membership) return true;
  if (loaded.lifecycle != current.lifecycle && countDependsOnLifecycle()) return true;
  return loaded.metadata != current.metadata && countDependsOnMetadata();
}

// ---- entries ----

QString wireText(DownloadHistoryEntryKind kind) {
  switch (kind) {
    case DownloadHistoryEntryKind::download: return QStringLiteral("download");
    case DownloadHistoryEntryKind::sourceGroup: return QStringLiteral("source_group");
    case DownloadHistoryEntryKind::tiktokPost: return QStringLiteral("tiktok_post");
    case DownloadHistoryEntryKind::imageGroup: return QStringLiteral("image_group");
    case DownloadHistoryEntryKind::execution: return QStringLiteral("execution");
  }
  // Reached only by a value outside the enumerators; it matches the fallback used when reading.
  return QStringLiteral("download");
}

DownloadHistoryEntryKind downloadHistoryEntryKindFromWire(const QString& text) {
  // Comparing against wireText keeps both directions in step. `download` is left out because it is
  // the fallback; a new kind must be added to this list or its text reads back as `download`.
  for (auto kind : {DownloadHistoryEntryKind::sourceGroup, DownloadHistoryEntryKind::tiktokPost,
                    DownloadHistoryEntryKind::imageGroup, DownloadHistoryEntryKind::execution}) {
    if (text == wireText(kind)) return kind;
  }
  return DownloadHistoryEntryKind::download;
}

QString downloadHistoryDownloadKey(qint64 downloadId) {
  // Without padding, "10" would sort before "9" as text. Id 42 becomes
  // "download:00000000000000000042"; twenty digits hold the largest qint64, which has nineteen.
  return QStringLiteral("download:") + QStringLiteral("%1").arg(downloadId, 20, 10, QLatin1Char('0'));
}

std::optional<double> DownloadHistoryEntrySummary::transferProgress() const {
  if (totalBytes <= 0) return std::nullopt;
  // The casts avoid integer division, which would turn 50 of 200 into 0 instead of 0.25. The clamp
  // covers a download that received more than its announced total: 150 of 100 gives 1.0.
  return std::clamp(static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

// The match is case-sensitive, and 0 for a missing pair fits the rule that zero counts are not
// stored.
qint64 DownloadHistoryEntrySummary::extensionCount(const QString& extension) const {
  for (const auto& [key, count] : extensionCounts) {
    if (key == extension) return count;
  }
  return 0;
}

// Maps between two types of the same name in different namespaces. The entry key, member count and
// matched count are not carried over, and the byte totals survive only as the progress ratio. A
// missing group id becomes an empty string, so the list record cannot tell the two apart.
download_views::DownloadHistoryEntry toListHistoryEntry(const DownloadHistoryEntry& entry) {
  download_views::DownloadHistoryEntry out;
  out.kind = entry.kind;
  out.download = entry.representative;
  out.groupId = entry.groupId.value_or(QString());
  out.title = entry.title;
  out.sortDate = entry.sortDate;
  download_views::DownloadHistoryEntrySummary summary;
  summary.outputCount = entry.summary.outputCount;
  summary.pendingCount = entry.summary.pendingCount;
  summary.activeCount = entry.summary.activeCount;
  summary.pausedOrWaitingCount = entry.summary.pausedOrWaitingCount;
  summary.completedCount = entry.summary.completedCount;
  summary.failedCount = entry.summary.failedCount;
  summary.cancelledCount = entry.summary.cancelledCount;
  for (const auto& pair : entry.summary.extensionCounts) summary.formatCounts.append(pair);
  summary.canPauseMembers = entry.summary.canPause;
  summary.platform = entry.summary.platform;
  summary.sourceUrl = entry.summary.sourceUrl;
  summary.transferProgress = entry.summary.transferProgress();
  out.summary = std::move(summary);
  out.executionSession = entry.session;
  out.executionSummary = entry.executionSummary;
  return out;
}

// ---- stale cursor ----

StaleDownloadHistoryCursorException::StaleDownloadHistoryCursorException() { setWhat(toString()); }

QString StaleDownloadHistoryCursorException::typeName() const {
  return QStringLiteral("StaleDownloadHistoryCursorException");
}

// The constructor also passes this text to setWhat, so it must not depend on anything set up
// later.
QString StaleDownloadHistoryCursorException::toString() const { return QStringLiteral("stale_download_history_cursor"); }

// Instances carry no distinguishing data, so any two are equal; hash therefore returns one value
// for the whole type.
bool StaleDownloadHistoryCursorException::equals(const core::Exception& other) const {
  return dynamic_cast<const StaleDownloadHistoryCursorException*>(&other) != nullptr;
}

// The standard lets hash_code differ between runs of the program, so this value must not be
// stored.
std::size_t StaleDownloadHistoryCursorException::hash() const {
  return typeid(StaleDownloadHistoryCursorException).hash_code();
}

core::ExceptionPtr StaleDownloadHistoryCursorException::clone() const {
  return std::make_shared<const StaleDownloadHistoryCursorException>(*this);
}

// An empty pointer gives false, because dynamic_cast of a null pointer yields null.
bool StaleDownloadHistoryCursorException::matches(const core::ExceptionPtr& failure) {
  return dynamic_cast<const StaleDownloadHistoryCursorException*>(failure.get()) != nullptr;
}

}  // namespace app::download_views::history
