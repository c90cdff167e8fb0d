// The libmpv player against real clips: what it reports, what it refuses to open, what it does
// after disposal, and the video output drawing frames with Mesa's software GL.

#include "features/player/public/media_player.h"
#include "features/player/mpv_library.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/ui/video_output.h"
#include "player_test_clips.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QColor>
#include <QtGui/QWindow>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <dlfcn.h>

namespace app::player {
// Mesa's driver module is unloaded at exit with a few allocations of its own still held, and the
// leak check cannot name a module that is gone. Every player test of this process may make a GL
// context, so the driver is kept loaded from the start and its leaks carry its name, which the
// suppressions leave out.
[[maybe_unused]] const bool kMesaDriverKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using fixtures::PlayerClips;
using namespace std::chrono_literals;

std::shared_ptr<MediaPlayer> silentPlayer() {
  MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  return std::make_shared<MediaPlayer>(options);
}

class MediaPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PlayerClips::shared().error.isEmpty()) GTEST_FAIL() << PlayerClips::shared().error.toStdString();
  }
  const PlayerClips& clips() const { return PlayerClips::shared(); }
};

TEST_F(MediaPlayerTest, OpensPausedReportsAndPlaysToTheEnd) {
  auto player = silentPlayer();
  QList<qint64> positions;
  bool completed = false;
  QObject::connect(player.get(), &MediaPlayer::positionChanged, [&](qint64 ms) { positions.append(ms); });
  QObject::connect(player.get(), &MediaPlayer::completedChanged, [&](bool done) { completed = completed || done; });

  const core::Result<void> opened = awaitTask(player->open(clips().mp4), 20s);
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  EXPECT_FALSE(player->playing().dataOrThrow());
  ASSERT_TRUE(runUntil([&] { return player->durationMs().dataOrThrow() > 0; }, 10s));
  EXPECT_NEAR(double(player->durationMs().dataOrThrow()), 2000, 100);
  ASSERT_TRUE(runUntil([&] { return player->tracks().dataOrThrow().audio.size() == 3; }, 5s));
  const MediaTracks tracks = player->tracks().dataOrThrow();
  EXPECT_EQ(tracks.audio.first().id, QStringLiteral("auto"));
  EXPECT_EQ(tracks.audio.at(1).id, QStringLiteral("no"));
  EXPECT_EQ(tracks.video.size(), 3);

  ASSERT_TRUE(awaitTask(player->play()).isSuccess());
  EXPECT_TRUE(runUntil([&] { return player->videoWidth() == 320 && player->videoHeight() == 240; }, 5s));
  ASSERT_TRUE(runUntil([&] { return completed; }, 15s));
  EXPECT_GT(positions.size(), 3);
  EXPECT_GE(positions.last(), 1800);
  // Kept open at the end: play starts again from the beginning.
  ASSERT_TRUE(awaitTask(player->play()).isSuccess());
  EXPECT_TRUE(runUntil([&] { return player->positionMs().dataOrThrow() < 1000 && !player->completed().dataOrThrow(); }, 5s));
}

TEST_F(MediaPlayerTest, OpeningAnotherFileReplacesTheLoadedOne) {
  auto player = silentPlayer();
  ASSERT_TRUE(awaitTask(player->open(clips().longMp4), 20s).isSuccess());
  ASSERT_TRUE(runUntil([&] { return player->durationMs().dataOrThrow() > 30000; }, 5s));
  // The stop that ends the first file is not the second file's failure.
  const core::Result<void> second = awaitTask(player->open(clips().mp4), 20s);
  ASSERT_TRUE(second.isSuccess()) << second.toString().toStdString();
  EXPECT_TRUE(runUntil([&] { return player->durationMs().dataOrThrow() < 3000; }, 5s));
  EXPECT_TRUE(awaitTask(player->open(clips().longMp4), 20s).isSuccess());
  player->dispose();
}

