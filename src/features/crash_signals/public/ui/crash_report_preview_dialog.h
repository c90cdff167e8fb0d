#pragma once

// Shows the crash report held on the session-end card field by field, exactly as it would be sent,
// lets the user add the recent log, and sends it by the user's choice.

#include "core/reporting/crash_submission.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace app::controls {
class Chip;
}

namespace app::crash_signals {

class CrashSignalsController;

struct CrashReportPreviewActions {
  // The recent application log, scrubbed; the app logger's last 200 lines when not given.
  std::function<QCoro::Task<QString>()> loadLog;
  // Sends the report with the log given; true once the backend took it.
  std::function<QCoro::Task<bool>(std::optional<QString> diagnosticLog)> send;
};

class CrashReportPreviewDialog final : public QDialog {
  Q_OBJECT

 public:
  CrashReportPreviewDialog(reporting::CrashSubmission submission, CrashReportPreviewActions actions,
                           QWidget* parent = nullptr);

  QString fieldsText() const;
  bool includeLog() const { return includeLog_; }
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  bool logLoaded() const { return logText_.has_value(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void toggleLog(bool selected);
  QCoro::Task<void> loadLog();
  QCoro::Task<void> send();

  reporting::CrashSubmission submission_;
  CrashReportPreviewActions actions_;
  bool includeLog_ = false;
  bool busy_ = false;
  bool failed_ = false;
  bool logRequested_ = false;
  std::optional<QString> logText_;
  QPlainTextEdit* fields_ = nullptr;
  controls::Chip* logChip_ = nullptr;
  QLabel* failure_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
};

// Opens the dialog, window-modal over `parent`, for the card's held report; none when there is none.
CrashReportPreviewDialog* showCrashReportPreview(QPointer<CrashSignalsController> controller, QWidget* parent);

}  // namespace app::crash_signals
