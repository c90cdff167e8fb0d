#pragma once

// The command bar's preset chip: one line that says what the next download produces, and a
// popover in which the user changes the working preset (media type, format, quality, save
// location) or opens the advanced download defaults. Every change goes through the active preset
// controller. This file also holds the save-location edit that the header's save-location
// control reaches through editActiveDownloadLocation.

#include "core/config/brand_config.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/home/ui/preset_option_pickers.h"
#include "features/home/ui/pressable_row.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>

class QLabel;

namespace app::controls {
class FolderChooser;
}

namespace app::settings {
class ActivePresetController;
}

namespace app::controls {
class SegmentedButton;
}

namespace app::home {


// At most one save-location edit runs at a time, from the popover or from the header; the
// application container keeps one gate for both.
struct SaveLocationGate {
  bool busy = false;
};

// What the chip and the save-location edit use of the application.
class SaveLocationDestination;

struct PresetChipServices {
  QPointer<settings::ActivePresetController> controller;
  // The watched settings; the default settings when not given. Call CommandBarPresetChip::refresh
  // when they change.
  std::function<settings::SettingsState()> settings;
  std::shared_ptr<SaveLocationGate> saveLocationGate = std::make_shared<SaveLocationGate>();
  std::shared_ptr<controls::FolderChooser> folderChooser;
  core::Brand brand = core::BrandConfig::current().brand();
  // The folder choosers' default folder; the brand's picker default when not given.
  std::function<QCoro::Task<core::Result<QString>>()> resolvePickerDefault;
  // The question about a missing start folder; the missing save folder dialog when not given.
  std::function<QCoro::Task<std::optional<MissingSaveFolderChoice>>(QWidget* context, QString path)> confirmMissingFolder;
  PresetOptionPicker optionPicker = &showPresetOptionPicker;
  // Opens the advanced download defaults dialog in the chip's context; the row does nothing
  // without it.
  std::function<QCoro::Task<void>(QWidget* context)> openAdvancedDefaults;
  // The library brand's destination choice for the save-location control; none: the preset's
  // save-location edit.
  std::shared_ptr<SaveLocationDestination> libraryDestination;

  settings::SettingsState currentSettings() const;
};

// The save-location edit of the working preset as the controller holds it now. `context` is the
// view the edit belongs to: when it goes away, the edit ends silently. Reports its own failures.
QCoro::Task<void> editActiveDownloadLocation(QWidget* context, PresetChipServices services);

class CommandBarPresetPopover;

class CommandBarPresetChip final : public PressableRow {
  Q_OBJECT

 public:
  explicit CommandBarPresetChip(PresetChipServices services, int height = 52, QWidget* parent = nullptr);
  ~CommandBarPresetChip() override;

  QString caption() const;
  QString mainText() const;
  CommandBarPresetPopover* popover() const { return popover_; }
  const PresetChipServices& services() const { return services_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 public Q_SLOTS:
  // Redraws from the controller and the settings.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class CommandBarPresetPopover;
  void open();

  PresetChipServices services_;
  QPointer<CommandBarPresetPopover> popover_;
};

// The popover below the chip, 340 wide; it closes on a click outside it, on Escape, or when one of
// its rows closes it before opening its dialog in the chip's context.
class CommandBarPresetPopover final : public QFrame {
  Q_OBJECT

 public:
  CommandBarPresetPopover(CommandBarPresetChip* chip, QWidget* parent = nullptr);
  // A popover destroyed with its window still reports that it closed.
  ~CommandBarPresetPopover() override;

  controls::SegmentedButton* typeToggle() const { return typeToggle_; }
  QAbstractButton* row(const QString& name) const;
  QString rowValue(const QString& name) const;
  void refresh();

 Q_SIGNALS:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sendClosed();
  // Closes the popover, then runs `followUp` in the chip's context when it did close and the chip
  // is still shown.
  void dismissThen(std::function<QCoro::Task<void>(CommandBarPresetChip* chip)> followUp);

  QPointer<CommandBarPresetChip> chip_;
  controls::SegmentedButton* typeToggle_;
  bool closedSent_ = false;
};

// Opens the popover directly below the chip; completes when it closes.
QCoro::Task<void> showCommandBarPresetPopover(CommandBarPresetChip* chip);

}  // namespace app::home
