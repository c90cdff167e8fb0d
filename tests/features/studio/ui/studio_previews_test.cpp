#include "features/studio/ui/studio_previews.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/ui/video_output.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <dlfcn.h>

namespace app::studio {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

// Mesa unloads its software driver when the last GL display closes; what the driver keeps at exit
// then has no module name the leak check's suppressions can match. Held loaded, it is named.
void holdGlDriverLoaded() {
  static const bool held = [] {
    for (const char* name : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      if (dlopen(name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL)) return true;
    return false;
  }();
  (void)held;
}

// A 4 s clip of four coloured quarters (red, green / blue, yellow) with a tone, and a 2 s test pattern.
struct PreviewClips {
  QString quarters;
  QString pattern;
  QString folder;
  static const PreviewClips& shared() {
    static const PreviewClips clips = [] {
      static QTemporaryDir dir;
      PreviewClips made;
      made.folder = dir.path();
      made.quarters = dir.filePath(QStringLiteral("quarters.mp4"));
      made.pattern = dir.filePath(QStringLiteral("pattern.mp4"));
      if (!testing::makeMediaFile(
              made.quarters,
              {"-f", "lavfi", "-i", "color=c=red:s=160x90:d=4", "-f", "lavfi", "-i", "color=c=0x00ff00:s=160x90:d=4",
               "-f", "lavfi", "-i", "color=c=blue:s=160x90:d=4", "-f", "lavfi", "-i", "color=c=yellow:s=160x90:d=4",
               "-f", "lavfi", "-i", "sine=duration=4", "-filter_complex",
               "[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack,format=yuv420p[v]", "-map", "[v]", "-map",
               "4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}))
        made.quarters.clear();
      if (!testing::makeMediaFile(made.pattern, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}))
        made.pattern.clear();
      return made;
    }();
    return clips;
  }
};

QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes);
  return path;
}

void silenceAudio() {
  player::MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  player::MediaEngine::setDefaultOptions(options);
}

// Every player this binary's screens make plays without a sound device, whichever test runs
// first: with the default output each one first tried the desktop's sound server, which is not
// there under the test display.
class StudioSilentPlayers final : public ::testing::Environment {
 public:
  void SetUp() override { silenceAudio(); }
};
[[maybe_unused]] ::testing::Environment* const kStudioSilentPlayers =
    ::testing::AddGlobalTestEnvironment(new StudioSilentPlayers);

// The player's core starts on a worker: until the preview has taken it, it has no player or output.
bool awaitPlayer(PreviewPlayerControl* preview) {
  return !preview->coreStarting() || QSignalSpy(preview, &PreviewPlayerControl::playerStarted).wait(20000);
}

// The threads of the native cores alive in the process: libmpv names a core's own thread "mpv/mpv
// core", and the decoder threads it starts take that name along.
int runningCores() {
  int cores = 0;
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "mpv/mpv core") ++cores;
  }
  return cores;
}

double meanGrey(const QImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) {
      const QColor colour(image.pixel(x, y));
      sum += (colour.red() + colour.green() + colour.blue()) / 3.0;
      ++count;
    }
  return count ? sum / count : 0;
}

// Which of the quarter colours a pixel is nearest to.
QString quarterColour(QColor colour) {
  const struct {
    const char* name;
    QColor colour;
  } known[] = {{"red", Qt::red}, {"green", QColor(0, 255, 0)}, {"blue", Qt::blue}, {"yellow", Qt::yellow}};
  QString best;
  int bestDistance = 1 << 30;
  for (const auto& entry : known) {
    const int distance = std::abs(colour.red() - entry.colour.red()) + std::abs(colour.green() - entry.colour.green()) +
                         std::abs(colour.blue() - entry.colour.blue());
    if (distance < bestDistance) {
      bestDistance = distance;
      best = QString::fromLatin1(entry.name);
    }
  }
  return bestDistance < 200 ? best : QStringLiteral("none");
}

