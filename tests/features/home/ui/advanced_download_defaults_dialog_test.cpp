// The advanced download defaults in a real window over the real preference file: keyboard
// changes written at once, Escape and Cancel putting the opening preset back byte for byte, Done
// keeping it for the next reader, a flow's own preset never reaching the store, the ffmpeg rules
// and malformed stored presets. Screenshots, light and dark, are left for the developer.

#include "features/home/ui/advanced_download_defaults_dialog.h"

#include "core/tools/binary_manager.h"
#include "core/tools/system_tools.h"
#include "features/home/ui/language_search_dialog.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "features/settings/public/presets/preset_keys.h"
#include "support/build_paths.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using settings::FormatPresetExtended;

// Joins real windows to the preset fixture, whose controller, store, folder chooser and temporary
// folder reach the dialog through dialogServices. Tests open the dialog in one of two ways:
// showB1AdvancedDownloadDefaults returns a task and waitForDialog then finds the modal window, or
// a dialog is built on the stack and closed with reject(). In both, working() shows the preset in
// memory and fileBytes() what reached the disk.
class AdvancedDefaultsDialogTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  AdvancedDefaultsDialogTest() {
    // Saving a pixmap does not create missing folders, so the one shotPath points into has to
    // exist before the first grab.
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
    host.resize(1200, 900);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    // The download folder is really created, because the dialog warns about a save folder that is
    // missing and one test picks this folder to make that warning go away.
    settingsState.downloadPath = temp.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(settingsState.downloadPath);
    // The built-in working preset targets a device; these checks start from a plain container.
    update({.playbackTarget = std::nullopt});
  }
  ~AdvancedDefaultsDialogTest() override {
    // Theme and language belong to the whole process, and some tests leave the dark theme or
    // another language active. Doing the reset in the destructor covers tests that return early on
    // a failed assertion too.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    l10n::activateLanguage(QStringLiteral("en"));
  }

  // Builds the services with a fixed answer on ffmpeg, so the outcome does not depend on the
  // machine. The lambdas capture this, so the services must not outlive the fixture.
  AdvancedDefaultsServices dialogServices(bool ffmpeg) {
    AdvancedDefaultsServices s;
    s.controller = controller.get();
    s.preferences = store;
    s.settings = [this] { return settingsState; };
    s.ffmpegKnown = ffmpeg;
    s.folderChooser = chooser;
    s.desktopFolder = [this] { return std::optional<QString>(temp.filePath(QStringLiteral("Desktop"))); };
    return s;
  }

  // Reads the file from disk instead of asking the store, so it shows what was written and not
  // what is only in memory. A file that cannot be opened reads as an empty array.
  QByteArray fileBytes() const {
    QFile file(preferenceFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Finds the dialog as the active modal widget, so it suits dialogs opened through a task, not
  // those a test builds itself. It returns null if none appears within 5 seconds, which callers
  // must check. A dialog that never becomes active is still returned after the longer wait, and
  // the failure then shows up in press or tabTo.
  static B1AdvancedDownloadDefaultsDialog* waitForDialog() {
    (void)app::testing::runUntil(
        [] { return qobject_cast<B1AdvancedDownloadDefaultsDialog*>(QApplication::activeModalWidget()) != nullptr; }, 5s);
    auto* dialog = qobject_cast<B1AdvancedDownloadDefaultsDialog*>(QApplication::activeModalWidget());
    if (dialog) {
      (void)QTest::qWaitForWindowExposed(dialog);
      // Keys go to the focus widget, which the dialog has only once the X server made it the
      // active window: on a busy display that comes well after it was exposed.
      (void)app::testing::runUntil(
          [dialog] { return QApplication::activeWindow() == dialog && dialog->isAncestorOf(QApplication::focusWidget()); },
          30s);
    }
    return dialog;
  }

  // Looks up the focus widget anew for each key, since the key before may have moved the focus,
  // then runs the event loop briefly so that queued work is done before the caller looks at the
  // result. A failed assertion leaves only this function, not the test that called it.
  static void press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
    app::testing::runFor(5ms);
  }

  // Walks the focus chain forward as a user would, so it also proves that the control can be
  // reached by keyboard. The limit of 60 steps ends the loop for a control that is disabled,
  // hidden or outside the chain. No key is sent if the control already has the focus.
  static void tabTo(QWidget* wanted) {
    for (int i = 0; i < 60 && QApplication::focusWidget() != wanted; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), wanted) << wanted->objectName().toStdString();
  }

  // A fatal assertion cannot be used in a function that returns a value, so a missing control is
  // recorded as a failure and null is returned to the caller.
  template <typename W>
  static W* find(QWidget* dialog, const char* name) {
    W* found = dialog->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Quality, video codec, subtitles and the quality fallback, by keyboard alone.
  void changeByKeyboard(B1AdvancedDownloadDefaultsDialog* dialog) {
    tabTo(find<QComboBox>(dialog, "advanced-quality"));
    // Down moves a closed combo box to its next entry, so the new value depends on the preset the
    // dialog opened with. That is why expectChanged checks only that the fields differ.
    press(Qt::Key_Down);
    tabTo(find<QComboBox>(dialog, "advanced-video-codec"));
    press(Qt::Key_Down);
    tabTo(find<QCheckBox>(dialog, "advanced-subtitles-switch"));
    press(Qt::Key_Space);
    tabTo(find<QComboBox>(dialog, "advanced-fallback-quality"));
    press(Qt::Key_Down);
  }

  void expectChanged(const FormatPresetExtended& before) {
    const FormatPresetExtended& now = working();
    EXPECT_NE(now.maxResolution, before.maxResolution);
    EXPECT_NE(now.videoCodec, before.videoCodec);
    // Unset counts as off on both sides, so going from unset to false would not pass as a change.
    EXPECT_NE(now.subtitlesEnabled.value_or(false), before.subtitlesEnabled.value_or(false));
    EXPECT_NE(now.fallbackBehavior, before.fallbackBehavior);
  }

  static QString shotPath(const QString& name) {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/") + name + QStringLiteral(".png");
  }

  // Parent window of the dialogs. As a member of the derived class it is destroyed before the base
  // that holds the controller and the store.
  QWidget host;
};

