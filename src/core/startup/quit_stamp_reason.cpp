/*
 * Turns the free text of a quit source into a session end reason: known words are tried in a fixed
 * order, and anything else becomes a lower-case slug.
 */
#include "core/startup/quit_stamp_reason.h"

namespace app::core {

QString quitStampReason(const QString& source) {
  const QString lowered = source.toLower();
  if (lowered.contains(QLatin1String("cmd+q")) || lowered.contains(QLatin1String("ctrl+q"))) {
    return QStringLiteral("quit:cmd_q");
  }
  // The first match wins, so "tray window" gives "quit:tray".
  if (lowered.contains(QLatin1String("tray"))) return QStringLiteral("quit:tray");
  if (lowered.contains(QLatin1String("keyboard"))) return QStringLiteral("quit:keyboard");
  if (lowered.contains(QLatin1String("window"))) return QStringLiteral("quit:window");
  QString reason = QStringLiteral("quit:");
  // "Host restart (v2)" becomes "quit:host_restart_v2_": the space and bracket share one
  // underscore.
  bool inRun = false;
  for (const QChar c : lowered) {
    const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    if (kept) {
      reason += c;
      inRun = false;
    } else if (!inRun) {
      reason += QLatin1Char('_');
      inRun = true;
    }
  }
  return reason;
}

}  // namespace app::core
