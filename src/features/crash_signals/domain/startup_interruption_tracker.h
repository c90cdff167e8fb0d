#pragma once

// Watches the download list in the first five minutes of a session: downloads an earlier session
// left active that now fail are reported for the session-end card. For the whole run it tells of
// completed downloads and, once, of the first download created in this session.

#include "features/crash_signals/data/crash_signals_state.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <chrono>
#include <functional>

namespace app::crash_signals {

inline constexpr std::chrono::seconds kInterruptionWindow{300};

class StartupInterruptionTracker final {
 public:
  using Clock = std::function<SignalTime()>;

  StartupInterruptionTracker(SignalTime startedAt, std::function<void()> onCompletion,
                             std::function<void()> onNewDownload, std::function<void(QList<qint64>)> onRecoveryFailed,
                             Clock clock = {});

  // One look at the list as the downloads state holds it, in its order.
  void observe(const QList<downloads::DownloadEntity>& downloads);

  SignalTime startedAt() const { return startedAt_; }
  qsizetype watchedCount() const { return watched_.size(); }

 private:
  SignalTime startedAt_;
  std::function<void()> onCompletion_;
  std::function<void()> onNewDownload_;
  std::function<void(QList<qint64>)> onRecoveryFailed_;
  Clock clock_;
  // Earlier downloads active when first seen inside the window, with that status.
  QHash<qint64, downloads::DownloadStatus> watched_;
  QSet<qint64> seen_;
  // Downloads whose last status seen was not completed: a completion is a change out of one. A
  // list of thousands of finished downloads holds few.
  QSet<qint64> unfinished_;
  bool newDownloadSignalled_ = false;
};

}  // namespace app::crash_signals