TEST_F(AdvancedDefaultsDialogTest, EscapePutsTheFileBackAndDoneKeepsItForTheNextReader) {
  update({.maxResolution = 1080, .videoCodec = QStringLiteral("h264")});
  const QByteArray before = fileBytes();
  // Without this check, two failed reads would compare as equal further down.
  ASSERT_FALSE(before.isEmpty());
  // Taken before the dialog opens, because working() follows each edit while it is open.
  const FormatPresetExtended opening = working();

  auto escaped = showB1AdvancedDownloadDefaults(&host, dialogServices(true));
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  changeByKeyboard(dialog);
  expectChanged(opening);
  // The file must be seen to differ before Escape is pressed. Otherwise the comparison at the end
  // of this round could pass without anything having been written or put back.
  ASSERT_TRUE(app::testing::runUntil([&] { return fileBytes() != before; }, 5s)) << "changes are written at once";
  press(Qt::Key_Escape);
  EXPECT_EQ(app::testing::awaitTask(std::move(escaped)), std::nullopt);
  EXPECT_EQ(working(), opening);
  // The file is put back by a write of its own, which a loaded machine may finish late.
  EXPECT_TRUE(app::testing::runUntil([&] { return fileBytes() == before; }, 30s));

  auto kept = showB1AdvancedDownloadDefaults(&host, dialogServices(true));
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  changeByKeyboard(dialog);
  // Read before Done is pressed, so the checks below show that Done returns and stores exactly
  // what the edits had already made of the working preset.
  const FormatPresetExtended edited = working();
  tabTo(find<QPushButton>(dialog, "advanced-done"));
  press(Qt::Key_Space);
  const std::optional<FormatPresetExtended> result = app::testing::awaitTask(std::move(kept));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, edited);

  // A fresh reader of the file sees the kept edit once its write has landed.
  const auto readBack = [this]() -> nlohmann::ordered_json {
    // Each call opens another store on the same path and builds a new controller on it, so the
    // result comes from the file and not from the memory of the store under test.
    preferences::PreferenceStore::Options options;
    options.filePath = preferenceFile();
    auto reader = app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
    // A failed open gives a null value, which equals no preset, so the polling below simply tries
    // again.
    if (!reader) return nullptr;
    settings::ActivePresetController next(settings::BuiltinPresetsSeeder::canonicalBuiltins(), reader);
    return next.state().currentConfig.toJson();
  };
  app::testing::runUntil([&] { return readBack() == edited.toJson(); }, 30s);
  // The poll above only gives the write time to land. This reads once more, so a timeout fails
  // here with both presets printed.
  EXPECT_EQ(readBack(), edited.toJson());
}