TEST(StudioPreviewRulesTest, SliderSeekAndTransformFollowTheLength) {
  const struct {
    qint64 position;
    qint64 duration;
    double fraction;
  } fractions[] = {{0, 0, 0}, {500, 0, 0}, {500, -3, 0}, {250, 1000, 0.25}, {1500, 1000, 1}, {-20, 1000, 0}};
  for (const auto& c : fractions) EXPECT_DOUBLE_EQ(previewFraction(c.position, c.duration), c.fraction) << c.position;
  EXPECT_EQ(previewSeekTarget(0.5, 0), std::nullopt);
  EXPECT_EQ(previewSeekTarget(0.5, -1), std::nullopt);
  EXPECT_EQ(previewSeekTarget(0.0005, 1000), 1);  // half a millisecond rounds away from zero
  EXPECT_EQ(previewSeekTarget(0.25, 2001), 500);
  EXPECT_EQ(previewSeekTarget(2.0, 2000), 2000);
  EXPECT_EQ(previewSeekTarget(std::nan(""), 2000), std::nullopt);
  EXPECT_EQ(previewFlipFilter(false, false), QString());
  EXPECT_EQ(previewFlipFilter(true, false), QStringLiteral("hflip"));
  EXPECT_EQ(previewFlipFilter(true, true), QStringLiteral("hflip,vflip"));
  EXPECT_EQ(previewRotationDegrees(0), 0);
  EXPECT_EQ(previewRotationDegrees(1), 90);
  EXPECT_EQ(previewRotationDegrees(6), 180);
  EXPECT_EQ(previewRotationDegrees(-1), 270);
  EXPECT_EQ(previewTransformFilter(0, false, false), QString());
  EXPECT_EQ(previewTransformFilter(1, true, false), QStringLiteral("hflip,transpose=dir=clock"));
  EXPECT_EQ(previewTransformFilter(2, false, false), QStringLiteral("hflip,vflip"));
  EXPECT_EQ(previewTransformFilter(-1, false, true), QStringLiteral("vflip,transpose=dir=cclock"));
  EXPECT_DOUBLE_EQ(TimelineBar::px(500, 0, 300), 0);
  EXPECT_DOUBLE_EQ(TimelineBar::px(500, 1000, 300), 150);
}

TEST(StudioTimelineBarTest, TheRangeAndTheSegmentsAreDrawnOnTheLength) {
  // The colours below are the light look's, whatever an earlier test left applied.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  const StudioLook look = StudioLook::current(core::Brand::tarnu);
  TimelineBar bar(look);
  bar.resize(400, 12);
  bar.set(10'000, {{5'000, 7'500}, {9'000, 9'000}}, 1'000, 9'000);
  QImage picture(bar.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::white);
  bar.render(&picture);
  const QColor outside(picture.pixel(20, 6));   // 500 ms: only the background
  const QColor range(picture.pixel(100, 6));    // 2.5 s: the range
  const QColor segment(picture.pixel(250, 6));  // 6.25 s: a cut segment over the range
  const QColor thin(picture.pixel(360, 6));     // 9 s: a segment of no length is still 2 px wide
  EXPECT_NE(outside, range);
  EXPECT_NE(range, segment);
  EXPECT_GT(segment.red(), segment.blue() + 60);
  EXPECT_GT(thin.red(), thin.blue() + 60);
  bar.setLayoutDirection(Qt::RightToLeft);
  picture.fill(Qt::white);
  bar.render(&picture);
  EXPECT_EQ(QColor(picture.pixel(400 - 250, 6)), segment);  // time runs from the right
}

class StudioPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hasDisplay()) GTEST_SKIP() << "needs an X server with GL";
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    silenceAudio();
    holdGlDriverLoaded();
    ASSERT_FALSE(PreviewClips::shared().quarters.isEmpty());
    ASSERT_FALSE(PreviewClips::shared().pattern.isEmpty());
  }
  // The native players end on threads of their own: let them finish before the next test or the exit.
  void TearDown() override { player::MediaEngine::waitForStoppedCores(); }
  PreviewPlayers players(std::chrono::milliseconds timeout = 12s) { return {&manager_, timeout}; }
  StudioLook look() const { return StudioLook::current(core::Brand::tarnu); }

  player::PlayerManager manager_;
};

