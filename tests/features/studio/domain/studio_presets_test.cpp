// Presets over a real preference file: saving, replacing, reading back after a restart, applying,
// and a damaged stored value that keeps what still reads.

#include "features/studio/domain/studio_presets.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_preset_bar.h"
#include "widgets/theme/app_theme.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <functional>

namespace app::studio {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// Google Test builds a new fixture for each test, so every test starts with its own empty folder
// and sees no presets from the tests before it. The tests play a restart by opening the same file
// again through openStore().
class StudioPresetsTest : public ::testing::Test {
 protected:
  // Each call asks for a store on the same path, which is how a test looks at the file as a later
  // start would. dataOrThrow() turns a failed open into an exception, so the test fails there and
  // not on a later comparison.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    return awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
  // Compared with a QString, an empty optional is simply unequal, so fileHolds() can poll a key
  // that has no value yet without a special case.
  static std::optional<QString> stored(const std::shared_ptr<preferences::PreferenceStore>& store, const char* key) {
    return store->getString(QString::fromLatin1(key)).dataOrThrow();
  }
  // The value as the next start reads it from the file.
  bool fileHolds(const char* key, const QString& text) {
    // Saving a preset returns before the text is in the file, so this polls for up to five
    // seconds. It opens the store anew on every try, because asking the notifier's own store would
    // not show what has reached the disk.
    return runUntil([&] { return stored(openStore(), key) == text; }, 5s);
  }
  testing::TempDir dir_;
};

// Keeps the order of the list, so the comparisons against it check the order of the presets as
// well as which ones exist.
QStringList names(const QList<StudioPreset>& presets) {
  QStringList out;
  for (const StudioPreset& preset : presets) out.append(preset.name);
  return out;
}

// Follows one preset through the whole path: snapshot of a state, save under a name, JSON in the
// file, a second notifier reading it, and the data applied to a new state.
TEST_F(StudioPresetsTest, ASavedCompressPresetSurvivesARestartAndRestoresEveryField) {
  StudioState state;
  state.toolId = QStringLiteral("compress");
  state.compressLevel = CompressLevel::strong;
  state.compressRes = conversion::ResolutionOption::p720;
  state.compressH265 = true;
  state.compressMode = CompressMode::targetSize;
  state.targetMB = 20.0;
  {
    // The block ends the first notifier's life before the second is created, so the later reads
    // can only come from the file.
    StudioPresetsNotifier presets(openStore());
    presets.save(QStringLiteral("compress"), QStringLiteral("Small"), *studioPresetSnapshot(StudioState{}));
    presets.save(QStringLiteral("compress"), QStringLiteral("Other"), *studioPresetSnapshot(StudioState{}));
    // The same name again replaces it in place; names differ by letter case.
    presets.save(QStringLiteral("compress"), QStringLiteral("Small"), *studioPresetSnapshot(state));
    presets.save(QStringLiteral("compress"), QStringLiteral("small"), *studioPresetSnapshot(StudioState{}));
    // The second save of Small keeps its first place. Removing and appending would give Other,
    // Small, small instead.
    EXPECT_EQ(names(presets.presetsOf(QStringLiteral("compress"))),
              (QStringList{QStringLiteral("Small"), QStringLiteral("Other"), QStringLiteral("small")}));
    // Must hold before the block ends. Four saves were made in a row, and a restart that read the
    // file too early could see an earlier one of them.
    ASSERT_TRUE(fileHolds(kStudioPresetsKey, studioPresetsToJson(presets.state())));
  }
  // Pins the stored text itself: the order of the keys, the names used for enum values, and 20.0
  // written with its decimal point. The check stops after the first entry, so the two default
  // presets behind it are not pinned here.
  EXPECT_TRUE(stored(openStore(), kStudioPresetsKey)->startsWith(QStringLiteral("{\"compress\":[{\"name\":\"Small\",\"data\":{\"level\":\"strong\",\"res\":\"p720\",\"h265\":true,"
                           "\"mode\":\"targetSize\",\"targetMB\":20.0}}")))
      << stored(openStore(), kStudioPresetsKey)->toStdString();

  StudioPresetsNotifier restarted(openStore());
  const QList<StudioPreset> compress = restarted.presetsOf(QStringLiteral("compress"));
  // Stops the test on a wrong count, because first() below must not be called on an empty list.
  ASSERT_EQ(compress.size(), 3);
  StudioState fresh;
  // studioApplyPreset() is given no tool, so the state has to name the one whose fields the data
  // belongs to.
  fresh.toolId = QStringLiteral("compress");
  studioApplyPreset(fresh, compress.first().data);
  EXPECT_EQ(fresh.compressLevel, CompressLevel::strong);
  EXPECT_EQ(fresh.compressRes, conversion::ResolutionOption::p720);
  EXPECT_TRUE(fresh.compressH265);
  EXPECT_EQ(fresh.compressMode, CompressMode::targetSize);
  EXPECT_EQ(fresh.targetMB, 20.0);

  // Removal goes by the exact name as well: small stays when Small goes.
  restarted.remove(QStringLiteral("compress"), QStringLiteral("Small"));
  EXPECT_EQ(names(restarted.presetsOf(QStringLiteral("compress"))), (QStringList{QStringLiteral("Other"), QStringLiteral("small")}));
}

TEST_F(StudioPresetsTest, ADamagedStoredValueIsKeptAsideAndTheEntriesThatReadSurviveTheNextSave) {
  // One sound entry next to each kind of damage. In compress, Keep reads and the bare 7 is
  // dropped; convert is a number where a list belongs and yields nothing; in volume, the entry
  // whose name is 3 is dropped, while Quiet stays in spite of the list inside its data.
  const QString damaged = QStringLiteral(
      "{\"compress\":[{\"name\":\"Keep\",\"data\":{\"level\":\"light\"}},7],\"convert\":5,"
      "\"volume\":[{\"name\":3},{\"name\":\"Quiet\",\"data\":{\"mode\":\"mute\",\"bad\":[1]}}]}");
  {
    std::shared_ptr<preferences::PreferenceStore> store = openStore();
    // Waits for the write to finish, so the notifier below starts from the damaged text.
    ASSERT_TRUE(awaitTask(store->setString(QString::fromLatin1(kStudioPresetsKey), damaged)));
  }
  {
    StudioPresetsNotifier presets(openStore());
    EXPECT_EQ(names(presets.presetsOf(QStringLiteral("compress"))), (QStringList{QStringLiteral("Keep")}));
    EXPECT_TRUE(presets.presetsOf(QStringLiteral("convert")).isEmpty());
    EXPECT_EQ(names(presets.presetsOf(QStringLiteral("volume"))), (QStringList{QStringLiteral("Quiet")}));
    // The whole damaged text is set aside, unchanged, under a second key. This is checked before
    // the next save, since that save replaces the text under the main key.
    ASSERT_TRUE(fileHolds(kStudioPresetsUnreadableKey, damaged));
    presets.save(QStringLiteral("speed"), QStringLiteral("Fast"), {{QStringLiteral("speed"), 2.0}});
    // A save writes the full set of presets as read, so from here on the dropped entries exist
    // only in the copy set aside.
    ASSERT_TRUE(fileHolds(kStudioPresetsKey, studioPresetsToJson(presets.state())));
  }
  StudioPresetsNotifier again(openStore());
  EXPECT_EQ(names(again.presetsOf(QStringLiteral("compress"))), (QStringList{QStringLiteral("Keep")}));
  EXPECT_EQ(names(again.presetsOf(QStringLiteral("volume"))), (QStringList{QStringLiteral("Quiet")}));
  EXPECT_EQ(names(again.presetsOf(QStringLiteral("speed"))), (QStringList{QStringLiteral("Fast")}));

  // Text that is no JSON object at all reads as no presets, and the first kept copy stays.
  for (const QString& text : {QStringLiteral("not json"), QStringLiteral("[1,2]"), QString(5000, QLatin1Char('['))}) {
    // Starts as true so that the false expected below must have been written by the call. The
    // three texts are no JSON, valid JSON that is an array, and 5000 open brackets that test very
    // deep nesting.
    bool clean = true;
    EXPECT_TRUE(studioPresetsFromJson(text, &clean).isEmpty());
    EXPECT_FALSE(clean);
  }
  {
    std::shared_ptr<preferences::PreferenceStore> store = openStore();
    // Damages the main key a second time, while the copy from the first damage is still stored.
    ASSERT_TRUE(awaitTask(store->setString(QString::fromLatin1(kStudioPresetsKey), QStringLiteral("not json"))));
  }
  StudioPresetsNotifier broken(openStore());
  EXPECT_TRUE(broken.state().isEmpty());
  // The copy is expected to stay as it was, so there is no change to wait for. Queued work gets
  // its turn before the file is read again.
  QCoreApplication::processEvents();
  EXPECT_EQ(stored(openStore(), kStudioPresetsUnreadableKey), damaged);
}

// Each field stands alone: one that cannot be used keeps the state's present value and does not
// stop the others from applying.
TEST_F(StudioPresetsTest, ApplyingIgnoresUnknownNamesAndWrongTypesFieldByField) {
  StudioState state;
  state.toolId = QStringLiteral("compress");
  // Only level and targetMB fit. The name p9999 is unknown, h265 is text and not a bool, and mode
  // is a number and not a name. The whole number 50 is accepted for targetMB and becomes 50.0.
  studioApplyPreset(state, {{QStringLiteral("level"), QStringLiteral("strong")},
                            {QStringLiteral("res"), QStringLiteral("p9999")},
                            {QStringLiteral("h265"), QStringLiteral("yes")},
                            {QStringLiteral("mode"), qint64(1)},
                            {QStringLiteral("targetMB"), qint64(50)}});
  EXPECT_EQ(state.compressLevel, CompressLevel::strong);
  EXPECT_EQ(state.compressRes, conversion::ResolutionOption::original);
  EXPECT_FALSE(state.compressH265);
  EXPECT_EQ(state.compressMode, CompressMode::quality);
  EXPECT_EQ(state.targetMB, 50.0);

  // A convert preset's format applies only when the file's kind offers it.
  state.toolId = QStringLiteral("convert");
  // An otherwise empty description with a video stream is enough to make the file count as video,
  // which decides the formats on offer.
  state.info = conversion::MediaInfo{};
  state.info->videoPresent = true;
  state.convertFormat = conversion::OutputFormat::mkv;
  const StudioPresetData audio{{QStringLiteral("quality"), QStringLiteral("high")},
                               {QStringLiteral("audioKbps"), qint64(320)},
                               {QStringLiteral("format"), QStringLiteral("mp3")}};
  // The file is video, so mp3 is refused and mkv stays, yet the quality and the 320 from the same
  // preset still apply.
  studioApplyPreset(state, audio);
  EXPECT_EQ(state.convertQuality, Quality::high);
  EXPECT_EQ(state.audioKbps, 320);
  EXPECT_EQ(state.convertFormat, conversion::OutputFormat::mkv);
  studioApplyPreset(state, {{QStringLiteral("format"), QStringLiteral("webm")}});
  EXPECT_EQ(state.convertFormat, conversion::OutputFormat::webm);
  // Without a chosen format the snapshot leaves that entry out. contains() looks for one exact
  // pair, so the count after it guards against a format entry with some other value.
  state.convertFormat.reset();
  EXPECT_FALSE(studioPresetSnapshot(state)->contains({QStringLiteral("format"), QStringLiteral("webm")}));
  EXPECT_EQ(studioPresetSnapshot(state)->size(), 2);

  state.toolId = QStringLiteral("desilence");
  // An empty list is still a value, so has_value() turns false below only if applying the level
  // clears the earlier result.
  state.silences = QList<MsRange>{};
  studioApplyPreset(state, {{QStringLiteral("level"), QStringLiteral("aggressive")}});
  EXPECT_EQ(state.silenceLevel, SilenceLevel::aggressive);
  EXPECT_FALSE(state.silences.has_value());

  // These tools have no presets, and the snapshot says so with an empty optional. Dereferencing it
  // without a check, as is done elsewhere in these tests, is valid only for a tool that has them.
  for (const char* tool : {"music", "trim", "subtitles"}) {
    state.toolId = QString::fromLatin1(tool);
    EXPECT_FALSE(studioPresetSnapshot(state).has_value()) << tool;
  }

  // A thousand presets of one tool read back in order.
  StudioPresetMap many{{QStringLiteral("speed"), {}}};
  // Every preset gets its own name and value, so a swapped pair or a rounded number breaks the
  // comparison. For n = 0 the speed is 1.0, for n = 250 it is 1.25.
  for (int n = 0; n < 1000; ++n) many[0].second.append({QString::number(n), {{QStringLiteral("speed"), 1.0 + n / 1000.0}}});
  bool clean = false;
  const StudioPresetMap read = studioPresetsFromJson(studioPresetsToJson(many), &clean);
  EXPECT_TRUE(clean);
  EXPECT_EQ(read, many);
}

// A chip's gestures: a click applies; a right click, Delete or Backspace with the focus, or a press
// held past the platform's hold time removes the preset at once, without asking, and applies nothing.
TEST_F(StudioPresetsTest, AChipIsRemovedByAHeldPressARightClickOrItsKeysAndAppliedByAClick) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  const auto hold = [](QAbstractButton* chip, const std::function<bool()>& removed) {
    // The window and the point are taken before the press, since the chip may be gone by the time
    // the button is released.
    QWidget* window = chip->window();
    const QPoint at = chip->mapTo(window, chip->rect().center());
    QTest::mousePress(chip, Qt::LeftButton);
    // Events keep running while this waits, which lets the hold time pass. Five seconds is the
    // limit, and the wait ends as soon as the preset is removed.
    const bool gone = runUntil(removed, 5s);
    // The removed chip goes with the row built again: the button comes up over the window.
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    return gone;
  };
  // Each entry performs one gesture on the chip and returns whether the removal showed within the
  // limit. The removed check asks the notifier and not the chip, so it stays valid after the chip
  // is deleted.
  const struct {
    const char* what;
    std::function<bool(QAbstractButton*, const std::function<bool()>&)> act;
  } gestures[] = {
      {"held press", hold},
      {"right click", [](QAbstractButton* chip, const std::function<bool()>& removed) {
         QTest::mouseClick(chip, Qt::RightButton);
         return runUntil(removed, 5s);
       }},
      {"Delete", [](QAbstractButton* chip, const std::function<bool()>& removed) {
         // The key acts on the chip that has the focus, so the focus is set first.
         chip->setFocus();
         QTest::keyClick(chip, Qt::Key_Delete);
         return runUntil(removed, 5s);
       }},
      {"Backspace", [](QAbstractButton* chip, const std::function<bool()>& removed) {
         chip->setFocus();
         QTest::keyClick(chip, Qt::Key_Backspace);
         return runUntil(removed, 5s);
       }},
  };
  const QString compress = QStringLiteral("compress");
  for (const auto& gesture : gestures) {
    // A store of its own: the last gesture's writes may still be on their way to the shared file.
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("%1.json").arg(QString::fromLatin1(gesture.what)));
    // Declared before the bar that is built on it, so it is destroyed after the bar.
    StudioPresetsNotifier presets(awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow());
    presets.save(compress, QStringLiteral("Small"), *studioPresetSnapshot(StudioState{}));
    presets.save(compress, QStringLiteral("Other"), *studioPresetSnapshot(StudioState{}));
    PresetBar bar(presets);
    bar.setTool(compress);
    bar.resize(600, 40);
    bar.show();
    // The mouse events aim at positions inside the bar, so it has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    int applied = 0;
    QObject::connect(&bar, &PresetBar::applyRequested, &bar, [&applied] { ++applied; });
    ASSERT_EQ(bar.chips().size(), 2) << gesture.what;
    // Not used again after the gesture, because the row is rebuilt. The remaining chip is fetched
    // anew below.
    QAbstractButton* small = bar.chips().first();
    ASSERT_EQ(small->text(), QStringLiteral("Small"));
    EXPECT_TRUE(gesture.act(small, [&] { return names(presets.presetsOf(compress)) == QStringList{QStringLiteral("Other")}; }))
        << gesture.what;
    // Lets the rebuild of the row and any late click arrive, so that zero applied requests also
    // covers what the release of the button set off.
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0) << gesture.what;
    ASSERT_EQ(bar.chips().size(), 1) << gesture.what;
    // A short click on what is left applies it and keeps it.
    QTest::mouseClick(bar.chips().first(), Qt::LeftButton);
    EXPECT_EQ(applied, 1) << gesture.what;
    EXPECT_EQ(names(presets.presetsOf(compress)), QStringList{QStringLiteral("Other")}) << gesture.what;
    // Takes away the last preset while the bar is still shown, so the change to an empty row runs
    // as well.
    presets.remove(compress, QStringLiteral("Other"));
    QCoreApplication::processEvents();
  }
}

