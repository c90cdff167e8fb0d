#include "features/studio/ui/studio_subtitle_step.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/player/public/ui/video_output.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_add_track_dialog.h"
#include "features/studio/ui/studio_lang_pick_dialog.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::studio {
namespace {

using conversion::WhisperQuality;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

// Returns the text of the loaded language, so it gives English only after a test or its fixture
// has loaded English.
QString en(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The length is cut to whole seconds before it is multiplied. 56'900 ms counts as 56 s; taken as
// 56.9 s it would come to 91.04 s and already read as 2 minutes. 999 ms counts as no seconds at
// all and gives no estimate, just like an unknown length.
TEST(StudioSttEtaTest, TheEstimateFollowsTheLengthAndTheQuality) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  struct Case {
    std::optional<qint64> ms;
    WhisperQuality quality;
    QString shown;
  };
  const Case cases[] = {
      {std::nullopt, WhisperQuality::balanced, QString()},
      {999, WhisperQuality::best, QString()},
      // 56 s at 1.6 is 89.6 s: still under a minute and a half.
      {56'900, WhisperQuality::fast, QStringLiteral("about a minute")},
      {57'000, WhisperQuality::fast, QStringLiteral("about 2 min")},
      {60'000, WhisperQuality::balanced, QStringLiteral("about 4 min")},
      // 100 s at 10 is 16.7 minutes.
      {100'500, WhisperQuality::best, QStringLiteral("about 17 min")},
  };
  for (const Case& c : cases) {
    const auto duration = c.ms ? std::optional<std::chrono::milliseconds>(*c.ms) : std::nullopt;
    // An unknown length is printed as -1 in the failure message, since the optional itself has no
    // number to show.
    EXPECT_EQ(subSttEta(duration, c.quality), c.shown) << c.ms.value_or(-1);
  }
}

// The card is driven through set alone, without any transcription behind it, so out-of-range
// figures can be tried too.
TEST(StudioTranscribeProgressTest, ThePercentTheBarAndTheNoteFollowTheRun) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  TranscribeProgress card(StudioLook::current(core::Brand::tarnu));
  struct Case {
    double progress;
    QString percent;
    bool moving;
  };
  // The percent is rounded and kept within 0 to 100: 0.995 already reads 100%, 1.7 stays there and
  // -0.3 reads 0%. Zero and below mean that no figure is known yet, so the bar moves instead of
  // standing empty.
  const Case cases[] = {{0.0, QStringLiteral("0%"), true},   {0.504, QStringLiteral("50%"), false},
                        {0.995, QStringLiteral("100%"), false}, {1.7, QStringLiteral("100%"), false},
                        {-0.3, QStringLiteral("0%"), true}};
  for (const Case& c : cases) {
    card.set(c.progress, QString(), QString());
    EXPECT_EQ(card.percentText(), c.percent) << c.progress;
    // A moving bar has no range.
    EXPECT_EQ(card.bar()->maximum() == 0, c.moving) << c.progress;
  }
  // Empty texts make the card fall back to its default status and to the note without an estimate.
  card.set(0.5, QString(), QString());
  // The bar counts in thousandths, so one half is 500, a finer scale than the percent text.
  EXPECT_EQ(card.bar()->value(), 500);
  EXPECT_EQ(card.statusText(), en("studio.transcribe.working"));
  EXPECT_EQ(card.noteText(), en("studio.transcribe.localNote"));
  card.set(0.5, QStringLiteral("Listening…"), QStringLiteral("about 4 min"));
  EXPECT_EQ(card.statusText(), QStringLiteral("Listening…"));
  EXPECT_EQ(card.noteText(), QStringLiteral("Processed on this computer; nothing is uploaded. Takes about 4 min."));
  int stops = 0;
  // The signal arrives by direct call in the same thread, so the count can be checked right after
  // the key press.
  QObject::connect(&card, &TranscribeProgress::stopRequested, [&] { ++stops; });
  card.show();
  card.stopButton()->setFocus();
  QTest::keyClick(card.stopButton(), Qt::Key_Space);
  EXPECT_EQ(stops, 1);
}

// The dialog on its own, over a real tool.
class AddTrackDialogTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    // The services stay empty because the dialog only needs the tool's tracks and its stored
    // speech choices.
    tool_ = std::make_unique<StudioSubtitleTool>(SubtitleToolServices{});
    tool_->setInput(tempDir().filePath(QStringLiteral("clip.mkv")), std::nullopt);
    tool_->ensureTracks();
  }

  // Takes a snapshot of the tool's tracks and choices, so it has to be called after the imports a
  // test wants the dialog to offer. Changes travel back through the two callbacks, not through the
  // snapshot.
  AddTrackDialogInputs inputs() {
    AddTrackDialogInputs made;
    made.tracks = tool_->state().tracks.tracks;
    made.quality = tool_->state().sttQuality;
    made.translate = tool_->state().sttTranslate;
    made.eta = QStringLiteral("about 4 min");
    // The callbacks keep this plain pointer, which holds because each dialog ends before the
    // fixture releases the tool.
    StudioSubtitleTool* tool = tool_.get();
    made.onQuality = [tool](WhisperQuality quality) { tool->setQuality(quality); };
    made.onTranslate = [tool](bool on) { tool->setTranslate(on); };
    return made;
  }

  // Adds one English track with two cues, enough for the dialog to offer copying timings.
  void importEnglish() {
    const QString path = tempDir().writeFile(QStringLiteral("cues.srt"),
                                             QByteArray("1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,500\ntwo\n"));
    tool_->importTrack(path, QStringLiteral("eng"));
  }

  std::unique_ptr<StudioSubtitleTool> tool_;
};

// With nothing to copy from, the dialog leaves out the copy choice altogether, so its button is
// null instead of disabled, and the preselection moves to transcribing.
TEST_F(AddTrackDialogTest, WithoutTracksTranscribeIsChosenAndTheCopyIsAbsent) {
  AddTrackDialog dialog(inputs(), StudioLook::current(core::Brand::tarnu));
  dialog.show();
  EXPECT_EQ(dialog.sourceButton(AddTrackSource::copyTimings), nullptr);
  EXPECT_EQ(dialog.source(), AddTrackSource::transcribe);
  ASSERT_NE(dialog.sourceButton(AddTrackSource::transcribe), nullptr);
  EXPECT_TRUE(dialog.sourceButton(AddTrackSource::transcribe)->isChecked());
  EXPECT_EQ(dialog.confirmButton()->text(), en("studio.subtitles.transcribeAction"));
  EXPECT_EQ(dialog.languageField()->text(), subLangLabel(QStringLiteral("vie")));
  // The estimate handed in, under the quality and translation choices.
  ASSERT_NE(dialog.etaLabel(), nullptr);
  EXPECT_TRUE(dialog.etaLabel()->isVisible());
  // The dialog wraps the estimate it was handed in its own sentence; it does not compute one here,
  // as no media length is passed in.
  EXPECT_EQ(dialog.etaLabel()->text(), QStringLiteral("Takes about 4 min on this computer"));
  EXPECT_TRUE(dialog.qualityButton(WhisperQuality::balanced)->isChecked());
  EXPECT_EQ(dialog.qualityButton(WhisperQuality::fast)->text(), QStringLiteral("Fast · 57 MB"));
  // Blank by mouse: the transcription's controls go and the button says "Add".
  QTest::mouseClick(dialog.sourceButton(AddTrackSource::blank), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_EQ(dialog.source(), AddTrackSource::blank);
  // The button still exists after the switch and is only hidden, so asking it for its visibility
  // is valid.
  EXPECT_FALSE(dialog.qualityButton(WhisperQuality::fast)->isVisible());
  EXPECT_EQ(dialog.confirmButton()->text(), en("studio.add"));
}

// Covers the shortest way through the dialog: once tracks exist, the defaults alone make a
// complete choice, and a single key press on the confirm button accepts it.
TEST_F(AddTrackDialogTest, WithTracksConfirmingAtOnceCopiesTheFirstTracksTimingsInVietnamese) {
  importEnglish();
  tool_->importTrack(tempDir().writeFile(QStringLiteral("fr.srt"), QByteArray("1\n00:00:05,000 --> 00:00:06,000\nun\n")),
                     QStringLiteral("fra"));
  // Built after both imports, because the inputs are copied at this point and a later track would
  // not be listed.
  AddTrackDialog dialog(inputs(), StudioLook::current(core::Brand::tarnu));
  dialog.show();
  EXPECT_EQ(dialog.source(), AddTrackSource::copyTimings);
  ASSERT_NE(dialog.copyFromButton(0), nullptr);
  EXPECT_TRUE(dialog.copyFromButton(0)->isChecked());
  EXPECT_EQ(dialog.copyFromButton(1)->text(), subLangLabel(QStringLiteral("fra")));
  EXPECT_EQ(dialog.confirmButton()->text(), en("studio.add"));
  dialog.confirmButton()->setFocus();
  QTest::keyClick(dialog.confirmButton(), Qt::Key_Space);
  ASSERT_TRUE(dialog.choice().has_value());
  // The last value is the position in the track list that was handed in, so 0 means the English
  // track, which was imported first.
  EXPECT_EQ(*dialog.choice(), (AddTrackChoice{QStringLiteral("vie"), AddTrackSource::copyTimings, 0}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The speech choices are settings of the tool and not part of the dialog's answer, so they are
// written as soon as they are clicked and outlive a cancel.
TEST_F(AddTrackDialogTest, QualityAndTranslationReachTheToolEvenWhenCancelled) {
  AddTrackDialog dialog(inputs(), StudioLook::current(core::Brand::tarnu));
  dialog.show();
  // A click without a position goes to the middle of the widget, which in a wide radio button can
  // lie beyond its text and miss. The point near the corner lands by the indicator.
  QTest::mouseClick(dialog.qualityButton(WhisperQuality::best), Qt::LeftButton, {}, QPoint(8, 8));
  dialog.translateBox()->setFocus();
  QTest::keyClick(dialog.translateBox(), Qt::Key_Space);
  QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  // A cancelled dialog carries no choice at all, so callers can tell it from an accepted one
  // without looking at the result code.
  EXPECT_FALSE(dialog.choice().has_value());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(tool_->state().sttQuality, WhisperQuality::best);
  EXPECT_TRUE(tool_->state().sttTranslate);
}

// The picker must match a language by its own name as well as by its name in the interface
// language. Each spelling gets a fresh dialog, so the second cannot pass on what the first one
// chose.
TEST_F(AddTrackDialogTest, TheLanguageFieldFindsGermanByEitherName) {
  const QString typed[] = {QStringLiteral("Deutsch"), QStringLiteral("German")};
  for (const QString& text : typed) {
    AddTrackDialog dialog(inputs(), StudioLook::current(core::Brand::tarnu));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.languageField()->setFocus();
    QTest::keyClick(dialog.languageField(), Qt::Key_Space);
    // The picker does not have to exist as soon as the key press returns, so the test polls for it
    // before taking the pointer.
    ASSERT_TRUE(runUntil([&] { return dialog.openPicker() != nullptr; }, 5s));
    LangPickDialog* picker = dialog.openPicker();
    QTest::keyClicks(picker->search(), text);
    // The filter has to leave exactly one entry, because Return is pressed next without moving the
    // selection.
    ASSERT_EQ(picker->shownKeys(), QStringList{QStringLiteral("ger")}) << text.toStdString();
    QTest::keyClick(picker->search(), Qt::Key_Return);
    // Once the dialog reports no picker, the pointer taken above must not be used again.
    ASSERT_TRUE(runUntil([&] { return dialog.openPicker() == nullptr; }, 5s));
    EXPECT_EQ(dialog.language(), QStringLiteral("ger"));
    EXPECT_EQ(dialog.languageField()->text(), subLangLabel(QStringLiteral("ger")));
    QTest::mouseClick(dialog.sourceButton(AddTrackSource::blank), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
    // A blank track copies from nowhere, so the last value is empty here, unlike the 0 of a copied
    // track.
    EXPECT_EQ(*dialog.choice(), (AddTrackChoice{QStringLiteral("ger"), AddTrackSource::blank, std::nullopt}));
  }
}

// Any text that differs after the switch is returned as a line, so an empty list means success and
// a failure prints the lines themselves.
TEST_F(AddTrackDialogTest, ALiveLanguageSwitchLeavesNoOldTextInTheStepOrTheDialog) {
  const QString cues = tempDir().writeFile(QStringLiteral("cues.srt"), QByteArray("1\n00:00:01,000 --> 00:00:02,000\none\n"));
  const QString input = tempDir().filePath(QStringLiteral("clip.mkv"));
  // The step is created empty and filled by the last argument, which gives it an input and then a
  // track, so texts that only appear with a track row are compared as well. The cast is valid
  // because the first argument creates exactly that type.
  const QStringList step = testing::liveSwitchDifferences(
      []() -> QWidget* { return new SubtitleStep({}, StudioLook::current(core::Brand::tarnu)); }, {QStringLiteral("ar"), QStringLiteral("de")},
      [&](QWidget* widget) {
        auto* shown = static_cast<SubtitleStep*>(widget);
        shown->follow(input, std::nullopt);
        shown->tool()->importTrack(cues, QStringLiteral("eng"));
      });
  EXPECT_TRUE(step.isEmpty()) << step.join(QLatin1Char('\n')).toStdString();
  // The dialog is compared with a track in place, so the copy choice and its texts are part of the
  // check. The import writes cues.srt again, which is why it comes after the step has been
  // compared.
  importEnglish();
  const QStringList dialog = testing::liveSwitchDifferences(
      [this]() -> QWidget* { return new AddTrackDialog(inputs(), StudioLook::current(core::Brand::tarnu)); });
  EXPECT_TRUE(dialog.isEmpty()) << dialog.join(QLatin1Char('\n')).toStdString();
}

// The studio screen under a real window: the subtitle tool's step for a real MKV with a text
// track, the real probe and ffmpeg, a speech service over the stand-in engine.
class StudioSubtitleScreenTest : public testing::TempDirTest {
 protected:
  // Builds what the screen needs in order: language and theme, ffmpeg, preferences, providers, and
  // last the speech service that is placed into those providers. Preferences, output and engine
  // all live in the temporary folder, so the user's own files are not touched.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    // The engine runs as a child process and inherits the environment, so a value left over from
    // outside would change how it behaves.
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_PID_FILE"}) qunsetenv(name);
    ffmpeg_ = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The screen tests read real clips, so a machine without ffmpeg fails here at once instead of
    // timing out later.
    ASSERT_FALSE(ffmpeg_.isEmpty());
    preferences::PreferenceStore::Options prefs;
    prefs.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(prefs)).dataOrThrow();
    providers_ = std::make_unique<StudioProviders>(
        store_, StudioOutputDirNotifier::Platform{
                    [this] { return core::Result<QString>::success(tempDir().filePath(QStringLiteral("out"))); }, {},
                    QStringLiteral("Tarnu")});
    providers_->setJobCount(std::make_unique<FixedStudioJobCount>());

    conversion::WhisperSettings whisper;
    whisper.root = tempDir().filePath(QStringLiteral("whisper"));
    // With the system search off, only the engine placed under this root can be found, even where
    // another one is installed.
    whisper.systemSearch = core::SystemToolSearch::none();
    whisper.launcherPath = testing::hostExecutable();
    QDir().mkpath(whisper.root + QStringLiteral("/bin"));
    QDir().mkpath(whisper.root + QStringLiteral("/models"));
    const QString engine = whisper.root + QStringLiteral("/bin/whisper-cli");
    ASSERT_TRUE(QFile::copy(testing::testProgram(QStringLiteral("stt_engine_stand_in")), engine));
    QFile(engine).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray model(21 * 1024 * 1024, 'z');
    // Replaces the first four bytes and keeps the length, so the file stays at 22,020,096 bytes.
    model.replace(0, 4, "lmgg");
    QFile file(whisper.root + QStringLiteral("/models/ggml-small-q5_1.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model);
    file.close();
    // The checksum is taken from the same bytes that were written, so changing the model above
    // keeps the two in step. Only the balanced quality gets one, and that is the quality the
    // dialog preselects.
    whisper.modelSha256.insert(WhisperQuality::balanced,
                               QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
    // The settings are handed over here, so every field has to be filled before this line, and the
    // service must be in place before a screen is created.
    providers_->engines().whisperService = std::make_shared<conversion::WhisperService>(whisper);
  }

  // Runs even when a test stopped at a failed assertion, so a delay or hang that it had switched
  // on does not reach the next test.
  void TearDown() override {
    for (const char* name : {"STT_STAND_IN_EXIT", "STT_STAND_IN_HANG", "STT_STAND_IN_PID_FILE", "STT_STAND_IN_DELAY_MS"}) qunsetenv(name);
  }

  // Creates the screen with its outside dependencies replaced: file picking answers from a list,
  // downloads are empty and ffmpeg is the path found in SetUp. The caller owns the screen and has
  // to drop it before the fixture's providers go, which a local variable does.
  std::unique_ptr<StudioScreen> show(core::Brand brand = core::Brand::tarnu) {
    StudioScreenDependencies deps;
    deps.providers = providers_.get();
    deps.brand = brand;
    deps.probe = probe_.probe();
    deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
    // Records what was asked and answers with whatever picks_ holds at that moment, so a test sets
    // picks_ before it confirms an import.
    deps.pickFiles = [this](QWidget*, StudioPickRequest request) -> QCoro::Task<core::Result<QStringList>> {
      requests_.append(request);
      co_return core::Result<QStringList>::success(picks_);
    };
    const QString ffmpeg = ffmpeg_;
    deps.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    auto screen = std::make_unique<StudioScreen>(std::move(deps));
    screen->resize(1280, 1000);
    screen->show();
    // The fatal assertions return without a value and cannot be used in a function that returns
    // one, so these are the non-fatal kind and the screen is handed back either way.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    screen->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    return screen;
  }

  // The visibility check catches a button that exists but belongs to a section not shown at the
  // moment; a key sent straight to it could otherwise still work.
  static void press(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
  }

  // Without a toast the text is empty, so a polling test can compare it from the start without a
  // null check.
  static QString toastText(QWidget* screen) {
    controls::SnackToast* toast = controls::AppSnackBar::current(screen);
    return toast ? toast->message() : QString();
  }

  // The add-track dialog, opened by keyboard from the add button.
  static AddTrackDialog* openAddDialog(SubtitlePanel* panel) {
    press(panel->addTrackButton());
    // The dialog can exist before it is visible, so both are awaited. After five seconds the
    // result is null, which callers must check before they use it.
    if (!runUntil([&] { return panel->openAddTrackDialog() != nullptr && panel->openAddTrackDialog()->isVisible(); }, 5s))
      return nullptr;
    return panel->openAddTrackDialog();
  }

  QString ffmpeg_;
  StudioRealProbe probe_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  // Declared after the store it is built on, so it is destroyed first.
  std::unique_ptr<StudioProviders> providers_;
  // The files the replaced picker returns, and below them the requests it has received in order.
  QStringList picks_;
  QList<StudioPickRequest> requests_;
};

// Follows one video through the whole step: the file is probed, its embedded track is read, a cue
// is selected and edited, another tool takes over for a while, and finally a second file replaces
// the first. Each part relies on the state that the previous one left behind.
TEST_F(StudioSubtitleScreenTest, AVideoGetsThePanelUnderAStageThatDrawsTheCueAtThePlayhead) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  ASSERT_FALSE(clips.mkvSrt.isEmpty());
  auto screen = show();
  screen->state().selectTool(conversion::StudioToolId::subtitles);
  SubtitleStep* step = screen->subtitleStep();
  ASSERT_NE(step, nullptr);
  // Choosing the tool creates the step, but it stays hidden until a file has been probed.
  EXPECT_FALSE(step->isVisible());
  awaitTask(screen->state().setFile(clips.mkvSrt));
  ASSERT_TRUE(runUntil([&] { return step->isVisible(); }, 30s));
  EXPECT_FALSE(screen->configCard()->isVisible());
  SubtitlePanel* panel = step->panel();
  // The embedded track, listed from the probe.
  ASSERT_EQ(step->tool()->state().tracks.tracks.size(), 1);
  EXPECT_EQ(panel->trackCountLabel()->text(), QStringLiteral("1 track"));
  ASSERT_NE(step->stage(), nullptr);
  EXPECT_EQ(step->stage()->path(), clips.mkvSrt);
  // Panel and step must refer to the same stage, since the cue selected in one is drawn over the
  // picture of the other.
  EXPECT_EQ(panel->stage(), step->stage());
  // A ready stage can still lack its length, so both are awaited before anything seeks in it.
  ASSERT_TRUE(runUntil([&] { return step->stage()->ready() && step->stage()->durationMs() > 0; }, 30s));

  // Open it by keyboard: ffmpeg reads its cues; selecting the second seeks the stage to it and
  // the picture shows its text.
  press(panel->trackAction(0, QStringLiteral("edit")));
  ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::editor; }, 30s));
  QListView* lines = panel->lineView();
  ASSERT_EQ(lines->model()->rowCount(), 2);
  lines->setFocus();
  // The current row is set to the first one explicitly, so a single Down reaches the second cue
  // whatever row was current before.
  lines->setCurrentIndex(lines->model()->index(0, 0));
  QTest::keyClick(lines, Qt::Key_Down);
  QTest::keyClick(lines, Qt::Key_Return);
  ASSERT_EQ(step->tool()->state().tracks.selectedLine, 1);
  QWidget* overlay = step->stage()->overlay();
  ASSERT_NE(overlay, nullptr);
  // The expected position comes from the cue itself, because the times were read out of the file
  // and are not known to the test.
  const qint64 second = step->tool()->state().tracks.tracks[0].lines[1].startMs;
  ASSERT_TRUE(runUntil([&] { return step->stage()->positionMs() == second; }, 10s)) << step->stage()->positionMs();
  ASSERT_TRUE(runUntil([&] { return overlay->accessibleName() == QStringLiteral("Second cue"); }, 10s))
      << overlay->accessibleName().toStdString();
  EXPECT_TRUE(overlay->isVisible());
  // An edit shows at once.
  QTest::keyClick(panel->lineEditor(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(panel->lineEditor(), QStringLiteral("!"));
  // The text is compared without waiting, so the overlay must follow the edit directly and not
  // with the next frame or seek. The overlay reports the text it draws as its accessible name.
  EXPECT_EQ(overlay->accessibleName(), QStringLiteral("Second cue!"));
  // Out of the editor the picture shows no cue.
  press(panel->editorAction(QStringLiteral("done")));
  EXPECT_EQ(panel->section(), SubtitlePanel::Section::tracks);
  EXPECT_EQ(overlay->accessibleName(), QString());
  // Another tool holds the stage's picture: playing, it pauses; the player and the opened file stay,
  // and coming back shows them without opening the file again.
  const std::shared_ptr<player::MediaPlayer> held = step->stage()->player();
  ASSERT_NE(held, nullptr);
  // Keeping a reference to the player and to its output also keeps their addresses taken. A new
  // object could therefore not appear at the old address and pass for the same one in the
  // comparisons below.
  const std::shared_ptr<player::VideoOutput> heldOutput = step->stage()->output();
  ASSERT_NE(heldOutput, nullptr);
  // The stage has to be playing first, or the pause on leaving the tool could not be told from
  // never having played.
  step->stage()->togglePlay();
  ASSERT_TRUE(runUntil([&] { return step->stage()->playing(); }, 10s));
  screen->state().selectTool(conversion::StudioToolId::trim);
  EXPECT_FALSE(step->isVisible());
  ASSERT_TRUE(runUntil([&] { return !step->stage()->playing(); }, 10s));
  EXPECT_FALSE(step->stage()->released());
  EXPECT_EQ(step->stage()->player(), held);
  screen->state().selectTool(conversion::StudioToolId::subtitles);
  // Checked without polling: a file that was being opened again would not be ready straight away.
  EXPECT_TRUE(step->stage()->ready());
  EXPECT_EQ(step->stage()->player(), held);
  EXPECT_EQ(step->stage()->output(), heldOutput);

  // Another input: the tracks go, a new stage plays the new file.
  ASSERT_FALSE(clips.hd.isEmpty());
  // A guarded pointer turns null when its object is deleted, which lets the test see that the old
  // stage is really gone.
  QPointer<VideoStage> old = step->stage();
  awaitTask(screen->state().setFile(clips.hd));
  // There may be no stage for a moment during the change, so the pointer is checked before its
  // path is read.
  ASSERT_TRUE(runUntil([&] { return step->stage() && step->stage()->path() == clips.hd; }, 30s));
  EXPECT_TRUE(runUntil([&] { return old.isNull(); }, 5s));
  // The track belonged to the previous file, so the list starts over instead of carrying it along.
  EXPECT_TRUE(step->tool()->state().tracks.tracks.isEmpty());
  EXPECT_EQ(panel->trackCountLabel()->text(), en("studio.subtitles.noneYet"));
}

// The clip brings one embedded track, so the counts run from 1 to 2 with the blank track, stay at
// 2 after the empty file and reach 3 after the real one.
TEST_F(StudioSubtitleScreenTest, TheAddDialogAddsABlankTrackAndImportsThroughThePickerWithToasts) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  auto screen = show();
  screen->state().selectTool(conversion::StudioToolId::subtitles);
  awaitTask(screen->state().setFile(clips.mkvSrt));
  SubtitleStep* step = screen->subtitleStep();
  ASSERT_TRUE(runUntil([&] { return step->isVisible(); }, 30s));
  SubtitlePanel* panel = step->panel();

  // Blank, in German, all by keyboard.
  AddTrackDialog* dialog = openAddDialog(panel);
  ASSERT_NE(dialog, nullptr);
  // The embedded track makes copying the preselected source, so blank has to be chosen by hand.
  EXPECT_EQ(dialog->source(), AddTrackSource::copyTimings);
  press(dialog->sourceButton(AddTrackSource::blank));
  EXPECT_EQ(dialog->source(), AddTrackSource::blank);
  press(dialog->languageField());
  ASSERT_TRUE(runUntil([&] { return dialog->openPicker() != nullptr; }, 5s));
  QTest::keyClicks(dialog->openPicker()->search(), QStringLiteral("German"));
  QTest::keyClick(dialog->openPicker()->search(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return dialog->openPicker() == nullptr; }, 5s));
  press(dialog->confirmButton());
  // The track is added after the dialog has closed, so the size is polled. The new track goes to
  // the end, which makes its index 1.
  ASSERT_TRUE(runUntil([&] { return step->tool()->state().tracks.tracks.size() == 2; }, 10s));
  EXPECT_EQ(step->tool()->state().tracks.tracks[1].language, QStringLiteral("ger"));
  EXPECT_TRUE(step->tool()->state().tracks.tracks[1].lines.isEmpty());
  // The new track opens in the editor; back to the list.
  ASSERT_EQ(panel->section(), SubtitlePanel::Section::editor);
  EXPECT_EQ(panel->editingLabel()->text(), QStringLiteral("Editing German"));
  press(panel->editorAction(QStringLiteral("back")));
  EXPECT_EQ(panel->trackCountLabel()->text(), QStringLiteral("2 tracks"));

  // Import: the picker is asked for subtitle files; a file without cues adds nothing and says so.
  picks_ = {tempDir().writeFile(QStringLiteral("empty.srt"), QByteArray("\n\n"))};
  // Opened afresh for every import, as the dialog is finished once it has been confirmed.
  dialog = openAddDialog(panel);
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->sourceButton(AddTrackSource::importFile), Qt::LeftButton, {}, QPoint(8, 8));
  QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return toastText(screen.get()) == en("studio.subtitles.noLinesInFile"); }, 10s))
      << toastText(screen.get()).toStdString();
  // Exactly one request so far shows that adding the blank track did not ask for a file.
  ASSERT_EQ(requests_.size(), 1);
  EXPECT_EQ(requests_[0].extensions, (QStringList{"srt", "ass", "ssa", "vtt"}));
  EXPECT_EQ(requests_[0].titleKey, QStringLiteral("studio.picker.chooseSubtitles"));
  // The toast has already been seen at this point, so the import is over and the count can no
  // longer change behind the check.
  EXPECT_EQ(step->tool()->state().tracks.tracks.size(), 2);
  // A real file: its cues become a third track, counted in the toast.
  picks_ = {tempDir().writeFile(QStringLiteral("two.srt"),
                                QByteArray("1\n00:00:00,100 --> 00:00:00,900\na\n\n2\n00:00:01,000 --> 00:00:01,500\nb\n"))};
  dialog = openAddDialog(panel);
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->sourceButton(AddTrackSource::importFile), Qt::LeftButton, {}, QPoint(8, 8));
  QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return step->tool()->state().tracks.tracks.size() == 3; }, 10s));
  // The language was left untouched in this dialog, so the track gets the preselected one,
  // whatever the file contains.
  EXPECT_EQ(step->tool()->state().tracks.tracks[2].language, QStringLiteral("vie"));
  EXPECT_TRUE(runUntil([&] { return toastText(screen.get()) == QStringLiteral("Imported 2 lines"); }, 10s))
      << toastText(screen.get()).toStdString();
}