TEST_F(StudioPreviewTest, APreviewShowsTheClipSeeksOnRequestAndHandsThePositionToThePanel) {
  QWidget window;
  window.resize(420, 320);
  auto* layout = new QVBoxLayout(&window);
  std::optional<qint64> start;
  std::optional<qint64> end;
  QList<qint64> positions;
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  options.onSetStart = [&](qint64 ms) { start = ms; };
  options.onSetEnd = [&](qint64 ms) { end = ms; };
  options.onPosition = [&](qint64 ms) { positions.append(ms); };
  options.seekToken = 7;
  options.seekMs = 1500;
  auto* preview = new MediaPreview(options, players(), look(), &window);
  layout->addWidget(preview);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->durationMs() > 0; }, 20s));
  EXPECT_NEAR(preview->durationMs(), 2000, 100);
  EXPECT_EQ(manager_.registeredIds(), QStringList{preview->playerId()});
  // Opened paused at the start: the token given at creation asks for nothing.
  EXPECT_FALSE(preview->playing());
  EXPECT_EQ(preview->positionMs(), 0);

  preview->setSeekRequest(7, 1200);  // the same token: nothing
  preview->setSeekRequest(8, 1000);
  ASSERT_TRUE(runUntil([&] { return preview->positionMs() == 1000; }, 10s));
  ASSERT_TRUE(runUntil([&] { return preview->output()->renderedFrames() > 0; }, 10s));
  testing::runFor(300ms);
  const QImage frame = preview->grabPicture();
  frame.save(QDir::temp().filePath(QStringLiteral("studio_preview_frame.png")));
  EXPECT_GT(meanGrey(frame), 40) << "the preview's picture is black";
  EXPECT_EQ(preview->clockLabel()->text(), QStringLiteral("0:01 / 0:02"));
  EXPECT_FALSE(positions.isEmpty());

  QTest::mouseClick(preview->setStartButton(), Qt::LeftButton);
  EXPECT_EQ(start, 1000);
  // The slider by keyboard: one page is a tenth of the length.
  preview->slider()->setFocus();
  QTest::keyClick(preview->slider(), Qt::Key_PageUp);
  ASSERT_TRUE(runUntil([&] { return preview->positionMs() == 1200; }, 10s));
  QTest::keyClick(preview->setEndButton(), Qt::Key_Space);
  EXPECT_EQ(end, 1200);

  QTest::mouseClick(preview->playButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return preview->playing(); }, 10s));
  EXPECT_EQ(preview->playButton()->toolTip(), QStringLiteral("Pause"));
  QTest::mouseClick(preview->playButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !preview->playing(); }, 10s));
  EXPECT_EQ(preview->playButton()->toolTip(), QStringLiteral("Play"));

  delete preview;
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
}

// The app's language switch: the stage's placeholder, the buttons and the row take the new texts.
TEST_F(StudioPreviewTest, ALiveLanguageSwitchReachesTheStageAndTheButtons) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().quarters;
  options.showVideo = false;
  options.onSetStart = [](qint64) {};
  options.onSetEnd = [](qint64) {};
  auto* preview = new MediaPreview(options, players(), look(), &window);
  layout->addWidget(preview);
  window.show();
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s));
  const auto shown = [&] {
    QStringList texts;
    for (QLabel* label : preview->findChildren<QLabel*>())
      if (label->isVisible() && label != preview->clockLabel()) texts << label->text();
    return texts;
  };
  ASSERT_EQ(shown(), QStringList{QStringLiteral("Audio preview")});
  for (const QString& language : {QStringLiteral("de"), QStringLiteral("ar"), QStringLiteral("en")}) {
    ASSERT_TRUE(l10n::activateLanguage(language));
    EXPECT_EQ(shown(), QStringList{l10n::translate(QStringLiteral("studio.preview.audio"))}) << language.toStdString();
    EXPECT_EQ(preview->setStartButton()->text(), l10n::translate(QStringLiteral("studio.preview.setStart")));
    EXPECT_EQ(preview->setEndButton()->text(), l10n::translate(QStringLiteral("studio.preview.setEnd")));
    EXPECT_EQ(preview->slider()->accessibleName(), l10n::translate(QStringLiteral("studio.preview.position")));
    EXPECT_EQ(preview->playButton()->toolTip(), l10n::translate(QStringLiteral("player.play")));
  }
  EXPECT_EQ(shown(), QStringList{QStringLiteral("Audio preview")});
}

// The share of pixels that differ between two pictures of one size by more than a little.
double differingShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1;
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p(a.pixel(x, y));
      const QColor q(b.pixel(x, y));
      if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 90) ++differing;
    }
  return double(differing) / (a.width() * a.height());
}

// Right to left the position runs from the right: the play arrow, the go-to icons (on their side
// of the label in reading order) and the slider's played part are the left-to-right ones mirrored.
TEST_F(StudioPreviewTest, RightToLeftTheButtonsAndTheSliderAreMirrored) {
  QWidget window;
  window.resize(420, 320);
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().folder + QStringLiteral("/gone.mp4");
  options.onSetStart = [](qint64) {};
  options.onSetEnd = [](qint64) {};
  auto* preview = new MediaPreview(options, players(), look(), &window);
  layout->addWidget(preview);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s));
  // Without a label the buttons' pictures mirror whole; the slider rests at the start.
  preview->setStartButton()->setText(QString());
  preview->setEndButton()->setText(QString());
  QApplication::processEvents();
  const struct {
    const char* what;
    QWidget* widget;
  } parts[] = {{"play", preview->playButton()},
               {"set start", preview->setStartButton()},
               {"set end", preview->setEndButton()},
               {"slider", preview->slider()}};
  QList<QImage> leftToRight;
  for (const auto& part : parts) leftToRight << part.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  window.setLayoutDirection(Qt::RightToLeft);
  QApplication::processEvents();
  for (int i = 0; i < int(std::size(parts)); ++i) {
    const QImage& ltr = leftToRight[i];
    const QImage rtl = parts[i].widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The left-to-right picture is not its own mirror, so the comparison tells the sides apart.
    ASSERT_GT(differingShare(ltr, ltr.mirrored(true, false)), 0.01) << parts[i].what;
    EXPECT_LT(differingShare(rtl, ltr.mirrored(true, false)), 0.004) << parts[i].what;
  }
}