// Pictures of the bar (a short, a two-word and a long name) and of the save dialog with a typed
// name, in every brand, light and dark, both directions.
TEST_F(StudioPresetsTest, PicturesOfTheBarAndTheSaveDialogInEveryLook) {
  const QString compress = QStringLiteral("compress");
  StudioPresetsNotifier presets(openStore());
  for (const QString& name : {QStringLiteral("Small"), QStringLiteral("For the phone"),
                              QStringLiteral("A preset whose name runs on for much longer than any chip has room")})
    presets.save(compress, name, *studioPresetSnapshot(StudioState{}));
  const QString folder = testing::screenshotDirectory();
  // Two directions, two modes and four brands make sixteen looks, with two pictures each.
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        // Theme and language are set before the window is created, so its widgets are built in the
        // look they are pictured in.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        // Part of both file names, so that one look does not overwrite another. A dark
        // right-to-left look ends in _dark_rtl, a light left-to-right one in _light.
        const QString look = QStringLiteral("%1_%2%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                          rtl ? QStringLiteral("_rtl") : QString());
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor::fromRgba(StudioLook::current(brand).roles.background));
        window.setPalette(palette);
        // The window is the parent and deletes the bar when it goes out of scope at the end of
        // each round.
        auto* bar = new PresetBar(presets, &window);
        bar->setTool(compress);
        bar->setLook(StudioLook::current(brand));
        // Leaves a margin of 12 on all sides: 12 + 620 + 12 is the window's width of 644, and 12 +
        // 36 + 12 its height of 60.
        bar->setGeometry(12, 12, 620, 36);
        window.resize(644, 60);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(bar->chips().size(), 3);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(QStringLiteral("studio_preset_bar_%1.png").arg(look))));

        // The task stays open until the dialog is answered, so it is kept here and awaited after
        // the click on cancel.
        QCoro::Task<std::optional<QString>> asking = askStudioPresetName(&window);
        QWidget* dialog = nullptr;
        // The task gives no access to its dialog, so it is looked up by object name among the
        // top-level widgets. The visibility test passes over a dialog that is closed but not yet
        // deleted.
        ASSERT_TRUE(runUntil([&] {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->objectName() == QLatin1String("studio_preset_save_dialog")) dialog = widget;
          return dialog != nullptr;
        }, 5s));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("studio_preset_name"));
        ASSERT_NE(field, nullptr);
        // Arabic text in the right-to-left looks, so the field is pictured with text of its own
        // direction.
        field->setText(rtl ? QStringLiteral("\u0644\u0644\u0647\u0627\u062a\u0641") : QStringLiteral("For the phone"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("studio_preset_dialog_%1.png").arg(look))));
        auto* cancel = dialog->findChild<QAbstractButton*>(QStringLiteral("studio_preset_cancel"));
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Cancelling gives no name even though the field holds one. Awaiting the task here also
        // finishes it before the window it was given is destroyed.
        EXPECT_FALSE(awaitTask(std::move(asking)).has_value());
      }
    }
  }
  // Theme and language apply to the whole process, so they are put back for the tests that run
  // after this one.
  showStudioPictureLanguage(false);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::studio
