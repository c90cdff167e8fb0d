#pragma once

// The record of the running launch in "session.json" in the application-support folder, so that
// the next launch can tell whether this one reached an orderly end. This holds what start-up and
// the quit paths need today: the record format, writing the running record and the end stamp.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::core {

// What the application is doing; the stored texts are fixed.
enum class SessionActivity { idle, downloading, postProcessing, converting, playing };

// "idle", "downloading", "post_processing", "converting", "playing".
QString sessionActivityWire(SessionActivity activity);
// The value with that stored text; idle for anything else.
SessionActivity sessionActivityFromWire(const QString& text);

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

  // Compact JSON, keys in the stored order, optional keys left out when absent.
  QByteArray toJson() const;
  // Nothing when the text is not a record (see the rules in the source).
  static std::optional<SessionRecord> fromJson(const QByteArray& json);
};

// "2025-01-31T08:15:02.123Z".
QString sessionTimeText(const QDateTime& time);

class SessionMarker final {
 public:
  using PidSource = std::function<qint64()>;
  using Clock = std::function<QDateTime()>;

  static constexpr const char* kFileName = "session.json";

  // The current process and the current time unless given.
  explicit SessionMarker(PidSource pid = {}, Clock clock = {});
  Q_DISABLE_COPY_MOVE(SessionMarker)

  // The one marker of the process.
  static SessionMarker& instance();

  // Creates the folder (failures ignored) and writes a new running record there.
  void start(const QString& build, const QString& directory, const QString& version);
  // Marks the running record ended with the reason and rewrites the file; the first stamp wins.
  // A record on disk that belongs to another process is never overwritten.
  void stampEnded(const QString& reason);

  const std::optional<SessionRecord>& current() const { return current_; }
  // Nothing before start().
  std::optional<QString> sessionFilePath() const;

  // The record in a session file; nothing when absent, unreadable or not a record.
  static std::optional<SessionRecord> readRecord(const QString& path);

 private:
  QDateTime now() const;

  PidSource pid_;
  Clock clock_;
  std::optional<QString> directory_;
  std::optional<SessionRecord> current_;
};

}  // namespace app::core
