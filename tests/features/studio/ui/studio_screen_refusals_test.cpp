// The process button's refusals that need a look at the file first, pressed in the studio's own
// window over the real queue and ffmpeg: cuts that leave nothing, a scan that finds no silence or
// nothing but silence, and the voice denoiser's wait for its model file.

#include "core/process/one_shot.h"
#include "features/studio/domain/studio_trim_recipe.h"
#include "features/studio/studio_panel_screen_fixture.h"
#include "features/studio/ui/studio_desilence_panel.h"
#include "features/studio/ui/studio_noise_panel.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtCore/QProcess>
#include <QtWidgets/QPushButton>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// No language is passed, so the expected text comes from whichever language is loaded when the
// check runs.
QString refusalEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Blocks until ffmpeg ends, for up to two minutes. -nostdin keeps it from waiting on a terminal
// and -y lets it overwrite its target. An ffmpeg that cannot start also gives false, as
// waitForFinished fails then.
bool refusalMake(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

double refusalDuration(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  if (!probe.waitForFinished(30000)) return -1;
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
}

class StudioScreenRefusalTest : public StudioPanelScreenTest {
 protected:
  // The base set-up runs first, then the path provider is replaced with one answering the ffmpeg
  // found on PATH. The string is captured by value because the provider is called after this local
  // has gone.
  void SetUp() override {
    StudioPanelScreenTest::SetUp();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ffmpegPath_ = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
  }

  // Presses the button and waits for the press to be answered: the toast it left, if any.
  QString pressForToast(StudioScreen& screen, QAbstractButton* button) {
    // The toast of an earlier press has to be gone before the click, or the wait below would
    // accept it as the answer to this one.
    controls::AppSnackBar::dismiss(&screen);
    EXPECT_TRUE(runUntil([&] { return controls::AppSnackBar::current(&screen) == nullptr; }, 10s));
    QTest::mouseClick(button, Qt::LeftButton);
    // Both halves are needed: the press must have stopped queueing and left a toast. The long
    // limit leaves room for a press that scans the file first.
    EXPECT_TRUE(runUntil([&] { return !screen.queueing() && controls::AppSnackBar::current(&screen) != nullptr; }, 120s));
    controls::SnackToast* toast = controls::AppSnackBar::current(&screen);
    // A press that left no toast gives an empty string, so the caller's text comparison fails
    // instead of a null pointer being read.
    return toast ? toast->message() : QString();
  }

  // Waits for an end state, whichever it is, so callers check the status themselves. A job that
  // ends in another way, such as by being cancelled, uses up the whole wait. An unknown id gives a
  // default job.
  ConversionJob settled(const QString& id) {
    EXPECT_TRUE(runUntil([&] {
      const auto job = queue_->job(id);
      return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed);
    }, 120s));
    return queue_->job(id).value_or(ConversionJob{});
  }
};

