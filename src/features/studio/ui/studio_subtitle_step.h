#pragma once

// Step 2 of the subtitle tool: the tool of the screen's current input, its panel, and a stage
// over the panel that plays the input with the cue under the playhead drawn on the picture.
// The stage is made anew for each input; the tool's notices become toasts on the screen.

#include "features/studio/domain/studio_subtitle_tool.h"
#include "features/studio/ui/studio_previews.h"
#include "features/studio/ui/studio_subtitle_panel.h"

#include <QtWidgets/QWidget>

namespace app::studio {

struct SubtitleStepDependencies {
  SubtitleToolServices services;
  PreviewPlayers players;
  SubtitlePanel::FilePicker pickFile;
  // Where the toasts go; none: this widget.
  QWidget* toastHost = nullptr;
};

// The overlay's text for the open track at `ms`: empty while no track is open or no cue holds it.
QString subOverlayText(const SubtitleToolState& state, qint64 ms);

class SubtitleStep final : public QWidget {
  Q_OBJECT

 public:
  SubtitleStep(SubtitleStepDependencies dependencies, const StudioLook& look, QWidget* parent = nullptr);

  // The screen's input as it stands; a changed path or probe result is a new input.
  void follow(const std::optional<QString>& path, const std::optional<conversion::MediaInfo>& info);
  void setLook(const StudioLook& look);

  StudioSubtitleTool* tool() const { return tool_; }
  SubtitlePanel* panel() const { return panel_; }
  VideoStage* stage() const { return stage_; }

 protected:
  // Another tool chosen: the stage holds its picture, keeping its player and the opened file, as
  // the other panels' previews do; leaving the studio lets it go.
  void hideEvent(QHideEvent* event) override;

 private:
  void showNotice(const SubtitleNotice& notice);
  void makeStage();

  SubtitleStepDependencies deps_;
  StudioLook look_;
  StudioSubtitleTool* tool_;
  SubtitlePanel* panel_;
  QPointer<VideoStage> stage_;
  std::optional<QString> path_;
  std::optional<conversion::MediaInfo> info_;
  bool followed_ = false;
};

}  // namespace app::studio
