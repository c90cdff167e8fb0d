// Songs' own covers where no stored picture shows: taken out by the real ffmpeg (through the
// contained-process runner) from mp3 files ffmpeg made with an attached picture, then drawn by the
// mini audio card, the right panel's audio view and its queue tiles (offscreen widgets).

#include "core/process/contained_process_runner.h"
#include "features/downloads/records/download_entity.h"
#include "features/player/data/embedded_cover_images.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/public/playback_session.h"
#include "features/player/ui/mini_player.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/right_panel_tabs.h"
#include "player_test_clips.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_cached_image.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QListWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::player {
namespace {

using app::testing::runUntil;
using namespace std::chrono_literals;

// The two colours differ by well over 40 in their red and green parts, so no pixel can count as
// near both.
const QColor kRed(0xD0, 0x20, 0x20);
const QColor kGreen(0x20, 0xA0, 0x60);

// A red-covered song, a song without a cover and a green picture, made once per process.
struct CoverClips {
  // The folder and its files are deleted when this object is destroyed, which for the shared one
  // is at the end of the process.
  QTemporaryDir dir;
  QString covered;
  QString plain;
  QString green;
  // Keeps what runFfmpeg reported, so that SetUp can show why the covered song is missing.
  QString error;

  static CoverClips& shared() {
    // A local static is built on the first call and only then, so ffmpeg makes the songs once for
    // the whole run.
    static CoverClips clips;
    return clips;
  }

 private:
  CoverClips() {
    plain = dir.filePath(QStringLiteral("plain.mp3"));
    covered = dir.filePath(QStringLiteral("covered.mp3"));
    green = dir.filePath(QStringLiteral("green.png"));
    const QString front = dir.filePath(QStringLiteral("front.png"));
    QImage red(96, 96, QImage::Format_RGB32);
    red.fill(kRed);
    red.save(front);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(kGreen);
    picture.save(green);
    // On failure the constructor just returns and covered.mp3 is never made. The tests notice that
    // by the missing file, not by a flag.
    if (!fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", plain}, &error)) return;
    // The sound comes from the first input and the picture from the second, both copied without
    // encoding again. The attached_pic mark makes the picture the song's cover instead of an
    // ordinary video track.
    fixtures::runFfmpeg({"-i", plain, "-i", front, "-map", "0:a", "-map", "1:v", "-c", "copy", "-id3v2_version", "3",
                         "-disposition:v", "attached_pic", covered},
                        &error);
  }
};

// Builds the real datasource: the coroutine looks ffmpeg up on the search path, and the contained
// runner gets the launcher path of the test host.
std::shared_ptr<FFmpegDatasource> realFfmpeg() {
  core::ContainedProcessSettings processes;
  processes.launcherPath = testing::hostExecutable();
  return std::make_shared<FFmpegDatasource>(
      []() -> QCoro::Task<std::optional<QString>> { co_return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); },
      processes);
}

// Decoding, scaling and drawing can shift a colour a little, so each channel may be off by up to
// 39. An invalid QColor reads as black and is near neither test colour.
bool near(const QColor& seen, const QColor& wanted) {
  return std::abs(seen.red() - wanted.red()) < 40 && std::abs(seen.green() - wanted.green()) < 40 &&
         std::abs(seen.blue() - wanted.blue()) < 40;
}

// Draws the widget into an image and reads its centre. A widget with no size gives a null image
// and so an invalid colour, which fails the colour checks instead of reading outside the image.
QColor middleOf(QWidget* widget) {
  const QImage shot = widget->grab().toImage();
  return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// The path is split into folder and name because the entity stores them apart; joined again they
// must give the file the cover is read from.
downloads::DownloadEntity song(qint64 id, const QString& file, std::optional<QString> thumbnail) {
  downloads::DownloadEntity d;
  d.id = id;
  d.filename = QFileInfo(file).fileName();
  d.savePath = QFileInfo(file).absolutePath();
  d.status = downloads::DownloadStatus::completed;
  d.localThumbnailPath = std::move(thumbnail);
  return d;
}

// Each test gets its own datasource and cover store, so covers found by one test are not already
// known in the next. Only the clip files are shared.
class EmbeddedCoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test waits in vain for a
    // cover that cannot come.
    ASSERT_TRUE(QFileInfo::exists(CoverClips::shared().covered)) << CoverClips::shared().error.toStdString();
    ffmpeg_ = realFfmpeg();
    covers_ = std::make_unique<EmbeddedCoverImages>(ffmpeg_);
  }

  // Waits until ffmpeg has answered for `path`.
  bool settledFor(const QString& path) {
    (void)covers_->cover(path);
    // Having no cover also counts as an answer; callers that care which answer came must look at
    // load() themselves. False means that 20 s went by.
    return runUntil([&] { return covers_->load(path) != EmbeddedCoverImages::Load::loading; }, 20s);
  }

