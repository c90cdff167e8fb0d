#pragma once

// The texts of the crash signals: the session-end card's sentences, the crash-signal lines of the
// support timeline, and the preview of a crash report exactly as it is sent.

#include "core/reporting/crash_submission.h"
#include "features/crash_signals/data/crash_signals_state.h"

#include <QtCore/QString>

#include <optional>

namespace app::support {
struct LocalLine;
}

namespace app::crash_signals {

// The local date (medium) and hour and minute, each isolated for right-to-left texts.
QString signalDate(SignalTime time);
QString signalTime(SignalTime time);
// "… quit unexpectedly on <date> at <time>", or its "again" form.
QString crashQuitSentence(SignalTime time, bool again = false);
// The text of a crash-signal line; none for the timeline's other lines.
std::optional<QString> crashSignalLineText(const support::LocalLine& line);
// The request body the backend gets for `submission` with `diagnosticLog`, one field a line in its
// order; a value of several lines goes below its key, indented by two spaces.
QString crashPreviewText(const reporting::CrashSubmission& submission, const std::optional<QString>& diagnosticLog);

}  // namespace app::crash_signals
