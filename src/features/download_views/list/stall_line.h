#pragma once

// The line under a download that has made no progress for a while: how long, and the buttons to
// restart it (only where the repository can restart it without losing data) or to keep waiting.
// Laid out and painted per row; the buttons are hit-tested by the view that draws them.

#include "features/download_views/list/download_display.h"
#include "features/downloads/public/queue/download_stall_watchdog.h"

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>

#include <functional>
#include <optional>

class QPainter;

namespace app::download_views {

struct StallLineContent {
  qint64 downloadId = 0;
  qint64 minutes = 0;
  QString message;
  QString restartLabel;  // empty: no restart button
  QString keepWaitingLabel;

  bool offersRestart() const { return !restartLabel.isEmpty(); }
  bool operator==(const StallLineContent&) const = default;
};

// Whether the restart answer of the repository matters (only then does a view ask for it).
bool stallLineAsksRestartSupport(downloads::DownloadStatus status, bool oneShotBrowserPost);

// None when there is no stall or its phase does not match the status: a transfer stall shows only
// while downloading, an encoder stall only while processing. `restartSupported` is none while the
// answer is unknown or failed: then no restart is offered.
std::optional<StallLineContent> stallLineFor(qint64 downloadId, downloads::DownloadStatus status, bool oneShotBrowserPost,
                                             const std::optional<downloads::DownloadStall>& stall,
                                             std::optional<bool> restartSupported);

enum class StallLineButton { none, restart, keepWaiting };

struct StallLineGeometry {
  QRectF bounds;    // everything, insets included
  QRectF message;   // icon and text
  std::optional<QRectF> restart;
  QRectF keepWaiting;
  double height() const { return bounds.height(); }
};

struct StallLineInsets {
  double start = 0;
  double top = 0;
  double end = 0;
  double bottom = 0;
};

QFont stallLineFont();
QFont stallLineButtonFont();
// The message and buttons flow in one wrapping line: 8 px between items, 2 px between lines.
StallLineGeometry layoutStallLine(const StallLineContent& content, const QRectF& area, const StallLineInsets& insets,
                                  Qt::LayoutDirection direction = Qt::LeftToRight);
// `overlay`: drawn over a picture, with a backdrop.
void paintStallLine(QPainter& painter, const StallLineGeometry& geometry, const StallLineContent& content,
                    const DownloadListTheme& look, bool overlay, StallLineButton hovered = StallLineButton::none);
StallLineButton stallLineButtonAt(const StallLineGeometry& geometry, const QPointF& point);

// What the buttons do; the list wires restart to the downloads notifier's restart with feedback.
struct StallLineActions {
  std::function<void(qint64 id)> keepWaiting;
  std::function<void(qint64 id)> restart;

  // Keep waiting acknowledges the stall at the watchdog, which republishes without it.
  static StallLineActions forWatchdog(downloads::DownloadStallWatchdog& watchdog, std::function<void(qint64 id)> restart);
  void trigger(StallLineButton button, qint64 id) const;
};

}  // namespace app::download_views