TEST_F(StudioScreenRefusalTest, CutsThatLeaveNothingOfTheClipAreRefusedAndAnyRemainderIsCut) {
  struct Case {
    const char* name;
    QList<MsRange> cuts;
    const char* refusal;  // null: queued, and this much of the 10 s clip is left
    double keptSec;
  };
  // The lengths of the overlapping cuts add up to 6 + 5 = 11 s on a 10 s clip, so what is left has
  // to come from their union and not from a sum. The last case leaves 3000 to 7000 ms, which is
  // 4.0 s.
  const Case cases[] = {
      {"one cut over the whole clip", {{0, 10'000}}, "studio.error.cutsCoverAll", 0},
      {"two overlapping cuts over the whole clip", {{0, 6000}, {5000, 10'000}}, "studio.error.cutsCoverAll", 0},
      {"two cuts meeting end to start", {{0, 4000}, {4000, 10'000}}, "studio.error.cutsCoverAll", 0},
      {"cuts leaving the middle", {{0, 3000}, {7000, 10'000}}, nullptr, 4.0},
  };
  auto screen = openStudio("trim");
  TrimToolPanels* panel = screen->trimPanels();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
  const QList<QPushButton*> segments = panel->trimMode()->findChildren<QPushButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  ASSERT_EQ(screen->state().state().trimMode, TrimMode::cut);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One screen serves all the cases, so the cuts of the one before must go. A leftover 0 to
    // 10,000 cut would get the last case refused too.
    screen->state().update([](StudioState& s) { s.cuts.clear(); });
    for (const MsRange& cut : c.cuts) {
      // The button takes the range that is currently set, so each range goes into the state before
      // its click.
      screen->state().update([cut](StudioState& s) { setTrimRange(s, cut.first, cut.second); });
      QTest::mouseClick(panel->addCutButton(), Qt::LeftButton);
    }
    // Guards the refusals below: without a single cut in the state they would say nothing about
    // cuts covering the clip.
    ASSERT_FALSE(screen->state().state().cuts.isEmpty());
    const qsizetype before = queue_->jobs().size();
    const QString toast = pressForToast(*screen, panel->processButton());
    if (c.refusal) {
      EXPECT_EQ(toast, refusalEn(c.refusal));
      EXPECT_EQ(queue_->jobs().size(), before);
      continue;
    }
    EXPECT_EQ(toast, refusalEn("studio.queued"));
    ASSERT_EQ(queue_->jobs().size(), before + 1);
    const ConversionJob job = settled(queue_->jobs().first().id);
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_NEAR(refusalDuration(job.outputPath), c.keptSec, 0.1);
  }
}

// Each case writes its own sound, opens it and presses the button with no silence list in the
// state, so the refusal or the job rests on the scan that the press starts.
TEST_F(StudioScreenRefusalTest, ASoundWithoutSilenceOrWithNothingButSilenceIsRefusedAfterItsScan) {
  struct Case {
    const char* name;
    const char* source;  // an ffmpeg lavfi source of 4 s
    const char* refusal;  // null: queued
  };
  // In the last source the tone stops between 1.5 s and 3 s. That is 1.5 s of silence in 4 s,
  // leaving 2.5 s of sound, which is why its result must be shorter than 3 s.
  const Case cases[] = {
      {"a tone only", "sine=f=440:r=48000:d=4", "studio.error.noSilenceFound"},
      {"silence only", "anullsrc=r=48000:cl=mono:d=4", "studio.error.allSilent"},
      {"a tone, a pause, a tone", "aevalsrc='if(between(t,1.5,3),0,0.5*sin(2*PI*440*t))':s=48000:d=4", nullptr},
  };
  auto screen = openStudio("desilence");
  DesilencePanel* panel = screen->desilencePanel();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every case a path of its own, so setFile is handed a different file each
    // time.
    const QString clip = tempDir().filePath(QStringLiteral("sound %1.wav").arg(++n));
    ASSERT_TRUE(refusalMake({"-f", "lavfi", "-i", QString::fromLatin1(c.source), "-c:a", "pcm_s16le", clip}));
    awaitTask(screen->state().setFile(clip));
    ASSERT_TRUE(runUntil([&] { return panel->isVisible() && screen->state().state().info; }, 30s));
    // No scan shown before the press: the press scans the file itself.
    ASSERT_FALSE(screen->state().state().silences);
    const qsizetype before = queue_->jobs().size();
    const QString toast = pressForToast(*screen, panel->processButton());
    // The scanning flag has to be down again after a refusal as well as after a queued job.
    EXPECT_FALSE(screen->state().state().analyzingSilence);
    if (c.refusal) {
      EXPECT_EQ(toast, refusalEn(c.refusal));
      EXPECT_EQ(queue_->jobs().size(), before);
      continue;
    }
    EXPECT_EQ(toast, refusalEn("studio.queued"));
    ASSERT_EQ(queue_->jobs().size(), before + 1);
    const ConversionJob job = settled(queue_->jobs().first().id);
    ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
    EXPECT_LT(refusalDuration(job.outputPath), 3.0);
  }
}

// The voice method waits for its model file before it queues; a model that cannot be had gives
// the recipe without one, and a studio closed meanwhile queues nothing.
TEST_F(StudioScreenRefusalTest, TheVoiceDenoiserWaitsForItsModelFileBeforeItQueues) {
  struct Case {
    const char* name;
    bool modelFails;
    bool closeWhileWaiting;
  };
  const Case cases[] = {
      {"the model arrives", false, false},
      {"the model cannot be had", true, false},
      {"the studio closes while it waits", false, true},
  };
  const QString model = tempDir().filePath(QStringLiteral("models/rnnoise.rnnn"));
  // Ids of the jobs already accounted for. The queue outlives each case's screen, so a new job is
  // told apart by its id and not by its place in the list.
  QStringList seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the model's answer back until the test completes it, which keeps the press waiting for
    // as long as the checks need.
    core::OneShot<core::Result<QString>> provided;
    int asked = 0;
    bool answered = false;
    // The lambda has its own copy of the one-shot, and completing the outer one still wakes it, so
    // the copies share one state. The two counters are references to locals of this loop turn, so
    // they must outlive the provider's run.
    providers_->engines().rnnoiseModelPath = [provided, &asked, &answered]() -> QCoro::Task<core::Result<QString>> {
      ++asked;
      core::Result<QString> path = co_await provided.wait();
      answered = true;
      co_return path;
    };
    auto screen = openStudio("denoise");
    NoisePanel* panel = screen->noisePanel();
    ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 30s));
    panel->methodRow()->control()->tapped(static_cast<int>(NoiseMethod::voice));
    ASSERT_EQ(screen->state().state().noiseMethod, NoiseMethod::voice);
    const qsizetype before = queue_->jobs().size();
    controls::AppSnackBar::dismiss(screen.get());
    QTest::mouseClick(panel->processButton(), Qt::LeftButton);
    // Once the provider has been asked, the press is known to hang on the model and not on
    // something earlier.
    ASSERT_TRUE(runUntil([&] { return asked == 1; }, 10s));
    // Waiting: nothing queued, the button held.
    EXPECT_TRUE(screen->queueing());
    EXPECT_EQ(queue_->jobs().size(), before);
    if (c.closeWhileWaiting) {
      // The order matters: the screen is destroyed first, so the model's answer comes to a press
      // whose studio is gone.
      screen.reset();
      provided.complete(core::Result<QString>::success(model));
      ASSERT_TRUE(runUntil([&] { return answered; }, 10s));
      // A press in a studio opened afterwards reaches the same queue: its job alone arrives, and
      // by the time it has run any job of the closed studio would have arrived too.
      auto again = openStudio("denoise");
      NoisePanel* next = again->noisePanel();
      ASSERT_TRUE(runUntil([&] { return next->isVisible(); }, 30s));
      next->methodRow()->control()->tapped(static_cast<int>(NoiseMethod::balanced));
      QTest::mouseClick(next->processButton(), Qt::LeftButton);
      ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() > before; }, 30s));
      ConversionJob later;
      // The ids of the first two cases are in the list already, so the job left over is the one
      // queued after the closing.
      for (const ConversionJob& queued : queue_->jobs())
        if (!seen.contains(queued.id)) later = queued;
      seen.append(later.id);
      EXPECT_TRUE(later.config.extraArgs.value_or(QStringList()).join(u' ').contains(QStringLiteral("afftdn=")));
      EXPECT_EQ(settled(later.id).status, ConversionStatus::completed);
      EXPECT_EQ(queue_->jobs().size(), before + 1);
      continue;
    }
    provided.complete(c.modelFails ? core::Result<QString>::failure(core::PlainException(QStringLiteral("no asset")))
                                   : core::Result<QString>::success(model));
    ASSERT_TRUE(runUntil([&] { return queue_->jobs().size() == before + 1 && !screen->queueing(); }, 30s));
    ConversionJob job;
    for (const ConversionJob& queued : queue_->jobs())
      if (!seen.contains(queued.id)) job = queued;
    seen.append(job.id);
    const QString filters = job.config.extraArgs.value_or(QStringList()).join(u' ');
    // A failed model falls back to the afftdn filter and must not name arnndn at all. With a
    // model, its path stands in single quotes inside the filter's m option.
    if (c.modelFails) {
      EXPECT_FALSE(filters.contains(QStringLiteral("arnndn"))) << filters.toStdString();
      EXPECT_TRUE(filters.contains(QStringLiteral("afftdn="))) << filters.toStdString();
    } else {
      EXPECT_TRUE(filters.contains(QStringLiteral("arnndn=m='") + model + QLatin1Char('\''))) << filters.toStdString();
    }
    // Only the job's filters matter here, and nothing in this test writes a file at the model
    // path, so the job is cancelled. Waiting for an idle queue keeps its work out of the next
    // case.
    awaitTask(queue_->cancelJob(job.id));
    EXPECT_TRUE(runUntil([&] { return queue_->activeCount() == 0 && queue_->queuedCount() == 0; }, 60s));
  }
}

}  // namespace
}  // namespace app::studio
