#include "app/startup/hard_exit.h"

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace app::core {

namespace {

std::function<void()>& quitListenerCloser() {
  static std::function<void()> close;
  return close;
}

}  // namespace

void setQuitListenerCloser(std::function<void()> close) { quitListenerCloser() = std::move(close); }

void closeListenerForQuit() {
  if (std::function<void()> close = std::exchange(quitListenerCloser(), {})) close();
}

void hardExit(int exitCode) {
  // Whatever was printed should not be lost with the buffers.
  std::fflush(nullptr);
  ::_exit(exitCode);
}

}  // namespace app::core