TEST_F(AdvancedDefaultsDialogTest, TheChipsHookOpensTheDialogOnTheAppWidePreset) {
  PresetChipServices chip = services();
  chip.openAdvancedDefaults = advancedDefaultsOpener(dialogServices(true));
  // The opener already carries its services, so only the parent window is passed. The dialog edits
  // the shared controller, which is why working() shows the change before Done.
  auto opened = chip.openAdvancedDefaults(&host);
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  tabTo(find<QComboBox>(dialog, "advanced-quality"));
  press(Qt::Key_Down);
  const FormatPresetExtended edited = working();
  tabTo(find<QPushButton>(dialog, "advanced-done"));
  // Return here and Space in the test before cover both keys that can press the focused button.
  press(Qt::Key_Return);
  app::testing::awaitTask(std::move(opened));
  EXPECT_EQ(working(), edited);
}

TEST_F(AdvancedDefaultsDialogTest, AWindowCloseWithoutAStoredWorkingCopyLeavesNoneBehind) {
  ASSERT_TRUE(app::testing::awaitTask(store->remove(QString::fromLatin1(settings::presetkeys::currentConfig))));
  // An unrelated key, so the file still has content to compare once the working copy is removed.
  ASSERT_TRUE(app::testing::awaitTask(store->setString(QStringLiteral("marker"), QStringLiteral("x"))));
  const QByteArray before = fileBytes();
  ASSERT_FALSE(store->containsKey(QString::fromLatin1(settings::presetkeys::currentConfig)));
  auto shown = showB1AdvancedDownloadDefaults(&host, dialogServices(false));
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  tabTo(find<QComboBox>(dialog, "advanced-quality"));
  // This edit stores a working copy where there was none, so closing has something to undo.
  press(Qt::Key_Down);
  dialog->close();  // what the window manager's close asks for
  EXPECT_EQ(app::testing::awaitTask(std::move(shown)), std::nullopt);
  // Gives a late write the time to show itself before the file is compared.
  app::testing::runFor(50ms);
  // Equal bytes mean that the key is absent again. Storing the opening values under it would leave
  // an entry the file did not have before.
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(AdvancedDefaultsDialogTest, AStartingPresetIsEditedPrivately) {
  update({.maxResolution = 720});
  const QByteArray before = fileBytes();
  const FormatPresetExtended appWide = working();
  FormatPresetExtended flow;
  flow.id = QStringLiteral("flow");
  flow.maxResolution = 480;

  auto done = showB1AdvancedDownloadDefaults(&host, dialogServices(true), flow);
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  tabTo(find<QComboBox>(dialog, "advanced-quality"));
  // The list runs from high to low, so Up from 480 selects 720.
  press(Qt::Key_Up);
  tabTo(find<QPushButton>(dialog, "advanced-done"));
  press(Qt::Key_Return);
  const auto result = app::testing::awaitTask(std::move(done));
  ASSERT_TRUE(result.has_value());
  // The app-wide preset is at 720 as well, so the id is what tells the flow's own copy from it.
  EXPECT_EQ(result->id, QStringLiteral("flow"));
  EXPECT_EQ(result->maxResolution, 720);
  EXPECT_EQ(working(), appWide);
  app::testing::runFor(50ms);
  EXPECT_EQ(fileBytes(), before);

  auto cancelled = showB1AdvancedDownloadDefaults(&host, dialogServices(true), flow);
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  tabTo(find<QComboBox>(dialog, "advanced-quality"));
  press(Qt::Key_Up);
  // The second round leaves through the Cancel button, with the same edit made first so that there
  // is something to discard.
  QTest::mouseClick(find<QPushButton>(dialog, "advanced-cancel"), Qt::LeftButton);
  EXPECT_EQ(app::testing::awaitTask(std::move(cancelled)), std::nullopt);
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(AdvancedDefaultsDialogTest, APresetSwitchedWhileOpenIsNotPutBack) {
  FormatPresetExtended custom;
  custom.id = QStringLiteral("custom");
  auto transient = settings::ActivePresetController::transient(custom, store);
  B1AdvancedDownloadDefaultsDialog dialog(*transient, dialogServices(true), true, &host);
  dialog.show();
  (void)app::testing::awaitTask(transient->updateConfig(custom.copyWith({.maxResolution = 240})));
  // The empty list no longer holds the custom preset, so the controller moves to another one. The
  // assertion on the id makes sure of that before the dialog is rejected.
  transient->onPresetListChanged({});
  const FormatPresetExtended switched = transient->state().currentConfig;
  ASSERT_NE(switched.id, custom.id);
  // Rejecting normally restores the opening preset. Here that would undo a switch made outside the
  // dialog, so the new preset has to stay.
  dialog.reject();
  app::testing::awaitTask(dialog.settled());
  EXPECT_EQ(transient->state().currentConfig, switched);
}

TEST_F(AdvancedDefaultsDialogTest, FfmpegRulesForConversionAndEmbedding) {
  // MOV needs a conversion, which brings up the warning, and the thumbnail option starts on so
  // that it can be switched off without ffmpeg.
  update({.containerFormat = QStringLiteral("mov"), .embedThumbnail = true});
  // Without ffmpeg on the tool search path.
  auto shown = showB1AdvancedDownloadDefaults(&host, dialogServices(false));
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  auto* warning = find<QLabel>(dialog, "advanced-warning-conversion");
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(warning->text(), QStringLiteral("ffmpeg isn't available, so this format can't be produced right now."));
  auto* thumbnail = find<QCheckBox>(dialog, "advanced-embed-thumbnail");
  // An option that is already on stays enabled without ffmpeg, since the user must be able to turn
  // it off. Only once it is off does it lock.
  ASSERT_TRUE(thumbnail->isEnabled());
  tabTo(thumbnail);
  press(Qt::Key_Space);
  EXPECT_EQ(working().embedThumbnail, false);
  EXPECT_FALSE(thumbnail->isEnabled()) << "off without ffmpeg: it cannot come back on";
  // A disabled box takes no focus, so tabTo could not reach it and the mouse has to try.
  QTest::mouseClick(thumbnail, Qt::LeftButton);
  EXPECT_EQ(working().embedThumbnail, false);
  dialog->grab().save(shotPath(QStringLiteral("advanced-defaults-no-ffmpeg")));
  // Escape also brings back the container and thumbnail values, so the second half starts from the
  // same preset.
  press(Qt::Key_Escape);
  (void)app::testing::awaitTask(std::move(shown));

  // With Debian's ffmpeg found where the tool registry looks for system tools.
  const bool systemFfmpeg = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
  ASSERT_TRUE(systemFfmpeg) << "the test environment installs Debian's ffmpeg";
  auto again = showB1AdvancedDownloadDefaults(&host, dialogServices(systemFfmpeg));
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  warning = find<QLabel>(dialog, "advanced-warning-conversion");
  EXPECT_EQ(warning->text(), QStringLiteral("MOV is made by converting the download with ffmpeg."));
  EXPECT_TRUE(find<QCheckBox>(dialog, "advanced-embed-metadata")->isEnabled());
  // A device target makes the container mp4: no conversion to warn about.
  auto* format = find<QComboBox>(dialog, "advanced-format");
  tabTo(format);
  // Each step selects the next format until the iOS entry is reached. The limit ends the loop if
  // that entry is missing, and the check on the target then fails.
  for (int i = 0; i < 12 && format->currentData().toString() != QStringLiteral("platform:ios"); ++i) press(Qt::Key_Down);
  EXPECT_EQ(working().playbackTarget, settings::PlaybackPlatformTarget::ios);
  EXPECT_FALSE(warning->isVisible());
  press(Qt::Key_Escape);
  (void)app::testing::awaitTask(std::move(again));
  // The walk through the format list changed the working preset, so finding MOV again shows that
  // Escape undid it.
  EXPECT_EQ(working().containerFormat, QStringLiteral("mov"));
}

// Without a known answer the dialog asks the tool registry, and follows what it finds: the tool
// folder and the system's /usr/bin, or nothing at all.
TEST_F(AdvancedDefaultsDialogTest, FfmpegAvailabilityFollowsTheToolRegistry) {
  update({.containerFormat = QStringLiteral("mov")});
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "Debian's ffmpeg in /usr/bin" : "no system tools");
    core::BinaryManager::Options options;
    // Each round gets a data folder of its own, so nothing the first one left there can answer for
    // the second.
    options.dataFolder = temp.filePath(system ? QStringLiteral("tools-system") : QStringLiteral("tools-none"));
    options.systemTools = system ? core::SystemToolSearch{{QStringLiteral("/usr/bin")}, false} : core::SystemToolSearch::none();
    // Declared before the dialog, which holds a pointer to it through the services, and so
    // destroyed after it.
    core::BinaryManager tools(std::move(options));
    ASSERT_TRUE(app::testing::awaitTask(tools.initialize()).isSuccess());
    AdvancedDefaultsServices services = dialogServices(false);
    // With a known answer there would be no need to ask the registry, so the one dialogServices
    // filled in is cleared.
    services.ffmpegKnown.reset();
    services.tools = &tools;
    B1AdvancedDownloadDefaultsDialog dialog(*controller, services, true, &host);
    dialog.show();
    auto* warning = find<QLabel>(&dialog, "advanced-warning-conversion");
    const QString expected = system ? QStringLiteral("MOV is made by converting the download with ffmpeg.")
                                    : QStringLiteral("ffmpeg isn't available, so this format can't be produced right now.");
    // The registry's answer may come after the dialog is shown, so the text is polled instead of
    // read once.
    EXPECT_TRUE(app::testing::runUntil([&] { return warning->text() == expected; }, 10s))
        << warning->text().toStdString();
    dialog.reject();
  }
}

