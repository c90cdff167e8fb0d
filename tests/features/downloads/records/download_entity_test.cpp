/*
 * Pins what a download record answers about itself: which actions its status and engine allow, and
 * what it derives from its raw fields. The tests start from one fixed record, change a few fields
 * and ask the entity again, so an answer has to follow the current fields. Plans, chapters and
 * recurrence rules sit in the record as JSON text, and several tests feed them broken text to fix
 * which fallback the reader then gets.
 */
#include "features/downloads/records/download_entity.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Gives the same values on each call, which the equality test relies on when it compares two
// separate records. The fields it leaves alone keep their defaults, so the size is 0 and title,
// thumbnail, duration and plan are unset until a test fills them.
DownloadEntity record(DownloadStatus status = DownloadStatus::pending, const char* method = "ytdlp") {
  DownloadEntity entity;
  entity.id = 7;
  entity.url = QStringLiteral("https://example.com/v/1");
  entity.filename = QStringLiteral("clip.mp4");
  entity.savePath = QStringLiteral("/downloads");
  entity.status = status;
  entity.platform = QStringLiteral("unknown");
  // A date and time without a zone is local time in Qt. The zone check in the equality test needs
  // that, because it compares this value with its UTC form.
  entity.createdAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
  entity.updatedAt = entity.createdAt;
  entity.engine = downloadEngineOf(QString::fromLatin1(method));
  return entity;
}

// The status decides first and the engine then narrows the answer. A failed ytdlp row may resume
// and retry, yet the same status under ytdlp_post_once allows neither. A paused native_post_once
// row has already run, so it can only be cancelled, while a pending one may still resume.
TEST(DownloadEntityTest, ActionRulesPerStatusAndMethod) {
  struct Expectation {
    DownloadStatus status;
    const char* method;
    // The rows below fill these flags by position, so a flag added or moved here silently shifts
    // the meaning of each row.
    bool isActive, canPause, canResume, canCancel, canRetry, canDelete;
  };
  const Expectation cases[] = {
      {DownloadStatus::queued, "ytdlp", false, false, false, true, false, true},
      {DownloadStatus::pending, "ytdlp", true, false, true, true, false, true},
      {DownloadStatus::downloading, "ytdlp", true, true, false, true, false, false},
      {DownloadStatus::merging, "ytdlp", true, false, false, true, false, false},
      {DownloadStatus::paused, "ytdlp", false, false, true, true, false, false},
      {DownloadStatus::failed, "ytdlp", false, false, true, false, true, true},
      {DownloadStatus::cancelled, "direct", false, false, false, false, true, true},
      {DownloadStatus::waitingForNetwork, "ytdlp", false, false, false, true, true, true},
      {DownloadStatus::completed, "gallerydl", false, false, false, false, false, true},
      // One-shot browser POSTs can neither pause nor retry, and resume only before they ran.
      {DownloadStatus::paused, "native_post_once", false, false, false, true, false, false},
      {DownloadStatus::pending, "native_post_once", true, false, true, true, false, true},
      {DownloadStatus::downloading, "native_post_once", true, false, false, true, false, false},
      {DownloadStatus::failed, "ytdlp_post_once", false, false, false, false, false, true},
      {DownloadStatus::pending, "ytdlp_post_once", true, false, false, true, false, true},
  };
  for (const Expectation& c : cases) {
    const DownloadEntity entity = record(c.status, c.method);
    SCOPED_TRACE(name(c.status).toStdString() + " " + c.method);
    EXPECT_EQ(entity.isActive(), c.isActive);
    EXPECT_EQ(entity.canPause(), c.canPause);
    EXPECT_EQ(entity.canResume(), c.canResume);
    EXPECT_EQ(entity.canCancel(), c.canCancel);
    EXPECT_EQ(entity.canRetry(), c.canRetry);
    EXPECT_EQ(entity.canDelete(), c.canDelete);
  }
  // The free function and the member differ on purpose for a queued row: the status alone counts
  // as active, while the first table row expects false from the entity.
  EXPECT_TRUE(isActive(DownloadStatus::queued));
}

// Progress is downloaded over total, held between 0 and 1. With no size, 500 bytes give 0 and no
// division by zero; 150 of 100 would be 1.5 and becomes 1; 25 of 100 is 25 percent; -5 bytes give
// 0.
TEST(DownloadEntityTest, ProgressIsClampedAndZeroWithoutASize) {
  DownloadEntity entity = record();
  entity.downloadedBytes = 500;
  EXPECT_EQ(entity.progress(), 0);
  EXPECT_EQ(entity.progressPercentage(), 0);
  entity.totalBytes = 100;
  entity.downloadedBytes = 150;
  EXPECT_EQ(entity.progress(), 1);
  entity.downloadedBytes = 25;
  EXPECT_DOUBLE_EQ(entity.progressPercentage(), 25);
  entity.downloadedBytes = -5;
  EXPECT_EQ(entity.progress(), 0);
}

