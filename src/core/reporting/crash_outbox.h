#pragma once

// The durable queue of crash reports that could not be sent at once: one JSON file per report in
// the outbox folder, named so that names sort by crash time, drained oldest first into the
// backend's crash intake. A report met with no folder configured is kept in memory until exit.

#include "core/errors/result.h"
#include "core/reporting/crash_submission.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <coroutine>
#include <functional>
#include <memory>

namespace app::backend {
class BackendService;
struct CrashResponse;
}  // namespace app::backend

namespace app::reporting {

class CrashOutbox final : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxAgeSeconds = 604800;
  static constexpr int kMaxFiles = 20;
  static constexpr int kMaxAttempts = 5;
  // A report file above this is not one this outbox wrote.
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
  static constexpr int kMaxUnsaved = 20;

  using Enabled = std::function<bool()>;
  using Submit = std::function<QCoro::Task<core::Result<backend::CrashResponse>>(CrashSubmission)>;

  CrashOutbox();
  ~CrashOutbox() override;

  static CrashOutbox& instance();

  // The folder is created (0700) when the first report is written.
  void configure(Enabled enabled, QString directory);
  bool isConfigured() const { return !directory_.isEmpty(); }
  QString directory() const { return directory_; }

  QCoro::Task<void> enqueue(CrashSubmission submission);
  // The same, on the caller's stack: for a process that is about to end.
  void enqueueNow(const CrashSubmission& submission) { writeReport(submission); }
  QCoro::Task<int> drain(std::shared_ptr<backend::BackendService> service);
  // One drain runs at a time; calls meanwhile share one follow-up, run with the first one's submit.
  QCoro::Task<int> drainWith(Submit submit);
  void clear();

  // Reports that found no folder to wait in, scrubbed, newest last.
  const QList<CrashSubmission>& unsaved() const { return unsaved_; }

 Q_SIGNALS:
  void accepted(const app::reporting::CrashSubmission& submission, const app::backend::CrashResponse& answer);

 private:
  void writeReport(const CrashSubmission& submission);
  void trim();
  QStringList reportFiles() const;
  QCoro::Task<int> run(Submit submit);
  QCoro::Task<int> waitFor(quint64 run);
  void startRun(Submit submit);

  Enabled enabled_;
  QString directory_;
  QList<CrashSubmission> unsaved_;
  bool running_ = false;
  quint64 currentRun_ = 0;
  bool followUpQueued_ = false;
  Submit followUpSubmit_;
  QList<QPair<quint64, int>> finished_;
  struct Waiter;
  QList<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace app::reporting
