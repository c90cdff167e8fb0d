#pragma once

// The studio destination: the tool sidebar beside the workspace from 860 px, above it below; the
// workspace's mode bar over the process view (tool header, the input step, the configuration step
// and the recent outputs) or the job library. Everything it shows comes from StudioScreenState.

#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/studio/domain/studio_batch_driver.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QBoxLayout;
class QDialog;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace app::conversion {
class ConversionQueueNotifier;
struct ConversionJob;
}  // namespace app::conversion

namespace app::controls {
class FolderChooser;
}

namespace app::player {
class PlayerManager;
}

namespace app::studio {

class BatchList;
class BlurPanel;
class OverlayPanel;
class DesilencePanel;
class NoisePanel;
class VocalPanel;
class MusicPanel;
class MergePanel;
class VolumePanel;
class BatchToggle;
class AudioVidPanel;
class CompressPanel;
class ConvertPanel;
class FramesPanel;
class TrimToolPanels;
class ReshapeToolPanels;
class ConfigCard;
class FileZone;
class ModeBar;
class OutputDirRow;
class OutputSection;
class PresetBar;
class StepLabel;
class StudioLibrary;
class StudioLoudnessReports;
class StudioProviders;
struct StudioProcessOutcome;
class SubtitleStep;
class ToolHeader;
class ToolSidebar;

inline constexpr int kStudioSideBySideWidth = 860;

struct StudioScreenDependencies {
  StudioProviders* providers = nullptr;
  core::Brand brand = core::BrandConfig::current().brand();
  StudioProbe probe;
  std::function<QList<downloads::DownloadEntity>()> downloads;
  std::shared_ptr<controls::FolderChooser> folderChooser;
  // The conversion queue the job library lists; none: the library shows a placeholder.
  conversion::ConversionQueueNotifier* queue = nullptr;
  // Opens a finished output in the player pages.
  std::function<void(QWidget* context, const conversion::ConversionJob& job)> play;
  // A job's kept log lines.
  std::function<std::optional<QString>(const QString& jobId)> jobLog;
  // Adds a line to a job's kept log (the loudness a normalising job reached).
  std::function<void(const QString& jobId, const QString& line)> appendJobLog;
  // The app's players registry the panels' previews register with (one plays at a time).
  player::PlayerManager* players = nullptr;
  // The system file picker; absent: Qt's file dialog.
  std::function<QCoro::Task<core::Result<QStringList>>(QWidget* context, StudioPickRequest request)> pickFiles;
  // Where ffmpeg is now, for the tools that run it themselves; none when it is missing.
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
  // A still of an input file for the resize preview; none: the preview shows its ring.
  std::function<QCoro::Task<std::optional<QString>>(QString path)> inputThumbnail;
};

class StudioScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit StudioScreen(StudioScreenDependencies dependencies, QWidget* parent = nullptr);
  ~StudioScreen() override;

  StudioScreenState& state() { return *state_; }
  // The studio's change-folder action.
  QCoro::Task<void> changeOutputDir();
  // Asks for a name and keeps the current tool's settings under it.
  QCoro::Task<void> savePresetDialog();
  // The panels' process button: queues the selected tool's job and says how it went.
  QCoro::Task<void> process();
  // The merge panel's button: probes the listed files and queues their join.
  QCoro::Task<void> processMerge();
  // The batch failure dialog the summary's action opened last; none before.
  QDialog* batchFailureDialog() const;