// Minutes are padded only when hours stand before them: 60 seconds read 1:00, while 3725 seconds
// are 1 hour, 2 minutes and 5 seconds and read 1:02:05. Zero, negative and unset durations have no
// text, so a caller gets nullopt and never "0:00".
TEST(DownloadEntityTest, FormattedDuration) {
  const std::pair<std::optional<qint64>, std::optional<QString>> cases[] = {
      {59, QStringLiteral("0:59")},       {60, QStringLiteral("1:00")},         {3600, QStringLiteral("1:00:00")},
      {3725, QStringLiteral("1:02:05")},  {36005, QStringLiteral("10:00:05")}, {0, std::nullopt},
      {-4, std::nullopt},                 {std::nullopt, std::nullopt},
  };
  for (const auto& [seconds, expected] : cases) {
    DownloadEntity entity = record();
    entity.duration = seconds;
    EXPECT_EQ(entity.formattedDuration(), expected) << seconds.value_or(-1);
  }
}

// The name splits at its last dot, so "a.b.MP4" gives "a.b" and the lowercased ".mp4". A leading
// dot is no exception: ".hidden" has an empty stem and is all extension. A trailing dot is itself
// the extension, so the two parts still cover the whole name.
TEST(DownloadEntityTest, FileNameParts) {
  const struct {
    const char* filename;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"noextension", "noextension", ""},
      {"a.b.MP4", "a.b", ".mp4"},
      {".hidden", "", ".hidden"},
      {"trailing.", "trailing", "."},
  };
  for (const auto& c : cases) {
    DownloadEntity entity = record();
    entity.filename = QString::fromLatin1(c.filename);
    EXPECT_EQ(entity.filenameWithoutExtension(), QString::fromLatin1(c.stem)) << c.filename;
    EXPECT_EQ(entity.fileExtension(), QString::fromLatin1(c.extension)) << c.filename;
  }
}

TEST(DownloadEntityTest, DisplayTitleKeepsAnEmptyTitle) {
  DownloadEntity entity = record();
  EXPECT_EQ(entity.displayTitle(), QStringLiteral("clip"));
  // This assignment sets the optional to an empty string, which differs from leaving it unset. An
  // unset title falls back to the file name's stem; an empty one is shown as it is.
  entity.title = QString();
  EXPECT_EQ(entity.displayTitle(), QString());
  entity.title = QStringLiteral("Talk");
  EXPECT_EQ(entity.displayTitle(), QStringLiteral("Talk"));
}

// Both answers choose between two sources, and blanks count as missing. A local thumbnail beats
// the remote one only if text is left after trimming, and a source page beats the download address
// in the same way.
TEST(DownloadEntityTest, PreferredThumbnailAndBrowserUrlTrim) {
  DownloadEntity entity = record();
  EXPECT_EQ(entity.preferredThumbnail(), std::nullopt);
  entity.thumbnail = QStringLiteral(" https://img/t.jpg ");
  entity.localThumbnailPath = QStringLiteral("   ");
  EXPECT_EQ(entity.preferredThumbnail(), QStringLiteral("https://img/t.jpg"));
  entity.localThumbnailPath = QStringLiteral(" /cache/t.jpg");
  EXPECT_EQ(entity.preferredThumbnail(), QStringLiteral("/cache/t.jpg"));

  entity.url = QStringLiteral(" https://cdn/x.mp4 ");
  EXPECT_EQ(entity.browserUrl(), QStringLiteral("https://cdn/x.mp4"));
  entity.sourceUrl = QStringLiteral("  ");
  EXPECT_EQ(entity.browserUrl(), QStringLiteral("https://cdn/x.mp4"));
  entity.sourceUrl = QStringLiteral(" https://page/watch ");
  EXPECT_EQ(entity.browserUrl(), QStringLiteral("https://page/watch"));
}