TEST_F(AdvancedDefaultsDialogTest, MalformedStoredPresetsShowSafeValues) {
  // One stored value, the combo box that shows it, and the item data expected to be selected
  // there.
  struct Case {
    settings::FormatPresetChanges changes;
    const char* select;
    QString shown;
  };
  // Unusable choices fall back: 3gp shows as mp4, and vp9 inside mp4 shows as auto. Unusual
  // heights are not rounded to a neighbour, so 1000 and 600 get entries of their own.
  const Case cases[] = {
      {{.containerFormat = QStringLiteral("3gp")}, "advanced-format", QStringLiteral("mp4")},
      {{.videoCodec = QStringLiteral("vp9"), .containerFormat = QStringLiteral("mp4")}, "advanced-video-codec",
       QStringLiteral("auto")},
      {{.maxResolution = 1000}, "advanced-quality", QStringLiteral("1000")},
      {{.maxResolution = 600}, "advanced-quality", QStringLiteral("600")},
  };
  for (const Case& c : cases) {
    // The changes build on the round before. The codec case therefore names its container itself,
    // or it would be tested against the 3gp of the first case.
    update(c.changes);
    B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
    auto* select = dialog.findChild<QComboBox*>(QString::fromLatin1(c.select));
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->currentData().toString(), c.shown) << c.select;
    dialog.reject();
    // Waits until the dialog has finished its closing work, so that it does not run into the
    // destructor or the next round's update.
    app::testing::awaitTask(dialog.settled());
  }
  update({.audioOnly = true, .audioBitrate = qint64(200)});
  {
    B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
    // A bitrate of 200 shows as it was stored.
    EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("advanced-quality"))->currentText(), QStringLiteral("200 kbps"));
    EXPECT_FALSE(dialog.findChild<QCheckBox*>(QStringLiteral("advanced-subtitles-switch"))->isEnabled());
    // This dialog is never shown, so isVisible() would be false for each child. isVisibleTo() asks
    // whether the field would appear if the dialog did.
    EXPECT_FALSE(dialog.findChild<QComboBox*>(QStringLiteral("advanced-video-codec"))->isVisibleTo(&dialog));
    dialog.reject();
    app::testing::awaitTask(dialog.settled());
  }
  update({.audioOnly = false,
          .audioLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable,
          .preferredAudioLanguage = QStringLiteral("sv")});
  // A language with a known name appears by that name. The code zz has none, so the label uses its
  // general wording instead of showing the raw code.
  for (const auto& [code, label] : {std::pair{QStringLiteral("sv"), QStringLiteral("Swedish if available")},
                                    std::pair{QStringLiteral("zz"), QStringLiteral("Preferred language if available")},
                                    std::pair{QString(), QStringLiteral("Preferred language if available")}}) {
    update({.preferredAudioLanguage = code});
    B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("advanced-summary-audio"))->text(), label);
    dialog.reject();
    app::testing::awaitTask(dialog.settled());
  }
}