  // For checks: the parts as they stand.
  bool sideBySide() const { return sideBySide_; }
  ToolSidebar* sidebar() const { return sidebar_; }
  ModeBar* modeBar() const { return modeBar_; }
  FileZone* fileZone() const { return fileZone_; }
  BatchList* batchList() const { return batchList_; }
  BatchToggle* batchToggle() const { return batchToggle_; }
  OutputDirRow* outputDirRow() const { return outputRow_; }
  StepLabel* stepOne() const { return stepOne_; }
  StepLabel* stepTwo() const { return stepTwo_; }
  StepLabel* stepRecent() const { return stepRecent_; }
  // The recent outputs; none while no queue was given.
  OutputSection* outputSection() const { return outputs_; }
  // What the normalising jobs queued here did to the loudness.
  StudioLoudnessReports* loudnessReports() const { return loudnessReports_; }
  PresetBar* presetBar() const { return presetBar_; }
  QWidget* processView() const;
  // The library mode's view is made the first time the library shows; asking for it here makes it then.
  QWidget* libraryView();
  // The job library; none while no queue was given.
  StudioLibrary* library();
  // The library mode's view stands.
  bool libraryViewMade() const { return libraryView_ != nullptr; }
  ConfigCard* configCard() const { return configCard_; }
  // A tool's panel is made the first time it is shown; asking for one here makes it then.
  CompressPanel* compressPanel();
  ConvertPanel* convertPanel();
  FramesPanel* framesPanel();
  AudioVidPanel* audioVidPanel();
  SubtitleStep* subtitleStep();
  DesilencePanel* desilencePanel();
  VolumePanel* volumePanel();
  NoisePanel* noisePanel();
  VocalPanel* vocalPanel();
  MusicPanel* musicPanel();
  MergePanel* mergePanel();
  TrimToolPanels* trimPanels();
  ReshapeToolPanels* reshapePanels();
  BlurPanel* blurPanel();
  OverlayPanel* overlayPanel();
  // How many tool panels stand so far.
  int builtPanelCount() const;
  // A press is being queued; a second one waits for it.
  bool queueing() const { return queueing_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void arrange();
  void render();
  void applyLook();
  void retranslate();
  QCoro::Task<std::optional<QStringList>> chooseFromDownloads(QList<HomeFile> files, bool multiple);
  QCoro::Task<core::Result<QStringList>> pickFiles(StudioPickRequest request);
  QCoro::Task<void> processBatch();
  void openBatchFailures(int queued, const QList<StudioBatchFailure>& failures);
  void slideToRecent();
  void showProcessOutcome(const StudioProcessOutcome& outcome);
  // The tool panels in the order they stand in the column.
  enum class PanelSlot {
    merge,
    compress,
    convert,
    frames,
    audioVid,
    subtitles,
    volume,
    noise,
    vocals,
    music,
    desilence,
    trim,
    reshape,
    blur,
    overlay,
    count
  };
  // Puts a panel made late into its place in the column, in its look and in reading order for Tab.
  void placePanel(QWidget* panel, PanelSlot slot);
  void placeInTabOrder(QWidget* panel);
  // The library mode's view, made on its first show.
  QWidget* makeLibraryView();
  // The convert, frames and sound-to-video panels (studio_screen_media_panels.cpp).
  // Shows the selected tool's panel when it is one of them and the file suits it; true when one shows.
  bool renderMediaPanels(bool fits);
  // Puts the one output folder row into the shown panel, just above its process button.
  void placeOutputRow();

  StudioScreenDependencies deps_;
  StudioScreenState* state_;
  StudioLook look_;
  bool sideBySide_ = true;
  bool started_ = false;
  QBoxLayout* root_;
  ToolSidebar* sidebar_;
  QFrame* divider_;
  ModeBar* modeBar_;
  QStackedWidget* views_;
  QScrollArea* processScroll_;
  QWidget* column_;
  QWidget* libraryView_ = nullptr;
  StudioLibrary* library_ = nullptr;
  QLabel* libraryPlaceholder_ = nullptr;
  StudioMode shownMode_ = StudioMode::process;
  ToolHeader* header_;
  StepLabel* stepOne_;
  BatchToggle* batchToggle_;
  FileZone* fileZone_;
  BatchList* batchList_;
  MergePanel* mergePanel_ = nullptr;
  StepLabel* stepTwo_;
  ConfigCard* configCard_;
  CompressPanel* compressPanel_ = nullptr;
  ConvertPanel* convertPanel_ = nullptr;
  FramesPanel* framesPanel_ = nullptr;
  AudioVidPanel* audioVidPanel_ = nullptr;
  SubtitleStep* subtitleStep_ = nullptr;
  DesilencePanel* desilencePanel_ = nullptr;
  VolumePanel* volumePanel_ = nullptr;
  NoisePanel* noisePanel_ = nullptr;
  VocalPanel* vocalPanel_ = nullptr;
  MusicPanel* musicPanel_ = nullptr;
  TrimToolPanels* trimPanels_ = nullptr;
  ReshapeToolPanels* reshapePanels_ = nullptr;
  BlurPanel* blurPanel_ = nullptr;
  OverlayPanel* overlayPanel_ = nullptr;
  // The panels made so far, by their place in the column.
  QWidget* placed_[static_cast<int>(PanelSlot::count)] = {};
  QVBoxLayout* columnBox_ = nullptr;
  bool queueing_ = false;
  QPointer<QDialog> batchFailureDialog_;
  OutputDirRow* outputRow_;
  // Where the output row stands while no shown panel has a process button (the subtitle step).
  QVBoxLayout* outputRowHome_ = nullptr;
  StepLabel* stepRecent_;
  QLabel* recentNote_;
  OutputSection* outputs_ = nullptr;
  StudioLoudnessReports* loudnessReports_ = nullptr;
  PresetBar* presetBar_ = nullptr;
};

// Step 2's card while no tool panel stands: waiting for a file, reading it, a tool that does not
// fit the file, or the tool still to come.
class ConfigCard final : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { awaitUpload, readingFile, notForAudio, notForVideo, comingSoon };
  explicit ConfigCard(QWidget* parent = nullptr);
  void set(Kind kind, const QString& toolId);
  void setLook(const StudioLook& look);
  Kind kind() const { return kind_; }
  QString titleText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void retranslate();

  Kind kind_ = Kind::awaitUpload;
  QString toolId_;
  StudioLook look_;
  QLabel* title_;
  QLabel* body_;
};

// Which card step 2 shows for the state.
ConfigCard::Kind configCardKind(const StudioState& state);

}  // namespace app::studio
