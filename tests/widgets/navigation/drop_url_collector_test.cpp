/*
 * Feeds links and real files to the collector and checks the text it gathers, its three counts and
 * its warnings. Most tests go through `dropCollect`, which runs the blocking
 * `collectDroppedUrlTextNow` on a worker thread while the test waits; one also compares the
 * asynchronous `collectDroppedUrlText` with it. An item can be supported by its scheme or name and
 * still be unusable, and then it counts as skipped too. An unsupported item counts as skipped
 * only.
 */
#include "widgets/navigation/drop_url_collector.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace app::navigation {

// GoogleTest finds this through the namespace of the printed type, so it has to stay outside the
// unnamed namespace below. It prints the text's length instead of the text, which can be over a
// mebibyte long.
void PrintTo(const DroppedUrlText& value, std::ostream* os) {
  *os << "{skipped " << value.skippedItems << ", supported " << value.supportedItems << ", unusable "
      << value.unusableItems << ", text of " << value.text.size() << " characters}";
}

namespace {

using namespace std::chrono_literals;

QStringList dropLinks(int count) {
  QStringList links;
  for (int i = 0; i < count; ++i) links.append(QStringLiteral("https://example.com/v/%1").arg(i));
  return links;
}

// Off the test's thread with a deadline: a file the collector waited on would end the run, not
// hang it.
DroppedUrlCollection dropCollect(const QStringList& paths) {
  return app::testing::awaitTask(
      [](QStringList items) -> QCoro::Task<DroppedUrlCollection> {
        // The list comes in as a parameter, so the coroutine keeps its own copy after the
        // temporary lambda is gone. The inner lambda copies it again for the worker thread.
        co_return co_await QtConcurrent::run([items] { return collectDroppedUrlTextNow(items); });
      }(paths),
      20s);
}

class DropUrlCollectorTest : public app::testing::TempDirTest {
 protected:
  // The line endings are mixed on purpose of the comparisons: the collected text must keep \r\n
  // and \n as the file has them.
  QString listOfThree() {
    return tempDir().writeFile(QStringLiteral("links.txt"),
                               "https://a.example/v/1\r\nhttps://b.example/v/2\nhttps://c.example/v/3\n");
  }
  QString fifo(const QString& name) {
    const QString path = tempDir().filePath(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
  }
};

// Of the links /0 to /100, the first hundred are joined by newlines. The last one is supported in
// kind but over the limit, so it counts as both skipped and unusable.
TEST_F(DropUrlCollectorTest, LinksAreTakenAsTheyAreUpToAHundred) {
  const QStringList links = dropLinks(101);
  const DroppedUrlCollection collection = dropCollect(links);
  EXPECT_EQ(collection.result, (DroppedUrlText{1, 100, links.mid(0, 100).join(u'\n'), 1}));
  EXPECT_TRUE(collection.warnings.isEmpty());
  EXPECT_EQ(app::testing::awaitTask(collectDroppedUrlText(links)), collection.result);
}

// The capital HTTPS link, the picture and the ftp link make up the 3 skipped items. The file
// suffix ignores case, unlike the scheme, and a web link that ends in .txt is taken as a link, not
// opened as a file.
TEST_F(DropUrlCollectorTest, OnlyLowerCaseWebSchemesAndTxtNamesAreSupported) {
  const QString upperTxt = tempDir().writeFile(QStringLiteral("LIST.TXT"), "https://d.example/v/4");
  const QString picture = tempDir().writeFile(QStringLiteral("picture.png"), "\x89PNG");
  const DroppedUrlCollection collection =
      dropCollect({QStringLiteral("HTTPS://EXAMPLE.COM/v/1"), picture, QStringLiteral("ftp://example.com/a.mp4"),
                   upperTxt, QStringLiteral("http://example.com/x.txt")});
  // Unsupported kinds are skipped but not unusable: the user never expected them to count.
  EXPECT_EQ(collection.result,
            (DroppedUrlText{3, 2, QStringLiteral("https://d.example/v/4\nhttp://example.com/x.txt"), 0}));
}

TEST_F(DropUrlCollectorTest, ListFilesAreReadUpToOneMebibyte) {
  QByteArray exact(kMaxDroppedListBytes, 'a');
  // The replaced part and the new line are both 22 bytes long, so the file stays exactly at the
  // limit.
  exact.replace(0, 22, "https://e.example/v/5\n");
  const QString fits = tempDir().writeFile(QStringLiteral("exact.txt"), exact);
  const QString tooLarge = tempDir().writeFile(QStringLiteral("large.txt"), QByteArray(kMaxDroppedListBytes + 1, 'b'));
  const DroppedUrlCollection collection =
      dropCollect({QStringLiteral("https://a.example/v/1"), listOfThree(), tooLarge, fits});
  EXPECT_EQ(collection.result.supportedItems, 4);
  EXPECT_EQ(collection.result.skippedItems, 1);
  EXPECT_EQ(collection.result.unusableItems, 1);
  // Items are joined by one newline. The list of three already ends in one, hence the blank line
  // before the next file, while the oversized list leaves no gap at all.
  EXPECT_EQ(collection.result.text, QStringLiteral("https://a.example/v/1\nhttps://a.example/v/1\r\nhttps://b.example/v/2\n"
                                                   "https://c.example/v/3\n\n") +
                                        QString::fromLatin1(exact));
  EXPECT_EQ(collection.warnings, QStringList{QStringLiteral("Dropped URL list is too large to read: ") + tooLarge});
}

TEST_F(DropUrlCollectorTest, NamesThatAreNotRegularFilesAreUnusableAndNeverBlock) {
  const QString folder = tempDir().filePath(QStringLiteral("folder.txt"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString pipe = fifo(QStringLiteral("list.txt"));
  const QString pipeLink = tempDir().filePath(QStringLiteral("pipe-link.txt"));
  ASSERT_TRUE(QFile::link(pipe, pipeLink));
  // Reports no size and never ends.
  const QString zeroLink = tempDir().filePath(QStringLiteral("zero.txt"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeroLink));
  const QString listLink = tempDir().filePath(QStringLiteral("list-link.txt"));
  ASSERT_TRUE(QFile::link(listOfThree(), listLink));
  const QString missing = tempDir().filePath(QStringLiteral("missing.txt"));

  // All seven names end in .txt and count as supported, but only the last yields text: a link to a
  // regular file is followed. Warnings keep the order of the items, so index 1 below belongs to
  // the pipe.
  const DroppedUrlCollection collection =
      dropCollect({folder, pipe, pipeLink, zeroLink, missing, QStringLiteral("relative.txt"), listLink});
  EXPECT_EQ(collection.result.supportedItems, 7);
  EXPECT_EQ(collection.result.skippedItems, 6);
  EXPECT_EQ(collection.result.unusableItems, 6);
  EXPECT_EQ(collection.result.text,
            QStringLiteral("https://a.example/v/1\r\nhttps://b.example/v/2\nhttps://c.example/v/3\n"));
  ASSERT_EQ(collection.warnings.size(), 6);
  for (const QString& warning : collection.warnings) {
    EXPECT_TRUE(warning.startsWith(QStringLiteral("Could not read dropped URL list: "))) << warning.toStdString();
  }
  EXPECT_EQ(collection.warnings[1],
            QStringLiteral("Could not read dropped URL list: ") + pipe + QStringLiteral(": not a regular file"));
}

TEST_F(DropUrlCollectorTest, ABinaryListReadsAsTextWithReplacementCharacters) {
  const char raw[] = "\xEF\xBB\xBFhttps://a.example/v/1\n\xFF\x00\xC3\x28\n";
  // The explicit length keeps the NUL inside the data and drops only the literal's terminator. In
  // the second line, \xFF is invalid on its own, and \xC3 lacks its continuation byte, so \x28
  // survives as "(".
  const QByteArray bytes(raw, sizeof raw - 1);
  const QString binary = tempDir().writeFile(QStringLiteral("binary.txt"), bytes);
  const DroppedUrlCollection collection = dropCollect({binary});
  // The byte order mark goes; broken sequences become replacement characters, the NUL stays.
  const QChar bad(QChar::ReplacementCharacter);
  EXPECT_EQ(collection.result, (DroppedUrlText{0, 1,
                                               QStringLiteral("https://a.example/v/1\n") + bad + QChar(u'\0') + bad +
                                                   QStringLiteral("(\n"),
                                               0}));
}

// The list file counts as one item although it holds three links, so 99 links and the list fill
// the hundred. The second file and the link after it are unusable; the picture adds only to the
// skipped items, which makes 2 and 3.
TEST_F(DropUrlCollectorTest, TheLimitCountsListFilesAndSkipsWhatComesAfterIt) {
  QStringList items = dropLinks(99);
  items.append(listOfThree());
  items.append(tempDir().writeFile(QStringLiteral("second.txt"), "https://f.example/v/6"));
  items.append(QStringLiteral("https://g.example/v/7"));
  items.append(QStringLiteral("/tmp/picture.png"));
  const DroppedUrlCollection collection = dropCollect(items);
  EXPECT_EQ(collection.result.supportedItems, 100);
  EXPECT_EQ(collection.result.unusableItems, 2);
  EXPECT_EQ(collection.result.skippedItems, 3);
  EXPECT_TRUE(collection.result.text.endsWith(QStringLiteral("https://c.example/v/3\n")));
  // Items beyond the limit are never opened, so nothing is logged for them.
  EXPECT_TRUE(collection.warnings.isEmpty());
}

TEST_F(DropUrlCollectorTest, NothingDroppedGivesNothing) {
  EXPECT_EQ(dropCollect({}).result, DroppedUrlText{});
}

}  // namespace
}  // namespace app::navigation