TEST_F(MediaPlayerTest, RefusesWhatIsNotAPlayableLocalFile) {
  struct Case {
    const char* name;
    QString path;
  };
  const Case cases[] = {
      {"truncated mp4", clips().truncated},
      {"zero bytes", clips().empty},
      {"text named .mkv", clips().text},
      {"FIFO named .mp4", clips().fifo},
      {"a folder", clips().folder},
      {"a relative path", QStringLiteral("pattern.mp4")},
      {"a URL", QStringLiteral("file://") + clips().mp4},
      {"missing", clips().folder + QStringLiteral("/missing.mp4")},
  };
  for (const Case& c : cases) {
    auto player = silentPlayer();
    const core::Result<void> opened = awaitTask(player->open(c.path), 15s);
    EXPECT_TRUE(opened.isFailure()) << c.name;
    // The player stays usable after a refusal.
    EXPECT_TRUE(awaitTask(player->open(clips().mp4), 15s).isSuccess()) << c.name;
  }
}

TEST_F(MediaPlayerTest, APlaylistDisguisedAsMediaReachesNoNetwork) {
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/media.ts"), QByteArray(1000, 'x'));
  server.addBody(QStringLiteral("/other.mp4"), QByteArray(1000, 'x'));
  const QString hls = clips().folder + QStringLiteral("/hls_disguised.mp4");
  const QString m3u = clips().folder + QStringLiteral("/m3u_disguised.mp4");
  {
    QFile file(hls);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%1\n#EXT-X-ENDLIST\n")
                   .arg(server.url(QStringLiteral("/media.ts")))
                   .toUtf8());
  }
  {
    QFile file(m3u);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#EXTM3U\n#EXTINF:2,Other\n%1\n").arg(server.url(QStringLiteral("/other.mp4"))).toUtf8());
  }
  for (const QString& path : {hls, m3u}) {
    auto player = silentPlayer();
    const core::Result<void> opened = awaitTask(player->open(path), 15s);
    if (opened.isSuccess()) (void)awaitTask(player->play());
    app::testing::runFor(1500ms);
    EXPECT_FALSE(player->positionMs().dataOrThrow() > 0 && player->durationMs().dataOrThrow() > 0) << path.toStdString();
  }
  EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size();
}

TEST_F(MediaPlayerTest, EveryCallAfterDisposalSaysSo) {
  auto player = silentPlayer();
  ASSERT_TRUE(awaitTask(player->open(clips().mp4), 20s).isSuccess());
  bool disposedSignal = false;
  QObject::connect(player.get(), &MediaPlayer::disposed, [&] { disposedSignal = true; });
  player->dispose();
  player->dispose();
  for (const core::Result<void>& result :
       {awaitTask(player->play()), awaitTask(player->pause()), awaitTask(player->seek(500)),
        awaitTask(player->setVolume(50)), awaitTask(player->setRate(1.5)), awaitTask(player->open(clips().mp4)),
        awaitTask(player->setSubtitleTrack(QStringLiteral("no")))}) {
    ASSERT_TRUE(result.isFailure());
    EXPECT_TRUE(PlayerSafety::isDisposedPlayerError(result.exceptionOrNull())) << result.toString().toStdString();
  }
  EXPECT_TRUE(PlayerSafety::isDisposedPlayerError(player->positionMs().exceptionOrNull()));
  EXPECT_TRUE(awaitTask(PlayerSafety::safeCall(player->play())).isSuccess());
  EXPECT_TRUE(runUntil([&] { return disposedSignal; }, 2s));
}

// libmpv is loaded by the player, not linked: a missing library or one that is not libmpv is
// named with what to do, and the real one resolves every call the player makes.
TEST(MpvLibraryTest, ALibraryThatIsMissingOrNotLibmpvIsNamedAndTheRealOneLoads) {
  struct Case {
    QString file;
    QStringList errorHas;
  };
  const QList<Case> cases = {
      {QStringLiteral("libmpv-absent.so.2"), {QStringLiteral("libmpv could not be loaded (libmpv-absent.so.2)"),
                                              QStringLiteral("install libmpv2")}},
      {QStringLiteral("libz.so.1"), {QStringLiteral("libz.so.1 is not a usable libmpv"), QStringLiteral("mpv_create"),
                                     QStringLiteral("mpv_render_context_render")}},
      {QString::fromLatin1(kMpvLibraryFileName), {}},
  };
  for (const Case& item : cases) {
    const MpvLibrary library = loadMpvLibrary(item.file);
    EXPECT_EQ(library.loaded(), item.errorHas.isEmpty()) << item.file.toStdString() << ": " << library.error.toStdString();
    for (const QString& part : item.errorHas) EXPECT_TRUE(library.error.contains(part)) << library.error.toStdString();
    if (!library.loaded()) {
      EXPECT_EQ(library.create, nullptr);
      continue;
    }
    mpv_handle* handle = library.create();
    ASSERT_NE(handle, nullptr);
    library.terminate_destroy(handle);
  }
  // The player's own copy is the real one.
  EXPECT_FALSE(silentPlayer()->isDisposed());
  EXPECT_TRUE(mpv().loaded()) << mpv().error.toStdString();
}

