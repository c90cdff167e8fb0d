#pragma once

// What the studio's job library shows of the conversion queue: which jobs pass the status tab and
// the search, under which group label and in what order, the tab counts, the actions a job offers,
// and the choices (grouping, tab, search, selection) that outlive the view for the whole run.

#include "features/conversion/public/domain/conversion_job.h"
#include "features/conversion/public/domain/studio_tools.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::studio {

// `status` is kept for its place in the order; nothing offers it.
enum class StudioGroupBy { status, tool, date, type };
enum class StudioStatusFilter { all, active, completed, failed };

QString studioGroupByLabel(StudioGroupBy groupBy);
QString studioStatusFilterLabel(StudioStatusFilter filter);

// Completed, failed or cancelled: only these can be selected, removed or deleted.
bool studioJobFinished(const conversion::ConversionJob& job);
bool studioMatchesStatus(const conversion::ConversionJob& job, StudioStatusFilter filter);
// `query` trimmed and lower-cased; a plain substring test on the output, then the input name.
bool studioJobMatchesQuery(const conversion::ConversionJob& job, const QString& query);
QString studioSearchQuery(const QString& text);

// The preset name a tool's job is queued under: the tool's id, never its translated name, so the
// queue's rules keyed on it (the discard of a compression that grew) hold in every language. The
// views show it through conversion::studioJobPresetLabel.
QString studioJobPresetName(conversion::StudioToolId tool);

QString studioTypeOf(const QString& fileName);
// Calendar days between the two local days, so a day of 23 or 25 hours still counts as one.
QString studioDateBucket(const QDateTime& createdAt, const QDateTime& now);
QString studioKeyFor(const conversion::ConversionJob& job, StudioGroupBy groupBy, const QDateTime& now);
QStringList studioOrder(StudioGroupBy groupBy, const QStringList& labels);

// One group: its label and the positions of its jobs in the list given, newest first.
struct StudioJobGroup {
  QString label;
  QList<qsizetype> jobs;
  bool operator==(const StudioJobGroup&) const = default;
};
// The visible jobs of `jobs`, grouped in display order.
QList<StudioJobGroup> studioGroupsFor(const QList<conversion::ConversionJob>& jobs, const QString& query,
                                      StudioStatusFilter filter, StudioGroupBy groupBy, const QDateTime& now);

// The lower-cased names a search looks in. A view keeps one per job while the job's names stay,
// so a keystroke only compares, without lower-casing every name again.
struct StudioSearchText {
  QString output;
  QString input;
};
StudioSearchText studioSearchTextOf(const conversion::ConversionJob& job);
// `query` as studioSearchQuery makes it.
bool studioSearchTextMatches(const StudioSearchText& text, const QString& query);
// As above, with `texts[i]` the search text of `jobs[i]` (read only while `query` is not empty).
QList<StudioJobGroup> studioGroupsFor(const QList<conversion::ConversionJob>& jobs, const QList<StudioSearchText>& texts,
                                      const QString& query, StudioStatusFilter filter, StudioGroupBy groupBy,
                                      const QDateTime& now);

struct StudioStatusCounts {
  int all = 0;
  int active = 0;
  int completed = 0;
  int failed = 0;
  int of(StudioStatusFilter filter) const;
  bool operator==(const StudioStatusCounts&) const = default;
};
StudioStatusCounts studioStatusCounts(const QList<conversion::ConversionJob>& jobs);
// All, active while it holds a job, completed and failed.
QList<StudioStatusFilter> studioStatusTabs(const StudioStatusCounts& counts);

enum class StudioJobAction { play, openFolder, retry, cancel, reveal, remove, deleteFile };
// The row's icon buttons and, for finished jobs, its "more" menu.
QList<StudioJobAction> studioRowButtons(const conversion::ConversionJob& job);
QList<StudioJobAction> studioRowMenu(const conversion::ConversionJob& job);
QString studioJobActionLabel(StudioJobAction action);

// The outcome of a removal or deletion: a success, or the partial failure with its counts.
struct StudioHistoryResult {
  bool success = false;
  QString text;
};
StudioHistoryResult studioHistoryResult(bool deletedFiles, int done, int requested);

// The set of selected job ids; every change publishes a new set.
class StudioSelectionNotifier final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QSet<QString>& state() const { return ids_; }
  void toggle(const QString& id);
  void selectAll(const QStringList& ids);
  void clear();
  void removeAll(const QStringList& ids);

 Q_SIGNALS:
  void changed();

 private:
  void publish(QSet<QString> ids);
  QSet<QString> ids_;
};

// The library's grouping, status tab and search text for the run.
class StudioLibraryChoices final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  StudioGroupBy groupBy() const { return groupBy_; }
  StudioStatusFilter statusFilter() const { return filter_; }
  const QString& search() const { return search_; }
  void setGroupBy(StudioGroupBy groupBy);
  void setStatusFilter(StudioStatusFilter filter);
  void setSearch(const QString& text);

 Q_SIGNALS:
  void changed();

 private:
  StudioGroupBy groupBy_ = StudioGroupBy::date;
  StudioStatusFilter filter_ = StudioStatusFilter::all;
  QString search_;
};

// Where a finished output opens: nothing when no file is at its path (gone, or a folder now),
// else the first of the video, audio and image tests its name passes.
enum class StudioPlayTarget { missing, video, audio, image, notPlayable };
StudioPlayTarget studioPlayTargetFor(const conversion::ConversionJob& job);

// The output section's tiles: the newest jobs not hidden, at most `limit`, and whether the link
// names the total because fewer are shown than the queue holds.
struct StudioRecentTiles {
  QStringList ids;
  bool seeAll = false;
  int total = 0;
};
StudioRecentTiles studioRecentTiles(const QList<conversion::ConversionJob>& jobs, const QSet<QString>& hidden, int limit);

// The job ids hidden from the output section for this run; the set only grows.
class StudioRecentHiddenNotifier final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QSet<QString>& state() const { return ids_; }
  void hide(const QString& id);

 Q_SIGNALS:
  void changed();

 private:
  QSet<QString> ids_;
};

// Whether every visible finished job is selected, which turns the toggle into "deselect all".
bool studioAllSelected(const QStringList& visibleFinished, const QSet<QString>& selection);

}  // namespace app::studio