// Runs the full path from the dialog through sound extraction and the engine to the opened track,
// and watches the card on the way.
TEST_F(StudioSubtitleScreenTest, TranscribingFromTheDialogShowsTheCardUntilTheTrackOpens) {
  // Speech made here: two sentences with silence between.
  const QString one = tempDir().filePath(QStringLiteral("one.wav"));
  const QString two = tempDir().filePath(QStringLiteral("two.wav"));
  const QString clip = tempDir().filePath(QStringLiteral("talk.mkv"));
  // True only for a program that started, ended by itself within three minutes and returned 0. One
  // that is not installed fails to start and gives false as well.
  const auto run = [](const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  };
  ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), one, QStringLiteral("Good morning to everyone here")}));
  ASSERT_TRUE(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), two, QStringLiteral("The second sentence ends it")}));
  // Joins the first sentence, two seconds of silence and the second sentence into one sound track,
  // and adds a plain grey picture as the fourth input. The -t stands before the silent input and
  // limits only that one. The grey picture has no end of its own, so -shortest ends the clip with
  // the sound.
  ASSERT_TRUE(run(ffmpeg_, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                            QStringLiteral("-i"), one, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-t"),
                            QStringLiteral("2"), QStringLiteral("-i"), QStringLiteral("anullsrc=r=22050:cl=mono"),
                            QStringLiteral("-i"), two, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("color=c=gray:s=160x90:r=10"), QStringLiteral("-filter_complex"),
                            QStringLiteral("[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]"), QStringLiteral("-map"),
                            QStringLiteral("3:v"), QStringLiteral("-map"), QStringLiteral("[a]"), QStringLiteral("-shortest"),
                            QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("flac"), clip}));
  auto screen = show();
  screen->state().selectTool(conversion::StudioToolId::subtitles);
  awaitTask(screen->state().setFile(clip));
  SubtitleStep* step = screen->subtitleStep();
  ASSERT_TRUE(runUntil([&] { return step->isVisible(); }, 30s));
  SubtitlePanel* panel = step->panel();
  // The stand-in engine waits between its lines so the card can be seen moving.
  qputenv("STT_STAND_IN_DELAY_MS", "150");
  AddTrackDialog* dialog = openAddDialog(panel);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->source(), AddTrackSource::transcribe);
  ASSERT_NE(dialog->etaLabel(), nullptr);
  // The estimate stays at its lowest wording because the clip lasts only seconds, and the card
  // must later repeat the same figure.
  EXPECT_EQ(dialog->etaLabel()->text(), QStringLiteral("Takes about a minute on this computer"));
  press(dialog->confirmButton());
  ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::progress; }, 10s));
  TranscribeProgress* card = panel->progressCard();
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(card->noteText(), QStringLiteral("Processed on this computer; nothing is uploaded. Takes about a minute."));
  QStringList percents;
  // The condition is called again and again while waiting, so it also serves as a recorder: it
  // notes each new percent text once and ends when the editor opens. Reading the card only in the
  // progress section keeps figures from other sections out.
  ASSERT_TRUE(runUntil(
      [&] {
        if (panel->section() == SubtitlePanel::Section::progress && (percents.isEmpty() || percents.last() != card->percentText()))
          percents.append(card->percentText());
        return panel->section() == SubtitlePanel::Section::editor;
      },
      120s));
  // Cleared as soon as the run is over; if the wait above fails, TearDown does it instead.
  qunsetenv("STT_STAND_IN_DELAY_MS");
  // The card moved between the ends.
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](const QString& p) { return p != "0%" && p != "100%"; }))
      << percents.join(QLatin1Char(' ')).toStdString();
  ASSERT_EQ(step->tool()->state().tracks.tracks.size(), 1);
  // The language comes from the dialog's preselection and not from the speech, which is English.
  EXPECT_EQ(step->tool()->state().tracks.tracks[0].language, QStringLiteral("vie"));
  EXPECT_EQ(step->tool()->state().tracks.tracks[0].lines.size(), 2);
  EXPECT_TRUE(runUntil([&] { return toastText(screen.get()) == QStringLiteral("Transcribed 2 lines"); }, 10s))
      << toastText(screen.get()).toStdString();
}