  // Declared before covers_, so covers_ is destroyed first. The tests also read the number of
  // running processes from it.
  std::shared_ptr<FFmpegDatasource> ffmpeg_;
  std::unique_ptr<EmbeddedCoverImages> covers_;
};

TEST_F(EmbeddedCoversTest, EachFilesCoverIsTakenOutOnceAFewAtATimeAndAFileWithoutOneIsKnown) {
  const CoverClips& clips = CoverClips::shared();
  // Six copies asked at once: the runner never holds more than the bound.
  QStringList copies;
  // The copies have the same content but different paths, so each one needs its own ffmpeg run and
  // the limit is really put to use.
  for (int i = 0; i < 6; ++i) {
    const QString copy = clips.dir.filePath(QStringLiteral("copy%1.mp3").arg(i));
    QFile::copy(clips.covered, copy);
    copies << copy;
  }
  // Counts only covers whose centre is red, so a wrong or empty picture leaves the wait below
  // unfinished.
  int found = 0;
  for (const QString& copy : copies)
    covers_->whenReady(copy, covers_.get(), [&](const QImage& cover) { found += near(cover.pixelColor(cover.width() / 2, cover.height() / 2), kRed); });
  int most = 0;
  ASSERT_TRUE(runUntil([&] {
    // The peak is taken on each poll while the covers come in, because afterwards the count is
    // back at 0.
    most = std::max(most, ffmpeg_->runningProcesses());
    return found == 6;
  }, 60s));
  EXPECT_LE(most, EmbeddedCoverImages::kParallel);

  // Known now: at once, with no ffmpeg run.
  bool atOnce = false;
  covers_->whenReady(copies.first(), covers_.get(), [&](const QImage&) { atOnce = true; });
  // No events are processed between the call and this check, so it passes only if whenReady calls
  // back before it returns.
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(ffmpeg_->runningProcesses(), 0);

  // A song without a picture, and a file that is not there: none, and nothing handed over.
  for (const QString& path : {clips.plain, clips.dir.filePath(QStringLiteral("gone.mp3"))}) {
    bool handed = false;
    // The callback is registered before the wait, so a cover handed over at any moment up to the
    // check is seen.
    covers_->whenReady(path, covers_.get(), [&](const QImage&) { handed = true; });
    ASSERT_TRUE(settledFor(path)) << path.toStdString();
    EXPECT_EQ(covers_->load(path), EmbeddedCoverImages::Load::none);
    // Lets callbacks that are still queued run first; without it, one arriving late would go
    // unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(handed) << path.toStdString();
  }
}

// What the mini card and the panel's audio view show, for the pictures a download can have.
struct PictureCase {
  const char* name;
  QString file;
  // Empty means no stored picture. A path may also point to a file that is missing or is no image,
  // and the song's cover has to step in then as well.
  std::optional<QString> thumbnail;
  // kRed: the file's cover; kGreen: the stored picture; invalid: neither (the surface's own).
  QColor shown;
};

// A function rather than a constant, because the paths exist only once the shared clips have been
// made. The unreadable picture is plain.mp3: a file that is there but cannot be decoded as an
// image.
std::vector<PictureCase> pictureCases() {
  const CoverClips& clips = CoverClips::shared();
  return {
      {"no stored picture", clips.covered, std::nullopt, kRed},
      {"stored picture file missing", clips.covered, clips.dir.filePath(QStringLiteral("deleted-thumb.jpg")), kRed},
      {"stored picture unreadable", clips.covered, clips.plain, kRed},
      {"stored picture shows", clips.covered, clips.green, kGreen},
      {"song without a cover", clips.plain, std::nullopt, QColor()},
  };
}

TEST_F(EmbeddedCoversTest, TheMiniCardShowsTheSongsCoverWhenNoStoredPictureShows) {
  // Each case gets a new card, but covers_ lives on through the loop, so after the first case the
  // cover of covered.mp3 is already known and may be there from the start.
  for (const PictureCase& c : pictureCases()) {
    SCOPED_TRACE(c.name);
    const downloads::DownloadEntity d = song(1, c.file, c.thumbnail);
    MiniPlayerInputs inputs;
    inputs.title = d.filename;
    inputs.thumbnail = d.preferredThumbnail();
    inputs.mediaPath = c.file;
    MiniPlayerDependencies deps;
    deps.covers = covers_.get();
    MiniPlayer card(std::move(inputs), std::move(deps));
    card.resize(400, 240);
    card.show();
    if (c.shown == kRed) {
      // The card puts in another background widget once the cover is ready, so background() is
      // asked again on every poll instead of keeping a pointer.
      ASSERT_TRUE(runUntil([&] { return card.background()->objectName() == QLatin1String("mini_player_embedded_cover"); }, 20s));
      EXPECT_TRUE(card.background()->isVisible());
      EXPECT_TRUE(near(middleOf(card.background()), kRed)) << middleOf(card.background()).name().toStdString();
    } else {
      // To show that something does not appear, the test first waits until ffmpeg has answered and
      // any stored picture has finished loading. Otherwise the check could pass merely because it
      // came too early.
      ASSERT_TRUE(settledFor(c.file));
      // The cast gives null when the background is no stored picture, and then there is nothing
      // more to wait for.
      if (auto* stored = qobject_cast<controls::AppCachedImage*>(card.background()))
        ASSERT_TRUE(runUntil([&] { return stored->state() != controls::AppCachedImage::State::loading; }, 10s));
      QCoreApplication::processEvents();
      EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("mini_player_embedded_cover")), nullptr);
      if (c.shown == kGreen) EXPECT_TRUE(near(middleOf(card.background()), kGreen)) << middleOf(card.background()).name().toStdString();
      else EXPECT_EQ(card.background()->objectName(), QStringLiteral("mini_player_default_background"));
    }
  }
}

