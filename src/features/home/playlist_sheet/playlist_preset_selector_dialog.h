#pragma once

// The preset selector of the playlist sheet: a Video and an Audio tab, each editing a draft of its
// own (a format or a playback device, a quality), and a save folder both drafts share. Saving
// answers the draft of the tab shown; cancelling, Escape or a click outside answer nothing.
// Nothing is written anywhere by the dialog itself.

#include "core/utils/task_forward.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace app::home {

class PlaylistPresetSelectorDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 460;
  static constexpr int kMinHeight = 360;
  static constexpr int kMaxHeight = 540;

  // `pick`: the system folder picker opened at a folder; none: QFileDialog.
  PlaylistPresetSelectorDialog(settings::FormatPresetExtended preset, QString fallbackSaveLocation,
                               SaveFolderPicker::PickFolder pick = {}, QWidget* parent = nullptr);

  const settings::FormatPresetExtended& videoDraft() const { return videoDraft_; }
  const settings::FormatPresetExtended& audioDraft() const { return audioDraft_; }
  int tabIndex() const { return tabIndex_; }
  const settings::FormatPresetExtended& currentDraft() const { return tabIndex_ != 0 ? audioDraft_ : videoDraft_; }
  // Set once the save button was pressed.
  const std::optional<settings::FormatPresetExtended>& answer() const { return answer_; }

  void setTabIndex(int index);
  // Stores the trimmed folder in both drafts; a blank one is ignored.
  void updateSaveLocation(const QString& folder);
  QCoro::Task<void> pickFolder();

 protected:
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildPanes();
  void buildPane(QVBoxLayout* column, bool audio);
  void retranslate();
  void refreshFooter();

  settings::FormatPresetExtended videoDraft_;
  settings::FormatPresetExtended audioDraft_;
  int tabIndex_ = 0;
  QString fallbackSaveLocation_;
  SaveFolderPicker::PickFolder pick_;
  std::optional<settings::FormatPresetExtended> answer_;

  // The window under the dialog as it was when the dialog opened, drawn dimmed around the panel.
  QPixmap backdrop_;
  QFrame* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* panes_ = nullptr;
  QLabel* folderCaption_ = nullptr;
  QLabel* folderLabel_ = nullptr;
  QToolButton* folderButton_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

// The edited preset, or none when the user cancelled.
QCoro::Task<std::optional<settings::FormatPresetExtended>> showPlaylistPresetSelector(
    QWidget* context, QString fallbackSaveLocation, settings::FormatPresetExtended preset,
    SaveFolderPicker::PickFolder pick = {});

}  // namespace app::home