// The core refuses a seek while no file is loaded, and the open answers before the core has read
// the length: a seek asked before either is held until the file can take it. Asked at creation,
// before the event loop runs, the request always comes before the open's answer.
TEST_F(StudioPreviewTest, ASeekAskedWhileTheFileOpensLandsOnceItIsOpen) {
  const struct {
    const char* what;
    std::function<void(MediaPreview*)> ask;
    qint64 landsAt;
  } cases[] = {
      {"a request by token", [](MediaPreview* preview) { preview->setSeekRequest(1, 1000); }, 1000},
      {"a fraction of the length", [](MediaPreview* preview) { preview->seekFraction(0.5); }, 2000},
      {"the later of two asks", [](MediaPreview* preview) {
         preview->seekFraction(0.9);
         preview->setSeekRequest(1, 1500);
       }, 1500},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(420, 320);
    auto* layout = new QVBoxLayout(&window);
    MediaPreview::Options options;
    options.path = PreviewClips::shared().quarters;
    auto* preview = new MediaPreview(options, players(), look(), &window);
    layout->addWidget(preview);
    c.ask(preview);
    window.show();
    ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->durationMs() > 0; }, 20s)) << c.what;
    // Played from there, every position reported is past the held target, never from the start.
    QList<qint64> played;
    bool playing = false;
    QObject::connect(preview, &PreviewPlayerControl::positionReported, preview, [&](qint64 ms) {
      if (playing) played.append(ms);
    });
    playing = true;
    preview->togglePlay();
    ASSERT_TRUE(runUntil([&] { return preview->playing() && played.size() >= 3; }, 20s)) << c.what;
    for (const qint64 ms : std::as_const(played)) EXPECT_GE(ms, c.landsAt - 50) << c.what;
    delete preview;
  }
}

TEST_F(StudioPreviewTest, BadFilesEndInABlackStageOfLengthZeroAndNoNetwork) {
  testing::TempDir dir;
  testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/media.ts"), QByteArray(1000, 'x'));
  QByteArray pattern;
  {
    QFile file(PreviewClips::shared().pattern);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    pattern = file.read(4096);
  }
  const struct {
    const char* what;
    QString path;
  } cases[] = {
      {"truncated mp4", writeFile(dir.filePath(QStringLiteral("cut.mp4")), pattern)},
      {"zero bytes", writeFile(dir.filePath(QStringLiteral("empty.mp4")), {})},
      {"text as mp4", writeFile(dir.filePath(QStringLiteral("text.mp4")), "just some words\n")},
      {"HLS playlist as mp4",
       writeFile(dir.filePath(QStringLiteral("playlist.mp4")),
                 QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%1\n#EXT-X-ENDLIST\n")
                     .arg(server.url(QStringLiteral("/media.ts")))
                     .toUtf8())},
      {"missing file", dir.filePath(QStringLiteral("gone.mp4"))},
  };
  for (const auto& c : cases) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    MediaPreview::Options options;
    options.path = c.path;
    auto* preview = new MediaPreview(options, players(), look(), &window);
    layout->addWidget(preview);
    window.show();
    ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s)) << c.what;
    EXPECT_EQ(preview->durationMs(), 0) << c.what;
    EXPECT_FALSE(preview->playButton()->isEnabled()) << c.what;
    EXPECT_FALSE(preview->slider()->isEnabled()) << c.what;
    EXPECT_EQ(preview->clockLabel()->text(), QStringLiteral("0:00 / 0:00")) << c.what;
    // Let go at once: nothing holds a native player for a file that will not play.
    EXPECT_TRUE(preview->released()) << c.what;
    EXPECT_TRUE(manager_.registeredIds().isEmpty()) << c.what;
    QTest::mouseClick(preview->playButton(), Qt::LeftButton);
    preview->seekFraction(0.5);
    preview->setSeekRequest(1, 500);
    // Shown again, a failed file is not opened again.
    window.hide();
    window.show();
    EXPECT_TRUE(preview->released()) << c.what;
  }
  EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(StudioPreviewTest, AnOpenThatDoesNotAnswerInTimeIsLetGoAndTheStageStaysBlack) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  auto* preview = new MediaPreview(options, players(1ms), look(), &window);
  layout->addWidget(preview);
  window.show();
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s));
  EXPECT_TRUE(preview->released());
  EXPECT_EQ(preview->durationMs(), 0);
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  // The open that answers late changes nothing.
  testing::runFor(500ms);
  EXPECT_EQ(preview->durationMs(), 0);
  EXPECT_TRUE(preview->released());
}

