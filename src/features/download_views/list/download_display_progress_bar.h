#pragma once

// The thin determinate bar of a transfer or a group of transfers: a rounded track, a fill from the
// left edge (also in right-to-left layouts) that never shrinks below a dot of the bar's height, and
// a 1 px outline. Value changes glide over 200 ms; the first appearance draws the value at once.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QPainter;
class QVariantAnimation;

namespace app::download_views {

struct DownloadProgressBarColors {
  QColor fill;
  QColor track;
  QColor outline;
  bool operator==(const DownloadProgressBarColors&) const = default;
};

inline constexpr int kDownloadProgressBarHeight = 3;
inline constexpr int kDownloadProgressBarAnimationMs = 200;

// The value within 0..1; anything not finite draws an empty track.
double shownProgressValue(double value);
// "42%": what assistive technology announces.
QString progressAccessibleText(double value);
// The fill's width on a bar of width `width` and height `height`; 0 for an empty bar.
double progressFillWidth(double value, double width, double height);
void paintDownloadProgressBar(QPainter& painter, const QRectF& area, double value, const DownloadProgressBarColors& colours);

// The glide of the bars of a list, by download id, for delegates that paint many bars. Each entry
// is a few numbers; rows no longer shown are dropped with retainOnly.
class DownloadProgressAnimations final {
 public:
  // The value to draw at `nowMs` for a bar whose target is `target`.
  double drawnValue(qint64 id, double target, qint64 nowMs);
  bool isAnimating(qint64 id, qint64 nowMs) const;
  // Ids whose bar still moves at `nowMs`.
  QSet<qint64> animatingIds(qint64 nowMs) const;
  void retainOnly(const QSet<qint64>& ids);
  qsizetype size() const { return entries_.size(); }

 private:
  struct Entry {
    double from = 0;
    double to = 0;
    qint64 startMs = 0;
  };
  static double valueAt(const Entry& entry, qint64 nowMs);
  QHash<qint64, Entry> entries_;
};

class DownloadProgressBar final : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadProgressBar(double value = 0, DownloadProgressBarColors colours = {}, QWidget* parent = nullptr);

  void setValue(double value);
  double value() const { return target_; }
  double drawnValue() const;
  void setColours(const DownloadProgressBarColors& colours);
  QSize sizeHint() const override { return {120, kDownloadProgressBarHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double target_ = 0;
  DownloadProgressBarColors colours_;
  QVariantAnimation* glide_ = nullptr;
};

}  // namespace app::download_views
