/*
 * Turns crash signals into texts for the user: one sentence per stored local line, and a plain
 * listing of a crash submission. The dates and times go through one conversion to local time and
 * are wrapped in bidi isolates, so they keep their own order inside a sentence of the other
 * direction. The listing is made from the payload function of the backend service instead of a
 * separate list of fields, so its keys follow that payload.
 */
#include "features/crash_signals/public/ui/crash_signal_texts.h"

#include "core/backend/backend_service.h"
#include "core/l10n/bidi.h"
#include "core/support/support_local_state.h"
#include "core/utils/formatters.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

namespace app::crash_signals {

namespace {

using L = l10n::AppLocalizations;

QDateTime signalLocalMoment(SignalTime at) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

QString withReportedNote(const QString& text) {
  const QString note = L::signalsCrashReported();
  // Sentences closed by the ideographic full stop take the note without a blank.
  if (text.endsWith(QChar(0x3002))) return text + note;
  return text + QLatin1Char(' ') + note;
}

}  // namespace

QString signalDate(SignalTime time) { return l10n::fsiIsolate(core::Formatters::formatDate(signalLocalMoment(time))); }

QString signalTime(SignalTime time) { return l10n::fsiIsolate(core::Formatters::formatTime(signalLocalMoment(time))); }

QString crashQuitSentence(SignalTime time, bool again) {
  return again ? L::signalsCrashQuitAgainOn(signalDate(time), signalTime(time))
               : L::signalsCrashQuitOn(signalDate(time), signalTime(time));
}

std::optional<QString> crashSignalLineText(const support::LocalLine& line) {
  // The moment in the arguments goes before the line's own; when parsing yields none, the line's
  // own time is used.
  const SignalTime date = reporting::parseCrashTime(line.args.value(QStringLiteral("at"))).value_or(line.at);
  const bool reported = line.args.value(QStringLiteral("reported")) == QLatin1String("1");
  const QString version = l10n::fsiIsolate(line.args.value(QStringLiteral("version")));
  switch (line.kind) {
    case support::LocalLineKind::crashSeen: {
      const QString text = crashQuitSentence(date);
      return reported ? withReportedNote(text) : text;
    }
    case support::LocalLineKind::downloadsInterrupted: {
      // Text that is missing or not a number leaves ok false and counts as one: "3" gives 3, "x"
      // gives 1.
      bool ok = false;
      const qint64 n = line.args.value(QStringLiteral("n")).toLongLong(&ok);
      return L::signalsCrashInterrupted(ok ? n : 1);
    }
    case support::LocalLineKind::crashFixOffered:
      return L::signalsCrashFixOffered(signalDate(date), version);
    case support::LocalLineKind::crashFixHeld:
      return L::signalsCrashFixHeld(signalDate(date), version);
    case support::LocalLineKind::crashAgain: {
      const QString text = L::signalsCrashAgainWith(signalDate(date), version);
      return reported ? withReportedNote(text) : text;
    }
    // Other kinds have no crash sentence; nullopt lets the caller tell that from an empty text.
    default:
      return std::nullopt;
  }
}

QString crashPreviewText(const reporting::CrashSubmission& submission, const std::optional<QString>& diagnosticLog) {
  // The work is done on a copy, so the caller's submission keeps its log. The log passed in
  // replaces the copied one even when it is none.
  reporting::CrashSubmission sent = submission;
  sent.diagnosticLog = diagnosticLog;
  // The ordered JSON type keeps the order of insertion, which becomes the order of the lines.
  const nlohmann::ordered_json body = backend::BackendService::crashPayload(reporting::crashPayloadInputOf(sent));
  QStringList lines;
  for (auto it = body.begin(); it != body.end(); ++it) {
    // Strings are taken as they are, since dump() would put them in quotes and escape the line
    // breaks looked for below.
    const QString value = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    const QString key = QString::fromStdString(it.key());
    if (!value.contains(QLatin1Char('\n'))) {
      lines.append(key + QStringLiteral(": ") + value);
      continue;
    }
    // A value "a\nb" under the key k becomes "k:", then "  a" and "  b" on lines of their own.
    QStringList indented;
    for (const QString& part : value.split(QLatin1Char('\n'))) indented.append(QStringLiteral("  ") + part);
    lines.append(key + QStringLiteral(":\n") + indented.join(QLatin1Char('\n')));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace app::crash_signals