// The picture's view has its renderer before the file opens, and it is a raster view: the window
// holding it is not composed through OpenGL. A player let go from inside the view's own paint (an
// open failing at once, the studio left) hides the view then and frees it only once that paint is
// over.
TEST_F(StudioPreviewTest, ThePictureStartsDuringTheOpenAndALetGoInsideItsPaintKeepsItUntilThePaintEnds) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  // A view that had to wait for its renderer would hold the open back this long.
  PreviewPlayers waiting = players();
  waiting.pictureStartWait = 60s;
  auto* preview = new MediaPreview(options, waiting, look(), &window);
  layout->addWidget(preview);
  ASSERT_TRUE(awaitPlayer(preview));
  ASSERT_NE(preview->output(), nullptr);
  const std::weak_ptr<player::VideoOutput> output = preview->output();
  QPointer<QWidget> view = preview->output()->view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(preview->findChild<QOpenGLWidget*>(), nullptr);
  bool armed = false;
  bool letGoInPaint = false;
  QObject::connect(preview->output().get(), &player::VideoOutput::frameRendered, preview, [&] {
    if (!armed || letGoInPaint) return;
    letGoInPaint = true;
    preview->release();
    EXPECT_FALSE(view.isNull());
    EXPECT_TRUE(view->isHidden());
  }, Qt::DirectConnection);
  window.show();
  EXPECT_TRUE(view->isVisibleTo(&window));
  ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->output()->renderedFrames() > 0; }, 20s));
  // The open did not wait for a renderer to start (that wait is a minute long).
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
  // The next paint of the picture lets the player go from inside it.
  armed = true;
  view->update();
  ASSERT_TRUE(runUntil([&] { return letGoInPaint; }, 20s));
  EXPECT_TRUE(preview->released());
  ASSERT_TRUE(runUntil([&] { return view.isNull(); }, 5s));
  EXPECT_TRUE(output.expired());
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  // Shown again, the preview opens the file anew with a new view.
  window.hide();
  window.show();
  ASSERT_TRUE(runUntil([&] { return preview->ready() && !preview->released(); }, 20s));
  ASSERT_NE(preview->output(), nullptr);
  EXPECT_NE(preview->output()->view(), nullptr);
  EXPECT_EQ(preview->findChild<QOpenGLWidget*>(), nullptr);
}

// While the file opens, what the core reports (its length, the position, the paused state) does
// not redraw the control row: the open's end shows it once. After that the row follows the player.
TEST_F(StudioPreviewTest, TheControlRowIsNotRedrawnWhileTheFileOpens) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  options.seekMs = 0;
  struct RowPaints : QObject {
    QList<QObject*> watched;
    int paints = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Paint && watched.contains(object)) ++paints;
      return false;
    }
  } rowPaints;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::processEvents();
  auto* preview = new MediaPreview(options, players(), look(), &window);
  rowPaints.watched = {preview->playButton(), preview->slider(), preview->clockLabel()};
  for (QObject* widget : std::as_const(rowPaints.watched)) widget->installEventFilter(&rowPaints);
  layout->addWidget(preview);
  preview->show();
  // The first showing paints the row once.
  ASSERT_TRUE(runUntil([&] { return rowPaints.paints >= 3; }, 10s));
  const int shown = rowPaints.paints;
  int atReady = -1;
  QObject::connect(preview, &PreviewPlayerControl::readyChanged, preview, [&] {
    if (atReady < 0) atReady = rowPaints.paints;
  });
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s));
  EXPECT_FALSE(preview->released());
  EXPECT_EQ(atReady, shown);
  // Opened, the row shows the length and a seek moves its clock.
  ASSERT_TRUE(runUntil([&] { return preview->slider()->isEnabled() && preview->durationMs() > 0; }, 10s));
  const QString clockAtStart = preview->clockLabel()->text();
  preview->seekFraction(0.5);
  ASSERT_TRUE(runUntil([&] { return preview->clockLabel()->text() != clockAtStart; }, 20s));
  EXPECT_GT(preview->slider()->value(), preview->slider()->maximum() / 3);
}

// A preview whose picture is never shown (its panel hidden) does not wait for a renderer that
// does not start: the file opens all the same.
TEST_F(StudioPreviewTest, APreviewNeverShownStillOpensItsFile) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  PreviewPlayers quick = players();
  quick.pictureStartWait = 1ms;
  auto* preview = new MediaPreview(options, quick, look(), &window);
  layout->addWidget(preview);
  ASSERT_TRUE(runUntil([&] { return preview->ready(); }, 20s));
  EXPECT_FALSE(preview->released());
  // The open may answer before the core reports the length.
  EXPECT_TRUE(runUntil([&] { return preview->durationMs() > 0; }, 10s));
  EXPECT_EQ(preview->output()->renderedFrames(), 0);
  // Shown later, its picture comes.
  window.show();
  ASSERT_TRUE(runUntil([&] { return preview->output()->renderedFrames() > 0; }, 20s));
}