// Pictures of the step in every brand, light and dark, left to right and right to left: the track
// list under the stage, the cue editor with the drawn cue, the add-track dialog and the card of a
// running transcription.
TEST_F(StudioSubtitleScreenTest, Screenshots) {
  const testing::ConversionClips& clips = testing::ConversionClips::shared();
  const QString folder = testing::screenshotDirectory();
  // Sixteen passes, each with a new screen that is destroyed at the end of its pass, so no theme
  // or track carries over into the next picture.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        // Theme and language are set before the screen is built, so its widgets start out with the
        // right colours and direction.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        // Pending events are handled first, so that layout and painting caused by the last step
        // are finished before the widget is grabbed.
        const auto save = [&](QWidget* widget, const QString& part) {
          QApplication::processEvents();
          const QString name = QStringLiteral("studio_subtitles_%1_%2_%3%4.png")
                                   .arg(part, core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString());
          EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name))) << name.toStdString();
        };
        auto screen = show(brand);
        screen->state().selectTool(conversion::StudioToolId::subtitles);
        awaitTask(screen->state().setFile(clips.mkvSrt));
        SubtitleStep* step = screen->subtitleStep();
        ASSERT_TRUE(runUntil([&] { return step->isVisible() && step->stage() && step->stage()->ready(); }, 30s));
        SubtitlePanel* panel = step->panel();
        // Imported through the tool directly, as the dialog has its own pictures below. The track
        // is appended behind the embedded one and gets index 1.
        step->tool()->importTrack(tempDir().writeFile(QStringLiteral("fr.srt"),
                                                      QByteArray("1\n00:00:00,200 --> 00:00:03,800\nUne ligne assez longue pour voir la boîte\n")),
                                  QStringLiteral("fre"));
        // A ready stage may not have drawn anything yet, so the test waits for a first frame; the
        // picture would otherwise show an empty stage.
        ASSERT_TRUE(runUntil([&] { return step->stage()->output() && step->stage()->output()->renderedFrames() > 0; }, 20s));
        save(step, QStringLiteral("tracks"));

        AddTrackDialog* dialog = openAddDialog(panel);
        ASSERT_NE(dialog, nullptr);
        save(dialog, QStringLiteral("add_copy"));
        press(dialog->sourceButton(AddTrackSource::transcribe));
        save(dialog, QStringLiteral("add_transcribe"));
        press(dialog->cancelButton());
        // The dialog has to be gone before the next section is opened and grabbed.
        ASSERT_TRUE(runUntil([&] { return panel->openAddTrackDialog() == nullptr; }, 5s));

        press(panel->trackAction(1, QStringLiteral("edit")));
        ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::editor; }, 30s));
        // Selecting the cue makes the overlay draw it, and the wait below confirms this by the
        // overlay's text no longer being empty.
        step->tool()->selectLine(0);
        ASSERT_TRUE(runUntil([&] { return !step->stage()->overlay()->accessibleName().isEmpty(); }, 10s));
        save(step, QStringLiteral("editor"));
        press(panel->editorAction(QStringLiteral("back")));

        // A transcription that stays at its first figure until stopped.
        qputenv("STT_STAND_IN_HANG", "1");
        // Started detached, since it would not return before it is stopped, and the picture has to
        // be taken while it runs.
        core::runDetached(step->tool()->transcribe(QStringLiteral("eng")), QStringLiteral("[Test]"));
        // The section alone is not enough: the figure must be above 0.05, or the picture would
        // still show the moving bar of a run without progress.
        ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::progress && step->tool()->state().sttProgress > 0.05; }, 30s));
        save(step, QStringLiteral("progress"));
        press(panel->progressCard()->stopButton());
        // Switched off within the pass, and the wait that follows sees the stopped run return to
        // the track list before the screen is destroyed.
        qunsetenv("STT_STAND_IN_HANG");
        ASSERT_TRUE(runUntil([&] { return panel->section() == SubtitlePanel::Section::tracks; }, 10s));
      }
    }
  }
  // Theme and language belong to the whole process, so the tests that follow get the light theme
  // and left to right back.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
