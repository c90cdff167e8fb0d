/*
 * Decides what the job library shows of a list of jobs and holds the user's choices about it. To
 * build the groups, each job passes the status and search tests, gets a label from
 * StudioGroupKeyer and has its index stored under that label; studioOrder then arranges the labels
 * and each group is sorted by time. The groups hold indices, so they fit only the list they were
 * made from. Labels are translated texts that double as group keys, so the code that makes them
 * and the code that orders them must use the same translation keys. The notifiers store a new
 * value before they emit changed().
 */
#include "features/studio/domain/studio_library_rules.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/conversion/public/domain/conversion_playback_adapter.h"

#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace app::studio {

using conversion::ConversionJob;
using conversion::ConversionStatus;

namespace {

QString ruleText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QString number(qint64 value) { return QString::number(value); }

}  // namespace

QString studioGroupByLabel(StudioGroupBy groupBy) {
  switch (groupBy) {
    case StudioGroupBy::status: return ruleText("studioLibrarySurface.groupStatus");
    case StudioGroupBy::tool: return ruleText("studioLibrarySurface.groupTool");
    case StudioGroupBy::date: return ruleText("studioLibrarySurface.groupDate");
    case StudioGroupBy::type: return ruleText("studioLibrarySurface.groupType");
  }
  return {};
}

QString studioStatusFilterLabel(StudioStatusFilter filter) {
  switch (filter) {
    case StudioStatusFilter::all: return ruleText("studioLibrarySurface.filterAll");
    case StudioStatusFilter::active: return ruleText("studioLibrarySurface.statusInProgress");
    case StudioStatusFilter::completed: return ruleText("converter.status.completed");
    case StudioStatusFilter::failed: return ruleText("converter.status.failed");
  }
  return {};
}

bool studioJobFinished(const ConversionJob& job) {
  return job.status == ConversionStatus::completed || job.status == ConversionStatus::failed ||
         job.status == ConversionStatus::cancelled;
}