TEST_F(MediaPlayerTest, OutOfRangeVolumeAndRateAreClampedAndFastCommandsSettle) {
  auto player = silentPlayer();
  ASSERT_TRUE(awaitTask(player->open(clips().longMp4), 20s).isSuccess());
  ASSERT_TRUE(awaitTask(player->setVolume(250)).isSuccess());
  ASSERT_TRUE(awaitTask(player->setRate(-3)).isSuccess());
  EXPECT_TRUE(runUntil([&] { return player->volume() == 100 && player->rate() == 0.25; }, 3s));
  // Play, pause and seek pressed fast: every command answers and the last word holds.
  std::vector<QCoro::Task<core::Result<void>>> burst;
  for (int i = 0; i < 20; ++i) {
    burst.push_back(i % 2 ? player->pause() : player->play());
    burst.push_back(player->seek(1000 * i));
  }
  burst.push_back(player->pause());
  for (auto& task : burst) {
    const core::Result<void> done = awaitTask(std::move(task), 10s);
    EXPECT_TRUE(done.isSuccess()) << done.toString().toStdString();
  }
  EXPECT_TRUE(runUntil([&] { return !player->playing().dataOrThrow(); }, 3s));
}

TEST_F(MediaPlayerTest, HardwareDecodingIsAppliedOrFallsBackWithinItsBound) {
  auto player = silentPlayer();
  ASSERT_TRUE(awaitTask(player->open(clips().mp4), 20s).isSuccess());
  awaitTask(PlayerHardwareDecodeService::apply(player, true), 3s);
  awaitTask(PlayerHardwareDecodeService::apply(player, false), 3s);
  player->dispose();
  awaitTask(PlayerHardwareDecodeService::apply(player, true), 3s);
  const VideoOutputConfiguration on = PlayerHardwareDecodeService::createVideoControllerConfiguration(true, true);
  const VideoOutputConfiguration safe = PlayerHardwareDecodeService::createVideoControllerConfiguration(true, false);
  EXPECT_EQ(on.hwdec, QStringLiteral("auto-safe"));
  EXPECT_EQ(safe.hwdec, QStringLiteral("no"));
  EXPECT_FALSE(safe.enableHardwareAcceleration);
}

// The mean and the spread of a frame's pixels, and whether the test pattern's colours are there.
struct FrameLook {
  double mean = 0;
  double spread = 0;
  int saturated = 0;
};

FrameLook look(const QImage& frame) {
  FrameLook result;
  if (frame.isNull()) return result;
  const QImage image = frame.convertToFormat(QImage::Format_RGB32);
  double sum = 0, squares = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      const QColor colour(image.pixel(x, y));
      const double grey = (colour.red() + colour.green() + colour.blue()) / 3.0;
      sum += grey;
      squares += grey * grey;
      if (colour.hsvSaturation() > 150 && colour.value() > 100) ++result.saturated;
      ++count;
    }
  }
  result.mean = sum / count;
  result.spread = std::sqrt(std::max(0.0, squares / count - result.mean * result.mean));
  return result;
}

// Where OpenGL draws on the CPU, as Xvfb's does, the players' outputs draw through the raster view;
// the answer can be chosen.
TEST_F(MediaPlayerTest, WhereOpenGlDrawsInSoftwareThePlayersDrawThroughTheRasterView) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server with GL";
  EXPECT_TRUE(VideoOutput::openGlDrawsInSoftware()) << "Xvfb's OpenGL is llvmpipe";
  EXPECT_TRUE(PlayerHardwareDecodeService::createVideoControllerConfiguration(false, true).rasterView);
  VideoOutput::setOpenGlDrawsInSoftware(false);
  EXPECT_FALSE(PlayerHardwareDecodeService::createVideoControllerConfiguration(true, true).rasterView);
  VideoOutput::setOpenGlDrawsInSoftware(std::nullopt);
  EXPECT_TRUE(PlayerHardwareDecodeService::createVideoControllerConfiguration(true, true).rasterView);
}

