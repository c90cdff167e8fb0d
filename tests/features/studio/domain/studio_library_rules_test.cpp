// What the job library shows of a job list: groups and their order, tabs, actions and results.

#include "features/studio/domain/studio_library_rules.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;

// Resolves a key through the same layer as the code under test, so expectations hold whatever
// language is active.
QString rt(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The fixed creation time keeps jobs independent of the clock. The input name is the same for each
// job, and the search test relies on it.
ConversionJob jobOf(QString id, ConversionStatus status, QString output = QStringLiteral("out.mp4"),
                    QDateTime created = QDateTime::fromSecsSinceEpoch(1'700'000'000)) {
  ConversionJob job;
  job.id = std::move(id);
  job.status = status;
  job.outputFilename = std::move(output);
  job.inputFilename = QStringLiteral("input.mkv");
  job.createdAt = std::move(created);
  return job;
}

// Buckets compare calendar dates, not elapsed time. With now at 00:01 on June 10, a job made two
// minutes earlier is already yesterday. June 4 is six days back and still this week, while June 3
// at 23:00 is earlier although only a little over six times 24 hours have passed. A date after now
// counts as today.
TEST(StudioLibraryRulesTest, DatesFallIntoCalendarDaysOfTheZoneOfNow) {
  const QTimeZone berlin("Europe/Berlin");
  // Stops the test if the system has no data for this zone, since an invalid zone would make the
  // dates below meaningless.
  ASSERT_TRUE(berlin.isValid());
  struct Case {
    QDateTime created;
    QDateTime now;
    const char* bucket;
  };
  const QDateTime justAfterMidnight(QDate(2026, 6, 10), QTime(0, 1), berlin);
  // The day after the spring change has 23 hours between its midnight and the one before.
  const QDateTime afterSpringChange(QDate(2026, 3, 30), QTime(0, 30), berlin);
  const Case cases[] = {
      {QDateTime(QDate(2026, 6, 9), QTime(23, 59), berlin), justAfterMidnight, "studioLibrarySurface.yesterday"},
      {QDateTime(QDate(2026, 6, 10), QTime(0, 0), berlin), justAfterMidnight, "studioLibrarySurface.today"},
      {QDateTime(QDate(2026, 6, 12), QTime(9, 0), berlin), justAfterMidnight, "studioLibrarySurface.today"},
      {QDateTime(QDate(2026, 6, 4), QTime(12, 0), berlin), justAfterMidnight, "studioLibrarySurface.thisWeek"},
      {QDateTime(QDate(2026, 6, 3), QTime(23, 0), berlin), justAfterMidnight, "studioLibrarySurface.earlier"},
      {QDateTime(QDate(2026, 3, 29), QTime(1, 0), berlin), afterSpringChange, "studioLibrarySurface.yesterday"},
      // A time given in UTC is read on the day of the zone of now.
      {QDateTime(QDate(2026, 6, 9), QTime(22, 30), QTimeZone::utc()), justAfterMidnight, "studioLibrarySurface.today"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(studioDateBucket(c.created, c.now), rt(c.bucket)) << c.created.toString(Qt::ISODate).toStdString();
}

// Only the last extension counts, in any case, so archive.mp3.mkv is a video. Still pictures such
// as png and jpg fall to video like names without an extension or with no text at all.
TEST(StudioLibraryRulesTest, OnlyGifAndWebpAreImagesAndAnythingUnknownIsVideo) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.MP3", "studioLibrarySurface.audio"},  {"a.aiff", "studioLibrarySurface.audio"},
      {"a.opus", "studioLibrarySurface.audio"}, {"a.gif", "studioLibrarySurface.image"},
      {"a.WebP", "studioLibrarySurface.image"}, {"frame.png", "studioLibrarySurface.video"},
      {"frame.jpg", "studioLibrarySurface.video"}, {"no_extension", "studioLibrarySurface.video"},
      {"archive.mp3.mkv", "studioLibrarySurface.video"}, {"", "studioLibrarySurface.video"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(studioTypeOf(QString::fromUtf8(name)), rt(label)) << name;
}

TEST(StudioLibraryRulesTest, GroupsComeInTheirOrderWithTheNewestJobFirst) {
  // Noon leaves room for the minute offsets below, which would cross into the previous day if now
  // were just after midnight.
  const QDateTime now(QDate(2026, 6, 10), QTime(12, 0));
  QList<ConversionJob> jobs;
  // A negative minute moves a job back from now: d is made at 11:50, f at 11:40 and a at 11:30,
  // which is why today reads dfa. They are appended out of that order, so a pass proves sorting.
  const auto add = [&](const char* id, std::optional<QString> tool, const char* output, int daysAgo, int minute) {
    ConversionJob job = jobOf(QString::fromLatin1(id), ConversionStatus::completed, QString::fromLatin1(output),
                              now.addDays(-daysAgo).addSecs(minute * 60));
    job.presetName = std::move(tool);
    jobs.append(job);
  };
  add("a", QStringLiteral("trim"), "a.mp4", 0, -30);
  add("b", QStringLiteral("Compress"), "b.mp3", 10, 0);
  // This job has no tool at all, while f below has an empty name; both must land in the same
  // group.
  add("c", std::nullopt, "c.gif", 1, 0);
  add("d", QStringLiteral("trim"), "d.mp4", 0, -10);
  add("e", QStringLiteral("compress"), "e.webm", 3, 0);
  add("f", QString(), "f.wav", 0, -20);

  // Flattens the groups into lines of label, colon and job ids, so one comparison covers the
  // groups' order, their members and the order inside each.
  const auto summary = [&](StudioGroupBy by) {
    QStringList out;
    for (const StudioJobGroup& group : studioGroupsFor(jobs, {}, StudioStatusFilter::all, by, now)) {
      QString line = group.label + QLatin1Char(':');
      // A group holds positions in the list that was passed in, not jobs, so they are valid only
      // as long as that list keeps its order.
      for (const qsizetype at : group.jobs) line += jobs[at].id;
      out.append(line);
    }
    return out;
  };
  // A tool id in any case reads as the tool's name, so both compressions share one group; jobs
  // without a tool gather under "Other" in the names' order.
  EXPECT_EQ(summary(StudioGroupBy::tool), (QStringList{rt("studio.tool.compress.name") + QStringLiteral(":eb"),
                                                       rt("studioLibrarySurface.other") + QStringLiteral(":fc"),
                                                       rt("studio.tool.trim.name") + QStringLiteral(":da")}));
  EXPECT_EQ(summary(StudioGroupBy::date),
            (QStringList{rt("studioLibrarySurface.today") + QStringLiteral(":dfa"), rt("studioLibrarySurface.yesterday") + QStringLiteral(":c"),
                         rt("studioLibrarySurface.thisWeek") + QStringLiteral(":e"), rt("studioLibrarySurface.earlier") + QStringLiteral(":b")}));
  EXPECT_EQ(summary(StudioGroupBy::type),
            (QStringList{rt("studioLibrarySurface.video") + QStringLiteral(":dae"), rt("studioLibrarySurface.audio") + QStringLiteral(":fb"),
                         rt("studioLibrarySurface.image") + QStringLiteral(":c")}));
  // A label the fixed order lacks follows it.
  EXPECT_EQ(studioOrder(StudioGroupBy::date, {QStringLiteral("zz"), rt("studioLibrarySurface.earlier"), rt("studioLibrarySurface.today")}),
            (QStringList{rt("studioLibrarySurface.today"), rt("studioLibrarySurface.earlier"), QStringLiteral("zz")}));
}

TEST(StudioLibraryRulesTest, TabsCountTheWholeListAndPausedJobsOnlyCountInAll) {
  QList<ConversionJob> jobs{jobOf(QStringLiteral("q"), ConversionStatus::queued),    jobOf(QStringLiteral("p"), ConversionStatus::probing),
                            jobOf(QStringLiteral("c"), ConversionStatus::converting), jobOf(QStringLiteral("z"), ConversionStatus::paused),
                            jobOf(QStringLiteral("d"), ConversionStatus::completed), jobOf(QStringLiteral("f"), ConversionStatus::failed),
                            jobOf(QStringLiteral("x"), ConversionStatus::cancelled)};
  // Seven jobs give 3 active ones (queued, probing, converting), 1 completed and 2 failed, as a
  // cancelled job counts with the failed. The sum is 6; the paused job is the one left over.
  EXPECT_EQ(studioStatusCounts(jobs), (StudioStatusCounts{7, 3, 1, 2}));
  EXPECT_EQ(studioStatusTabs(studioStatusCounts(jobs)),
            (QList<StudioStatusFilter>{StudioStatusFilter::all, StudioStatusFilter::active, StudioStatusFilter::completed,
                                       StudioStatusFilter::failed}));
  // jobs[3] is the paused one. It must match none of these filters, or the tab contents would
  // disagree with the counts.
  for (const StudioStatusFilter filter : {StudioStatusFilter::active, StudioStatusFilter::completed, StudioStatusFilter::failed})
    EXPECT_FALSE(studioMatchesStatus(jobs[3], filter));
  // Without an unfinished job the active tab goes; the other three stay.
  const QList<ConversionJob> finished = jobs.mid(4);
  // The first four jobs, the paused one included, are cut off here, leaving completed, failed and
  // cancelled.
  EXPECT_EQ(studioStatusTabs(studioStatusCounts(finished)),
            (QList<StudioStatusFilter>{StudioStatusFilter::all, StudioStatusFilter::completed, StudioStatusFilter::failed}));
  // The completed and failed tabs stay even when their count is zero, so an empty list still has
  // three.
  EXPECT_EQ(studioStatusTabs(studioStatusCounts({})).size(), 3);

  // The search is a plain substring of the output or the input name, after trimming.
  const QString query = studioSearchQuery(QStringLiteral("  INPUT.m "));
  // The output is out.mp4, so the match can come only from input.mkv, and it ignores case.
  EXPECT_TRUE(studioJobMatchesQuery(jobs[0], query));
  // The star is an ordinary character: read as a wildcard, this query would match the input name.
  EXPECT_FALSE(studioJobMatchesQuery(jobs[0], studioSearchQuery(QStringLiteral("in*"))));
  // Groups left without a job are dropped, so a search without hits gives an empty list rather
  // than empty headings.
  EXPECT_TRUE(studioGroupsFor(jobs, studioSearchQuery(QStringLiteral("nothing")), StudioStatusFilter::all, StudioGroupBy::date,
                              QDateTime::currentDateTime())
                  .isEmpty());
}

TEST(StudioLibraryRulesTest, EachStatusOffersItsActions) {
  using A = StudioJobAction;
  ConversionJob split = jobOf(QStringLiteral("s"), ConversionStatus::completed);
  // A split interval alone takes away the play button of a completed job; the folder button and
  // the menu remain.
  split.config.splitInterval = 10;
  struct Case {
    ConversionJob job;
    QList<A> buttons;
    QList<A> menu;
  };
  const Case cases[] = {
      {jobOf(QStringLiteral("d"), ConversionStatus::completed), {A::play, A::openFolder}, {A::reveal, A::remove, A::deleteFile}},
      {split, {A::openFolder}, {A::reveal, A::remove, A::deleteFile}},
      {jobOf(QStringLiteral("f"), ConversionStatus::failed), {A::retry}, {A::remove, A::deleteFile}},
      {jobOf(QStringLiteral("x"), ConversionStatus::cancelled), {}, {A::remove, A::deleteFile}},
      {jobOf(QStringLiteral("q"), ConversionStatus::queued), {A::cancel}, {}},
      {jobOf(QStringLiteral("c"), ConversionStatus::converting), {A::cancel}, {}},
      {jobOf(QStringLiteral("z"), ConversionStatus::paused), {A::cancel}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(studioRowButtons(c.job), c.buttons) << c.job.id.toStdString();
    EXPECT_EQ(studioRowMenu(c.job), c.menu) << c.job.id.toStdString();
    // Ties the two rules together: a job counts as finished exactly when its menu has entries.
    // Queued, converting and paused jobs offer only cancel and no menu, so removing or deleting is
    // not offered before a job has ended.
    EXPECT_EQ(studioJobFinished(c.job), !c.menu.isEmpty()) << c.job.id.toStdString();
  }
}

TEST(StudioLibraryRulesTest, SelectionPublishesNewSetsAndHistoryResultsCountFailures) {
  StudioSelectionNotifier selection;
  int changes = 0;
  QObject::connect(&selection, &StudioSelectionNotifier::changed, [&] { ++changes; });
  selection.toggle(QStringLiteral("a"));
  selection.toggle(QStringLiteral("b"));
  // The second toggle of the same id takes it out again, leaving b.
  selection.toggle(QStringLiteral("a"));
  EXPECT_EQ(selection.state(), (QSet<QString>{QStringLiteral("b")}));
  // Replaces the selection instead of adding to it, so b is gone afterwards.
  selection.selectAll({QStringLiteral("c"), QStringLiteral("d")});
  EXPECT_EQ(selection.state(), (QSet<QString>{QStringLiteral("c"), QStringLiteral("d")}));
  // An id that is not selected is ignored.
  selection.removeAll({QStringLiteral("c"), QStringLiteral("zz")});
  EXPECT_EQ(selection.state(), (QSet<QString>{QStringLiteral("d")}));
  // Select all with nothing visible empties the selection.
  selection.selectAll({});
  EXPECT_TRUE(selection.state().isEmpty());
  selection.clear();
  // Three toggles, two calls of selectAll and one of removeAll make 6. The clear call finds the
  // selection already empty and must not signal a change.
  EXPECT_EQ(changes, 6);
  // With nothing visible the answer is no, although a plain subset test would say yes. Selected
  // ids outside the visible list do not matter, as the next line shows.
  EXPECT_FALSE(studioAllSelected({}, {}));
  EXPECT_TRUE(studioAllSelected({QStringLiteral("a")}, {QStringLiteral("a"), QStringLiteral("hidden")}));

  EXPECT_EQ(studioHistoryResult(true, 3, 3).text,
            l10n::translate(QStringLiteral("batchOps.successDelete"), {{QStringLiteral("count"), QStringLiteral("3")}}));
  EXPECT_TRUE(studioHistoryResult(false, 1, 1).success);
  EXPECT_EQ(studioHistoryResult(false, 1, 1).text, rt("downloads.historyRemoved"));
  // The arguments after the flag are the successes and the total, so 3 of 5 reports 5 - 3 = 2
  // failures. One failure is enough to make the whole result unsuccessful.
  const StudioHistoryResult partial = studioHistoryResult(true, 3, 5);
  EXPECT_FALSE(partial.success);
  EXPECT_EQ(partial.text, l10n::translate(QStringLiteral("batchOps.partialFailure"),
                                          {{QStringLiteral("succeeded"), QStringLiteral("3")}, {QStringLiteral("failed"), QStringLiteral("2")}}));
}

}  // namespace
}  // namespace app::studio
