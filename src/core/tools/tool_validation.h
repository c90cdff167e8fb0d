#pragma once

// Checks a tool program must pass before the registry lists it. A program in the tool folder is
// checked like a download: present, not truncated, executable and, for ffmpeg, able to answer. A
// program supplied by the system has no size floor; it is verified by running it and reading its
// version output instead.

#include "core/tools/binary_type.h"
#include "core/tools/tool_process.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::core {

// Why ffmpeg (or ffprobe) cannot be used, or nothing when it may be. Every other tool passes
// without being started. A run that does not end within `limit` is stopped and still passes: a
// slow machine must not lose its tools.
QCoro::Task<std::optional<QString>> toolExecutionCheck(BinaryType type, QString path, ToolRunner runner,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

// Size floor, execute bit, execution check, and for ffmpeg its ffprobe companion. Never fails;
// each refusal is logged.
QCoro::Task<bool> validateManagedProgram(BinaryType type, QString path, ToolRunner runner,
                                         std::chrono::milliseconds executionLimit = std::chrono::seconds(5));

struct SystemToolCheck {
  std::optional<QString> version;  // set when the program passed
  std::optional<QString> reason;   // set when it did not

  bool passed() const { return !reason.has_value(); }
  bool operator==(const SystemToolCheck&) const = default;
};

// Runs the program with its version argument ("-version" for ffmpeg and ffprobe, "--version"
// otherwise). It passes when it exits with 0 within `limit` and its first line reads like that
// tool's version; for ffmpeg, "ffprobe" in the same folder must pass the same way.
QCoro::Task<SystemToolCheck> verifySystemTool(BinaryType type, QString path, ToolRunner runner,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30));

// Whether the first line of a tool's version output reads like that tool's (ffmpeg: "ffmpeg
// version ...", yt-dlp: a date version, gallery-dl: a dotted version, Deno or Node.js: "deno
// 2.1.0" or "v20.1.0").
bool looksLikeVersionOf(BinaryType type, const QString& firstLine);
bool looksLikeFfprobeVersion(const QString& firstLine);

// What a yt-dlp start produced. Neither set: it did not answer in time (inconclusive).
struct YtDlpStartCheck {
  std::optional<QString> error;
  std::optional<QString> version;

  bool operator==(const YtDlpStartCheck&) const = default;
};

// Runs yt-dlp "--version": exit 0 gives the version; another exit gives "exit <code>: <last error
// line, at most 200 characters + "…">"; a failed start gives "it could not start: <why>".
QCoro::Task<YtDlpStartCheck> checkYtDlpStarts(QString path, ToolRunner runner,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The version a program reports when run with its version argument, formatted; nothing when it
// cannot be read within `limit`, exits with another status or prints more than 64 KiB (logged).
QCoro::Task<std::optional<QString>> queryToolVersion(BinaryType type, QString path, ToolRunner runner,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace app::core