// The output's view filling a window of `size`, shown.
void showFilling(QWidget& window, VideoOutput& output, QSize size) {
  window.resize(size);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(output.view(&window));
  window.show();
}

// The whole test pattern, upright: its time box is at the top of its red bar, not at the bottom.
void expectUprightPattern(const QImage& frame) {
  const FrameLook whole = look(frame);
  EXPECT_GT(whole.mean, 40);
  EXPECT_GT(whole.spread, 25);
  EXPECT_GT(whole.saturated, 20);
  const QImage upright = frame.convertToFormat(QImage::Format_RGB32);
  const int left = (upright.width() - upright.height() * 4 / 3) / 2 + upright.width() / 60;
  const int topRed = QColor(upright.pixel(left, upright.height() / 20)).red();
  const int bottomRed = QColor(upright.pixel(left, upright.height() * 19 / 20)).red();
  EXPECT_LT(topRed + 60, bottomRed) << topRed << " " << bottomRed;
}

TEST_F(MediaPlayerTest, TheVideoOutputDrawsFramesAtItsTargetSize) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server with GL";
  auto player = silentPlayer();
  // The OpenGL view, whatever this machine's OpenGL.
  VideoOutputConfiguration configuration = PlayerHardwareDecodeService::createVideoControllerConfiguration(false, true);
  configuration.rasterView = false;
  auto output = MediaEngine::videoController(player, configuration);
  QWidget window;
  showFilling(window, *output, {480, 270});
  ASSERT_TRUE(awaitTask(player->open(clips().mp4), 20s).isSuccess());
  ASSERT_TRUE(awaitTask(player->seek(500)).isSuccess());
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0; }, 10s));
  app::testing::runFor(300ms);
  const QImage full = output->grabFrame();
  full.save(QDir::temp().filePath(QStringLiteral("player_output_full.png")));
  expectUprightPattern(full);

  ASSERT_TRUE(awaitTask(output->setSize(160, 120)).isSuccess());
  const int before = output->renderedFrames();
  ASSERT_TRUE(awaitTask(player->seek(900)).isSuccess());
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > before; }, 10s));
  app::testing::runFor(200ms);
  FrameLook small = look(output->grabFrame());
  EXPECT_GT(small.mean, 30);
  EXPECT_GT(small.saturated, 20);
  output->grabFrame().save(QDir::temp().filePath(QStringLiteral("player_output_frame.png")));

  // Disposal frees the renderer first; the view stays and draws black.
  player->dispose();
  app::testing::runFor(200ms);
  EXPECT_TRUE(output->player()->isDisposed());
}

// The raster view: libmpv's software renderer draws the frames into memory, the window stays a
// raster window (no OpenGL composition), the picture is upright, a target size is drawn at that
// size and fitted into the view, and the player's disposal frees the renderer with the view left.
TEST_F(MediaPlayerTest, TheRasterOutputDrawsFramesWithoutMakingItsWindowAnOpenGLOne) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server";
  auto player = silentPlayer();
  VideoOutputConfiguration configuration = PlayerHardwareDecodeService::createVideoControllerConfiguration(false, true);
  configuration.rasterView = true;
  auto output = MediaEngine::videoController(player, configuration);
  QWidget window;
  showFilling(window, *output, {480, 270});
  ASSERT_TRUE(awaitTask(player->open(clips().mp4), 20s).isSuccess());
  ASSERT_TRUE(awaitTask(player->seek(500)).isSuccess());
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0 && look(output->grabFrame()).mean > 40; }, 10s));
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
  const QImage full = output->grabFrame();
  EXPECT_EQ(full.size(), output->view()->size() * output->view()->devicePixelRatioF());
  full.save(QDir::temp().filePath(QStringLiteral("player_raster_output_full.png")));
  expectUprightPattern(full);

  // Every paint counts as a drawn frame, as with the OpenGL view.
  int paintsBefore = output->renderedFrames();
  output->view()->update();
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > paintsBefore; }, 10s));

  ASSERT_TRUE(awaitTask(output->setSize(160, 120)).isSuccess());
  paintsBefore = output->renderedFrames();
  ASSERT_TRUE(awaitTask(player->seek(900)).isSuccess());
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > paintsBefore; }, 10s));
  app::testing::runFor(200ms);
  const FrameLook small = look(output->grabFrame());
  EXPECT_GT(small.mean, 30);
  EXPECT_GT(small.saturated, 20);

  player->dispose();
  ASSERT_TRUE(runUntil([&] { return output->player()->isDisposed(); }, 10s));
  // The renderer is gone: the view draws black.
  ASSERT_TRUE(output->view() != nullptr);
  EXPECT_LT(look(output->grabFrame()).mean, 2);
}

