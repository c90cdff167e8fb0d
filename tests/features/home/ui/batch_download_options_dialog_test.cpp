// The batch options on a private copy: Cancel after changes leaves the caller's preset and the
// preference file as they were; Apply returns the edited copy.

#include "features/home/ui/batch_download_options_dialog.h"

#include "features/home/domain/advanced_defaults_rules.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using settings::FormatPresetExtended;

// Opens the batch dialog over the same preset fixture and compares three things: the preset
// returned, the app-wide one from working(), and the bytes of the preference file, which must not
// change whichever way the dialog closes.
class BatchOptionsDialogTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  BatchOptionsDialogTest() {
    // The tests compare English texts, and the active language is shared by the whole process.
    l10n::activateLanguage(QStringLiteral("en"));
    host.resize(800, 600);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
  }

  QByteArray fileBytes() const {
    QFile file(preferenceFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Returns as soon as the window is exposed, without waiting for it to become active, because the
  // keys in these tests are sent straight to a given widget. It is null if no dialog came up in
  // time.
  static BatchDownloadOptionsDialog* waitForDialog() {
    (void)app::testing::runUntil(
        [] { return qobject_cast<BatchDownloadOptionsDialog*>(QApplication::activeModalWidget()) != nullptr; }, 5s);
    auto* dialog = qobject_cast<BatchDownloadOptionsDialog*>(QApplication::activeModalWidget());
    if (dialog) (void)QTest::qWaitForWindowExposed(dialog);
    return dialog;
  }

  // Steps towards the value one key at a time, choosing the direction again on each step: from
  // index 3 to index 6 it presses Down three times. A value that is not in the list has index -1,
  // so it presses Up until the 20 tries are used and the assertion fails.
  static void pick(QComboBox* select, const QVariant& value) {
    select->setFocus();
    for (int i = 0; i < 20 && select->currentData() != value; ++i) {
      QTest::keyClick(select, select->findData(value) > select->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
      app::testing::runFor(2ms);
    }
    ASSERT_EQ(select->currentData(), value);
  }

  QWidget host;
};

TEST_F(BatchOptionsDialogTest, CancelAfterChangesLeavesEverythingAsItWas) {
  update({.maxResolution = 1080});
  const QByteArray before = fileBytes();
  const FormatPresetExtended appWide = working();
  FormatPresetExtended batch;
  batch.maxResolution = 1000;
  batch.playbackTarget = settings::PlaybackPlatformTarget::macos;
  // A second copy to compare with, so a change made to the caller's own preset would be noticed.
  const FormatPresetExtended callers = batch;

  auto shown = showBatchDownloadOptions(&host, store, batch);
  BatchDownloadOptionsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->formatField()->currentText(), QStringLiteral("macOS"));
  QStringList heights;
  for (int i = 0; i < dialog->qualityField()->count(); ++i) heights << dialog->qualityField()->itemText(i);
  // The unusual height of 1000 is sorted in between 1080p and 720p, not added at the end.
  EXPECT_EQ(heights.join(QLatin1Char(',')),
            QStringLiteral("4320p,2160p,1440p,1080p,1000p,720p,480p,360p,240p,144p,Best available"));
  // Moves away from the opening macOS choice first. Otherwise, after the switch to audio and back,
  // a kept choice could not be told from a reset one.
  pick(dialog->formatField(), QStringLiteral("mkv"));
  pick(dialog->typeField(), true);
  // The accessor is called again after each change of type, because it then gives the field for
  // that type.
  EXPECT_EQ(dialog->qualityField()->objectName(), QStringLiteral("batch-options-audio-quality"));
  pick(dialog->typeField(), false);
  EXPECT_EQ(dialog->formatField()->currentData().toString(), QStringLiteral("mkv")) << "the video options come back";
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_EQ(app::testing::awaitTask(std::move(shown)), std::nullopt);
  EXPECT_EQ(batch, callers);
  EXPECT_EQ(working(), appWide);
  // Leaves time for a stray write to reach the file before it is compared.
  app::testing::runFor(30ms);
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(BatchOptionsDialogTest, ScreenshotsLightAndDark) {
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
  FormatPresetExtended batch;
  batch.maxResolution = 1080;
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                : theme::AppTheme::lightTheme(core::Brand::tarnu));
    // A new controller for each theme, declared before the dialog that refers to it so that it
    // outlives it.
    auto controller = settings::ActivePresetController::transient(batch, store);
    BatchDownloadOptionsDialog dialog(*controller, &host);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    app::testing::runFor(40ms);
    dialog.grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/batch-options-") +
                       (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png"));
  }
  // The theme is shared by the whole process and this fixture has no destructor to reset it, so
  // the test does so itself.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

TEST_F(BatchOptionsDialogTest, ApplyReturnsTheEditedCopy) {
  const QByteArray before = fileBytes();
  FormatPresetExtended batch;
  batch.maxResolution = 1080;
  batch.playbackTarget = settings::PlaybackPlatformTarget::macos;
  auto shown = showBatchDownloadOptions(&host, store, batch);
  BatchDownloadOptionsDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  // Containers and device targets share one list, so picking MKV has to clear the macOS target, as
  // the check on the result shows.
  pick(dialog->formatField(), QStringLiteral("mkv"));
  pick(dialog->qualityField(), qint64(720));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("batch-options-apply")), Qt::LeftButton);
  const auto result = app::testing::awaitTask(std::move(shown));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->playbackTarget, std::nullopt);
  EXPECT_EQ(batchDownloadOptionsSummary(*result), QStringLiteral("Video - MKV - 720p"));
  // Even an applied edit reaches only the caller, never the file.
  EXPECT_EQ(fileBytes(), before);
}

}  // namespace
}  // namespace app::home
