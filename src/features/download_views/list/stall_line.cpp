/*
 * Decides whether a stalled download gets a line of text with buttons, then lays it out, paints it
 * and hit-tests it. stallLineFor() builds the content, layoutStallLine() turns it into rectangles,
 * and both painting and stallLineButtonAt() work from those rectangles, so what is drawn and what
 * reacts to a click agree. A button found that way goes to StallLineActions::trigger(), which
 * calls the matching callback.
 */
#include "features/download_views/list/stall_line.h"

#include "features/download_views/list/download_list_style.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "l10n/app_localizations.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include <cmath>

namespace app::download_views {
namespace {

constexpr double kStallLineGap = 8;
constexpr double kStallLineRowGap = 2;
constexpr double kStallLineButtonHeight = 28;
constexpr double kStallLineButtonPadding = 4;
constexpr double kStallLineIcon = 14;
constexpr double kStallLineIconGap = 4;

}  // namespace

bool stallLineAsksRestartSupport(downloads::DownloadStatus status, bool oneShotBrowserPost) {
  return status == downloads::DownloadStatus::downloading && !oneShotBrowserPost;
}

std::optional<StallLineContent> stallLineFor(qint64 downloadId, downloads::DownloadStatus status, bool oneShotBrowserPost,
                                             const std::optional<downloads::DownloadStall>& stall,
                                             std::optional<bool> restartSupported) {
  if (!stall) return std::nullopt;
  const bool shown = stall->phase == downloads::StallPhase::download ? status == downloads::DownloadStatus::downloading
                                                          : isProcessing(status);
  if (!shown) return std::nullopt;
  StallLineContent content;
  content.downloadId = downloadId;
  content.minutes = stall->minutes();
  content.message = l10n::AppLocalizations::signalsStallLine(content.minutes);
  if (stallLineAsksRestartSupport(status, oneShotBrowserPost) && restartSupported.value_or(false))
    content.restartLabel = l10n::AppLocalizations::signalsStallRestart();
  content.keepWaitingLabel = l10n::AppLocalizations::signalsStallKeepWaiting();
  return content;
}

// Layout measures with these two fonts and painting draws with them. A different font in one place
// would cut labels off or leave gaps.
QFont stallLineFont() { return DownloadListStyle::font(12, 400); }

QFont stallLineButtonFont() { return DownloadListStyle::font(12, 600); }

StallLineGeometry layoutStallLine(const StallLineContent& content, const QRectF& area, const StallLineInsets& insets,
                                  Qt::LayoutDirection direction) {
  const bool rtl = direction == Qt::RightToLeft;
  // The insets follow the reading direction. With start 10 and end 4, a right-to-left row is inset
  // 4 on the left and 10 on the right.
  const double left = area.left() + (rtl ? insets.end : insets.start);
  const double right = area.right() - (rtl ? insets.start : insets.end);
  // An area narrower than its insets gives a width of 0 and not a negative one.
  const double width = std::max(0.0, right - left);
  const QFontMetricsF text(stallLineFont());
  const QFontMetricsF button(stallLineButtonFont());

  struct Item {
    double width;
    QRectF* target;
  };
  StallLineGeometry geometry;
  std::optional<QRectF> restart;
  QRectF message;
  QRectF keep;
  // Rounded up so that a fractional text width is not cut short, and capped at the row, so a long
  // message takes one full line.
  const double messageWidth =
      std::min(width, kStallLineIcon + kStallLineIconGap + std::ceil(text.horizontalAdvance(content.message)));
  QList<Item> items{{messageWidth, &message}};
  if (content.offersRestart()) {
    // The items keep pointers to these local rectangles. The optional needs a value before its
    // address is taken, and the results are copied into geometry after the loop has filled them.
    restart = QRectF();
    items.push_back({std::ceil(button.horizontalAdvance(content.restartLabel)) + 2 * kStallLineButtonPadding, &*restart});
  }
  items.push_back({std::ceil(button.horizontalAdvance(content.keepWaitingLabel)) + 2 * kStallLineButtonPadding, &keep});

  double x = 0;
  double y = area.top() + insets.top;
  bool lineEmpty = true;
  for (Item& item : items) {
    const double w = std::min(item.width, width);
    // In a row 200 wide with items of 150, 60 and 90, the second would end at 150 + 8 + 60 = 218
    // and wraps to y + 30; the third then fits behind it at x = 68. The lineEmpty test keeps an
    // item as wide as the row from wrapping off an empty line.
    if (!lineEmpty && x + kStallLineGap + w > width) {
      x = 0;
      y += kStallLineButtonHeight + kStallLineRowGap;
      lineEmpty = true;
    }
    if (!lineEmpty) x += kStallLineGap;
    // Items flow from the start edge of the reading direction.
    const double itemLeft = rtl ? right - x - w : left + x;
    *item.target = QRectF(itemLeft, y, w, kStallLineButtonHeight);
    x += w;
    lineEmpty = false;
  }
  geometry.message = message;
  geometry.restart = restart;
  geometry.keepWaiting = keep;
  // The height comes from the last line reached: two lines take 28 + 2 + 28 = 58, plus the top and
  // bottom insets.
  geometry.bounds = QRectF(area.left(), area.top(), area.width(),
                           (y + kStallLineButtonHeight + insets.bottom) - area.top());
  return geometry;
}

void paintStallLine(QPainter& painter, const StallLineGeometry& geometry, const StallLineContent& content,
                    const DownloadListTheme& look, bool overlay, StallLineButton hovered) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (overlay) {
    QColor backdrop = QColor::fromRgb(theme::AppColors::surface2(look.brightness, look.brand));
    backdrop.setAlphaF(0.85);
    painter.fillRect(geometry.bounds, backdrop);
  }
  const QColor warning = QColor::fromRgb(look.status().warningText);
  const QRectF icon(geometry.message.left(), geometry.message.center().y() - kStallLineIcon / 2, kStallLineIcon,
                    kStallLineIcon);
  // The side of the icon comes from the painter, while the rectangles came from the direction
  // given to layoutStallLine(). Both must be the same, or icon and buttons follow different
  // directions.
  const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
  const QRectF iconBox = rtl ? QRectF(geometry.message.right() - kStallLineIcon, icon.top(), kStallLineIcon,
                                      kStallLineIcon)
                             : icon;
  paintDownloadIcon(painter, DownloadIcon::hourglassEmptyRounded, iconBox, warning);
  const QRectF textBox = rtl ? geometry.message.adjusted(0, 0, -(kStallLineIcon + kStallLineIconGap), 0)
                             : geometry.message.adjusted(kStallLineIcon + kStallLineIconGap, 0, 0, 0);
  // The message takes its own reading direction, whatever the row's.
  paintOverflowText(painter, textBox, content.message, stallLineFont(), warning, painter.layoutDirection());

