/*
 * Translates between the activity enum and its stored text by scanning one table in both
 * directions, so the two functions cannot disagree on a pair.
 */
#include "core/utils/session_activity.h"

namespace app::core {
namespace {

struct SessionActivityWire {
  SessionActivity activity;
  const char* text;
};

// An activity without a row here is written as idle and reads back as idle. Texts are compared
// exactly, case included.
constexpr SessionActivityWire kSessionActivityWires[] = {
    {SessionActivity::idle, "idle"},
    {SessionActivity::downloading, "downloading"},
    {SessionActivity::postProcessing, "post_processing"},
    {SessionActivity::converting, "converting"},
    {SessionActivity::playing, "playing"},
};

}  // namespace

QString sessionActivityWire(SessionActivity activity) {
  for (const SessionActivityWire& wire : kSessionActivityWires) {
    if (wire.activity == activity) return QString::fromLatin1(wire.text);
  }
  return QStringLiteral("idle");
}

SessionActivity sessionActivityFromWire(const QString& text) {
  for (const SessionActivityWire& wire : kSessionActivityWires) {
    if (text == QLatin1String(wire.text)) return wire.activity;
  }
  return SessionActivity::idle;
}

}  // namespace app::core