TEST(DownloadEntityTest, LiveRecordingStopFollowsThePlanThenTheHost) {
  const struct {
    DownloadStatus status;
    const char* method;
    const char* url;
    qint64 totalBytes;
    std::optional<QString> plan;
    bool expected;
  } cases[] = {
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 0, std::nullopt, true},
      {DownloadStatus::failed, "ytdlp", "https://youtu.be/x", 0, std::nullopt, true},
      {DownloadStatus::paused, "ytdlp", "https://M.YouTube.com/watch?v=x", 0, std::nullopt, true},
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 1000, std::nullopt, false},
      {DownloadStatus::failed, "ytdlp", "https://notyoutube.com/watch?v=x", 0, std::nullopt, false},
      {DownloadStatus::failed, "ytdlp", "not a url", 0, std::nullopt, false},
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 0,
       QStringLiteral(R"({"version":1,"isLiveStream":false})"), false},
      {DownloadStatus::downloading, "ytdlp_post_once", "https://example.com/a", 5000,
       QStringLiteral(R"({"isLiveStream":true})"), true},
      // A plan that holds the key but no boolean true answers false.
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 0, QStringLiteral(R"({"isLiveStream":1})"),
       false},
      // An unreadable plan falls through to the host rule.
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 0, QStringLiteral("{oops"), true},
      {DownloadStatus::failed, "ytdlp", "https://www.youtube.com/watch?v=x", 0, QStringLiteral("[1]"), true},
      {DownloadStatus::completed, "ytdlp", "https://www.youtube.com/watch?v=x", 0, QStringLiteral(R"({"isLiveStream":true})"),
       false},
      {DownloadStatus::failed, "gallerydl", "https://www.youtube.com/watch?v=x", 0, QStringLiteral(R"({"isLiveStream":true})"),
       false},
  };
  for (const auto& c : cases) {
    DownloadEntity entity = record(c.status, c.method);
    entity.url = QString::fromLatin1(c.url);
    entity.totalBytes = c.totalBytes;
    entity.executionPlanJson = c.plan;
    EXPECT_EQ(entity.canStopAndSaveLiveRecording(), c.expected)
        << c.url << " " << c.plan.value_or(QStringLiteral("<none>")).toStdString();
  }
}

// The range must list positions that start at 1 or later, rise strictly and stay within the
// expected count, which itself must be above 1. With a count of 5, "1,3,5" passes, "3,1" and "1,1"
// do not rise, "2,6" goes past the end and "0,2" starts too low. A position too large to read as a
// number rejects the plan instead of wrapping round.
TEST(DownloadEntityTest, PartialBrowserGalleryRetryNeedsAVersionOnePlanWithRisingItems) {
  const auto plan = [](const char* version, const char* count, const char* range) {
    // The values go in as raw JSON, quotes included, so a case can pass a number, a string or null
    // and test the type check. The three-argument form replaces in one pass, so inserted text is
    // not scanned for markers again.
    return QStringLiteral(R"({"kind":"gallerydl","version":%1,"expectedItemCount":%2,"range":%3})")
        .arg(QLatin1String(version), QLatin1String(count), QLatin1String(range));
  };
  const struct {
    QString plan;
    bool expected;
  } cases[] = {
      {plan("1", "5", R"("browser-items:1,3,5")"), true},
      {plan("1", "5", R"("browser-items:3,1")"), false},
      {plan("1", "5", R"("browser-items:2,6")"), false},
      {plan("2", "5", R"("browser-items:1,3,5")"), false},
      {plan("1", "1", R"("browser-items:1")"), false},
      {plan("1", "5", R"("browser-items:0,2")"), false},
      {plan("1", "5", R"("browser-items:1,1")"), false},
      {plan("1", "5", R"("browser-items:1,3\n")"), false},
      {plan("1", "5", R"("items:1,3")"), false},
      {plan("1", "5", "null"), false},
      {plan("1", R"("5")", R"("browser-items:1,3")"), false},
      {plan("1", "5", "7"), false},
      {plan("1", "5", R"("browser-items:1,99999999999999999999")"), false},
      {QStringLiteral(R"({"version":1,"expectedItemCount":5,"range":"browser-items:1"})"), false},
      {QStringLiteral("not json"), false},
  };
  for (const auto& c : cases) {
    DownloadEntity entity = record(DownloadStatus::failed, "gallerydl");
    entity.executionPlanJson = c.plan;
    EXPECT_EQ(entity.isPartialBrowserGalleryRetry(), c.expected) << c.plan.toStdString();
  }
  // The plan is one that passes above, which leaves the status as the sole reason for the refusal.
  DownloadEntity notFailed = record(DownloadStatus::cancelled, "gallerydl");
  notFailed.executionPlanJson = plan("1", "5", R"("browser-items:1,3,5")");
  EXPECT_FALSE(notFailed.isPartialBrowserGalleryRetry());
}