  const QColor accent = QColor::fromRgb(look.roles().accent);
  auto drawButton = [&](const QRectF& box, const QString& label, bool isHovered) {
    if (isHovered) {
      QColor hover = accent;
      hover.setAlphaF(0.08);
      painter.setPen(Qt::NoPen);
      painter.setBrush(hover);
      painter.drawRoundedRect(box, 4, 4);
    }
    painter.setFont(stallLineButtonFont());
    painter.setPen(accent);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label);
  };
  if (geometry.restart) drawButton(*geometry.restart, content.restartLabel, hovered == StallLineButton::restart);
  drawButton(geometry.keepWaiting, content.keepWaitingLabel, hovered == StallLineButton::keepWaiting);
  painter.restore();
}

StallLineButton stallLineButtonAt(const StallLineGeometry& geometry, const QPointF& point) {
  // The point must be in the coordinates of the area that was laid out. Insets and gaps between
  // the items hit nothing.
  if (geometry.restart && geometry.restart->contains(point)) return StallLineButton::restart;
  if (geometry.keepWaiting.contains(point)) return StallLineButton::keepWaiting;
  return StallLineButton::none;
}

StallLineActions StallLineActions::forWatchdog(downloads::DownloadStallWatchdog& watchdog, std::function<void(qint64 id)> restart) {
  // The callback can outlive the watchdog; the guarded pointer then reads null and the click does
  // nothing.
  QPointer<downloads::DownloadStallWatchdog> guarded(&watchdog);
  return {[guarded](qint64 id) {
            if (guarded) guarded->keepWaiting(id);
          },
          std::move(restart)};
}

void StallLineActions::trigger(StallLineButton button, qint64 id) const {
  // An empty callback is skipped, since calling an empty std::function throws.
  if (button == StallLineButton::keepWaiting && keepWaiting) keepWaiting(id);
  if (button == StallLineButton::restart && restart) restart(id);
}

}  // namespace app::download_views
