#pragma once

// The record of the running launch in "session.json" in the application-support folder, so that
// the next launch can tell whether this one reached an orderly end, and the list of earlier
// launches still to be judged in "sessions_to_evaluate.json" next to it. The host writes the same
// "session.json" when it has to end a launch itself (host/early_quit_stamp.h); both keep the
// format below. Both files are owner-only and replaced atomically.

#include "core/utils/session_activity.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace app::core {

// Fields a copy changes; the others are kept.
struct SessionRecordChanges {
  std::optional<QString> state;
  std::optional<SessionActivity> activity;
  std::optional<QDateTime> updatedAt;
  std::optional<QString> reason;
  std::optional<QDateTime> endedAt;
  std::optional<QDateTime> bootAt;
};

// One launch. Times are UTC.
struct SessionRecord {
  QString state;  // "running" or "ended"
  qint64 pid = 0;
  QString version;
  QString build;
  QDateTime startedAt;
  SessionActivity activity = SessionActivity::idle;
  std::optional<QDateTime> updatedAt;
  std::optional<QString> reason;
  std::optional<QDateTime> endedAt;
  std::optional<QDateTime> bootAt;

  bool operator==(const SessionRecord&) const = default;

  // pid, version, build and the start never change.
  SessionRecord copyWith(const SessionRecordChanges& changes) const;

  // Compact JSON, keys in the stored order, optional keys left out when absent.
  QByteArray toJson() const;
  // Nothing when the text is not a record (see the rules in the source).
  static std::optional<SessionRecord> fromJson(const QByteArray& json);
};

// The bytes of a regular file of at most SessionMarker::kMaxFileBytes; a link, a special file or
// anything larger reads as absent (a FIFO must not block start-up, nor a huge file fill memory).
std::optional<QByteArray> readSessionFileBytes(const QString& path);

// "2025-01-31T08:15:02.123Z".
QString sessionTimeText(const QDateTime& time);

// The end reason of a quit by the shell: "quit:cmd_q", "quit:tray", "quit:keyboard",
// "quit:window", else "quit:" and the lower-cased source with every run of characters other
// than a-z and 0-9 made one "_" ("Menu: Quit (Dock)" -> "quit:menu_quit_dock_").
QString quitStampReason(const QString& source);

class SessionMarker final {
 public:
  using PidSource = std::function<qint64()>;
  using Clock = std::function<QDateTime()>;

  static constexpr const char* kFileName = "session.json";
  static constexpr const char* kPendingFileName = "sessions_to_evaluate.json";
  static constexpr int kMaxPendingRecords = 10;
  static constexpr std::chrono::seconds kHeartbeatInterval{300};
  // Anything larger in either file is not ours and reads as absent.
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

  // The current process and the current time unless given.
  explicit SessionMarker(PidSource pid = {}, Clock clock = {});
  ~SessionMarker();
  Q_DISABLE_COPY_MOVE(SessionMarker)

  // The one marker of the process.
  static SessionMarker& instance();

  // Creates the folder (failures ignored), moves the previous launch's record into the list of
  // launches to evaluate (at most the newest kMaxPendingRecords), writes a new running record and
  // answers the list. Does nothing without a folder. A boot time given goes into the first record
  // (one write fewer than setBootTime after the start).
  std::vector<SessionRecord> start(const QString& build, const QString& directory, const QString& version,
                                   const std::optional<QDateTime>& bootAt = std::nullopt);
  // Refreshes the running record every kHeartbeatInterval; a second call does nothing while the
  // heartbeat runs. It stops by itself once the record has ended.
  void startHeartbeat();
  bool heartbeatRunning() const { return heartbeat_ != nullptr; }
  // One heartbeat: a new "updated_at" while the record is running.
  void touch();
  // Records a change of activity; the same activity again writes nothing.
  void setActivity(SessionActivity activity);
  // Marks the running record ended with the reason and rewrites the file; the first stamp wins.
  // A record on disk that belongs to another launch is never overwritten.
  void stampEnded(const QString& reason);
  // When the system last booted; "updated_at" stays.
  void setBootTime(const QDateTime& time);

  // The launches still to be judged, oldest first; empty before start().
  std::vector<SessionRecord> readPending() const;
  // Removes those launches (by pid and start) from the list.
  void acknowledge(const std::vector<SessionRecord>& records);

  const std::optional<SessionRecord>& current() const { return current_; }
  // Nothing before start().
  std::optional<QString> sessionFilePath() const;
  std::optional<QString> pendingFilePath() const;

  // The record in a session file; nothing when absent, unreadable, too large or not a record.
  static std::optional<SessionRecord> readRecord(const QString& path);
  // From the "btime" line of /proc/stat, whole seconds, UTC; nothing when it cannot be read.
  static std::optional<QDateTime> systemBootTime();
  // The same from the text of a stat file.
  static std::optional<QDateTime> bootTimeFromProcStat(const QByteArray& text);

 private:
  QDateTime now() const;
  // Whether the file still holds this launch's running record. When the host has stamped it in
  // the meantime, that stamp becomes the current record, so it is not undone.
  bool ownsRunningRecordOnDisk();
  void replaceCurrent(const SessionRecord& record);

  PidSource pid_;
  Clock clock_;
  std::optional<QString> directory_;
  std::optional<SessionRecord> current_;
  std::unique_ptr<QTimer> heartbeat_;
};

}  // namespace app::core
