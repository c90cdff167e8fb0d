/*
 * Decides whether a tool program on disk can be used, and reads its version, by inspecting the
 * file and starting it through a runner the caller supplies. Managed programs go through cheap
 * file checks before anything is started, and the outcome is a plain bool with the reason logged.
 * System tools must also print a recognisable version line, and their reason is handed back
 * instead of logged. Both paths treat ffmpeg as a pair that is acceptable only when the ffprobe in
 * the same folder passes too. A timeout rejects a system tool but not a managed one, so a slow
 * first start does not cost a working installation.
 */
#include "core/tools/tool_validation.h"

#include "core/logging/app_logger.h"
#include "core/tools/tool_versions.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

namespace app::core {

namespace {

// 64 * 1024 = 65536. An output of exactly that size is still parsed, one more is refused.
constexpr qsizetype kLargestVersionOutput = 64 * 1024;

// ffmpeg takes its options with a single dash; the other tools use the usual double dash.
QString versionArgument(BinaryType type) {
  return type == BinaryType::ffmpeg ? QStringLiteral("-version") : QStringLiteral("--version");
}

// Trimming before the split skips leading blank lines, and trimming after it drops a trailing
// carriage return: "\n\nffmpeg version 7\r\nbuilt" gives "ffmpeg version 7". Blank output gives an
// empty string.
QString firstLine(const QString& output) {
  return output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Output of a broken program goes into logs and reasons: short, and no control characters.
QString printable(const QString& text, qsizetype limit = 80) {
  // Cutting comes first, so a huge output costs no more than `limit` characters of work. The
  // ellipsis is added on top: 100 characters at limit 80 come back as 81.
  QString shown = text.left(limit);
  for (QChar& c : shown) {
    if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter) c = u'?';
  }
  return text.size() > limit ? shown + QStringLiteral("…") : shown;
}

// The default number format drops trailing zeros: 1500 ms reads "1.5" and 15000 ms reads "15".
QString seconds(std::chrono::milliseconds duration) {
  return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// st_mode permission bits in octal ("644"); "?" when the file cannot be examined.
QString octalMode(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("?");
  // The mask strips the file type and keeps the permission, setuid, setgid and sticky bits:
  // 0100644 becomes "644".
  return QString::number(info.st_mode & 07777, 8);
}

// True when owner, group or others may execute, which does not prove that this process may. A file
// that cannot be examined counts as not executable.
bool hasExecuteBit(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

QString mebibytes(qint64 bytes) { return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1); }

// Why a verification run failed, or nothing when it exited with 0.
std::optional<QString> runFailure(const ToolRun& run, std::chrono::milliseconds limit) {
  // `limit` only feeds the timeout text; the runner has already enforced it or not by now. Only an
  // exited program goes on to the exit code test below.
  switch (run.outcome) {
    case ToolRun::Outcome::failedToStart: return QStringLiteral("could not start: ") + run.error;
    case ToolRun::Outcome::timedOut: return QStringLiteral("did not answer within ") + seconds(limit) + QStringLiteral("s");
    case ToolRun::Outcome::crashed: return QStringLiteral("crashed: ") + run.error;
    case ToolRun::Outcome::failed: return QStringLiteral("run failed: ") + run.error;
    case ToolRun::Outcome::exited: break;
  }
  if (run.exitCode == 0) return std::nullopt;
  // Exit code 1 with "\nbad option\n" on standard error gives "exit 1: bad option"; with nothing
  // there it is just "exit 1".
  const QString line = firstLine(run.standardError);
  return QStringLiteral("exit ") + QString::number(run.exitCode) +
         (line.isEmpty() ? QString() : QStringLiteral(": ") + printable(line));
}

}  // namespace

// Expects a line already trimmed by firstLine, since each pattern is anchored at its start. The
// closing "(\s|$)" demands that the number ends cleanly: for yt-dlp "2024.8.6" and
// "2024.08.06.123" match, "2024.08.06-beta" does not. The patterns are static so that they are
// compiled once.
bool looksLikeVersionOf(BinaryType type, const QString& firstLine) {
  static const QRegularExpression ytDlp(QStringLiteral("^\\d{4}\\.\\d{1,2}\\.\\d{1,2}(\\.\\d+)?(\\s|$)"));
  static const QRegularExpression ffmpeg(QStringLiteral("^ffmpeg version\\s+\\S+"));
  static const QRegularExpression galleryDl(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)?(-dev)?(\\s|$)"));
  static const QRegularExpression deno(QStringLiteral("^(deno\\s+)?v?\\d+\\.\\d+(\\.\\d+)?(\\s|$)"));
  switch (type) {
    case BinaryType::ytDlp: return ytDlp.match(firstLine).hasMatch();
    case BinaryType::ffmpeg: return ffmpeg.match(firstLine).hasMatch();
    case BinaryType::galleryDl: return galleryDl.match(firstLine).hasMatch();
    case BinaryType::deno: return deno.match(firstLine).hasMatch();
  }
  return false;
}

bool looksLikeFfprobeVersion(const QString& firstLine) {
  static const QRegularExpression ffprobe(QStringLiteral("^ffprobe version\\s+\\S+"));
  return ffprobe.match(firstLine).hasMatch();
}

// Answers a reason for rejection, or none when the program is acceptable. Only ffmpeg is started;
// for other types none means "not tried", not "ran correctly". The parameters are taken by value
// because they must outlive the suspension at the runner.
QCoro::Task<std::optional<QString>> toolExecutionCheck(BinaryType type, QString path, ToolRunner runner,
                                                       std::chrono::milliseconds limit) {
  if (type != BinaryType::ffmpeg) co_return std::nullopt;
  const QStringList arguments{QStringLiteral("-version")};
  const ToolRun run = co_await runner(path, arguments, limit);
  switch (run.outcome) {
    case ToolRun::Outcome::exited:
      if (run.exitCode == 0) co_return std::nullopt;
      co_return QStringLiteral("exit ") + QString::number(run.exitCode) + QStringLiteral(": ") +
          printable(firstLine(run.standardError), 200);
    case ToolRun::Outcome::timedOut:
      // Slowness is not taken as proof of a broken file, so this only warns and accepts.
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] FFmpeg took over ") + seconds(limit) +
                        QStringLiteral("s to answer; kept"));
      co_return std::nullopt;
    case ToolRun::Outcome::failedToStart: {
      const QString lower = run.error.toLower();
      // Compared in lower case because the system words these as "Bad CPU type in executable" and
      // "Exec format error".
      if (lower.contains(QStringLiteral("bad cpu type")) || lower.contains(QStringLiteral("exec format"))) {
        co_return QStringLiteral("wrong architecture — likely stale binary from Intel/Apple-Silicon migration: ") + run.error;
      }
      co_return QStringLiteral("process error: ") + run.error;
    }
    case ToolRun::Outcome::crashed: co_return QStringLiteral("process error: ") + run.error;
    case ToolRun::Outcome::failed: co_return QStringLiteral("unexpected error: ") + run.error;
  }
  co_return std::nullopt;
}