// A video stored on its side with a turn to show it upright: the raster view turns it as the core
// would (libmpv's software renderer aborts on a turned frame, so the core hands it over as stored),
// and a frame turned a second time by a filter is shown turned again.
TEST_F(MediaPlayerTest, TheRasterOutputStandsUpAVideoStoredOnItsSide) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server";
  // The clip's top half red, its bottom half blue, stored with a display matrix that the core
  // reads as three quarter turns clockwise.
  const QString turned = QDir(clips().folder).filePath(QStringLiteral("turned.mp4"));
  if (!QFile::exists(turned)) {
    const QString plain = QDir(clips().folder).filePath(QStringLiteral("turned_plain.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "color=red:size=160x45:rate=10:duration=2", "-f", "lavfi",
                  "-i", "color=blue:size=160x45:rate=10:duration=2", "-filter_complex", "[0][1]vstack", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", plain});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  }
  auto player = silentPlayer();
  VideoOutputConfiguration configuration;
  configuration.rasterView = true;
  auto output = MediaEngine::videoController(player, configuration);
  QWidget window;
  showFilling(window, *output, {300, 300});
  ASSERT_TRUE(awaitTask(player->open(turned), 20s).isSuccess());
  // Turned a quarter counterclockwise, the red top stands on the left, the blue bottom on the right.
  const auto sides = [&] {
    const QImage shown = output->grabFrame().convertToFormat(QImage::Format_RGB32);
    if (shown.isNull()) return std::pair<QColor, QColor>{};
    const int y = shown.height() / 2;
    return std::pair{QColor(shown.pixel(shown.width() / 2 - 20, y)), QColor(shown.pixel(shown.width() / 2 + 20, y))};
  };
  const auto standsUp = [&](bool redOnTheRight) {
    const auto [left, right] = sides();
    const QColor& red = redOnTheRight ? right : left;
    const QColor& blue = redOnTheRight ? left : right;
    return red.red() > 150 && red.blue() < 100 && blue.blue() > 150 && blue.red() < 100;
  };
  EXPECT_TRUE(runUntil([&] { return standsUp(false); }, 20s)) << sides().first.name().toStdString() << " "
                                                              << sides().second.name().toStdString();
  // A half turn more by a filter: red on the right.
  ASSERT_TRUE(awaitTask(player->setProperty(QStringLiteral("vf"), QStringLiteral("hflip,vflip")), 10s).isSuccess());
  EXPECT_TRUE(runUntil([&] { return standsUp(true); }, 20s));
  player->dispose();
}

// Counts the outputs' requests to take a player's video back to no output: each one makes the core
// reopen its video chain on the calling (GUI) thread. The real call still runs.
struct NullOutputRequests {
  static inline int count = 0;
  static inline decltype(&::mpv_set_property_string) real = nullptr;
  static int call(mpv_handle* handle, const char* name, const char* value) {
    if (std::string_view(name) == "vo" && std::string_view(value) == "null") ++count;
    return real(handle, name, value);
  }
  NullOutputRequests() {
    auto& library = const_cast<MpvLibrary&>(mpv());
    real = library.set_property_string;
    library.set_property_string = &NullOutputRequests::call;
    count = 0;
  }
  ~NullOutputRequests() { const_cast<MpvLibrary&>(mpv()).set_property_string = real; }
};

// A player that goes away is not asked to take its video back to no output on the way (whether it
// is disposed under its output or goes with the output that held it last); a player that plays on
// without the output is, once, so that a later view can show it again. Both kinds of view.
TEST_F(MediaPlayerTest, OnlyAPlayerThatPlaysOnIsTakenBackToNoOutputWhenItsViewGoes) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server with GL";
  enum class Ending { playerDisposed, outputHeldItLast, playerPlaysOn };
  const struct {
    const char* what;
    bool raster;
    Ending ending;
    int nullRequests;
  } cases[] = {
      {"OpenGL view, the player disposed", false, Ending::playerDisposed, 0},
      {"OpenGL view, the player goes with its output", false, Ending::outputHeldItLast, 0},
      {"OpenGL view, the player plays on", false, Ending::playerPlaysOn, 1},
      {"raster view, the player disposed", true, Ending::playerDisposed, 0},
      {"raster view, the player goes with its output", true, Ending::outputHeldItLast, 0},
      {"raster view, the player plays on", true, Ending::playerPlaysOn, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto player = silentPlayer();
    VideoOutputConfiguration configuration;
    configuration.rasterView = c.raster;
    auto output = MediaEngine::videoController(player, configuration);
    QWidget window;
    showFilling(window, *output, {320, 180});
    ASSERT_TRUE(awaitTask(player->open(clips().mp4), 20s).isSuccess());
    ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0; }, 20s));
    const QPointer<MediaPlayer> watched(player.get());
    NullOutputRequests requests;
    switch (c.ending) {
      case Ending::playerDisposed:
        player->dispose();
        output.reset();
        player.reset();
        break;
      case Ending::outputHeldItLast:
        player.reset();
        output.reset();
        break;
      case Ending::playerPlaysOn:
        output.reset();
        EXPECT_FALSE(player->isDisposed());
        player->dispose();
        player.reset();
        break;
    }
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(NullOutputRequests::count, c.nullRequests);
  }
}

}  // namespace
}  // namespace app::player