// A paused job matches no filter but `all`, and a cancelled one is listed with the failed ones.
bool studioMatchesStatus(const ConversionJob& job, StudioStatusFilter filter) {
  switch (filter) {
    case StudioStatusFilter::all: return true;
    case StudioStatusFilter::active:
      return job.status == ConversionStatus::queued || job.status == ConversionStatus::probing ||
             job.status == ConversionStatus::converting;
    case StudioStatusFilter::completed: return job.status == ConversionStatus::completed;
    case StudioStatusFilter::failed: return job.status == ConversionStatus::failed || job.status == ConversionStatus::cancelled;
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new filter is not handled.
  return false;
}

// Queries must come through here before they are matched, because the names are lower-cased and
// the comparison is exact: " My Clip " becomes "my clip", with the inner space kept.
QString studioSearchQuery(const QString& text) { return text.trimmed().toLower(); }

bool studioJobMatchesQuery(const ConversionJob& job, const QString& query) {
  return studioSearchTextMatches(studioSearchTextOf(job), query);
}

QString studioTypeOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // "Song.MP3" gives "mp3"; a name without a dot, or with one at its end, gives an empty extension
  // and so ends up as video, like any unknown one.
  const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
  static const QStringList audio{QStringLiteral("mp3"),  QStringLiteral("aac"), QStringLiteral("m4a"),
                                 QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                 QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aiff")};
  if (audio.contains(ext)) return ruleText("studioLibrarySurface.audio");
  if (ext == QLatin1String("gif") || ext == QLatin1String("webp")) return ruleText("studioLibrarySurface.image");
  return ruleText("studioLibrarySurface.video");
}

QString studioJobPresetName(conversion::StudioToolId tool) { return conversion::studioToolName(tool); }

QString studioDateBucket(const QDateTime& createdAt, const QDateTime& now) {
  // Both days are read in the zone of `now` (the local one in the app).
  const QDate today = now.date();
  const QDate created = createdAt.toTimeZone(now.timeZone()).date();
  // Counted from the creation day to today: if today is the 10th, the 9th gives 1 (yesterday), the
  // 4th gives 6 (this week) and the 3rd gives 7 (earlier). A later day gives a negative number,
  // and an invalid time gives 0, so both land in today. StudioGroupKeyer repeats these limits as
  // instants, so the two must change together.
  const qint64 days = created.daysTo(today);
  if (days <= 0) return ruleText("studioLibrarySurface.today");
  if (days == 1) return ruleText("studioLibrarySurface.yesterday");
  if (days <= 6) return ruleText("studioLibrarySurface.thisWeek");
  return ruleText("studioLibrarySurface.earlier");
}

// `now` is read for the date grouping alone, which lets StudioGroupKeyer pass an empty one when it
// groups by tool.
QString studioKeyFor(const ConversionJob& job, StudioGroupBy groupBy, const QDateTime& now) {
  switch (groupBy) {
    case StudioGroupBy::tool:
    case StudioGroupBy::status:
      // Nothing offers grouping by status; it falls back to the tool.
      return job.presetName && !job.presetName->isEmpty() ? conversion::studioJobPresetLabel(*job.presetName)
                                                          : ruleText("studioLibrarySurface.other");
    case StudioGroupBy::date: return studioDateBucket(job.createdAt, now);
    case StudioGroupBy::type: return studioTypeOf(job.outputFilename);
  }
  return {};
}

// Returns each label given exactly once: first the known ones in their fixed order, then the rest
// sorted. Labels for the tool and status groupings have no fixed order, so all of them are sorted.
QStringList studioOrder(StudioGroupBy groupBy, const QStringList& labels) {
  QStringList fixed;
  if (groupBy == StudioGroupBy::date) {
    fixed = {ruleText("studioLibrarySurface.today"), ruleText("studioLibrarySurface.yesterday"), ruleText("studioLibrarySurface.thisWeek"),
             ruleText("studioLibrarySurface.earlier")};
  } else if (groupBy == StudioGroupBy::type) {
    fixed = {ruleText("studioLibrarySurface.video"), ruleText("studioLibrarySurface.audio"), ruleText("studioLibrarySurface.image"),
             ruleText("studioLibrarySurface.other")};
  }
  QStringList ordered;
  // The second test matters when a language translates two buckets with the same word: the label
  // must still come out once, or its group would be shown twice.
  for (const QString& label : fixed)
    if (labels.contains(label) && !ordered.contains(label)) ordered.append(label);
  QStringList rest;
  for (const QString& label : labels)
    if (!ordered.contains(label) && !rest.contains(label)) rest.append(label);
  // QString's own order compares character codes, so upper case comes before lower case: "Zip"
  // stands before "audio".
  std::sort(rest.begin(), rest.end());
  return ordered + rest;
}

StudioSearchText studioSearchTextOf(const ConversionJob& job) { return {job.outputFilename.toLower(), job.inputFilename.toLower()}; }

bool studioSearchTextMatches(const StudioSearchText& text, const QString& query) {
  return query.isEmpty() || text.output.contains(query) || text.input.contains(query);
}

namespace {

// The group label of each job for one grouping: the translated labels are looked up once per
// distinct tool, extension or day bucket, and the day buckets are read against the instants at
// which the days of the zone of `now` begin, not by converting every job's time into that zone.
class StudioGroupKeyer {
 public:
  StudioGroupKeyer(StudioGroupBy groupBy, const QDateTime& now) : groupBy_(groupBy) {
    if (groupBy_ != StudioGroupBy::date) return;
    const QTimeZone zone = now.timeZone();
    const QDate today = now.date();
    // startOfDay gives the first valid moment of the day in that zone, which also holds where a
    // clock change skips midnight. Subtracting 24 hours from today's start would miss yesterday's
    // start after a day of 23 or 25 hours.
    todayStart_ = today.startOfDay(zone).toMSecsSinceEpoch();
    yesterdayStart_ = today.addDays(-1).startOfDay(zone).toMSecsSinceEpoch();
    // Six days back, to agree with the limit of 6 in studioDateBucket; the first two of those days
    // are caught by the earlier comparisons.
    weekStart_ = today.addDays(-6).startOfDay(zone).toMSecsSinceEpoch();
    today_ = ruleText("studioLibrarySurface.today");
    yesterday_ = ruleText("studioLibrarySurface.yesterday");
    thisWeek_ = ruleText("studioLibrarySurface.thisWeek");
    earlier_ = ruleText("studioLibrarySurface.earlier");
  }

  // `createdMs` must be the job's creation time in milliseconds since the epoch. It is used for
  // the date grouping alone; the others read the job's preset or output name.
  QString keyFor(const ConversionJob& job, qint64 createdMs) {
    switch (groupBy_) {
      case StudioGroupBy::tool:
      case StudioGroupBy::status: {
        // A missing preset and an empty one share a cache entry, which is right because
        // studioKeyFor gives both the "other" label.
        const QString preset = job.presetName ? *job.presetName : QString();
        auto found = byPreset_.constFind(preset);
        // The label is worked out from the first job with this preset and reused for the rest, so
        // it may depend on nothing but the preset.
        if (found == byPreset_.cend()) found = byPreset_.insert(preset, studioKeyFor(job, groupBy_, {}));
        return *found;
      }
      case StudioGroupBy::date:
        // As studioDateBucket: a time without a day is today's.
        if (!job.createdAt.isValid() || createdMs >= todayStart_) return today_;
        if (createdMs >= yesterdayStart_) return yesterday_;
        if (createdMs >= weekStart_) return thisWeek_;
        return earlier_;
      case StudioGroupBy::type: {
        const qsizetype dot = job.outputFilename.lastIndexOf(QLatin1Char('.'));
        // Letter case is kept here, so "MP3" and "mp3" take two cache entries, but studioTypeOf
        // gives both the same label.
        const QString ext = dot < 0 ? QString() : job.outputFilename.mid(dot + 1);
        auto found = byExtension_.constFind(ext);
        if (found == byExtension_.cend()) found = byExtension_.insert(ext, studioTypeOf(job.outputFilename));
        return *found;
      }
    }
    return {};
  }

 private:
  StudioGroupBy groupBy_;
  qint64 todayStart_ = 0;
  qint64 yesterdayStart_ = 0;
  qint64 weekStart_ = 0;
  QString today_, yesterday_, thisWeek_, earlier_;
  QHash<QString, QString> byPreset_;
  QHash<QString, QString> byExtension_;
};

// Shared body of both studioGroupsFor overloads; `texts` is null when the caller keeps no search
// texts. Filtering runs before labelling, so a group exists only if a job passed and no group is
// empty.
QList<StudioJobGroup> studioGroupJobs(const QList<ConversionJob>& jobs, const QList<StudioSearchText>* texts,
                                      const QString& query, StudioStatusFilter filter, StudioGroupBy groupBy,
                                      const QDateTime& now) {
  StudioGroupKeyer keyer(groupBy, now);
  QStringList labels;
  QHash<QString, QList<qsizetype>> byLabel;
  // Each job's instant, read once: the order within a group compares these.
  QList<qint64> createdMs(jobs.size(), 0);
  for (qsizetype i = 0; i < jobs.size(); ++i) {
    const ConversionJob& job = jobs[i];
    if (!studioMatchesStatus(job, filter)) continue;
    if (!query.isEmpty()) {
      // A job beyond the end of `texts` has its names lower-cased on the spot, so a list shorter
      // than `jobs` still gives correct matches.
      const bool matches = texts && i < texts->size() ? studioSearchTextMatches((*texts)[i], query)
                                                      : studioJobMatchesQuery(job, query);
      if (!matches) continue;
    }
    createdMs[i] = job.createdAt.isValid() ? job.createdAt.toMSecsSinceEpoch() : 0;
    const QString label = keyer.keyFor(job, createdMs[i]);
    auto found = byLabel.find(label);
    if (found == byLabel.end()) {
      // `labels` gets each label once, on its first job, because a QHash has no order of its own
      // to pass to studioOrder.
      labels.append(label);
      found = byLabel.insert(label, {});
    }
    found->append(i);
  }
  QList<StudioJobGroup> groups;
  groups.reserve(labels.size());
  for (const QString& label : studioOrder(groupBy, labels)) {
    // Each label is present in the hash, as studioOrder only rearranges those it was given.
    QList<qsizetype> members = byLabel.value(label);
    // Newest first; jobs without a time (which compare as the oldest) keep their order at the end.
    std::stable_sort(members.begin(), members.end(), [&](qsizetype a, qsizetype b) {
      const bool aValid = jobs[a].createdAt.isValid();
      const bool bValid = jobs[b].createdAt.isValid();
      // Without this test the stored 0 of a job without a time would rank above a real time before
      // 1970. Two such jobs compare as equal, which the stable sort needs to keep their list
      // order.
      if (aValid != bValid) return aValid;
      return aValid && createdMs[a] > createdMs[b];
    });
    groups.append({label, std::move(members)});
  }
  return groups;
}

}  // namespace

QList<StudioJobGroup> studioGroupsFor(const QList<ConversionJob>& jobs, const QString& query, StudioStatusFilter filter,
                                      StudioGroupBy groupBy, const QDateTime& now) {
  return studioGroupJobs(jobs, nullptr, query, filter, groupBy, now);
}

QList<StudioJobGroup> studioGroupsFor(const QList<ConversionJob>& jobs, const QList<StudioSearchText>& texts,
                                      const QString& query, StudioStatusFilter filter, StudioGroupBy groupBy,
                                      const QDateTime& now) {
  return studioGroupJobs(jobs, &texts, query, filter, groupBy, now);
}

int StudioStatusCounts::of(StudioStatusFilter filter) const {
  switch (filter) {
    case StudioStatusFilter::all: return all;
    case StudioStatusFilter::active: return active;
    case StudioStatusFilter::completed: return completed;
    case StudioStatusFilter::failed: return failed;
  }
  return 0;
}

// The counts need not add up to `all`: of four jobs that are converting, paused, completed and
// cancelled, all is 4 while active, completed and failed are 1 each.
StudioStatusCounts studioStatusCounts(const QList<ConversionJob>& jobs) {
  StudioStatusCounts counts;
  counts.all = int(jobs.size());
  for (const ConversionJob& job : jobs) {
    if (studioMatchesStatus(job, StudioStatusFilter::active)) ++counts.active;
    if (studioMatchesStatus(job, StudioStatusFilter::completed)) ++counts.completed;
    if (studioMatchesStatus(job, StudioStatusFilter::failed)) ++counts.failed;
  }
  return counts;
}

QList<StudioStatusFilter> studioStatusTabs(const StudioStatusCounts& counts) {
  QList<StudioStatusFilter> tabs{StudioStatusFilter::all};
  // With no active job the tab is left out, even if it is the current filter; this function does
  // not change the stored choice.
  if (counts.active >= 1) tabs.append(StudioStatusFilter::active);
  tabs.append(StudioStatusFilter::completed);
  tabs.append(StudioStatusFilter::failed);
  return tabs;
}

QList<StudioJobAction> studioRowButtons(const ConversionJob& job) {
  switch (job.status) {
    case ConversionStatus::completed:
      // Frames taken at an interval, as buildFramesConfig sets up, fall in this case.
      if (job.config.splitInterval) return {StudioJobAction::openFolder};
      return {StudioJobAction::play, StudioJobAction::openFolder};
    case ConversionStatus::failed: return {StudioJobAction::retry};
    case ConversionStatus::cancelled: return {};
    case ConversionStatus::queued:
    case ConversionStatus::probing:
    case ConversionStatus::converting:
    case ConversionStatus::paused: return {StudioJobAction::cancel};
  }
  return {};
}

QList<StudioJobAction> studioRowMenu(const ConversionJob& job) {
  if (job.status == ConversionStatus::completed)
    return {StudioJobAction::reveal, StudioJobAction::remove, StudioJobAction::deleteFile};
  // Completed jobs have returned above, so this is for failed and cancelled ones, which get no
  // reveal entry.
  if (studioJobFinished(job)) return {StudioJobAction::remove, StudioJobAction::deleteFile};
  return {};
}

QString studioJobActionLabel(StudioJobAction action) {
  switch (action) {
    case StudioJobAction::play: return ruleText("youtubeSearch.play");
    case StudioJobAction::openFolder:
    case StudioJobAction::reveal: return ruleText("youtubeSearch.openFolder");
    case StudioJobAction::retry: return ruleText("youtubeSearch.retry");
    case StudioJobAction::cancel: return ruleText("common.cancel");
    case StudioJobAction::remove: return ruleText("rightPanel.actionRemoveFromList");
    case StudioJobAction::deleteFile: return ruleText("studioLibrarySurface.deleteFile");
  }
  return {};
}

// With 3 of 5 done the text reports 3 succeeded and 2 failed. Nothing requested and nothing done
// counts as a success.
StudioHistoryResult studioHistoryResult(bool deletedFiles, int done, int requested) {
  if (requested - done < 1) {
    return {true, deletedFiles ? l10n::translate(QStringLiteral("batchOps.successDelete"), {{QStringLiteral("count"), number(done)}})
                               : ruleText("downloads.historyRemoved")};
  }
  return {false, l10n::translate(QStringLiteral("batchOps.partialFailure"),
                                 {{QStringLiteral("succeeded"), number(done)}, {QStringLiteral("failed"), number(requested - done)}})};
}

// The one place that replaces the selection. An equal set is dropped without a signal, and the new
// set is stored before the signal so that slots calling state() read it.
void StudioSelectionNotifier::publish(QSet<QString> ids) {
  if (ids == ids_) return;
  ids_ = std::move(ids);
  Q_EMIT changed();
}

void StudioSelectionNotifier::toggle(const QString& id) {
  QSet<QString> next = ids_;
  // remove() reports whether the id was there, so one call both tests and deselects.
  if (!next.remove(id)) next.insert(id);
  publish(std::move(next));
}

// Replaces the selection instead of adding to it: ids selected before but not in the list are
// dropped, and duplicates collapse.
void StudioSelectionNotifier::selectAll(const QStringList& ids) { publish(QSet<QString>(ids.begin(), ids.end())); }

void StudioSelectionNotifier::clear() { publish({}); }

// Works on a copy and publishes once, so removing many ids gives at most one signal; ids that were
// not selected are ignored.
void StudioSelectionNotifier::removeAll(const QStringList& ids) {
  QSet<QString> next = ids_;
  for (const QString& id : ids) next.remove(id);
  publish(std::move(next));
}

void StudioLibraryChoices::setGroupBy(StudioGroupBy groupBy) {
  if (groupBy == groupBy_) return;
  groupBy_ = groupBy;
  Q_EMIT changed();
}

void StudioLibraryChoices::setStatusFilter(StudioStatusFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  Q_EMIT changed();
}

// Stores the text as typed; it has to pass through studioSearchQuery before it is used for
// matching.
void StudioLibraryChoices::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  Q_EMIT changed();
}