// The order matters: existence, size and mode cost almost nothing and give a clearer reason than a
// failed start would. For ffmpeg two programs run one after the other, each with the full
// `executionLimit`, so the wait can reach twice that value.
QCoro::Task<bool> validateManagedProgram(BinaryType type, QString path, ToolRunner runner,
                                         std::chrono::milliseconds executionLimit) {
  const QString display = binaryDisplayName(type);
  const QFileInfo program(path);
  if (!program.exists()) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" missing at ") + path);
    co_return false;
  }
  const qint64 size = program.size();
  const qint64 minimum = binaryMinimumSize(type);
  if (size < minimum) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" too small (") +
                      QString::number(size) + QStringLiteral("B, need ≥") + QString::number(minimum) +
                      QStringLiteral("B) — likely truncated download"));
    co_return false;
  }
  if (!hasExecuteBit(path)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" not executable (mode=") +
                      octalMode(path) + QStringLiteral(")"));
    co_return false;
  }
  const std::optional<QString> reason = co_await toolExecutionCheck(type, path, runner, executionLimit);
  if (reason) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" execution check failed: ") + *reason);
    co_return false;
  }
  if (type == BinaryType::ffmpeg) {
    const QString ffprobe = program.dir().filePath(QString::fromLatin1(kFfprobeExecutableName));
    const QFileInfo companion(ffprobe);
    if (!companion.exists() || companion.size() < kFfprobeMinimumSize) {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] FFprobe companion is missing or truncated"));
      co_return false;
    }
    // Passing ffmpeg as the type is what makes the check really start ffprobe; another type would
    // return at once.
    const std::optional<QString> companionReason = co_await toolExecutionCheck(type, ffprobe, runner, executionLimit);
    if (companionReason) {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] FFprobe execution check failed: ") + *companionReason);
      co_return false;
    }
  }
  appLogger.info(QStringLiteral("✅ [BinaryManager] ") + display + QStringLiteral(" validated (") + mebibytes(size) +
                 QStringLiteral("MB)"));
  co_return true;
}