// The player's core starts on a worker while the panel is drawn: the stage is black until then. A
// preview deleted, let go or taken down with its window before its core is ready takes no core,
// and no core is left running; one let go and shown again starts another and opens its file.
TEST_F(StudioPreviewTest, APreviewLeftBeforeItsCoreIsReadyLeavesNoCoreRunning) {
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  const int before = runningCores();
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  {
    QWidget window;
    auto* preview = new MediaPreview(options, players(), look(), &window);
    EXPECT_TRUE(preview->coreStarting());
    EXPECT_EQ(preview->player(), nullptr);
    EXPECT_FALSE(preview->playButton()->isEnabled());
    delete preview;
  }
  {
    auto* window = new QWidget;
    (new QVBoxLayout(window))->addWidget(new MediaPreview(options, players(), look(), window));
    window->show();
    delete window;
  }
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* preview = new MediaPreview(options, players(), look(), &window);
  layout->addWidget(preview);
  window.show();
  ASSERT_TRUE(preview->coreStarting());
  preview->release();
  EXPECT_FALSE(preview->coreStarting());
  EXPECT_TRUE(preview->released());
  // The core on its way when it was let go is not taken.
  QSignalSpy started(preview, &PreviewPlayerControl::playerStarted);
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  testing::runFor(100ms);
  EXPECT_EQ(started.count(), 0);
  EXPECT_TRUE(preview->released());
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  EXPECT_TRUE(runUntil([&] { return player::MediaEngine::stoppingCores() == 0 && runningCores() == before; }, 60s))
      << runningCores() << " cores running, " << before << " before";
  // Shown again, it starts a core of its own and opens the file.
  window.hide();
  window.show();
  ASSERT_TRUE(awaitPlayer(preview));
  ASSERT_TRUE(runUntil([&] { return preview->ready() && preview->durationMs() > 0; }, 20s));
  EXPECT_EQ(manager_.registeredIds(), QStringList{preview->playerId()});
  EXPECT_GT(runningCores(), before);
  delete preview;
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  EXPECT_TRUE(runUntil([&] { return player::MediaEngine::stoppingCores() == 0 && runningCores() == before; }, 60s));
}

