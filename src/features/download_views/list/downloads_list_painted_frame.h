#pragma once

// What one paint of the downloads view draws: the region it paints (rows outside it are skipped)
// and the downloads of the painted rows whose drawing follows the processing clock, and of those
// whose drawing does not. The view reads them after the paint to know which rows keep ticking.

#include <QtCore/QSet>
#include <QtCore/QtGlobal>
#include <QtGui/QRegion>

namespace app::download_views {

class DownloadsListPaintedFrame final {
 public:
  // Forgets the rows of the last paint.
  void begin() {
    ticking_.clear();
    still_.clear();
  }
  // Empty: every row asked for is painted.
  void setRegion(const QRegion& region) { region_ = region; }
  bool skips(const QRect& rect) const { return !region_.isEmpty() && !region_.intersects(rect); }
  void painted(qint64 downloadId, bool ticking) { (ticking ? ticking_ : still_).insert(downloadId); }

  const QSet<qint64>& ticking() const { return ticking_; }
  const QSet<qint64>& still() const { return still_; }

 private:
  QRegion region_;
  QSet<qint64> ticking_;
  QSet<qint64> still_;
};

}  // namespace app::download_views