QCoro::Task<SystemToolCheck> verifySystemTool(BinaryType type, QString path, ToolRunner runner,
                                              std::chrono::milliseconds limit) {
  // A coroutine lambda reads its captures from the closure object, not from its own frame. `check`
  // and `runner` must therefore stay alive until each call has finished, which awaiting every call
  // inside this function ensures. Do not start a call and return without awaiting it.
  const auto check = [&runner, limit](QString program, bool ffprobe, BinaryType kind) -> QCoro::Task<SystemToolCheck> {
    const QFileInfo info(program);
    if (!info.isFile()) co_return SystemToolCheck{std::nullopt, QStringLiteral("missing at ") + program};
    if (!info.isExecutable()) co_return SystemToolCheck{std::nullopt, QStringLiteral("not executable: ") + program};
    const QStringList arguments{ffprobe ? QStringLiteral("-version") : versionArgument(kind)};
    const ToolRun run = co_await runner(program, arguments, limit);
    // Unlike toolExecutionCheck, a timeout is a failure here.
    if (const auto failure = runFailure(run, limit)) co_return SystemToolCheck{std::nullopt, failure};
    const QString line = firstLine(run.standardOutput);
    // Exit code 0 is not enough, because an unrelated program of the same name could also exit
    // cleanly.
    const bool recognised = ffprobe ? looksLikeFfprobeVersion(line) : looksLikeVersionOf(kind, line);
    if (!recognised) {
      co_return SystemToolCheck{std::nullopt, line.isEmpty() ? QStringLiteral("no version output")
                                                             : QStringLiteral("unexpected version output: ") + printable(line)};
    }
    co_return SystemToolCheck{formatToolVersion(kind, run.standardOutput), std::nullopt};
  };

  SystemToolCheck result = co_await check(path, false, type);
  if (!result.passed() || type != BinaryType::ffmpeg) co_return result;
  const QString ffprobe = QFileInfo(path).dir().filePath(QString::fromLatin1(kFfprobeExecutableName));
  const SystemToolCheck companion = co_await check(ffprobe, true, type);
  // Dereferencing the reason relies on every failing return in `check` setting one; keep that when
  // adding a case.
  if (!companion.passed()) co_return SystemToolCheck{std::nullopt, QStringLiteral("FFprobe: ") + *companion.reason};
  // The version reported is that of ffmpeg; the one read from ffprobe is dropped.
  co_return result;
}

QCoro::Task<YtDlpStartCheck> checkYtDlpStarts(QString path, ToolRunner runner, std::chrono::milliseconds timeout) {
  const QStringList arguments{QStringLiteral("--version")};
  const ToolRun run = co_await runner(path, arguments, timeout);
  switch (run.outcome) {
    case ToolRun::Outcome::failedToStart: co_return YtDlpStartCheck{QStringLiteral("it could not start: ") + run.error, {}};
    // A timeout yields neither a reason nor a version, which keeps it distinct from a failed start
    // and from a successful one.
    case ToolRun::Outcome::timedOut: co_return YtDlpStartCheck{};
    case ToolRun::Outcome::exited:
      if (run.exitCode == 0) {
        co_return YtDlpStartCheck{std::nullopt, formatToolVersion(BinaryType::ytDlp, run.standardOutput)};
      }
      break;
    case ToolRun::Outcome::crashed:
    case ToolRun::Outcome::failed: break;
  }
  QString line;
  const QStringList lines = run.standardError.split(QLatin1Char('\n'));
  // Searches from the end because a Python traceback names the actual error last. "Traceback
  // ...\nImportError: x\n\n" skips the two empty pieces and yields "ImportError: x"; blank output
  // leaves only the exit code.
  for (auto it = lines.crbegin(); it != lines.crend() && line.isEmpty(); ++it) line = it->trimmed();
  if (line.size() > 200) line = line.left(200) + QStringLiteral("…");
  const QString code = QStringLiteral("exit ") + QString::number(run.exitCode);
  co_return YtDlpStartCheck{line.isEmpty() ? code : code + QStringLiteral(": ") + line, std::nullopt};
}

// Only asks for the version and never judges the program: every failure gives none, and a non-zero
// exit does so without a log line.
QCoro::Task<std::optional<QString>> queryToolVersion(BinaryType type, QString path, ToolRunner runner,
                                                     std::chrono::milliseconds limit) {
  const QString display = binaryDisplayName(type);
  const QStringList arguments{versionArgument(type)};
  const ToolRun run = co_await runner(path, arguments, limit);
  switch (run.outcome) {
    case ToolRun::Outcome::exited:
      if (run.exitCode != 0) co_return std::nullopt;
      // A version answer is a few lines; a program that floods its output is not telling one.
      if (run.standardOutput.size() > kLargestVersionOutput) {
        appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" printed too much for a version"));
        co_return std::nullopt;
      }
      co_return formatToolVersion(type, run.standardOutput);
    case ToolRun::Outcome::timedOut:
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] ") + display + QStringLiteral(" version check timed out"));
      co_return std::nullopt;
    case ToolRun::Outcome::failedToStart:
    case ToolRun::Outcome::crashed:
    case ToolRun::Outcome::failed:
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Failed to get ") + display + QStringLiteral(" version: ") + run.error);
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace app::core
