/*
 * Checks how a finished download is matched to a sorting rule, renamed and moved. findMatchingRule
 * picks a rule by conditions and order, applyRename builds a file name from a template, and
 * applyRule moves the file and answers the path where it ended up. restoreFile moves it back. The
 * pure functions are tested on a sample row alone, while the fixture tests work with real files,
 * some of them on a second file system. Throughout, an existing file must not be replaced, and a
 * failed move must leave the source in place.
 */
#include "features/downloads/public/domain/services/sorting_rule_service.h"

#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>

namespace app::downloads {
namespace {

using testing::awaitTask;

// The row that the tests start from and then adjust. The update time lies half an hour before
// midnight UTC, and {download_date} is expected as 20260304, so a date taken in a zone east of UTC
// would show up as the next day.
DownloadEntity sortingSample() {
  DownloadEntity row;
  row.id = 7;
  row.url = QStringLiteral("https://www.youtube.com/watch?v=abc");
  row.filename = QStringLiteral("Sample Video.mp4");
  row.savePath = QStringLiteral("/Downloads");
  row.platform = QStringLiteral("youtube");
  row.title = QStringLiteral("Sample Video");
  row.uploader = QStringLiteral("Channel Name");
  row.uploadDate = QStringLiteral("20260101");
  row.qualityLabel = QStringLiteral("1080p");
  row.updatedAt = QDateTime(QDate(2026, 3, 4), QTime(23, 30), Qt::UTC);
  return row;
}

// Makes a rule without conditions, which therefore matches any row. The default destination gives
// it something to do, because a rule with neither a folder nor a template is passed over.
SortingRule sortingRule(const QString& id, qint64 order, const QString& dest = QStringLiteral("/x")) {
  SortingRule rule;
  rule.id = id;
  rule.name = id;
  rule.destFolder = dest;
  rule.order = order;
  return rule;
}

// A name handed to the file system: one component, never hidden or option-like, within the limit.
void expectBareName(const QString& name) {
  EXPECT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
  EXPECT_FALSE(name.contains(QLatin1Char('\\'))) << name.toStdString();
  EXPECT_FALSE(name.contains(QChar(0))) << name.toStdString();
  // Covers line breaks, tabs and escape characters, which are legal in many file systems but break
  // lists and terminals.
  for (const QChar c : name) EXPECT_NE(c.category(), QChar::Other_Control) << name.toStdString();
  EXPECT_NE(name, QStringLiteral("."));
  EXPECT_NE(name, QStringLiteral(".."));
  EXPECT_FALSE(name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-'))) << name.toStdString();
  // The limit is in UTF-8 bytes, not characters.
  EXPECT_LE(name.toUtf8().size(), core::FileUtils::kFileNameByteLimit);
  EXPECT_FALSE(name.isEmpty());
}

// An empty condition places no demand, and all the others must hold together. The extension comes
// from the file name, so "clip" has none, and neither has ".mp4", where the dot only marks a
// hidden file.
TEST(SortingRuleServiceTest, MatchingFollowsEveryNonEmptyConditionIgnoringCase) {
  struct Case {
    const char* platform;
    const char* extension;
    const char* urlContains;
    const char* fileName;
    bool matches;
  };
  const Case cases[] = {
      {"", "", "", "clip.mp4", true},
      {"YouTube", "", "", "clip.mp4", true},
      {"tiktok", "", "", "clip.mp4", false},
      {"", "MP4", "", "clip.mp4", true},
      {"", "mp4", "", "clip", false},
      {"", "mp4", "", ".mp4", false},
      {"", "", "WATCH", "clip.mp4", true},
      {"", "", "shorts", "clip.mp4", false},
      {"youtube", "mp4", "watch", "clip.MP4", true},
  };
  const SortingRuleService service;
  for (const Case& c : cases) {
    DownloadEntity row = sortingSample();
    row.filename = QString::fromUtf8(c.fileName);
    SortingRule rule = sortingRule(QStringLiteral("r"), 0);
    // The braces fill the members in the order platform, extension, URL text.
    rule.condition = {QString::fromUtf8(c.platform), QString::fromUtf8(c.extension), QString::fromUtf8(c.urlContains)};
    EXPECT_EQ(service.matchesRule(row, rule), c.matches) << c.platform << "|" << c.extension << "|" << c.urlContains
                                                         << "|" << c.fileName;
  }
}

TEST(SortingRuleServiceTest, FirstQualifyingRuleByOrderThenListPosition) {
  const SortingRuleService service;
  SortingRule disabled = sortingRule(QStringLiteral("disabled"), 0);
  disabled.isEnabled = false;
  // A destination of blanks counts as none, and no template is set either, so this rule has no
  // action and cannot be chosen despite its order of 0.
  SortingRule noAction = sortingRule(QStringLiteral("noAction"), 0, QStringLiteral("  "));
  SortingRule otherSite = sortingRule(QStringLiteral("otherSite"), 0);
  otherSite.condition.platform = QStringLiteral("tiktok");
  const SortingRule late = sortingRule(QStringLiteral("late"), 5);
  const SortingRule tieFirst = sortingRule(QStringLiteral("tieFirst"), 2);
  const SortingRule tieSecond = sortingRule(QStringLiteral("tieSecond"), 2);

  // The three order-0 rules drop out first. "late" is first in the list but has order 5, so the
  // two rules with order 2 remain, and the earlier one in the list wins.
  const auto chosen = service.findMatchingRule(sortingSample(), {late, disabled, noAction, otherSite, tieFirst, tieSecond});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, QStringLiteral("tieFirst"));
  EXPECT_FALSE(service.findMatchingRule(sortingSample(), {disabled, noAction, otherSite}));
}

// The original extension is kept exactly once, whether the template ends in {ext}, in a bare dot
// or in neither. Unknown tokens stay as text. When the title is missing, or the template comes out
// empty, the file's own name is used.
TEST(SortingRuleServiceTest, RenameTemplates) {
  struct Case {
    QString renameTemplate;
    std::function<void(DownloadEntity&)> adjust;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("{title} - {uploader} ({date}).{ext}"), {},
       QStringLiteral("Sample Video - Channel Name (20260101).mp4")},
      {QStringLiteral("{title}"), {}, QStringLiteral("Sample Video.mp4")},
      {QStringLiteral("{title}."), {}, QStringLiteral("Sample Video.mp4")},
      {QStringLiteral("{quality}"), {}, QStringLiteral("1080p.mp4")},
      {QStringLiteral("{platform}_{download_date}"), {}, QStringLiteral("youtube_20260304.mp4")},
      {QStringLiteral("{title}"), [](DownloadEntity& r) { r.title = QStringLiteral("a/b: c?"); },
       QStringLiteral("a_b_ c_.mp4")},
      {QStringLiteral("{title} {nothing}"), {}, QStringLiteral("Sample Video {nothing}.mp4")},
      // A value holding a later token is expanded by it.
      {QStringLiteral("{title}"), [](DownloadEntity& r) { r.title = QStringLiteral("by {uploader}"); },
       QStringLiteral("by Channel Name.mp4")},
      {QStringLiteral("{title}"), [](DownloadEntity& r) { r.title.reset(); }, QStringLiteral("Sample Video.mp4")},
      {QStringLiteral("{uploader}"), [](DownloadEntity& r) { r.uploader.reset(); }, QStringLiteral("Sample Video.mp4")},
      {QStringLiteral("{title}"), [](DownloadEntity& r) { r.filename = QStringLiteral("noext"); },
       QStringLiteral("Sample Video")},
      // Upload dates are used as stored, whatever their length.
      {QStringLiteral("{date}"), [](DownloadEntity& r) { r.uploadDate = QStringLiteral("2026"); },
       QStringLiteral("2026.mp4")},
      {QStringLiteral("{date}"), [](DownloadEntity& r) { r.uploadDate = QStringLiteral("2026-01-01T10:00"); },
       QStringLiteral("2026-01-01T10_00.mp4")},
      {QStringLiteral("  "), {}, QStringLiteral("Sample Video.mp4")},
  };
  const SortingRuleService service;
  for (const Case& c : cases) {
    DownloadEntity row = sortingSample();
    // Most rows leave this function empty, and calling an empty std::function throws.
    if (c.adjust) c.adjust(row);
    const QString name = service.applyRename(c.renameTemplate, row);
    EXPECT_EQ(name, c.expected) << c.renameTemplate.toStdString();
    expectBareName(name);
  }
}

// Titles come from remote sites and templates from the user, so either may hold path separators,
// leading dots or dashes, or control characters. Whatever goes in, one harmless component with its
// extension must come out.
TEST(SortingRuleServiceTest, NamesFromRemoteTextsAndTemplatesStayBare) {
  // 300 characters of two UTF-8 bytes each make 600 bytes. The cut has to leave room for ".mp4",
  // which the loop checks at the end of the name.
  const QString longTitle = QString(300, QChar(u'é'));
  // The last two rows are about growth: a template with 10,000 tokens, and a title that itself
  // consists of title tokens, which must not be expanded without end.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("{title}"), QStringLiteral("../../etc")},
      {QStringLiteral("{title}"), QStringLiteral("..")},
      {QStringLiteral("{title}"), QStringLiteral(".")},
      {QStringLiteral("{title}"), QStringLiteral("-rf")},
      {QStringLiteral("{title}"), QStringLiteral(".hidden")},
      {QStringLiteral("{title}"), QStringLiteral("a\u0000b\nc\td\u001b")},
      {QStringLiteral("{title}"), longTitle},
      {QStringLiteral("../{title}/x"), QStringLiteral("t")},
      {QStringLiteral("..{uploader}"), QStringLiteral("t")},
      {QStringLiteral("{title}").repeated(10'000), QStringLiteral("Sample")},
      {QStringLiteral("{title}"), QStringLiteral("{title}").repeated(500)},
  };
  const SortingRuleService service;
  for (const auto& [renameTemplate, title] : cases) {
    DownloadEntity row = sortingSample();
    row.title = title;
    const QString name = service.applyRename(renameTemplate, row);
    expectBareName(name);
    EXPECT_TRUE(name.endsWith(QLatin1String(".mp4"))) << name.toStdString();
  }
  DownloadEntity row = sortingSample();
  row.title = QStringLiteral("../../etc");
  // Each slash becomes an underscore, giving ".._.._etc". That still starts with a dot, so another
  // underscore goes in front.
  EXPECT_EQ(service.applyRename(QStringLiteral("{title}"), row), QStringLiteral("_.._.._etc.mp4"));
  row.title = QStringLiteral("-rf");
  // The dash is kept behind an underscore, so a command line tool cannot read the name as an
  // option.
  EXPECT_EQ(service.applyRename(QStringLiteral("{title}"), row), QStringLiteral("_-rf.mp4"));
}

// Gives each test its own temporary folder together with helpers that put real files in it.
class SortingRuleApplyTest : public testing::TempDirTest {
protected:
  // Writes the file first and then describes it in a row, so that savePath and filename lead to
  // it. It uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
  // An existing file of that name is overwritten.
  DownloadEntity rowAt(const QString& folder, const QString& name, const QByteArray& bytes = "media") {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    DownloadEntity row = sortingSample();
    row.filename = name;
    row.savePath = folder;
    return row;
  }
  // A file that is missing or cannot be opened reads as empty, so the tests compare with content
  // that is not empty.
  static QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(SortingRuleApplyTest, MovesWithoutReplacingAndTakesTheNextCounter) {
  const QString source = tempDir().filePath(QStringLiteral("in"));
  const QString dest = tempDir().filePath(QStringLiteral("out/deeper"));
  tempDir().writeFile(QStringLiteral("out/deeper/Clip.mp4"), "first");
  tempDir().writeFile(QStringLiteral("out/deeper/Clip (1).mp4"), "second");
  const SortingRuleService service;
  SortingRule rule = sortingRule(QStringLiteral("r"), 0, dest);
  // The template becomes "Clip.mp4". That name and "Clip (1).mp4" are both taken, so the file must
  // land on "Clip (2).mp4".
  rule.renameTemplate = QStringLiteral("Clip");

  const DownloadEntity row = rowAt(source, QStringLiteral("a.mp4"), "third");
  const QString placed = awaitTask(service.applyRule(row, rule));
  EXPECT_EQ(placed, QDir(dest).filePath(QStringLiteral("Clip (2).mp4")));
  EXPECT_EQ(contentOf(QDir(dest).filePath(QStringLiteral("Clip.mp4"))), "first");
  EXPECT_EQ(contentOf(QDir(dest).filePath(QStringLiteral("Clip (1).mp4"))), "second");
  EXPECT_EQ(contentOf(placed), "third");
  EXPECT_FALSE(QFileInfo::exists(QDir(source).filePath(QStringLiteral("a.mp4"))));
}

// In all four cases applyRule answers the original path instead of an error, even when the source
// no longer exists.
TEST_F(SortingRuleApplyTest, LeavesTheFileWhereItIsWhenNothingCanBeDone) {
  const QString folder = tempDir().filePath(QStringLiteral("in"));
  const SortingRuleService service;
  struct Case {
    const char* what;
    QString dest;
    QString renameTemplate;
    bool removeSource;
  };
  const Case cases[] = {
      {"same place", folder, QString(), false},
      {"relative folder", QStringLiteral("relative/dir"), QString(), false},
      {"missing source", tempDir().filePath(QStringLiteral("other")), QString(), true},
      {"folder under a file", tempDir().filePath(QStringLiteral("blocker/sub")), QString(), false},
  };
  // A folder cannot be created below a plain file, so making the destination fails.
  tempDir().writeFile(QStringLiteral("blocker"), "file, not a folder");
  for (const Case& c : cases) {
    // Written again in every round, because the "missing source" case deletes it.
    DownloadEntity row = rowAt(folder, QStringLiteral("clip.mp4"));
    if (c.removeSource) QFile::remove(QDir(folder).filePath(row.filename));
    SortingRule rule = sortingRule(QStringLiteral("r"), 0, c.dest);
    rule.renameTemplate = c.renameTemplate;
    EXPECT_EQ(awaitTask(service.applyRule(row, rule)), QDir(folder).filePath(QStringLiteral("clip.mp4"))) << c.what;
    EXPECT_EQ(QFileInfo::exists(QDir(folder).filePath(row.filename)), !c.removeSource) << c.what;
  }
  // A relative destination must be turned down, not resolved against the working directory of the
  // process.
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative/dir"))));
}

TEST_F(SortingRuleApplyTest, AnotherVolumeCopiesThroughAHiddenPartFileThenRemovesTheSource) {
  // /dev/shm is a memory file system on Linux, so a plain rename from the temporary folder cannot
  // reach it and the bytes have to be copied.
  QTemporaryDir shm(QStringLiteral("/dev/shm/sorting-test-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  const QString folder = tempDir().filePath(QStringLiteral("in"));
  // The odd 17 bytes leave a partial last block, so a copy loop that handles only full blocks
  // would be caught.
  QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two block sizes, so
  // swapped or repeated blocks change the content.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 % 251);
  const DownloadEntity row = rowAt(folder, QStringLiteral("clip.mp4"), bytes);
  // Leaves an empty file behind that occupies the name, which pushes the move to "clip (1).mp4".
  QFile(shm.filePath(QStringLiteral("clip.mp4"))).open(QIODevice::WriteOnly);

  QStringList published;
  // The service takes its publish step as a function. This one notes both names and then calls the
  // real one, so the list has to outlive the service.
  const SortingRuleService service([&published](QString source, QString target) {
    published.append(QFileInfo(source).fileName() + QStringLiteral(" -> ") + QFileInfo(target).fileName());
    return core::publishFileWithoutReplacement(std::move(source), std::move(target));
  });
  const QString placed = awaitTask(service.applyRule(row, sortingRule(QStringLiteral("r"), 0, shm.path())));

  EXPECT_EQ(placed, shm.filePath(QStringLiteral("clip (1).mp4")));
  EXPECT_EQ(contentOf(placed), bytes);
  EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("clip.mp4"))));
  // First comes the direct attempt, which fails across file systems. Then the finished copy is
  // published from its part file under the same target name, so the counter does not advance for
  // this kind of failure.
  ASSERT_EQ(published.size(), 2);
  EXPECT_EQ(published[0], QStringLiteral("clip.mp4 -> clip (1).mp4"));
  EXPECT_TRUE(published[1].startsWith(QStringLiteral(".sorting-"))) << published[1].toStdString();
  EXPECT_TRUE(published[1].contains(QStringLiteral(".part -> clip (1).mp4"))) << published[1].toStdString();
  // Just the occupying file and the moved one remain. Hidden entries are listed as well, otherwise
  // a leftover part file would go unnoticed.
  EXPECT_EQ(QDir(shm.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(SortingRuleApplyTest, NameTakenWhilePublishingMovesOnAndOtherFailuresStop) {
  const QString folder = tempDir().filePath(QStringLiteral("in"));
  const QString dest = tempDir().filePath(QStringLiteral("out"));
  QDir().mkpath(dest);
  // Another writer takes the name between the check and the publish.
  const SortingRuleService racing([dest](QString source, QString target) -> QCoro::Task<core::Result<void>> {
    // Only the first name is lost to the other writer. The file is really created, so the test can
    // check afterwards that its content survived.
    if (QFileInfo(target).fileName() == QLatin1String("clip.mp4")) {
      QFile taken(target);
      taken.open(QIODevice::WriteOnly);
      taken.write("other writer");
      // EEXIST is the error that means "name taken" and sends the service on to the next counter.
      co_return core::Result<void>::failure(
          core::FileSystemException(QLatin1String(core::kPublishErrorMessage), target, core::OsError{{}, EEXIST}));
    }
    co_return co_await core::publishFileWithoutReplacement(source, target);
  });
  DownloadEntity row = rowAt(folder, QStringLiteral("clip.mp4"), "mine");
  EXPECT_EQ(awaitTask(racing.applyRule(row, sortingRule(QStringLiteral("r"), 0, dest))),
            QDir(dest).filePath(QStringLiteral("clip (1).mp4")));
  EXPECT_EQ(contentOf(QDir(dest).filePath(QStringLiteral("clip.mp4"))), "other writer");

  // EACCES would fail for the next name too, so the service must give up and leave the file where
  // it was.
  const SortingRuleService refusing([](QString, QString target) -> QCoro::Task<core::Result<void>> {
    co_return core::Result<void>::failure(
        core::FileSystemException(QLatin1String(core::kPublishErrorMessage), target, core::OsError{{}, EACCES}));
  });
  // The first move took the file away, so it is written anew.
  row = rowAt(folder, QStringLiteral("clip.mp4"), "again");
  EXPECT_EQ(awaitTask(refusing.applyRule(row, sortingRule(QStringLiteral("r"), 0, tempDir().filePath("o2")))),
            QDir(folder).filePath(QStringLiteral("clip.mp4")));
  EXPECT_EQ(contentOf(QDir(folder).filePath(QStringLiteral("clip.mp4"))), "again");
}

// Unlike applyRule, a restore tries no counters: the old path is either free or the call fails.
// The moved file lies in /dev/shm, so the way back crosses file systems as well.
TEST_F(SortingRuleApplyTest, RestoreGoesBackToExactlyTheOldNameOrFails) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/sorting-test-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  const SortingRuleService service;
  const QString moved = QDir(shm.path()).filePath(QStringLiteral("clip.mp4"));
  QFile file(moved);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("bytes");
  file.close();
  const QString original = tempDir().filePath(QStringLiteral("clip.mp4"));
  tempDir().writeFile(QStringLiteral("clip.mp4"), "someone else");
  // The name is occupied, so the restore must fail and leave both files alone. The second call
  // relies on that, since it still needs the moved file.
  EXPECT_TRUE(awaitTask(service.restoreFile(moved, original)).isFailure());
  EXPECT_EQ(contentOf(original), "someone else");
  QFile::remove(original);
  const core::Result<QString> restored = awaitTask(service.restoreFile(moved, original));
  ASSERT_TRUE(restored.isSuccess());
  EXPECT_EQ(contentOf(original), "bytes");
  EXPECT_FALSE(QFileInfo::exists(moved));
}

}  // namespace
}  // namespace app::downloads
