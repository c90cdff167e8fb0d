#pragma once

// What the tool setup screen shows, as a plain value: the state of the current install attempt and
// every decision derived from it (visual state, bar, buttons, texts). The controller owns one and
// replaces it on every change; the widgets only read it.

#include "core/tools/binary_download_progress.h"
#include "core/tools/binary_type.h"
#include "core/tools/binary_update_error_code.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::setup {

enum class BinarySetupVisualState { preparing, complete, limited, failed };

// "preparing" ...
QString name(BinarySetupVisualState state);
// "BinarySetupVisualState.preparing" ...
QString toString(BinarySetupVisualState state);

// Overall progress of the whole set: 1.0 when complete, 0.0 without tools, else (done + fraction)
// / total clamped to 0..1.
double binarySetupProgress(int done, int total, double fraction, bool isComplete = false);

// Shown when the install stream fails without a text of its own.
inline constexpr char kBinarySetupDownloadFailed[] = "Download failed";

struct BinarySetupState {
  bool downloading = false;
  bool complete = false;
  bool running = false;
  std::optional<QString> error;
  int doneCount = 0;
  int totalCount = 0;
  double currentFraction = 0.0;
  qint64 currentTotalBytes = 0;
  std::optional<core::BinaryDownloadStatus> currentStatus;
  double progressFloor = 0.0;
  bool limited = false;
  QList<core::BinaryType> skipped;
  std::optional<QList<core::BinaryType>> missing;
  // Tools a failed attempt left missing, read again after the failure; the installing hint lists them.
  std::optional<QList<core::BinaryType>> stillMissing;
  bool supportDialogOpen = false;

  BinarySetupVisualState visualState() const;
  // Never below the floor, so the bar does not move back while one tool finishes and the next starts.
  double overallProgress() const;
  bool indeterminate() const;
  bool canRetry() const { return !downloading && !running; }
  bool continueEnabled() const { return !running; }
  // The kind of the failure; none without one.
  std::optional<core::BinaryUpdateErrorCode> errorCode() const;
  // The tools the system's package manager can supply in place of a failed install: the skipped
  // ones in the limited state, the ones still missing in the failed state, none otherwise.
  QList<core::BinaryType> packageHintTools() const;

  bool operator==(const BinarySetupState&) const = default;
};

// The texts of a visual state; `appName` fills the texts that name the application.
struct BinarySetupTexts {
  QString title;
  // Also what assistive technology announces for the status area.
  QString subtitle;
  bool operator==(const BinarySetupTexts&) const = default;
};

BinarySetupTexts binarySetupTexts(BinarySetupVisualState state, std::optional<core::BinaryUpdateErrorCode> code,
                                  const QString& appName);
// The text key of the failure hint: the general one for none or unknown, else the code's own.
QString binarySetupFailureHintKey(std::optional<core::BinaryUpdateErrorCode> code);

// The Debian package that supplies the tool ("nodejs" for the JavaScript runtime).
QString debianPackageName(core::BinaryType type);
// "sudo apt install <packages>" in tool order without repeats; empty for no tools.
QString aptInstallCommand(const QList<core::BinaryType>& tools);

}  // namespace app::setup