TEST_F(EmbeddedCoversTest, ThePanelsAudioViewShowsTheSongsCoverWhenNoStoredPictureShows) {
  for (const PictureCase& c : pictureCases()) {
    SCOPED_TRACE(c.name);
    AudioVisual view(song(1, c.file, c.thumbnail), covers_.get());
    view.resize(320, 240);
    view.show();
    if (c.shown == kRed) {
      // picture() may be null while the view has none, so it is tested before its name is read.
      ASSERT_TRUE(runUntil([&] { return view.picture() && view.picture()->objectName() == QLatin1String("panel_audio_embedded_cover"); }, 20s));
      EXPECT_TRUE(near(middleOf(&view), kRed)) << middleOf(&view).name().toStdString();
    } else {
      ASSERT_TRUE(settledFor(c.file));
      if (auto* stored = qobject_cast<controls::AppCachedImage*>(view.picture()))
        ASSERT_TRUE(runUntil([&] { return stored->state() != controls::AppCachedImage::State::loading; }, 10s));
      QCoreApplication::processEvents();
      EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("panel_audio_embedded_cover")), nullptr);
      // Without a stored picture or a cover the view draws its own look, which is not pinned down
      // here; the centre only has to be neither red nor green.
      const QColor seen = middleOf(&view);
      if (c.shown == kGreen) EXPECT_TRUE(near(seen, kGreen)) << seen.name().toStdString();
      else EXPECT_FALSE(near(seen, kRed) || near(seen, kGreen)) << seen.name().toStdString();
    }
  }
}

// Red pixels in a queue tile of the panel's playlist.
int redInTile(QListWidget* list, int row) {
  // visualItemRect is given in viewport coordinates, so the viewport is grabbed and not the whole
  // list. Cutting the rectangle to the image keeps pixelColor within range for a tile that is
  // partly scrolled out.
  const QImage shot = list->viewport()->grab().toImage();
  const QRect tile = list->visualItemRect(list->item(row)).intersected(shot.rect());
  int red = 0;
  // For a QRect, bottom() and right() are the last row and column inside it, hence "<=".
  for (int y = tile.top(); y <= tile.bottom(); ++y)
    for (int x = tile.left(); x <= tile.right(); ++x) red += near(shot.pixelColor(x, y), kRed);
  return red;
}

TEST_F(EmbeddedCoversTest, AQueueTileOfASongWithoutAPictureThatShowsTakesItsCover) {
  const CoverClips& clips = CoverClips::shared();
  // The filter accepts every download, so all three songs reach the queue. It is declared before
  // the tabs that point to it and so outlives them.
  PlaybackQueueNotifier queue([](const downloads::DownloadEntity&) { return true; });
  // In order: no stored picture, a stored picture whose file is gone, and a song with no cover at
  // all. The first two tiles should turn red, the third should not.
  const QList<downloads::DownloadEntity> items{
      song(1, clips.covered, std::nullopt),
      song(2, clips.covered, clips.dir.filePath(QStringLiteral("deleted-thumb.jpg"))),
      song(3, clips.plain, std::nullopt),
  };
  queue.setQueue(items, 0);
  RightPanelTabsServices services;
  services.queue = &queue;
  services.covers = covers_.get();
  RightPanelTabs tabs(items.first(), services, [](qint64) {}, 800);
  tabs.resize(360, 800);
  tabs.show();
  auto* list = tabs.findChild<QListWidget*>(QStringLiteral("queue_list"));
  ASSERT_NE(list, nullptr);
  // The rows are read by index below, so the count has to be right before going on.
  ASSERT_EQ(list->count(), 3);
  // More than 200 red pixels means a picture was really drawn, not a few stray pixels of a similar
  // colour.
  EXPECT_TRUE(runUntil([&] { return redInTile(list, 0) > 200 && redInTile(list, 1) > 200; }, 20s))
      << redInTile(list, 0) << " " << redInTile(list, 1);
  // Only after ffmpeg has answered for the plain song does a count of 0 mean that it has no cover,
  // rather than that it is still loading.
  ASSERT_TRUE(settledFor(clips.plain));
  QCoreApplication::processEvents();
  EXPECT_EQ(redInTile(list, 2), 0);
}

}  // namespace
}  // namespace app::player