// A preview on screen asks for its core only once drawn, so the panel's frame does not share
// the processor with libmpv's start. One whose panel is hidden while its core starts (another
// tool shown) holds the core without a picture, a registration or an open until shown again; let
// go meanwhile, it leaves no core running and starts another when shown.
TEST_F(StudioPreviewTest, APreviewHiddenWhileItsCoreStartsTakesItOnlyWhenShownAgain) {
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  const int before = runningCores();
  QWidget window;
  window.resize(420, 640);
  auto* layout = new QVBoxLayout(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  MediaPreview::Options options;
  options.path = PreviewClips::shared().pattern;
  // A panel shown, then hidden before it is drawn: its preview's wait for the first paint ends
  // at once and the core comes while the panel is hidden.
  PreviewPlayers quick = players();
  quick.pictureStartWait = 1ms;
  const auto hiddenPanel = [&] {
    auto* panel = new QWidget(&window);
    auto* column = new QVBoxLayout(panel);
    auto* preview = new MediaPreview(options, quick, look(), panel);
    column->addWidget(preview);
    layout->addWidget(panel);
    // Made in a window on screen: nothing is asked of the worker before the stage is drawn.
    EXPECT_TRUE(preview->coreStarting());
    EXPECT_EQ(player::MediaEngine::stoppingCores(), 0);
    panel->show();
    panel->hide();
    return std::pair{panel, preview};
  };
  const auto coreHeld = [&](MediaPreview* preview, int cores) {
    if (!runUntil([&] { return runningCores() == cores && player::MediaEngine::stoppingCores() == 0; }, 60s)) return false;
    QCoreApplication::sendPostedEvents();
    return preview->coreStarting() && preview->player() == nullptr && preview->output() == nullptr && !preview->ready();
  };

  const auto letGoMade = hiddenPanel();
  QWidget* const letGoPanel = letGoMade.first;
  MediaPreview* const letGo = letGoMade.second;
  ASSERT_TRUE(coreHeld(letGo, before + 1));
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  letGo->release();
  EXPECT_FALSE(letGo->coreStarting());
  EXPECT_TRUE(runUntil([&] { return player::MediaEngine::stoppingCores() == 0 && runningCores() == before; }, 60s))
      << runningCores() << " cores running, " << before << " before";
  letGoPanel->show();
  ASSERT_TRUE(awaitPlayer(letGo));
  ASSERT_TRUE(runUntil([&] { return letGo->ready() && letGo->durationMs() > 0; }, 20s));
  EXPECT_EQ(manager_.registeredIds(), QStringList{letGo->playerId()});
  delete letGoPanel;
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  ASSERT_TRUE(runUntil([&] { return player::MediaEngine::stoppingCores() == 0 && runningCores() == before; }, 60s));

  const auto heldMade = hiddenPanel();
  QWidget* const heldPanel = heldMade.first;
  MediaPreview* const held = heldMade.second;
  ASSERT_TRUE(coreHeld(held, before + 1));
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  // Shown again, it takes the core it holds and opens the file.
  heldPanel->show();
  ASSERT_TRUE(awaitPlayer(held));
  ASSERT_TRUE(runUntil([&] { return held->ready() && held->durationMs() > 0; }, 20s));
  EXPECT_EQ(manager_.registeredIds(), QStringList{held->playerId()});
  ASSERT_NE(held->output(), nullptr);
  EXPECT_TRUE(runUntil([&] { return held->output()->renderedFrames() > 0; }, 20s));
  delete heldPanel;
  ASSERT_TRUE(player::MediaEngine::waitForStoppedCores(60000));
  EXPECT_TRUE(runUntil([&] { return player::MediaEngine::stoppingCores() == 0 && runningCores() == before; }, 60s));
}

TEST_F(StudioPreviewTest, TheStageTurnsAndMirrorsThePictureUnderAnUprightOverlay) {
  QWidget window;
  window.resize(360, 900);
  auto* layout = new QVBoxLayout(&window);
  VideoStage::Options options;
  options.path = PreviewClips::shared().quarters;
  options.aspect = 320.0 / 180.0;
  options.quarterTurns = 1;
  options.flipH = true;
  qint64 overlayPosition = -1;
  options.onPosition = [&](qint64 ms) { overlayPosition = ms; };
  // The panel's overlay: a white square in its top left corner.
  options.overlayBuilder = [](QWidget* parent) -> QWidget* {
    class Mark final : public QWidget {
     public:
      using QWidget::QWidget;
      void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 0, 24, 24), Qt::white); }
    };
    return new Mark(parent);
  };
  auto* stage = new VideoStage(options, players(), look(), &window);
  layout->addWidget(stage);
  layout->addStretch(1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(runUntil([&] { return stage->ready() && stage->durationMs() > 0; }, 20s));
  EXPECT_DOUBLE_EQ(stage->stageAspect(), 180.0 / 320.0);
  EXPECT_GT(stage->stageBox()->height(), stage->stageBox()->width());
  stage->setSeekRequest(1, 1000);
  ASSERT_TRUE(runUntil([&] { return stage->positionMs() == 1000; }, 10s));
  EXPECT_EQ(overlayPosition, 1000);
  ASSERT_TRUE(runUntil([&] { return stage->output()->renderedFrames() > 0; }, 10s));
  testing::runFor(500ms);

  stage->grabPicture().save(QDir::temp().filePath(QStringLiteral("studio_stage_turned.png")));
  // Mirrored left to right, then turned a quarter clockwise.
  const auto corners = [&] {
    const QImage picture = stage->grabPicture().convertToFormat(QImage::Format_RGB32);
    const auto at = [&](double x, double y) {
      return quarterColour(QColor(picture.pixel(int(picture.width() * x), int(picture.height() * y))));
    };
    return QStringList{at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)};
  };
  ASSERT_TRUE(runUntil([&] { return corners() == QStringList{"yellow", "green", "blue", "red"}; }, 10s)) << corners().join(" ").toStdString();
  // The overlay fills the stage, upright, above the picture.
  ASSERT_NE(stage->overlay(), nullptr);
  EXPECT_TRUE(stage->overlay()->isVisible());
  EXPECT_EQ(stage->overlay()->geometry(), stage->stageBox()->rect());
  const QImage shown = stage->stageBox()->grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(4, 4)), QColor(Qt::white));

  // Upright again.
  stage->setTransform(0, false, false);
  EXPECT_TRUE(runUntil([&] { return stage->stageBox()->width() > stage->stageBox()->height(); }, 5s));
  ASSERT_TRUE(runUntil([&] { return corners() == QStringList{"red", "green", "blue", "yellow"}; }, 10s)) << corners().join(" ").toStdString();
}

