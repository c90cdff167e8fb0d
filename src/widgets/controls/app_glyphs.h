#pragma once

// The line icons of the shell and the shared controls, painted from the palette so that they need
// no icon theme or font and follow every colour role.

#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtCore/QString>

class QPainter;
class QRectF;

namespace app::controls {

enum class AppGlyph {
  none,
  home,
  explore,
  following,
  converter,
  browser,
  support,
  about,
  folder,
  playlist,
  settings,
  translate,
  expandMore,
  darkMode,
  lightMode,
  downloadTray,
  check,
  brokenImage,
  searchOff,
  errorOutline,
  copy,
  warning,
  cloudOff,
  build,
  playCircle,
  facebook,
  camera,
  musicNote,
  chatBubble,
  forum,
  pushPin,
  videoCamera,
  film,
  audioTrack,
  tv,
  briefcase,
  globe,
  search,
  history,
  // Two arrows chasing round a circle: retry, rotate.
  refresh,
  // Stacked drives: sizes of stored data.
  storage,
  timer,
  key,
  // A folder in front of another: folders inside folders.
  stackedFolders,
  wifi,
  lock,
  flag,
  // The "put this text in the field" arrow of suggestion rows.
  northWest,
  // The studio's tools (converter above is the convert tool's two arrows).
  compress,
  graphicEq,
  volumeUp,
  motionPhotosPause,
  micOff,
  libraryMusic,
  contentCut,
  speed,
  cropRotate,
  aspectRatio,
  repeat,
  merge,
  title,
  blurOn,
  image,
  movieFilter,
  subtitles,
};

// Draws the glyph, designed on a 24 x 24 grid, into `box` (a square works best).
void paintGlyph(QPainter& painter, AppGlyph glyph, const QRectF& box, const QColor& colour);
// The glyph as a pixmap of `size` logical pixels at the device pixel ratio.
QPixmap glyphPixmap(AppGlyph glyph, const QColor& colour, int size, qreal devicePixelRatio);
// The glyph for a Material icon name ("play_circle_fill", "public", ...); `globe` for any other.
AppGlyph glyphForIconName(const QString& name);

}  // namespace app::controls
