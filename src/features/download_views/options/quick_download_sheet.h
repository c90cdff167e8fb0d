#pragma once

// The quick download sheet: the modal dialog in which the user decides how one analysed link is
// downloaded (video height, audio quality, format or device, advanced options, save folder,
// remember choice). It closes with one DownloadConfig, or with nothing after Cancel, the close
// button, Escape or a click outside. Nothing arrives after it closed: pending reads and the
// confirm path check that the sheet is still shown.

#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/download_views/options/config_preferences_panel_state.h"
#include "features/download_views/options/quick_download_selection.h"
#include "features/downloads/public/domain/download_config.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

namespace app::controls {
class FolderChooser;
}

namespace app::settings {
class ActivePresetController;
}  // namespace app::settings

namespace app::download_views {

class ConfigPreferencesPanel;
class QuickSheetAdvancedPage;
class QuickSheetBasicPage;
class QuickSheetFolderReads;
class QuickSheetFooter;
class QuickSheetHeader;
class QuickSheetTabs;
class SharedDownloadDestination;
struct PreferencesOverrides;

struct QuickDownloadSheetRequest {
  downloads::VideoInfo info;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  std::optional<settings::FormatPresetExtended> presetOverride;
  int remainingCount = 0;
  std::optional<QString> sourceUrl;
};

// What the sheet reads and writes outside itself.
struct QuickDownloadSheetServices {
  settings::SettingsState settings;
  settings::ActivePresetController* presets = nullptr;
  SharedDownloadDestination* destination = nullptr;
  // The system's folder chooser when empty.
  controls::FolderChooser* folderChooser = nullptr;
  // The free bytes of a folder's volume; FileUtils::getAvailableBytes when empty.
  std::function<QCoro::Task<std::optional<qint64>>(QString)> freeSpace;
  bool ffmpegAvailable = false;
  // The brand loads the shared destination first and commits a folder picked here.
  bool destinationFirst = false;
};

// Tells the awaiting show() that its sheet ended, also when the sheet was destroyed while open
// (a queued wake-up on the dying sheet itself would be dropped).
class QuickDownloadSheetEnd final : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void ended();
};

class QuickDownloadSheet final : public QDialog {
  Q_OBJECT

 public:
  QuickDownloadSheet(QuickDownloadSheetRequest request, QuickDownloadSheetServices services,
                     QWidget* parent = nullptr);
  ~QuickDownloadSheet() override;

  // Opens the sheet over `context`'s window and completes with the chosen configuration.
  static QCoro::Task<std::optional<downloads::DownloadConfig>> show(QWidget* context, QuickDownloadSheetRequest request,
                                                         QuickDownloadSheetServices services);

  const QuickDownloadSheetState& state() const { return state_; }
  const std::optional<downloads::DownloadConfig>& result() const { return result_; }
  std::optional<qint64> freeBytes() const;
  ConfigPreferencesPanel* panel() const;
  bool isAdvancedTab() const { return advancedTab_; }
  bool isClosedForGood() const { return finished_; }

  // The user's intents; each is one state change and redraw, ignored after the sheet closed.
  void selectVideoHeight(std::optional<int> height);
  void selectAudioQuality(const settings::AudioQualityChoice& choice);
  void selectMode(QuickDownloadMode mode);
  void selectOptionsTab(bool advanced);
  void chooseFormat(const QString& value);
  void setRememberChoice(bool on);
  // The Download button: the confirm path, then close with its configuration.
  void confirmDownload();
  // Done once the state has loaded (destination first) and the free space was read; for checks.
  QCoro::Task<void> settled();

 Q_SIGNALS:
  void stateChanged();
  void freeSpaceRead();

 protected:
  void done(int r) override;
  void changeEvent(QEvent* event) override;

 private:
  // The folder reads change the state and redraw the sheet.
  friend class QuickSheetFolderReads;

  void build();
  void sync();
  void retranslate();
  void setCommitting(bool on);
  void applyChange(const std::function<void(QuickDownloadSheetState&)>& change);
  void onPreferencesChanged(const PreferencesOverrides& overrides);
  QCoro::Task<void> runConfirm();

  QuickDownloadSheetRequest request_;
  QuickDownloadSheetServices services_;
  QuickDownloadSheetState state_;
  std::optional<downloads::DownloadConfig> result_;
  bool advancedTab_ = false;
  bool finished_ = false;
  bool destroying_ = false;
  std::unique_ptr<QuickSheetFolderReads> reads_;

  // The sheet's parts, top to bottom; children of the sheet.
  struct Parts {
    QuickSheetHeader* header = nullptr;
    QuickSheetTabs* tabs = nullptr;
    QScrollArea* body = nullptr;
    QuickSheetBasicPage* basicPage = nullptr;
    QuickSheetAdvancedPage* advancedPage = nullptr;
    QuickSheetFooter* footer = nullptr;
  };
  Parts parts_;
};

}  // namespace app::download_views
