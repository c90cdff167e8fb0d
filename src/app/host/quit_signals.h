#pragma once

// SIGTERM and SIGINT as quit requests on the main thread: the handler only writes the signal's
// number into a pipe, which a socket notifier reads on the event loop.

#include <QtCore/QObject>

class QSocketNotifier;

namespace app::host {

class QuitSignals final : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one instance per process.
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;
  Q_DISABLE_COPY_MOVE(QuitSignals)

  bool isInstalled() const { return notifier_ != nullptr; }

 Q_SIGNALS:
  void quitRequested(int signalNumber);

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace app::host
