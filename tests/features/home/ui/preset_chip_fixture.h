/*
 * Builds a preset controller over a preference file in a temporary folder, and a bundle of
 * services whose dialogs answer from plain fields. A test inherits the fixture, scripts the
 * answers, runs a flow with the bundle from `services()`, then reads the outcome from `working()`
 * and the recorded lists. The bundle holds the raw controller and lambdas that capture the
 * fixture, so it must not outlive either of them.
 */
#pragma once

// A real preference file, the application's active preset controller over it, and stand-ins for
// the folder chooser and the option pickers that record what they were asked.

#include "core/preferences/preference_store.h"
#include "features/home/ui/command_bar_preset_chip.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "widgets/controls/folder_chooser.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <QCoro/QCoroTimer>

#include <deque>

namespace app::home::testing {

// Answers with queued folders (an empty text cancels) after `holdUntil` allows it.
class StandInFolderChooser final : public controls::FolderChooser {
 public:
  QCoro::Task<core::Result<QString>> chooseFolder(QWidget*, QString title, QString start) override {
    starts.push_back(start);
    titles.push_back(title);
    // Raised after the call is recorded and before the first suspension, so a test that sees 1
    // knows the chooser is waiting.
    ++open;
    while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    --open;
    // Runs before the queue is read, so the hook can change the world while the flow still awaits
    // its answer.
    if (onAnswer) onAnswer();
    // With nothing queued the chooser acts as cancelled, so a test that wants a cancel simply
    // queues no answer.
    if (answers.empty()) co_return core::Result<QString>::success(QString());
    core::Result<QString> next = answers.front();
    answers.pop_front();
    co_return next;
  }

  QStringList starts;
  QStringList titles;
  std::deque<core::Result<QString>> answers;
  bool hold = false;
  int open = 0;
  std::function<void()> onAnswer;
};

class PresetChipFixture {
 public:
  PresetChipFixture() {
    preferences::PreferenceStore::Options options;
    options.filePath = preferenceFile();
    store = app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
    controller = std::make_unique<settings::ActivePresetController>(settings::BuiltinPresetsSeeder::canonicalBuiltins(),
                                                                     store);
    chooser = std::make_shared<StandInFolderChooser>();
    // Only the path is set. A test that needs the folder on disk creates it.
    defaultFolder = temp.filePath(QStringLiteral("Downloads"));
  }

  QString preferenceFile() const { return temp.filePath(QStringLiteral("preferences.json")); }

  PresetChipServices services(core::Brand brand = core::Brand::tarnu) {
    PresetChipServices s;
    s.controller = controller.get();
    s.settings = [this] { return settingsState; };
    // One gate is shared by all bundles of a fixture, so an edit started with a second bundle
    // still sees the first one as busy.
    s.saveLocationGate = gate;
    s.folderChooser = chooser;
    s.brand = brand;
    s.resolvePickerDefault = [this]() -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(defaultFolder);
    };
    s.confirmMissingFolder = [this](QWidget*, QString path) -> QCoro::Task<std::optional<MissingSaveFolderChoice>> {
      asked.push_back(path);
      co_return missingAnswer;
    };
    return s;
  }

  void update(const settings::FormatPresetChanges& changes) {
    ASSERT_TRUE(app::testing::awaitTask(controller->updateConfig(controller->state().currentConfig.copyWith(changes)))
                    .isSuccess());
  }
  const settings::FormatPresetExtended& working() const { return controller->state().currentConfig; }

  // Declared first and so destroyed last, after the controller and the store that work on a file
  // inside it.
  app::testing::TempDir temp;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<settings::ActivePresetController> controller;
  std::shared_ptr<StandInFolderChooser> chooser;
  std::shared_ptr<SaveLocationGate> gate = std::make_shared<SaveLocationGate>();
  settings::SettingsState settingsState;
  QString defaultFolder;
  QStringList asked;
  std::optional<MissingSaveFolderChoice> missingAnswer = MissingSaveFolderChoice::recreate;
};

}  // namespace app::home::testing
