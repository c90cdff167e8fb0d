#pragma once

// The report files the fatal-signal handler leaves behind, read at the next start: one of an
// ended session becomes a native crash report in the crash outbox, an empty one (a clean end) is
// removed. Reads are bounded; a file cut off or filled with garbage gives what it holds.

#include "core/reporting/crash_submission.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::reporting {

class CrashOutbox;

struct SignalCrashReport {
  struct Mapping {
    quint64 start = 0;
    quint64 end = 0;
    quint64 offset = 0;
    bool executable = false;
    QString path;
  };
  int signal = 0;
  int code = 0;
  quint64 faultAddress = 0;
  qint64 pid = 0;
  qint64 tid = 0;
  // The frame-pointer walk, then return addresses found among the stack words when the walk
  // ended early; at most 64 in all.
  QList<quint64> frames;
  int scannedFrames = 0;
  QList<Mapping> maps;
  // The handler reached its last line.
  bool complete = false;
};

// A file above this is not one the handler wrote.
inline constexpr qint64 kMaxSignalReportBytes = 1024 * 1024;

// None unless the text starts as a report and names its signal.
std::optional<SignalCrashReport> parseSignalCrashReport(const QByteArray& text);
// "SIGSEGV(SEGV_MAPERR)"; a code without a name is given as its number.
QString signalCrashLabel(int signal, int code);
// "<module file name>+0x<offset in the module>", or the bare address outside every mapping.
QString signalCrashFrame(const SignalCrashReport& report, quint64 address);
CrashSubmission signalCrashSubmission(const SignalCrashReport& report, CrashTime crashedAt);

// Reports of earlier sessions stay for their evaluation, which finds them by pid and start; this
// removes what no evaluation needs: the empty files of clean ends, links, files of live processes
// aside, and reports older than `keep`, each with its module map. Answers how many were removed.
int pruneSignalCrashReports(const QString& crashDirectory, std::chrono::seconds keep = std::chrono::hours(24 * 30));

// Every "*.crash" file of `crashDirectory` but those of live processes: reports go to the outbox,
// and each file leaves with its module map. Answers how many reports were queued.
int collectSignalCrashReports(const QString& crashDirectory, CrashOutbox& outbox);

}  // namespace app::reporting
