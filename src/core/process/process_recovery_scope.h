#pragma once

// The downloads that recoverDownloads lets through while an update is required. Handed to the
// recovery action, which passes it down, as an argument, to every tryAcquireWork it causes; work
// started anywhere else has none. Emptied when the action finishes, so copies kept longer admit
// nothing. Small on purpose: callers far from the gate carry it without the gate's header.

#include <QtCore/QSet>
#include <QtCore/QtGlobal>

#include <memory>

namespace app::core {

class ProcessWorkAdmissionGate;

class ProcessRecoveryScope {
 public:
  ProcessRecoveryScope() = default;
  bool contains(qint64 downloadId) const { return state_ && state_->downloadIds.contains(downloadId); }

 private:
  friend class ProcessWorkAdmissionGate;
  struct State {
    const void* gateKey = nullptr;
    QSet<qint64> downloadIds;
  };
  std::shared_ptr<State> state_;
};

}  // namespace app::core