// Pictures of the previews for looking at: every brand, light and dark, and right to left.
TEST_F(StudioPreviewTest, PicturesOfThePreviewsInEveryBrand) {
  const QString folder = QDir::temp().filePath(QStringLiteral("studio_preview_looks"));
  QDir().mkpath(folder);
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      const StudioLook shown = StudioLook::current(brand);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QWidget window;
        window.setLayoutDirection(direction);
        window.resize(900, 560);
        window.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&window);
        auto* left = new QVBoxLayout();
        MediaPreview::Options video;
        video.path = PreviewClips::shared().pattern;
        video.onSetStart = [](qint64) {};
        video.onSetEnd = [](qint64) {};
        auto* preview = new MediaPreview(video, players(), shown, &window);
        MediaPreview::Options audio;
        audio.path = PreviewClips::shared().quarters;
        audio.showVideo = false;
        auto* sound = new MediaPreview(audio, players(), shown, &window);
        auto* bar = new TimelineBar(shown, &window);
        bar->set(10'000, {{2'000, 3'000}, {6'000, 6'500}}, 1'000, 8'000);
        left->addWidget(preview);
        left->addWidget(sound);
        left->addWidget(bar);
        left->addStretch(1);
        VideoStage::Options staged;
        staged.path = PreviewClips::shared().quarters;
        staged.aspect = 16.0 / 9.0;
        staged.quarterTurns = 1;
        auto* stage = new VideoStage(staged, players(), shown, &window);
        row->addLayout(left, 1);
        row->addWidget(stage, 1);
        const QString name = QStringLiteral("%1/preview_%2_%3%4").arg(folder, core::brandName(brand),
                                                                      dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                                      direction == Qt::RightToLeft ? QStringLiteral("_rtl") : QString());
        // Drawn before the event loop turns: the players' cores are still starting.
        EXPECT_TRUE(preview->coreStarting() && stage->coreStarting());
        window.grab().save(name + QStringLiteral("_starting.png"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(runUntil([&] { return preview->ready() && sound->ready() && stage->ready(); }, 20s));
        preview->setSeekRequest(1, 1000);
        stage->setSeekRequest(1, 1000);
        ASSERT_TRUE(runUntil([&] {
          return preview->output()->renderedFrames() > 0 && stage->output()->renderedFrames() > 0 &&
                 preview->positionMs() == 1000;
        }, 10s));
        testing::runFor(300ms);
        window.grab().save(name + QStringLiteral(".png"));
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

// A studio screen in a stacked page: switching pages is leaving the studio.
class StudioPreviewLifecycleTest : public StudioPreviewTest {
 protected:
  void SetUp() override {
    StudioPreviewTest::SetUp();
    if (IsSkipped()) return;
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(dir_.filePath(QStringLiteral("Downloads"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());
  }
  testing::TempDir dir_;
  StudioRealProbe probe_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<StudioProviders> providers_;
};

TEST_F(StudioPreviewLifecycleTest, OnePlaysAtATimeAndLeavingTheStudioLetsEveryPreviewGo) {
  QStackedWidget pages;
  pages.resize(1280, 800);
  StudioScreenDependencies deps;
  deps.providers = providers_.get();
  deps.probe = probe_.probe();
  deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
  deps.players = &manager_;
  auto* studio = new StudioScreen(std::move(deps), &pages);
  auto* other = new QLabel(QStringLiteral("elsewhere"), &pages);
  pages.addWidget(studio);
  pages.addWidget(other);
  QList<PreviewPlayerControl*> previews;
  for (int i = 0; i < 3; ++i) {
    MediaPreview::Options options;
    options.path = PreviewClips::shared().quarters;
    options.showVideo = i != 2;
    auto* preview = new MediaPreview(options, players(), look(), studio);
    preview->setGeometry(20, 20 + i * 260, 400, 250);
    previews.append(preview);
  }
  pages.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(previews.begin(), previews.end(), [](auto* p) { return p->ready() && p->durationMs() > 0; });
  }, 20s));
  EXPECT_EQ(manager_.registeredIds().size(), 3);

  previews[0]->togglePlay();
  ASSERT_TRUE(runUntil([&] { return previews[0]->playing(); }, 10s));
  previews[1]->togglePlay();
  ASSERT_TRUE(runUntil([&] { return previews[1]->playing() && !previews[0]->playing(); }, 10s));
  const qint64 at = previews[1]->positionMs();

  pages.setCurrentWidget(other);
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
  for (auto* preview : previews) EXPECT_TRUE(preview->released());

  // Back in the studio, each opens again, paused where it was.
  pages.setCurrentWidget(studio);
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(previews.begin(), previews.end(), [](auto* p) { return p->ready() && p->durationMs() > 0; });
  }, 20s));
  EXPECT_EQ(manager_.registeredIds().size(), 3);
  EXPECT_FALSE(previews[1]->playing());
  ASSERT_TRUE(runUntil([&] { return previews[1]->positionMs() >= at; }, 10s));

  // A minimised window keeps them.
  pages.showMinimized();
  testing::runFor(200ms);
  EXPECT_EQ(manager_.registeredIds().size(), 3);
  pages.showNormal();

  delete studio;
  EXPECT_TRUE(manager_.registeredIds().isEmpty());
}

}  // namespace
}  // namespace app::studio
