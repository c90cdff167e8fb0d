#pragma once

// Turns serious SQLite failures into at most one diagnostics payload per kind per session, keeps
// them until a receiver is installed, and watches the database file for deletion or moves during
// the first ten minutes after the open. Nothing here changes how the database behaves, and no
// failure of its own reaches a caller. Used from the application's thread only.

#include "core/errors/exception.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace app::database {

class SqliteFaultSignal final {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Receives one payload: {"db", "phase", "code", "extended", "session_s", "first_session"}.
  using Sink = std::function<void(const nlohmann::ordered_json& payload)>;

  struct Options {
    // The system clock when not given.
    Clock clock;
    // How long the file watch lasts.
    std::chrono::milliseconds watchDuration{std::chrono::minutes(10)};
    // Text by which errors of the image cache's database are recognised; this build has no such
    // cache, so nothing is recognised while it is empty.
    QString imageCacheMarker;
  };

  static constexpr int kMaxReportedKeys = 20;
  static constexpr int kMaxPendingPayloads = 20;

  SqliteFaultSignal();
  explicit SqliteFaultSignal(Options options);
  ~SqliteFaultSignal();
  SqliteFaultSignal(const SqliteFaultSignal&) = delete;
  SqliteFaultSignal& operator=(const SqliteFaultSignal&) = delete;

  // The one instance of the process, created on first use.
  static SqliteFaultSignal& instance();

  // Marks the session's start; reports before it deliver nothing.
  void startSession(bool firstSession);
  // Installs the receiver and delivers the pending payloads in the order reported.
  void setSink(Sink sink);

  // Reports the error when its primary code is busy, locked, I/O error, corrupt, full, can't open
  // or not a database.
  void observe(const core::ExceptionPtr& error, const QString& db, const QString& phase);
  // For errors nobody caught: image-cache errors as "image_cache", SQLite ones as "app", others ignored.
  void observeUnhandled(const core::ExceptionPtr& error);
  // Once per key db|phase|code and session, at most kMaxReportedKeys keys.
  void report(const QString& db, const QString& phase, int code = 0, int extended = 0);

  // Watches the file's folder for the file's deletion or move, unless a watch is running; the
  // watch ends by itself after the watch duration.
  void watchDatabaseFiles(const QString& file);
  void stopWatching();
  bool isWatching() const { return watching_; }

  // (primary code, extended code) of an SQLite failure, also when it only appears in the text form.
  static std::optional<std::pair<int, int>> sqliteCodesOf(const core::ExceptionPtr& error);
  bool isImageCacheError(const core::ExceptionPtr& error) const;

  std::size_t pendingCount() const { return pending_.size(); }

private:
  void deliver(const nlohmann::ordered_json& payload);
  void readWatchEvents();

  Options options_;
  std::optional<std::chrono::system_clock::time_point> startedAt_;
  bool firstSession_ = false;
  Sink sink_;
  std::vector<nlohmann::ordered_json> pending_;
  QSet<QString> reportedKeys_;

  bool watching_ = false;
  int inotifyFd_ = -1;
  QString watchedName_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace app::database
