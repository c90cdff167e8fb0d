#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace app::core {

// Where the logger's blocks end up: one file per brand and day, "<brand>_<yyyy-MM-dd>.log" in the
// logs folder, chosen once per process. The folder is owner-only (0700), the files 0600, and
// every line is scrubbed of secrets and personal data before it is written.
class AppLogOutput final {
 public:
  struct Options {
    // Prefix of the file names.
    QString brandWord;
    // The logs folder; called once on the initialisation thread and again by the readers.
    std::function<QString()> logFolder;
    // Local time: file date, line prefixes and file ages.
    std::function<QDateTime()> now;
  };

  // The brand of the build, <application support>/logs and the system clock.
  static Options defaultOptions();
  // <application support>/logs of the running brand.
  static QString defaultLogFolder();

  // Starts the initialisation at once, on a thread of its own: create the folder, choose and
  // create today's file. Blocks written meanwhile wait and are written, in order, when it ends.
  explicit AppLogOutput(Options options);
  ~AppLogOutput();
  Q_DISABLE_COPY_MOVE(AppLogOutput)

  // The process-wide output, created on first use and never destroyed (logging stays safe
  // during static destruction).
  static AppLogOutput& instance();

  // Appends one block of printer lines with one time prefix, or queues it while initialising.
  // Failures are ignored; never throws.
  void write(const QStringList& block) noexcept;

  // Blocks until the initialisation has finished and the queued blocks are written.
  void waitForInitialisation() const;
  // The chosen file; absent while initialising or after a failed initialisation.
  std::optional<QString> currentLogFile() const;

  // The last `maxLines` lines of today's file (by the date now), joined with "\n" and scrubbed;
  // empty when the folder or file is missing or reading fails. Blocking: call off the UI thread.
  QString readRecentLogs(int maxLines) const noexcept;
  // Deletes "*.log" files in the logs folder that are more than 7 whole days old. Folders and
  // links are left alone; the first failure ends the pass. Blocking: call off the UI thread.
  void removeOldLogs() const noexcept;

  // "<brand>_<yyyy-MM-dd>.log"
  QString fileNameFor(const QDate& date) const;

 private:
  enum class State { initialising, ready, failed };

  void initialise() noexcept;
  void appendLocked(const QStringList& block) noexcept;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable initialised_;
  State state_ = State::initialising;
  QString file_;
  std::vector<QStringList> pending_;
  std::thread initThread_;
};

}  // namespace app::core
