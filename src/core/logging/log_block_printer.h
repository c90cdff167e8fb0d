#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {

// Rising severity. trace and off exist in the scale but nothing here logs at them.
enum class LogLevel { trace, debug, info, warning, error, fatal, off };

// One logging call as the printer sees it.
struct LogEvent {
  LogLevel level = LogLevel::info;
  QString message;
  // Text form of the error object; absent when none was given.
  std::optional<QString> errorText;
  // Frames, one per line. Only looked at when an error object was given.
  QString stackTrace;
  bool operator==(const LogEvent&) const = default;
};

// Boxed block layout: 120 columns of border, "│ " in front of every content line.
inline constexpr int kLogLineWidth = 120;
inline constexpr int kLogStackFrames = 3;

// The symbol in front of message lines ("⚠️", "⛔", "👾"; "🐛"/"💡" for the dropped levels).
QString logLevelSymbol(LogLevel level);

// The block of printer lines for one event: top border, error text and frames (only with an error
// object), the message lines, bottom border.
QStringList formatLogBlock(const LogEvent& event);

// True for the three border lines of a block (they carry no data to scrub).
bool isLogBorderLine(const QString& line);

// At most `maxFrames` frames of a stack trace, renumbered from #0, after dropping empty lines,
// frames of the logger itself and frames inside the C and C++ runtime libraries.
QStringList selectStackFrames(const QString& stackTrace, int maxFrames = kLogStackFrames);

// The stack of the caller, one demangled frame per line (glibc backtrace).
QString captureStackTrace();

}  // namespace app::core
