#pragma once

// Hiding and adding on the picture: blurred or pixelated areas that stay put or follow tracking
// points (the blur tool), and timed captions or a logo burned in (the overlay tool). The panels'
// operations on the studio state, and the recipes.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>

namespace app::studio {

// ---- blur ----

// The smallest side of an area in frame units, and a tracking point's reach: pinning within it
// moves that point rather than adding one.
inline constexpr double kBlurMinSide = 0.02;
inline constexpr qint64 kBlurKeySnapMs = 200;

// The selected area, its index held to the list.
QRectF blurPrimary(const StudioState& state);
// A 0.3 square in the middle, appended and selected.
void addBlurRegion(StudioState& state);
// Refused while one area is left; the selection stays on its index unless that is now past the end.
void removeBlurRegion(StudioState& state, int index);
// An area held inside the frame and at least the minimum side.
QRectF clampBlurRect(const QRectF& rect);

// Pins the moving area's centre at the blur playhead; a point within the snap reach is moved there.
void upsertBlurKey(StudioState& state, QPointF centre);
void removeBlurKey(StudioState& state, int index);
// The moving area's centre and rectangle at a time: straight lines between points, held before the
// first and after the last; the rectangle lies wholly inside the frame.
QPointF blurCenterAt(const StudioState& state, qint64 ms);
QRectF blurRectAt(const StudioState& state, qint64 ms);

// One coordinate of the moving area as an ffmpeg expression of t, held to 0..max. The choice among
// the pieces is a balanced tree of if(lt(t,…)), so hundreds of points stay within the depth
// ffmpeg's expression parser accepts.
QString blurInterpExpr(const QList<double>& times, const QList<double>& values, double max);

conversion::ConversionConfig buildBlurConfig(const StudioState& state);

// ---- overlay ----

// The longest caption drawn; the editor says when a text was cut.
inline constexpr int kCaptionMaxChars = 500;

// The caption as drawtext should see it: bidi and other control characters removed (drawtext
// draws them as boxes), line breaks as spaces, cut to the longest caption.
QString captionDrawnText(const QString& text);
// More is kept of the text than the longest caption draws.
bool captionIsCut(const QString& text);
// Ready to stand between the single quotes of drawtext's text option.
QString escapeDrawtext(const QString& text);
// One caption's drawtext filter. The text is drawn as it stands: expansion is off, so "%{…}" is
// never expanded.
QString captionFilter(const Caption& caption);

void addCaption(StudioState& state);
void selectCaption(StudioState& state, int index);
void removeCaption(StudioState& state, int index);

conversion::ConversionConfig buildOverlayConfig(const StudioState& state);

}  // namespace app::studio