TEST_F(AdvancedDefaultsDialogTest, MissingSaveFolderWarnsAndAnotherChoiceClearsIt) {
  // This folder is never created, so the preset points to a place that does not exist.
  const QString gone = temp.filePath(QStringLiteral("Gone/Clips"));
  update({.saveLocation = gone});
  auto shown = showB1AdvancedDownloadDefaults(&host, dialogServices(true));
  B1AdvancedDownloadDefaultsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  auto* warning = find<QLabel>(dialog, "advanced-warning-location");
  // Polled, because the result of looking for the folder may arrive after the dialog is on screen.
  EXPECT_TRUE(app::testing::runUntil([&] { return warning->isVisible(); }, 3s));
  auto* location = find<QComboBox>(dialog, "advanced-save-location");
  // Only the last part of the path is shown, so Gone/Clips reads as Clips.
  EXPECT_EQ(location->currentText(), QStringLiteral("Clips"));
  // The chooser cancelled: the old choice shows again and nothing changes.
  tabTo(location);
  // The entry below the stored folder opens the chooser, which the fixture answers as cancelled.
  press(Qt::Key_Down);
  app::testing::runFor(50ms);
  ASSERT_EQ(chooser->starts.size(), 1);
  EXPECT_EQ(chooser->starts.first(), QString()) << "a missing start folder is not handed to the chooser";
  EXPECT_EQ(working().saveLocation, gone);
  // The selection has gone back from the chooser's entry to the one standing for the stored
  // folder. If it stayed, the list would show a choice that was never made.
  EXPECT_EQ(location->currentData().toString(), QStringLiteral("previous"));
  // Two steps up from the stored folder's entry lead to the download folder, which exists, so the
  // warning must go.
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  EXPECT_EQ(working().saveLocation, settingsState.downloadPath);
  EXPECT_FALSE(working().saveToVault);
  EXPECT_TRUE(app::testing::runUntil([&] { return !warning->isVisible(); }, 3s));
  press(Qt::Key_Escape);
  (void)app::testing::awaitTask(std::move(shown));
  // Escape restores the missing path as it was. The warning does not make the dialog replace it.
  EXPECT_EQ(working().saveLocation, gone);
}

