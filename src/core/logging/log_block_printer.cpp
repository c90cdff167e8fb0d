/*
 * Builds the boxed lines of a log entry and captures stack text in the form the box accepts.
 * captureStackTrace joins demangled frames with newlines; selectStackFrames splits such text,
 * drops logger and runtime frames and renumbers the rest; formatLogBlock sets the result between
 * the error text and the message. The border strings are built once and shared by formatLogBlock
 * and isLogBorderLine, so a border is recognised by exact equality with the one drawn.
 */
#include "core/logging/log_block_printer.h"

#include <QtCore/QRegularExpression>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace app::core {
namespace {

// The corner takes one of the 120 columns, so 119 fill characters follow it. isLogBorderLine
// relies on this exact length.
QString border(QChar corner, QChar fill) { return QString(corner) + QString(kLogLineWidth - 1, fill); }

const QString& topBorder() {
  static const QString line = border(QChar(0x250C), QChar(0x2500));  // ┌─
  return line;
}
const QString& middleBorder() {
  static const QString line = border(QChar(0x251C), QChar(0x2504));  // ├┄
  return line;
}
const QString& bottomBorder() {
  static const QString line = border(QChar(0x2514), QChar(0x2500));  // └─
  return line;
}

const QString& verticalPrefix() {
  static const QString prefix = QStringLiteral("\u2502 ");  // "│ "
  return prefix;
}

// Looks for both demangled and mangled names, because demangledFrame hands back the raw symbol
// when demangling fails.
bool isLoggerFrame(const QString& frame) {
  static const QRegularExpression logger(QStringLiteral(
      "app::core::AppLogger::|app::core::captureStackTrace|_ZNK?3app4core9AppLogger|_ZN3app4core17captureStackTrace"));
  return logger.match(frame).hasMatch();
}

// Anchored at the module name, so a library counts only when the frame lies inside it:
// "/lib/libc.so.6(...)" matches, "libmedia.so" does not, as ".so" must follow "libm" directly.
bool isRuntimeFrame(const QString& frame) {
  static const QRegularExpression runtime(QStringLiteral(
      "^(?:\\S*/)?(?:libc|libstdc\\+\\+|libgcc_s|libm|libpthread|libdl|libasan|libubsan|ld-linux[\\w.-]*)\\.so"));
  return runtime.match(frame).hasMatch();
}

// "module(mangled+0x1f) [0x7f..]" -> "module(app::Foo::bar()+0x1f) [0x7f..]"
QString demangledFrame(const char* symbol) {
  QString text = QString::fromLocal8Bit(symbol);
  const qsizetype open = text.indexOf(QLatin1Char('('));
  const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
  // A frame without a symbol name, such as "module(+0x1f)", has its plus right after the bracket
  // and is returned unchanged.
  if (open < 0 || plus <= open + 1) return text;
  const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return text;
  return text.left(open + 1) + QString::fromLocal8Bit(demangled.get()) + text.mid(plus);
}

}  // namespace

QString logLevelSymbol(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return QString();
    case LogLevel::debug: return QStringLiteral("\U0001F41B");           // 🐛
    case LogLevel::info: return QStringLiteral("\U0001F4A1");            // 💡
    case LogLevel::warning: return QStringLiteral("\u26A0\uFE0F");       // ⚠️
    case LogLevel::error: return QStringLiteral("\u26D4");               // ⛔
    case LogLevel::fatal: return QStringLiteral("\U0001F47E");           // 👾
    case LogLevel::off: return QString();
  }
  return QString();
}

bool isLogBorderLine(const QString& line) {
  return line.size() == kLogLineWidth && (line == topBorder() || line == middleBorder() || line == bottomBorder());
}

QStringList selectStackFrames(const QString& stackTrace, int maxFrames) {
  static const QRegularExpression leadingNumber(QStringLiteral("^#\\d+\\s+"));
  QStringList frames;
  if (maxFrames <= 0) return frames;
  const QStringList lines = stackTrace.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    QString frame = line.trimmed();
    if (frame.isEmpty()) continue;
    // Must go before the filters: the runtime pattern would not match behind a leading "#3  ".
    frame.remove(leadingNumber);
    if (isLoggerFrame(frame) || isRuntimeFrame(frame)) continue;
    // The size is read before the append, so the first kept frame is #0. The frame text is
    // inserted last, so a "%1" inside it is not taken for a placeholder.
    frames.append(QStringLiteral("#%1   %2").arg(frames.size()).arg(frame));
    if (frames.size() >= maxFrames) break;
  }
  return frames;
}

QStringList formatLogBlock(const LogEvent& event) {
  QStringList lines;
  lines.append(topBorder());
  if (event.errorText) {
    for (const QString& line : event.errorText->split(QLatin1Char('\n'))) lines.append(verticalPrefix() + line);
    lines.append(middleBorder());
    const QStringList frames = selectStackFrames(event.stackTrace);
    if (!frames.isEmpty()) {
      for (const QString& frame : frames) lines.append(verticalPrefix() + frame);
      lines.append(middleBorder());
    }
  }
  const QString symbol = logLevelSymbol(event.level);
  const QString messagePrefix = symbol.isEmpty() ? verticalPrefix() : verticalPrefix() + symbol + QLatin1Char(' ');
  // The symbol is repeated on each line of the message. An empty message still gives one line,
  // since split returns one empty string.
  for (const QString& line : event.message.split(QLatin1Char('\n'))) lines.append(messagePrefix + line);
  lines.append(bottomBorder());
  return lines;
}

// Kept out of line so that frame 0 is this function; inlined, the loop below would skip the caller
// instead.
__attribute__((noinline)) QString captureStackTrace() {
  constexpr int kMaxDepth = 48;
  void* addresses[kMaxDepth];
  const int depth = backtrace(addresses, kMaxDepth);
  if (depth <= 1) return QString();
  // backtrace_symbols returns pointers and strings in one allocation, so freeing the array frees
  // the strings too.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses, depth), &std::free);
  if (!symbols) return QString();
  QStringList frames;
  // Frame 0 is this function.
  for (int i = 1; i < depth; ++i) frames.append(demangledFrame(symbols.get()[i]));
  return frames.join(QLatin1Char('\n'));
}

}  // namespace app::core
