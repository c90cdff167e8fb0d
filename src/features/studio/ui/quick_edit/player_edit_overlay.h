#pragma once

// The quick edit side panel the full video player lays over its video: trim, crop, picture and
// volume edits of the playing download written into the one shared conversion configuration,
// and a convert button that queues one job of the download with all of them.

#include "core/config/brand_config.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_entity.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace app::conversion {
class ConversionConfigNotifier;
class ConversionQueueNotifier;
}  // namespace app::conversion

namespace app::navigation {
class WindowCaptionFrame;
}

namespace app::studio::quick_edit {

enum class PlayerEditTool { trim, crop, adjust, volume };

struct PlayerEditOverlayDependencies {
  conversion::ConversionConfigNotifier* config = nullptr;
  conversion::ConversionQueueNotifier* queue = nullptr;
  // Whether ffmpeg is there; asked on opening and again on every `availabilityChanged()` of the
  // source. None: the convert button stays disabled.
  std::function<QCoro::Task<bool>()> ffmpegAvailable;
  QObject* availabilitySource = nullptr;
  // Whether the player fills the screen; none: never.
  std::function<bool()> isFullscreen;
  core::Brand brand = core::BrandConfig::current().brand();
};

class PlayerEditOverlay final : public QWidget {
  Q_OBJECT

 public:
  // `frame` is the playing picture's size; `parent` is the player's page, whose width it docks to.
  PlayerEditOverlay(PlayerEditOverlayDependencies dependencies, downloads::DownloadEntity download, QSize frame,
                    std::function<void()> onClose, QWidget* parent);
  ~PlayerEditOverlay() override;

  void selectTool(PlayerEditTool tool);
  PlayerEditTool tool() const { return tool_; }
  QWidget* toolPanel() const { return panel_; }
  QList<QWidget*> toolButtons() const;
  QWidget* convertButton() const;
  QWidget* closeButton() const;
  // The header's caption frame, inside which the header row is the window's drag region.
  navigation::WindowCaptionFrame* captionFrame() const { return caption_; }
  bool converting() const { return converting_; }

 public Q_SLOTS:
  // Asks again whether ffmpeg is there.
  void refreshAvailability();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  QCoro::Task<void> checkAvailability();
  QCoro::Task<void> exportEdit();

  PlayerEditOverlayDependencies deps_;
  downloads::DownloadEntity download_;
  QSize frame_;
  std::function<void()> onClose_;
  StudioLook look_;
  PlayerEditTool tool_ = PlayerEditTool::trim;
  QLabel* sectionTitle_;
  QScrollArea* scroll_;
  QWidget* panel_ = nullptr;
  QList<class EditToolButton*> tools_;
  class StudioButton* convert_;
  class StudioButton* close_;
  navigation::WindowCaptionFrame* caption_;
  QVariantAnimation* slide_;
  double slideOffset_ = 0.85;
  bool ffmpegReady_ = false;
  bool converting_ = false;
};

}  // namespace app::studio::quick_edit