StudioPlayTarget studioPlayTargetFor(const ConversionJob& job) {
  // The disk is checked at each call, so the answer can change for the same job when its file is
  // removed.
  if (!QFileInfo(job.outputPath).isFile()) return StudioPlayTarget::missing;
  const QString name = conversion::ConversionPlaybackAdapter::toDownloadEntity(job).filename;
  if (core::FileUtils::isVideoFile(name)) return StudioPlayTarget::video;
  if (core::FileUtils::isAudioFile(name)) return StudioPlayTarget::audio;
  if (core::FileUtils::isImageFile(name)) return StudioPlayTarget::image;
  return StudioPlayTarget::notPlayable;
}

// The sort works on pointers into `jobs`, which avoids copying the jobs; they are valid for this
// call only, and the result carries ids instead.
StudioRecentTiles studioRecentTiles(const QList<ConversionJob>& jobs, const QSet<QString>& hidden, int limit) {
  QList<const ConversionJob*> sorted;
  sorted.reserve(jobs.size());
  for (const ConversionJob& job : jobs) sorted.append(&job);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ConversionJob* a, const ConversionJob* b) { return a->createdAt > b->createdAt; });
  StudioRecentTiles tiles;
  tiles.total = int(jobs.size());
  for (const ConversionJob* job : sorted) {
    // Hidden jobs are skipped before the limit is checked, so they take up no place: with a limit
    // of 4 and the newest job hidden, the next four are shown.
    if (hidden.contains(job->id)) continue;
    if (tiles.ids.size() >= limit) break;
    tiles.ids.append(job->id);
  }
  // The total includes hidden jobs, so hiding one of three with a limit of 4 leaves two tiles and
  // still turns the link on.
  tiles.seeAll = tiles.ids.size() < tiles.total;
  return tiles;
}

void StudioRecentHiddenNotifier::hide(const QString& id) {
  // Hiding an id twice emits nothing the second time.
  if (ids_.contains(id)) return;
  QSet<QString> next = ids_;
  next.insert(id);
  ids_ = std::move(next);
  Q_EMIT changed();
}

bool studioAllSelected(const QStringList& visibleFinished, const QSet<QString>& selection) {
  // all_of is true for an empty range, so without this line an empty view would count as fully
  // selected. Selected ids that are not visible do not affect the answer.
  if (visibleFinished.isEmpty()) return false;
  return std::all_of(visibleFinished.begin(), visibleFinished.end(), [&](const QString& id) { return selection.contains(id); });
}

}  // namespace app::studio
