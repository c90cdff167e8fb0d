// The studio screen's convert, frames and sound-to-video panels: each made the first time its tool
// shows, handed the state's values on each redraw, and wired back to the state's setters.

#include "core/utils/detached_task.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/ui/studio_convert_panel.h"
#include "features/studio/ui/studio_frames_panel.h"
#include "features/studio/ui/studio_screen.h"

#include <QCoro/QCoroTask>

namespace app::studio {

// Builds the panel on the first call and hands back the same pointer afterwards, so the
// connections below are made exactly once. A second pass through them would send each choice to
// the state twice.
ConvertPanel* StudioScreen::convertPanel() {
  if (convertPanel_) return convertPanel_;
  // Wraps a change to the state. The slots copy this lambda, which holds only the screen pointer,
  // so they stay usable after this function returns.
  const auto set = [this](auto change) { state_->update(change); };
  convertPanel_ = new ConvertPanel(column_);
  // Hidden before it is placed, because a new child would otherwise appear together with its
  // parent column. renderMediaPanels decides when it shows.
  convertPanel_->hide();
  convertPanel_->setPlayers(PreviewPlayers{deps_.players});
  // Choices travel one way: the panel signals, the state changes, and the new value comes back
  // through set() in renderMediaPanels. Nothing here writes to the panel directly.
  connect(convertPanel_, &ConvertPanel::formatChosen, state_,
          [set](conversion::OutputFormat f) { set([f](StudioState& s) { s.convertFormat = f; }); });
  connect(convertPanel_, &ConvertPanel::qualityChosen, state_, [set](Quality q) { set([q](StudioState& s) { s.convertQuality = q; }); });
  connect(convertPanel_, &ConvertPanel::bitrateChosen, state_, [set](int k) { set([k](StudioState& s) { s.audioKbps = k; }); });
  // Start and length go through setGifStart and setGifLength instead of plain assignments like the
  // neighbouring fields; keep using those helpers when adding another way to change them.
  connect(convertPanel_, &ConvertPanel::gifStartChosen, state_, [set](qint64 ms) { set([ms](StudioState& s) { setGifStart(s, ms); }); });
  connect(convertPanel_, &ConvertPanel::gifLengthChosen, state_, [set](qint64 ms) { set([ms](StudioState& s) { setGifLength(s, ms); }); });
  connect(convertPanel_, &ConvertPanel::gifFpsChosen, state_, [set](int fps) { set([fps](StudioState& s) { s.gifFps = fps; }); });
  connect(convertPanel_, &ConvertPanel::gifWidthChosen, state_, [set](int w) { set([w](StudioState& s) { s.gifWidth = w; }); });
  // process() is a coroutine and a slot cannot await it, so it is started detached under the
  // studio's log tag.
  connect(convertPanel_, &ConvertPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  placePanel(convertPanel_, PanelSlot::convert);
  return convertPanel_;
}

// Follows the same build-once pattern as convertPanel(), but playback position and user choices
// reach the state by different calls: keep() for the first, update() for the rest.
FramesPanel* StudioScreen::framesPanel() {
  if (framesPanel_) return framesPanel_;
  const auto set = [this](auto change) { state_->update(change); };
  framesPanel_ = new FramesPanel(column_);
  framesPanel_->hide();
  framesPanel_->setPlayers(PreviewPlayers{deps_.players});
  // The position is kept without a redraw: the single frame is taken where the preview stopped.
  connect(framesPanel_, &FramesPanel::playheadReported, state_,
          [this](qint64 ms) { state_->keep([ms](StudioState& s) { s.framePos = Duration(ms); }); });
  connect(framesPanel_, &FramesPanel::modeChosen, state_, [set](bool on) { set([on](StudioState& s) { s.framesEvery = on; }); });
  connect(framesPanel_, &FramesPanel::intervalChosen, state_, [set](int n) { set([n](StudioState& s) { s.framesInterval = n; }); });
  // The inner lambda copies the string, since the signal's reference is only good for the duration
  // of the call.
  connect(framesPanel_, &FramesPanel::typeChosen, state_,
          [set](const QString& ext) { set([ext](StudioState& s) { s.framesExt = ext; }); });
  connect(framesPanel_, &FramesPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  placePanel(framesPanel_, PanelSlot::frames);
  return framesPanel_;
}

AudioVidPanel* StudioScreen::audioVidPanel() {
  if (audioVidPanel_) return audioVidPanel_;
  const auto set = [this](auto change) { state_->update(change); };
  audioVidPanel_ = new AudioVidPanel(column_);
  audioVidPanel_->hide();
  audioVidPanel_->setPlayers(PreviewPlayers{deps_.players});
  connect(audioVidPanel_, &AudioVidPanel::modeChosen, state_,
          [set](AudioVidMode mode) { set([mode](StudioState& s) { s.audioVidMode = mode; }); });
  connect(audioVidPanel_, &AudioVidPanel::colourChosen, state_,
          [set](const QString& name) { set([name](StudioState& s) { s.waveColor = name; }); });
  // The picker belongs to the state, not the screen. The chosen picture gets to the panel as
  // coverPath on a later render.
  connect(audioVidPanel_, &AudioVidPanel::coverPickRequested, state_,
          [this] { core::runDetached(state_->pickCoverImage(), QStringLiteral("[Studio]")); });
  connect(audioVidPanel_, &AudioVidPanel::processRequested, this,
          [this] { core::runDetached(process(), QStringLiteral("[Studio]")); });
  placePanel(audioVidPanel_, PanelSlot::audioVid);
  return audioVidPanel_;
}

// At most one of the three flags can be true, as each compares the same toolId. With toolId
// "frames" and fits true, the frames panel shows and the result is true; with fits false, all
// three stay hidden and the result is false.
bool StudioScreen::renderMediaPanels(bool fits) {
  const StudioState& state = state_->state();
  const QString path = state.filePath.value_or(QString());
  const bool convert = fits && state.toolId == QLatin1String("convert");
  const bool frames = fits && state.toolId == QLatin1String("frames");
  const bool tovideo = fits && state.toolId == QLatin1String("tovideo");
  // Only the shown tool's panel is made; the others stay as they are until theirs is picked.
  if (convert) convertPanel();
  if (frames) framesPanel();
  if (tovideo) audioVidPanel();
  // Runs after the creation calls, so a panel made hidden a moment ago shows in this same pass.
  // The null checks skip panels whose tool has not been opened yet.
  if (convertPanel_) convertPanel_->setVisible(convert);
  if (framesPanel_) framesPanel_->setVisible(frames);
  if (audioVidPanel_) audioVidPanel_->setVisible(tovideo);
  if (convert) {
    ConvertPanelValues values;
    values.targets = convertTargets(state);
    // Takes the format worked out from the whole state, not the raw convertFormat choice, so read
    // this value when the panel needs the format that applies.
    values.inForce = effectiveConvertFormat(state);
    values.quality = state.convertQuality;
    values.audioKbps = state.audioKbps;
    values.gif.path = path;
    values.gif.durationMs = studioDurationMs(state);
    values.gif.startMs = state.gifStartMs;
    values.gif.lengthMs = state.gifDurationMs;
    values.gif.maxLengthMs = kGifMaxLengthMs;
    values.gif.fps = state.gifFps;
    values.gif.width = state.gifWidth;
    values.gif.seekToken = state.gifSeekToken;
    values.gif.seekMs = state.gifSeekMs;
    // The estimate depends on length, frame rate and width alone, so moving the start leaves it
    // unchanged.
    values.gif.roughSize = fmtBytes(gifEstimateBytes(state.gifDurationMs, state.gifFps, state.gifWidth));
    // The button is off during a batch and while an earlier press is still being queued:
    // batchRunning false with queueing_ true gives false.
    values.processEnabled = !state.batchRunning && !queueing_;
    convertPanel_->set(values);
  }
  // The braces fill the panel's values by position, so the order here must follow the order of
  // that struct's fields.
  if (frames) framesPanel_->set({path, state.framesEvery, state.framesInterval, state.framesExt});
  if (tovideo) audioVidPanel_->set({path, state.audioVidMode, state.waveColor, state.coverPath});
  return convert || frames || tovideo;
}

}  // namespace app::studio
