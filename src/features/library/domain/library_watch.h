#pragma once

// A stream of library values: a watched query whose every result is turned into one value and
// handed to the listener. Emits once when started and again after every committed change of a
// table the query reads.

#include "core/errors/result.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::database {
class WatchedQuery;
struct QueryResult;
}  // namespace app::database

namespace app::library {

// The page next to one already shown, told by that page's edge item: its last for the page
// after it, its first for the one before.
struct LibraryPageAnchor {
  QString itemId;
  bool forward = true;

  bool operator==(const LibraryPageAnchor&) const = default;
};

class LibraryWatchBase {
 public:
  using RawListener = std::function<void(const core::Result<database::QueryResult>&)>;

  explicit LibraryWatchBase(std::unique_ptr<database::WatchedQuery> query);
  virtual ~LibraryWatchBase();
  LibraryWatchBase(const LibraryWatchBase&) = delete;
  LibraryWatchBase& operator=(const LibraryWatchBase&) = delete;

  void start();
  // Set before start(): the first run seeks from the anchor instead of skipping the rows before
  // the page; later runs skip them as usual. A watch that cannot seek ignores it.
  void seekFirstRunFrom(const LibraryPageAnchor& anchor);
  // Whether a run is under way, so that the last value may already be out of date.
  bool isRunning() const;

  using Seeker = std::function<void(database::WatchedQuery&, const LibraryPageAnchor&)>;
  void setSeeker(Seeker seeker) { seeker_ = std::move(seeker); }

 protected:
  void onRaw(RawListener listener);

 private:
  std::unique_ptr<database::WatchedQuery> query_;
  Seeker seeker_;
};

template <typename T>
class LibraryWatch final : public LibraryWatchBase {
 public:
  using Mapper = std::function<core::Result<T>(const core::Result<database::QueryResult>&)>;
  using Listener = std::function<void(const core::Result<T>&)>;

  LibraryWatch(std::unique_ptr<database::WatchedQuery> query, Mapper mapper)
      : LibraryWatchBase(std::move(query)), mapper_(std::move(mapper)) {
    onRaw([this](const core::Result<database::QueryResult>& raw) {
      latest_.emplace(mapper_(raw));
      if (listener_) listener_(*latest_);
    });
  }

  // Set before start().
  void listen(Listener listener) { listener_ = std::move(listener); }
  // The last value; nothing before the first emission.
  const std::optional<core::Result<T>>& latest() const { return latest_; }

 private:
  Mapper mapper_;
  Listener listener_;
  std::optional<core::Result<T>> latest_;
};

}  // namespace app::library
