#pragma once

// Toasts: short notes at the bottom right of a window, one at a time per window, the newest
// replacing the one on screen. Success, error, warning and info tones, a prompt with an action,
// and keyed progress toasts updated in place. A toast shown while a modal dialog is open moves
// into a small frameless window above that dialog, which takes clicks on the toast only.
// Messages are always plain text. A message or an action label given as a text read again
// (l10n::LiveText) is worded again when the language changes while the toast shows.

#include "core/l10n/language_change.h"

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace app::controls {

struct ToastAction {
  l10n::LiveText label;
  std::function<void()> callback;
};

struct ToastOptions {
  std::optional<ToastAction> action;
  // Overrides the reading time.
  std::optional<std::chrono::milliseconds> duration;
};

class SnackToast;

class AppSnackBar final {
 public:
  AppSnackBar() = delete;

  // `context` is any widget of the window the toast belongs to.
  static void success(QWidget* context, const QString& message, const ToastOptions& options = {});
  static void error(QWidget* context, const QString& message, const ToastOptions& options = {});
  static void info(QWidget* context, const QString& message, const ToastOptions& options = {});
  static void warning(QWidget* context, const QString& message, const ToastOptions& options = {});
  static void success(QWidget* context, l10n::LiveText message, const ToastOptions& options = {});
  static void error(QWidget* context, l10n::LiveText message, const ToastOptions& options = {});
  static void info(QWidget* context, l10n::LiveText message, const ToastOptions& options = {});
  static void warning(QWidget* context, l10n::LiveText message, const ToastOptions& options = {});
  // In the accent role, with a clock icon and a fixed 6 s.
  static void prompt(QWidget* context, const ToastAction& action, const QString& message);
  static void prompt(QWidget* context, const ToastAction& action, l10n::LiveText message);
  // Shows or updates the progress toast of the key; the fraction is clamped to 0..1 (NaN is 0).
  static void progress(QWidget* context, const QString& key, const QString& message, double fraction);
  // Finishes the key's progress toast with a success or warning look and hides it 900 ms later;
  // without one (the user closed it) shows a plain success or warning toast instead.
  static void completeProgress(QWidget* context, const QString& key, const QString& message, bool success);
  // Hides the window's toast and a lifted one.
  static void dismiss(QWidget* context);

  // Lines a regular toast's message may take: 5 for one line, else the lines times 3 (with an
  // action) or 2, within 5..12.
  static int maxLinesFor(const QString& message, bool hasAction);
  // 1 s plus 55 ms per user-perceived character, within 6..14 s (errors 10..24 s).
  static std::chrono::milliseconds readingTime(const QString& message, bool errorTone);

  // The toast on screen for the context's window (lifted or not), or none.
  static SnackToast* current(QWidget* context);
  // Milliseconds of a monotonic clock; tests replace it to step over the repeat window.
  static void setClockForTesting(std::function<qint64()> clock);
};

}  // namespace app::controls
