// A TikTok post of an execution becomes one download per chosen output, all or nothing; a
// discarded output loses its file only when the file lies inside its save folder.

#include "features/downloads/records/video_preview.h"
#include "features/home/batch/tiktok_execution_items.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using app::testing::awaitTask;
using engines::GalleryDlItem;
using engines::TikTokMediaSelector;

// The tests replace the refresh, start and discard steps with recording lambdas, so they can see
// which outputs an item asks for and what is undone when one can't start. Each refresh answers
// with this post, whose blank title forces the fallback title and whose two outputs match the two
// choices switched on in session(). The lists titles, keys and discarded collect the calls, and
// the number of keys also decides the download ids and which start fails. The second test needs
// none of that and checks the discarding on real files.
engines::GalleryDlInfo twoOutputPost() {
  engines::GalleryDlInfo info;
  info.url = QStringLiteral("https://www.tiktok.com/@a/video/7234567890123456789");
  info.title = QStringLiteral("  ");
  for (const auto& [index, selector, extension] :
       {std::tuple{1, TikTokMediaSelector::hdVideoNoWatermark, "mp4"}, std::tuple{2, TikTokMediaSelector::originalAudio, "mp3"}}) {
    GalleryDlItem item;
    item.index = index;
    // The address only has to be well formed: the start step is replaced, so nothing here fetches
    // it.
    item.url = QStringLiteral("http://127.0.0.1:1/%1.%2").arg(index).arg(QString::fromLatin1(extension));
    item.extension = QString::fromLatin1(extension);
    item.tiktokVariant = engines::TikTokVariantIdentity{selector, QStringLiteral("play"), std::nullopt};
    info.items.append(item);
  }
  return info;
}

class TikTokExecutionItemsTest : public app::testing::TempDirTest {
 protected:
  TikTokExecutionItemDependencies deps(bool secondFails) {
    TikTokExecutionItemDependencies made;
    made.refreshInfo = [](QString, std::optional<QString>) -> QCoro::Task<core::Result<engines::GalleryDlInfo>> {
      co_return core::Result<engines::GalleryDlInfo>::success(twoOutputPost());
    };
    // The captures live in the closure and not in the coroutine's frame, so the closure must last
    // until the task is done. The tests build deps(...) inside the awaited expression, which keeps
    // it alive that long.
    made.startOutput = [this, secondFails](downloads::VideoInfo info, downloads::Quality quality,
                                           TikTokOutputStart) -> QCoro::Task<download_views::DownloadStartResult> {
      titles.append(info.title);
      keys.append(quality.encryptedUrl);
      // The key of this call is already in the list, so a size of 2 means the second output. It
      // returns without a download id, only with the message.
      if (secondFails && keys.size() == 2) {
        download_views::DownloadStartResult failed;
        failed.failureMessage = QStringLiteral("engine refused");
        co_return failed;
      }
      // The ids follow the number of keys, so the first start answers 1 and the second 2.
      co_return download_views::DownloadStartResult::startedWith(keys.size());
    };
    made.discardStartedOutputs = [this](QList<qint64> ids) -> QCoro::Task<core::Result<void>> {
      discarded.append(ids);
      co_return core::Result<void>::success();
    };
    return made;
  }

  executions::PlaylistExecutionSession session() {
    executions::PlaylistExecutionSession made;
    made.id = QStringLiteral("e1");
    made.defaultPresetJson = QStringLiteral(
        R"({"kind":"tiktok_outputs","version":2,"hdVideo":true,"sdVideo":false,"watermarkedVideo":false,"mp3Audio":true,"photos":false})");
    return made;
  }

  executions::PlaylistExecutionItem item() {
    executions::PlaylistExecutionItem made;
    made.executionId = QStringLiteral("e1");
    made.videoId = QStringLiteral("7234567890123456789");
    made.canonicalUrl = twoOutputPost().url;
    return made;
  }

  QStringList titles;
  QStringList keys;
  QList<qint64> discarded;
};

TEST_F(TikTokExecutionItemsTest, KeepsAllOutputsOrNone) {
  const auto both = awaitTask(materializeTikTokExecutionItem(deps(false), item(), {}, std::nullopt, session()));
  ASSERT_TRUE(both.isSuccess());
  EXPECT_EQ(both.dataOrThrow().outcome, executions::PlaylistMaterializationOutcome::queued);
  EXPECT_EQ(both.dataOrThrow().downloadIds, (QList<qint64>{1, 2}));
  EXPECT_EQ(keys, (QStringList{QStringLiteral("gallerydl:tiktok:video:hd"), QStringLiteral("gallerydl:tiktok:audio")}));
  EXPECT_EQ(titles.front(), QStringLiteral("TikTok post"));
  EXPECT_TRUE(discarded.isEmpty());

  // Without the reset the next two starts would bring the list to 3 and 4 keys, the size would
  // never be 2 and no start would fail.
  keys.clear();
  const auto half = awaitTask(materializeTikTokExecutionItem(deps(true), item(), {}, std::nullopt, session()));
  ASSERT_TRUE(half.isSuccess());
  EXPECT_EQ(half.dataOrThrow().outcome, executions::PlaylistMaterializationOutcome::failed);
  EXPECT_EQ(half.dataOrThrow().errorMessage, QStringLiteral("engine refused"));
  // Only the output that had started, id 1, is handed back for discarding; the refused one never
  // got an id.
  EXPECT_EQ(discarded, QList<qint64>{1});

  auto noOptions = session();
  // This is valid JSON but an array and not an object, so no choice of outputs can be read from
  // it. The task itself succeeds and carries the message in its result.
  noOptions.defaultPresetJson = QStringLiteral("[]");
  const auto refused = awaitTask(materializeTikTokExecutionItem(deps(false), item(), {}, std::nullopt, noOptions));
  EXPECT_EQ(refused.dataOrThrow().errorMessage,
            QStringLiteral("TikTok download options are unavailable. Please try this item again."));
}

TEST_F(TikTokExecutionItemsTest, ADiscardedOutputLosesOnlyAFileInsideItsFolder) {
  const QString folder = tempDir().filePath(QStringLiteral("out"));
  const QString outside = tempDir().filePath(QStringLiteral("keep.mp4"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& path : {folder + QStringLiteral("/a.mp4"), outside}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link.mp4")));
  // Only the first path really lies in the folder. The second begins with the folder's name but
  // climbs out to keep.mp4, and the third is a link inside the folder that leads to the same
  // outside file, so comparing the text of the paths would be fooled by both.
  const QHash<qint64, QString> files{{1, folder + QStringLiteral("/a.mp4")},
                                     {2, folder + QStringLiteral("/../keep.mp4")},
                                     {3, folder + QStringLiteral("/link.mp4")}};
  QList<std::pair<qint64, bool>> removed;
  StartedOutputDiscarding steps;
  steps.fileAndFolder = [&](qint64 id) -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
    co_return std::pair{files.value(id), folder};
  };
  steps.remove = [&](qint64 id, bool deleteFile) -> QCoro::Task<core::Result<void>> {
    removed.append({id, deleteFile});
    co_return core::Result<void>::success();
  };
  ASSERT_TRUE(awaitTask(discardStartedTikTokOutputs(steps, {1, 2, 3})).isSuccess());
  // All three records are removed; the flag tells whether the file goes too, and it is set for the
  // first one alone.
  const QList<std::pair<qint64, bool>> expected{{1, true}, {2, false}, {3, false}};
  EXPECT_EQ(removed, expected);
}

}  // namespace
}  // namespace app::home