TEST_F(AdvancedDefaultsDialogTest, ManualModeHidesTheMissingDataBand) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
  B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
  // Children of a dialog that was never shown are not visible either, so the check below means
  // something only after this call.
  dialog.show();
  EXPECT_FALSE(dialog.findChild<QWidget*>(QStringLiteral("advanced-missing-data"))->isVisible());
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("advanced-summary-method"))->text(), QStringLiteral("Ask each time"));
  dialog.reject();
  app::testing::awaitTask(dialog.settled());
}

TEST_F(AdvancedDefaultsDialogTest, ScreenshotsLightDarkWideAndNarrow) {
  update({.subtitlesEnabled = true,
          .subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable,
          .preferredSubtitleLanguage = QStringLiteral("de")});
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                : theme::AppTheme::lightTheme(core::Brand::tarnu));
    // Each theme is taken at both widths, and the width becomes part of the file name, as in
    // advanced-defaults-dark-640.png.
    for (const QSize size : {QSize(1120, 820), QSize(640, 760)}) {
      B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
      dialog.resize(size);
      dialog.show();
      (void)QTest::qWaitForWindowExposed(&dialog);
      // Lets pending layout and painting finish before the window is grabbed.
      app::testing::runFor(80ms);
      // The expected layout is worked out from the constant, so the check follows a changed
      // threshold.
      EXPECT_EQ(dialog.wideLayout(), size.width() >= kAdvancedDefaultsWideFrom);
      dialog.grab().save(shotPath(QStringLiteral("advanced-defaults-") + (dark ? QStringLiteral("dark-") : QStringLiteral("light-")) +
                                  QString::number(size.width())));
      dialog.reject();
      app::testing::awaitTask(dialog.settled());
    }
  }
}

