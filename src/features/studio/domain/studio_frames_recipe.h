#pragma once

// Two tools that turn one medium into another: stills from a video (the frame at the preview's
// last position, or one every few seconds, as JPEG or PNG), and a video made from a sound file
// (its waveform in a chosen colour, or a still cover image).

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QStringList>

namespace app::studio {

conversion::ConversionConfig buildFramesConfig(const StudioState& state);
// The waveform's colours, in the swatches' order; a stored name outside them draws the first.
const QStringList& studioWaveColours();
QString waveColourName(const QString& stored);
conversion::ConversionConfig buildAudioVidConfig(const StudioState& state);

}  // namespace app::studio