namespace app::player {
namespace {

// A paused seek is reported where it lands, whether or not a view paints the player's frames: the
// core's answer must not wait on a frame nobody draws. Of two seeks in a row the later one wins, and
// the position that follows is never the first target's.
TEST_F(MediaPlayerTest, APausedSeekIsReportedWhereItLandsWhetherOrNotTheViewPaints) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server with GL";
  const struct {
    const char* what;
    bool hideView;
    QList<qint64> targets;
  } cases[] = {
      {"a painting view, one seek", false, {20000}},
      {"a view that stopped painting, one seek", true, {20000}},
      {"a painting view, a second seek while the first runs", false, {30000, 12000}},
      {"a view that stopped painting, a second seek while the first runs", true, {30000, 12000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto player = silentPlayer();
    auto output = MediaEngine::videoController(player);
    QWidget window;
    showFilling(window, *output, {320, 180});
    ASSERT_TRUE(awaitTask(player->open(clips().longMp4), 60s).isSuccess());
    ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0; }, 60s));
    // Hidden, the view keeps its render context but draws nothing more.
    if (c.hideView) window.hide();
    QList<qint64> reported;
    QObject::connect(player.get(), &MediaPlayer::positionChanged, &window, [&](qint64 ms) { reported << ms; });
    std::vector<QCoro::Task<core::Result<void>>> seeks;
    for (const qint64 target : c.targets) seeks.push_back(player->seek(target));
    for (auto& seek : seeks) EXPECT_TRUE(awaitTask(std::move(seek), 60s).isSuccess());
    const qint64 last = c.targets.last();
    const qint64 lowest = *std::min_element(c.targets.begin(), c.targets.end());
    ASSERT_TRUE(runUntil([&] { return !reported.isEmpty() && reported.last() == last; }, 60s)) << reported.size();
    // The core's own reports settle where the last seek went: playing from there moves on from it.
    ASSERT_TRUE(awaitTask(player->play(), 30s).isSuccess());
    ASSERT_TRUE(runUntil([&] { return reported.last() > last + 200; }, 60s)) << reported.last();
    // Nothing read before the seeks reaches the followers after them: no jump back to the start.
    for (const qint64 ms : std::as_const(reported)) EXPECT_GE(ms, lowest - 100) << ms;
    // From the last target on, the position only moves forward: no earlier target comes back either.
    const QList<qint64> fromLast = reported.mid(reported.indexOf(last));
    for (qsizetype i = 1; i < fromLast.size(); ++i) EXPECT_GE(fromLast[i], fromLast[i - 1]) << i;
    player->dispose();
  }
}

}  // namespace
}  // namespace app::player