// The summary's output keeps a quality with its words in every language and direction: the label,
// at its width, breaks lines only between the value's parts.
TEST_F(AdvancedDefaultsDialogTest, SummaryValuesBreakOnlyBetweenTheirParts) {
  update({.maxResolution = 1080, .playbackTarget = settings::PlaybackPlatformTarget::macos});
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar"), QStringLiteral("de")}) {
    SCOPED_TRACE(language.toStdString());
    // Activated before the dialog is built, so its texts and its layout direction are made in this
    // language.
    ASSERT_TRUE(l10n::activateLanguage(language));
    B1AdvancedDownloadDefaultsDialog dialog(*controller, dialogServices(true), true, &host);
    dialog.resize(1120, 820);
    dialog.show();
    (void)QTest::qWaitForWindowExposed(&dialog);
    app::testing::runFor(80ms);
    auto* output = find<QLabel>(&dialog, "advanced-summary-output");
    ASSERT_NE(output, nullptr);
    const QString shown = output->text();
    const qsizetype token = shown.indexOf(QStringLiteral("1080p"));
    // Without the quality in the text, the loop below could pass on a summary that has nothing to
    // keep together.
    ASSERT_GE(token, 0) << shown.toStdString();
    // The label's own wrapping at its width: where each line starts.
    QTextLayout layout(shown, output->font());
    QTextOption wrapping(output->alignment());
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Arabic runs from right to left, and the layout has to break lines in the same direction as
    // the label.
    wrapping.setTextDirection(output->layoutDirection());
    layout.setTextOption(wrapping);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width decides how much text this line takes, and so where the next one starts.
      line.setLineWidth(output->contentsRect().width());
      const int start = line.textStart();
      if (start == 0) continue;
      // In "A · B" a line that begins with B starts at 4, and the first four characters end with
      // the separator. A break within a part leaves other characters there and fails.
      EXPECT_TRUE(shown.mid(0, start).endsWith(QStringLiteral(" · ")))
          << "a line starts inside a part at " << start << ": " << shown.toStdString();
    }
    layout.endLayout();
    dialog.grab().save(shotPath(QStringLiteral("advanced-defaults-summary-") + language));
    dialog.reject();
    app::testing::awaitTask(dialog.settled());
  }
}

}  // namespace
}  // namespace app::home
