#pragma once

// A refresh asked for many times within one turn of the event loop runs once, at the start of the
// next turn, before anything of that turn is painted: a burst of download changes (a status step,
// then the title and the place the run read) costs one refresh and shows the last state.

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace app::download_views {

class RefreshOncePerTurn final {
public:
  // A refresh still pending when `owner` or the helper goes does not run.
  RefreshOncePerTurn(QObject* owner, std::function<void()> refresh);

  void request();
  // Runs a pending refresh now (a caller about to read what it makes).
  void flush();
  // Drops a pending refresh (the owner has just refreshed by other means).
  void cancel() { pending_ = false; }
  bool isPending() const { return pending_; }

private:
  QObject* owner_;
  std::function<void()> refresh_;
  bool pending_ = false;
  // Lets a pending turn know whether the helper is still there.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace app::download_views