// A missing or null key takes its default, so the first chapter below has no title and ends at 0.
// A key of the wrong type is different: one bad chapter empties the whole list, so callers never
// get part of it.
TEST(DownloadEntityTest, ChaptersDecodeLenientlyPerKeyButFailWhole) {
  DownloadEntity entity = record();
  EXPECT_TRUE(entity.chapters().isEmpty());
  EXPECT_FALSE(entity.hasChapters());
  entity.chaptersJson = QStringLiteral(R"([{"title":null,"startTime":5},{"title":"B","startTime":5.5,"endTime":9}])");
  EXPECT_TRUE(entity.hasChapters());
  EXPECT_EQ(entity.chapters(), (QList<ChapterInfo>{{QString(), 5, 0}, {QStringLiteral("B"), 5.5, 9}}));
  for (const char* broken : {R"([{"title":3}])", R"([1])", R"({"title":"x"})", "[{", R"([{"startTime":"5"}])"}) {
    entity.chaptersJson = QString::fromLatin1(broken);
    EXPECT_TRUE(entity.chapters().isEmpty()) << broken;
    // A true answer here means only that text is stored; code that needs chapters must look at the
    // decoded list, which can still be empty.
    EXPECT_TRUE(entity.hasChapters()) << "hasChapters does not decode";
  }
}

// Unset and empty text both mean no rule, but text that cannot be read gives a default rule, so a
// damaged record still counts as having one. The error detail is what follows the first colon;
// later colons belong to it, as in "read: timed out".
TEST(DownloadEntityTest, RecurrenceRuleAndErrorDetail) {
  DownloadEntity entity = record();
  EXPECT_EQ(entity.recurrenceRule(), std::nullopt);
  entity.recurrenceRuleJson = QString();
  EXPECT_EQ(entity.recurrenceRule(), std::nullopt);
  entity.recurrenceRuleJson = QStringLiteral("{broken");
  EXPECT_EQ(entity.recurrenceRule(), RecurrenceRule{});
  entity.recurrenceRuleJson = QStringLiteral(R"({"type":"weekly","daysOfWeek":[2]})");
  EXPECT_EQ(entity.recurrenceRule(), (RecurrenceRule{RecurrenceType::weekly, {2}}));

  EXPECT_EQ(entity.errorDetail(), std::nullopt);
  entity.errorMessage = QStringLiteral("networkTimeout:read: timed out");
  EXPECT_EQ(entity.errorDetail(), QStringLiteral("read: timed out"));
}

TEST(DownloadEntityTest, CopyWithKeepsClearsOrReplaces) {
  DownloadEntity entity = record();
  entity.title = QStringLiteral("Talk");
  entity.errorMessage = QStringLiteral("unknown:x");
  entity.queuePosition = 3;

  const DownloadEntity same = entity.copyWith({});
  EXPECT_EQ(same, entity);

  // A field left out keeps its value, while nullopt given by name clears it. C++ requires these
  // initializers to follow the order in which the fields are declared.
  const DownloadEntity changed = entity.copyWith({.status = DownloadStatus::failed,
                                                  .errorMessage = std::nullopt,
                                                  .title = QStringLiteral("New"),
                                                  .queuePosition = qint64{9},
                                                  .priority = 1});
  EXPECT_EQ(changed.status, DownloadStatus::failed);
  EXPECT_EQ(changed.title, QStringLiteral("New"));
  EXPECT_EQ(changed.errorMessage, std::nullopt);
  EXPECT_EQ(changed.queuePosition, 9);
  EXPECT_EQ(changed.priority, 1);
  EXPECT_EQ(changed.url, entity.url);
  EXPECT_EQ(changed.createdAt, entity.createdAt);
}

TEST(DownloadEntityTest, EqualityWalksEveryFieldAndDateZones) {
  const DownloadEntity base = record();
  EXPECT_EQ(base, record());
  EXPECT_EQ(base.hash(), record().hash());
  EXPECT_NE(base, base.copyWith({.sourceCollectionUrl = QStringLiteral("https://c")}));
  EXPECT_NE(base, base.copyWith({.userNote = QStringLiteral("n")}));
  // The same instant in another zone kind is a different value.
  const DownloadEntity utc = base.copyWith({.createdAt = base.createdAt.toUTC()});
  // QDateTime compares instants, so these two are equal although one is local and one is UTC. The
  // entity has to compare the kind of zone as well, or the next check would fail.
  EXPECT_EQ(utc.createdAt, base.createdAt);
  EXPECT_NE(utc, base);
}

TEST(DownloadEntityTest, DiagnosticTextListsFieldsInOrder) {
  const QString text = record(DownloadStatus::paused).toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("DownloadEntity(id: 7, url: https://example.com/v/1, filename: clip.mp4, "
                                             "savePath: /downloads, status: DownloadStatus.paused, totalBytes: 0, ")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(", retryCount: 0, title: null, ")));
  EXPECT_TRUE(text.endsWith(QStringLiteral(", sourceCollectionUrl: null)")));
  // This counts the labels in the text, so a field added to it changes the number. The colon in
  // the address is followed by a slash and does not count.
  EXPECT_EQ(text.count(QStringLiteral(": ")), 43);
}

}  // namespace
}  // namespace app::downloads
