// A player with a real GL or raster view closing down in every order its owners let go of it: the view,
// the output, the window or the player first, a window move that remakes the GL context, a
// close in the middle of an open or a seek. libmpv must see the render context freed before its
// core goes; a wrong order hangs, so each close-down runs under a watchdog that ends the run with
// the order's name instead.

#include "features/player/public/media_player.h"
#include "features/player/public/ui/video_output.h"
#include "../player_test_clips.h"
#include "support/await_task.h"

#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using fixtures::PlayerClips;
using namespace std::chrono_literals;

// Ends the process with `what` when it is still alive after `limit`: a hang becomes a failure
// that names the step.
class CloseDownWatchdog {
 public:
  CloseDownWatchdog(std::string what, std::chrono::seconds limit)
      : thread_([this, what = std::move(what), limit] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "\nHUNG: %s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
          }
        }) {}
  ~CloseDownWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

std::shared_ptr<MediaPlayer> closeDownPlayer() {
  MediaPlayerOptions options;
  options.audioOutput = QStringLiteral("null");
  return std::make_shared<MediaPlayer>(options);
}

VideoOutputConfiguration closeDownView(bool raster) {
  VideoOutputConfiguration configuration;
  configuration.rasterView = raster;
  return configuration;
}

// A player drawing into a view (GL or raster) in a shown window, the clip open and its frames on screen.
struct ShownPlayer {
  std::shared_ptr<MediaPlayer> player;
  std::shared_ptr<VideoOutput> output;
  QPointer<QWidget> window = new QWidget;
  QPointer<QWidget> view;

  explicit ShownPlayer(bool raster)
      : player(closeDownPlayer()), output(MediaEngine::videoController(player, closeDownView(raster))) {
    window->resize(320, 180);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = output->view(window);
    layout->addWidget(view);
    window->show();
  }
  ~ShownPlayer() { delete window.data(); }

  bool open(bool play) {
    if (!awaitTask(player->open(PlayerClips::shared().longMp4), 60s).isSuccess()) return false;
    if (play && !awaitTask(player->play(), 30s).isSuccess()) return false;
    return runUntil([this] { return output->renderedFrames() > 0; }, 60s);
  }
};

struct CloseDownOrder {
  const char* name;
  bool play;
  std::function<void(ShownPlayer&)> close;
};

// Every core the closes handed to the pool is gone (the event loop keeps running meanwhile: a
// core that waits on this thread must get it).
bool closeDownCoresGone() {
  return runUntil([] { return app::player::MediaEngine::stoppingCores() == 0; }, 90s);
}

// Both kinds of view, each twice.
TEST(VideoOutputCloseDownTest, EveryOrderOfLettingGoFreesTheRendererBeforeTheCoreAndNeverHangs) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server with GL";
  if (!PlayerClips::shared().error.isEmpty()) GTEST_FAIL() << PlayerClips::shared().error.toStdString();
  const CloseDownOrder orders[] = {
      {"the player disposed first while playing", true,
       [](ShownPlayer& shown) {
         shown.player->dispose();
         shown.output.reset();
         delete shown.window.data();
       }},
      {"the view deleted first", true,
       [](ShownPlayer& shown) {
         delete shown.view.data();
         shown.player->dispose();
         shown.output.reset();
       }},
      {"the output released first, the player with it", true,
       [](ShownPlayer& shown) {
         shown.output.reset();
         shown.player.reset();
       }},
      {"the window deleted first", true,
       [](ShownPlayer& shown) {
         delete shown.window.data();
         shown.output.reset();
         shown.player.reset();
       }},
      {"the view moved to another window, then the player disposed", true,
       [](ShownPlayer& shown) {
         auto* other = new QWidget(shown.window);
         other->setWindowFlag(Qt::Window);
         other->resize(200, 120);
         shown.view->setParent(other);
         shown.view->resize(200, 120);
         shown.view->show();
         other->show();
         const int before = shown.output->renderedFrames();
         ASSERT_TRUE(runUntil([&] { return shown.output->renderedFrames() > before; }, 60s));
         shown.player->dispose();
         shown.output.reset();
       }},
      {"the view's deletion deferred, the player disposed in the same turn", true,
       [](ShownPlayer& shown) {
         shown.view->deleteLater();
         shown.player->dispose();
         shown.output.reset();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
       }},
      {"the player disposed from a worker thread", true,
       [](ShownPlayer& shown) {
         std::thread worker([player = shown.player] { player->dispose(); });
         worker.join();
         // This thread stays busy until the pool is idle: a core handed to it now would go while
         // the view's render context lives (libmpv aborts on that).
         EXPECT_TRUE(app::player::MediaEngine::waitForStoppedCores(60000));
         EXPECT_TRUE(runUntil([&] { return shown.player->isDisposed(); }, 30s));
         shown.output.reset();
       }},
      {"disposed right after a paused seek", false,
       [](ShownPlayer& shown) {
         QCoro::Task<core::Result<void>> seeking = shown.player->seek(20000);
         shown.player->dispose();
         shown.output.reset();
         (void)awaitTask(std::move(seeking), 30s);
       }},
      {"disposed while a second open runs", false,
       [](ShownPlayer& shown) {
         QCoro::Task<core::Result<void>> opening = shown.player->open(PlayerClips::shared().mp4);
         shown.player->dispose();
         shown.output.reset();
         shown.player.reset();
         (void)awaitTask(std::move(opening), 30s);
       }},
  };
  for (int round = 0; round < 4; ++round) {
    const bool raster = round % 2 == 1;
    for (const CloseDownOrder& order : orders) {
      const std::string name = std::string(order.name) + (raster ? " (raster view)" : " (GL view)");
      SCOPED_TRACE(name);
      {
        ShownPlayer shown(raster);
        ASSERT_TRUE(shown.open(order.play)) << name;
        CloseDownWatchdog watchdog(name, 60s);
        order.close(shown);
        shown.output.reset();
        shown.player.reset();
      }
      CloseDownWatchdog watchdog(name + ": the core's teardown", 120s);
      EXPECT_TRUE(closeDownCoresGone()) << name;
    }
  }
}

// A core stops on the engine's own threads: every thread of the app's shared pool held elsewhere
// does not keep it (nor, with it, the raster view's context) from going.
TEST(VideoOutputCloseDownTest, ACoreStopsWhileEveryThreadOfTheSharedPoolIsHeld) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server";
  if (!PlayerClips::shared().error.isEmpty()) GTEST_FAIL() << PlayerClips::shared().error.toStdString();
  QThreadPool* shared = QThreadPool::globalInstance();
  QSemaphore gate;
  const int threads = shared->maxThreadCount();
  {
    ShownPlayer shown(true);
    ASSERT_TRUE(shown.open(true));
    CloseDownWatchdog watchdog("the core's stop beside a held shared pool", 120s);
    for (int i = 0; i < threads; ++i) shared->start([&gate] { gate.acquire(); });
    // No paint from here until the pool is let go: the raster paint engine would wait on it.
    shown.player->dispose();
    shown.output.reset();
    shown.player.reset();
    EXPECT_TRUE(MediaEngine::waitForStoppedCores(30000));
    gate.release(threads);
    EXPECT_TRUE(shared->waitForDone(30000));
  }
  EXPECT_TRUE(closeDownCoresGone());
}

}  // namespace
}  // namespace app::player
