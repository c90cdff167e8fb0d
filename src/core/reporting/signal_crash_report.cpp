/*
 * Turns the text files a fatal signal leaves behind into crash submissions, and clears files out
 * of the same folder. Collecting skips files of running processes, reads the rest within a size
 * limit, parses them, queues a submission for each readable report and then deletes the file with
 * its module map. Pruning finds files by the same naming rule but deletes without parsing, so a
 * report it removes first can no longer be collected.
 */
#include "core/reporting/signal_crash_report.h"

#include "core/reporting/bounded_file_read.h"

#include "core/logging/app_logger.h"
#include "core/reporting/crash_outbox.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::reporting {

namespace {

constexpr int kMaxMappings = 4096;
constexpr int kMaxReportFrames = 64;
constexpr int kMaxReportStackWords = 1024;
// A walk that gave 0 to 3 frames counts as cut short and is filled up from the stack words; 4 or
// more stand alone.
constexpr int kWalkEnoughFrames = 4;
constexpr int kMaxPathCharacters = 4096;

// "0x1f" gives 31, while "1f" and "0x" give none. None is kept apart from zero so that an
// unreadable frame is skipped instead of recorded as address 0.
std::optional<quint64> hexValue(const QByteArray& text) {
  if (!text.startsWith("0x")) return std::nullopt;
  bool ok = false;
  const quint64 value = text.mid(2).toULongLong(&ok, 16);
  return ok ? std::optional(value) : std::nullopt;
}

// "start-end perms offset dev inode path"
std::optional<SignalCrashReport::Mapping> parseMapping(const QByteArray& line) {
  // simplified() folds column padding into single spaces, so "7f00-8f00 r-xp 00001000 08:01 42
  // /usr/lib/a b.so" splits into seven parts. The first five are columns and the rest is joined
  // again to "/usr/lib/a b.so". Five parts mean a mapping without a path.
  const QList<QByteArray> parts = line.simplified().split(' ');
  if (parts.size() < 5) return std::nullopt;
  const QList<QByteArray> range = parts.at(0).split('-');
  if (range.size() != 2 || parts.at(1).size() != 4) return std::nullopt;
  bool okStart = false, okEnd = false, okOffset = false;
  SignalCrashReport::Mapping mapping;
  mapping.start = range.at(0).toULongLong(&okStart, 16);
  mapping.end = range.at(1).toULongLong(&okEnd, 16);
  mapping.offset = parts.at(2).toULongLong(&okOffset, 16);
  mapping.executable = parts.at(1).contains('x');
  if (!okStart || !okEnd || !okOffset || mapping.end <= mapping.start) return std::nullopt;
  if (parts.size() >= 6) mapping.path = QString::fromUtf8(parts.mid(5).join(' ').left(kMaxPathCharacters));
  return mapping;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but may
// not be signalled. The check for pid > 0 comes first because kill() takes zero and negative
// numbers as process groups.
bool processAlive(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::optional<SignalCrashReport> parseSignalCrashReport(const QByteArray& text) {
  if (!text.startsWith("report 1\n")) return std::nullopt;
  SignalCrashReport report;
  bool inMaps = false;
  bool sawSignal = false;
  QList<quint64> stackWords;
  // split() gives at least one element even for empty text, so removeLast() is valid. Text ending
  // in a newline loses just the empty string after it.
  QList<QByteArray> lines = text.split('\n');
  // The last line of a report cut off mid-write is partial.
  lines.removeLast();
  for (const QByteArray& line : lines) {
    if (line == "end") {
      report.complete = true;
      break;
    }
    if (inMaps) {
      // Continues at the limit instead of breaking, so that an "end" line after a long map list is
      // still seen and sets complete.
      if (report.maps.size() >= kMaxMappings) continue;
      if (const std::optional<SignalCrashReport::Mapping> mapping = parseMapping(line)) report.maps.append(*mapping);
      continue;
    }
    if (line == "maps") {
      inMaps = true;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) continue;
    const QByteArray key = line.left(equals);
    const QByteArray value = line.mid(equals + 1);
    bool ok = false;
    if (key == "signal") {
      report.signal = value.toInt(&ok);
      sawSignal = ok;
    } else if (key == "code") {
      report.code = value.toInt();
    } else if (key == "pid") {
      report.pid = value.toLongLong();
    } else if (key == "tid") {
      report.tid = value.toLongLong();
    } else if (key == "address") {
      report.faultAddress = hexValue(value).value_or(0);
    } else if (key == "frame" && report.frames.size() < kMaxReportFrames) {
      if (const std::optional<quint64> address = hexValue(value)) report.frames.append(*address);
    } else if (key == "stack" && stackWords.size() < kMaxReportStackWords) {
      if (const std::optional<quint64> word = hexValue(value)) stackWords.append(*word);
    }
  }
  if (!sawSignal) return std::nullopt;
  // A walk that ended within a few frames met code without frame pointers: the stack words that
  // point into code of a named module stand in for the frames it missed.
  if (report.frames.size() < kWalkEnoughFrames) {
    // With 2 walked frames and 5 stack words pointing into a library's code, frames grows to 7 and
    // scannedFrames is 5: those 5 may be leftovers on the stack rather than real callers.
    // Bracketed names such as [vdso] do not count as modules.
    for (const quint64 word : stackWords) {
      if (report.frames.size() >= kMaxReportFrames) break;
      for (const SignalCrashReport::Mapping& mapping : report.maps) {
        if (mapping.executable && !mapping.path.startsWith(QLatin1Char('[')) && !mapping.path.isEmpty() &&
            word >= mapping.start && word < mapping.end) {
          report.frames.append(word);
          ++report.scannedFrames;
          break;
        }
      }
    }
  }
  return report;
}

// The kernel reuses code numbers between signals (SEGV_MAPERR and BUS_ADRALN are both 1), so a
// code is looked up under its signal first. SIGABRT with SI_TKILL gives "SIGABRT(SI_TKILL)"; an
// unlisted signal 31 with code 1 gives "signal 31(1)".
QString signalCrashLabel(int signal, int code) {
  const char* name = nullptr;
  const char* codeName = nullptr;
  switch (signal) {
    case SIGSEGV:
      name = "SIGSEGV";
      codeName = code == SEGV_MAPERR ? "SEGV_MAPERR" : code == SEGV_ACCERR ? "SEGV_ACCERR" : nullptr;
      break;
    case SIGBUS:
      name = "SIGBUS";
      codeName = code == BUS_ADRALN ? "BUS_ADRALN" : code == BUS_ADRERR ? "BUS_ADRERR" : code == BUS_OBJERR ? "BUS_OBJERR" : nullptr;
      break;
    case SIGFPE:
      name = "SIGFPE";
      codeName = code == FPE_INTDIV ? "FPE_INTDIV" : code == FPE_FLTDIV ? "FPE_FLTDIV" : nullptr;
      break;
    case SIGILL:
      name = "SIGILL";
      codeName = code == ILL_ILLOPC ? "ILL_ILLOPC" : nullptr;
      break;
    case SIGABRT:
      name = "SIGABRT";
      break;
    default:
      break;
  }
  // Codes that are not the kernel's: sent by a process (abort's tgkill is SI_TKILL).
  if (codeName == nullptr) codeName = code == SI_TKILL ? "SI_TKILL" : code == SI_USER ? "SI_USER" : nullptr;
  const QString signalText = name != nullptr ? QString::fromLatin1(name) : QStringLiteral("signal %1").arg(signal);
  return signalText + QLatin1Char('(') + (codeName != nullptr ? QString::fromLatin1(codeName) : QString::number(code)) +
         QLatin1Char(')');
}

QString signalCrashFrame(const SignalCrashReport& report, quint64 address) {
  for (const SignalCrashReport::Mapping& mapping : report.maps) {
    if (address < mapping.start || address >= mapping.end || mapping.path.isEmpty()) continue;
    // The module's own offset: the first mapping of the same file starts at file offset zero.
    quint64 base = mapping.start - mapping.offset;
    for (const SignalCrashReport::Mapping& other : report.maps) {
      if (other.path == mapping.path && other.offset == 0) {
        base = other.start;
        break;
      }
    }
    return QFileInfo(mapping.path).fileName() + QStringLiteral("+0x") + QString::number(address - base, 16);
  }
  return QStringLiteral("0x") + QString::number(address, 16);
}

// The first frame goes into both message and signature: "SIGSEGV(SEGV_MAPERR) in libx.so+0x2010"
// and "SIGSEGV(SEGV_MAPERR) libx.so+0x2010". Without frames both are just the label.
CrashSubmission signalCrashSubmission(const SignalCrashReport& report, CrashTime crashedAt) {
  const QString label = signalCrashLabel(report.signal, report.code);
  QStringList lines;
  for (qsizetype i = 0; i < report.frames.size(); ++i) {
    lines.append(QStringLiteral("#%1 %2").arg(i).arg(signalCrashFrame(report, report.frames.at(i))));
  }
  const QString top = report.frames.isEmpty() ? QString() : signalCrashFrame(report, report.frames.front());
  nlohmann::ordered_json metadata = {{"crash_proof", "linux_signal"},
                                     {"signal", report.signal},
                                     {"code", report.code},
                                     {"scanned_frames", report.scannedFrames},
                                     {"complete", report.complete}};
  CrashSubmission submission =
      CrashSubmission::current(crashedAt, std::nullopt, label + (top.isEmpty() ? QString() : QStringLiteral(" in ") + top),
                               QString::fromStdString(metadata.dump()), QStringLiteral("critical"),
                               lines.isEmpty() ? QStringLiteral("No stack trace") : lines.join(QLatin1Char('\n')));
  submission.kind = QString::fromLatin1(kNativeCrashKind);
  submission.nativeSignature = top.isEmpty() ? label : label + QLatin1Char(' ') + top;
  return submission;
}

int pruneSignalCrashReports(const QString& crashDirectory, std::chrono::seconds keep) {
  const QDir folder(crashDirectory);
  const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-keep.count());
  int removed = 0;
  for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*.crash")}, QDir::Files | QDir::System)) {
    const QString stem = entry.completeBaseName();
    // The pid follows the last dash: "1700000000-4242.crash" gives 4242. A name without a number
    // there gives 0, which counts as an ended process.
    const qint64 pid = stem.section(QLatin1Char('-'), -1).toLongLong();
    if (pid == ::getpid() || processAlive(pid)) continue;
    // Links are tested on their own because size and modification time would describe the target,
    // not the link.
    if (!entry.isSymLink() && entry.size() > 0 && entry.lastModified() >= oldest) continue;
    QFile::remove(entry.filePath());
    QFile::remove(folder.filePath(stem + QStringLiteral(".modules")));
    ++removed;
  }
  return removed;
}

int collectSignalCrashReports(const QString& crashDirectory, CrashOutbox& outbox) {
  const QDir folder(crashDirectory);
  int queued = 0;
  for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*.crash")}, QDir::Files | QDir::System)) {
    // "<start µs>-<pid>.crash": a live process's file is its own, armed and waiting.
    const QString stem = entry.completeBaseName();
    const qint64 pid = stem.section(QLatin1Char('-'), -1).toLongLong();
    if (pid == ::getpid() || processAlive(pid)) continue;
    const QString path = entry.filePath();
    const std::optional<QByteArray> read =
        entry.isSymLink() ? std::nullopt : readBoundedRegularFile(path, kMaxSignalReportBytes);
    const QByteArray text = read.value_or(QByteArray());
    if (read && !text.isEmpty()) {
      if (const std::optional<SignalCrashReport> report = parseSignalCrashReport(text)) {
        // The parser reads no time from the report, so the file's last modification stands for the
        // moment of the crash.
        const CrashTime crashedAt{std::chrono::milliseconds(entry.lastModified().toMSecsSinceEpoch())};
        outbox.enqueueNow(signalCrashSubmission(*report, crashedAt));
        ++queued;
      } else {
        core::appLogger.warning(QStringLiteral("[Crash] Unreadable crash report dropped: ") + entry.fileName());
      }
    }
    // Reached for links and for empty, unreadable and refused files too, so they are not read
    // again at each start.
    QFile::remove(path);
    QFile::remove(folder.filePath(stem + QStringLiteral(".modules")));
  }
  return queued;
}

}  // namespace app::reporting
