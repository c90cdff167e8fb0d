/*
 * Turns process signals into Qt signals through a pipe: onQuitSignal writes a byte, the notifier
 * wakes the event loop, and drain reads the bytes and emits one quitRequested for each. The pipe
 * is global because a signal handler has no object to reach. The instance that opened it also
 * restores the default actions and closes it.
 */
#include "app/host/quit_signals.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app::host {
namespace {

int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
  // The write may change errno while the interrupted code is about to read its own value.
  const int saved = errno;
  const char byte = static_cast<char>(signalNumber);
  // A full pipe already holds a request; losing this one changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  // An open pipe belongs to an earlier instance. This one stays without a notifier, so its
  // destructor leaves the pipe and the handlers alone.
  if (quitSignalPipe[0] >= 0) return;
  if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  notifier_ = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals() {
  if (notifier_ == nullptr) return;
  // The default actions come back before the pipe closes, so no later signal writes to a closed
  // descriptor.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::close(quitSignalPipe[0]);
  ::close(quitSignalPipe[1]);
  quitSignalPipe[0] = quitSignalPipe[1] = -1;
}

void QuitSignals::drain() {
  char bytes[64];
  for (;;) {
    // The pipe does not block: once it is empty the read fails and ends the loop.
    const ssize_t got = ::read(quitSignalPipe[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t index = 0; index < got; ++index) Q_EMIT quitRequested(static_cast<unsigned char>(bytes[index]));
  }
}

}  // namespace app::host
