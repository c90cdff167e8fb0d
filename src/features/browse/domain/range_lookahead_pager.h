#pragma once

// Pages of 20 over a tool that lists numbered positions: each request asks for one position more
// than the page holds, so the page knows whether a next one exists without a count. The extra
// item travels to the next page behind an opaque "range-<n>" cursor, and an identity ledger keeps
// items that a growing or shifting source repeats from showing twice along one chain of pages.

#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace app::browse {

template <typename T>
struct PositionedValue {
  T value;
  // 1-based position in the source.
  int position = 0;
};

// Item id -> first position it was kept at, shared by the pages of one cursor chain.
struct RangeIdentityLedger {
  QHash<QString, int> firstPositions;
};

template <typename T>
struct RangeCursorState {
  QString sourceKey;
  // The page the cursor leads to.
  int pageNumber = 0;
  int pageSize = kSourcePageSize;
  std::shared_ptr<RangeIdentityLedger> ledger;
  // The item at that page's first position, already loaded.
  PositionedValue<T> lookahead;
};

template <typename T>
struct RangePage {
  QList<PositionedValue<T>> values;
  std::optional<QString> nextCursor;
  std::optional<bool> hasMore;
};

template <typename T>
class RangeLookaheadPager;

// One page request: the adapter loads positions loadStart..loadEnd, then calls complete().
template <typename T>
class RangeLoadWindow final {
 public:
  using Identity = std::function<QString(const T&)>;

  QString sourceKey;
  int pageNumber = 1;
  int pageSize = kSourcePageSize;
  int pageStart = 1;
  int loadStart = 1;
  int loadEnd = kSourcePageSize + 1;
  std::shared_ptr<RangeIdentityLedger> ledger;
  std::optional<PositionedValue<T>> carried;

  // `loaded` are the tool's items for the window in order, the first at loadStart; items past
  // loadEnd are ignored.
  RangePage<T> complete(const QList<T>& loaded, const Identity& identity, bool sourceMayContinue = false) {
    QList<PositionedValue<T>> candidates;
    if (carried) candidates.append(*carried);
    for (qsizetype i = 0; i < loaded.size() && loadStart + i <= loadEnd; ++i) {
      candidates.append(PositionedValue<T>{loaded.at(i), static_cast<int>(loadStart + i)});
    }
    const int nextStart = pageStart + kSourcePageSize;
    RangePage<T> page;
    QHash<QString, bool> seenOnPage;
    std::optional<PositionedValue<T>> lookahead;
    for (const PositionedValue<T>& candidate : candidates) {
      if (candidate.position >= nextStart) {
        if (candidate.position == nextStart && !lookahead) lookahead = candidate;
        break;
      }
      const QString id = identity(candidate.value).trimmed();
      if (id.isEmpty()) continue;
      const auto known = ledger->firstPositions.constFind(id);
      if (known != ledger->firstPositions.constEnd() && known.value() < pageStart) continue;
      if (seenOnPage.contains(id)) continue;
      seenOnPage.insert(id, true);
      if (known == ledger->firstPositions.constEnd()) ledger->firstPositions.insert(id, candidate.position);
      page.values.append(candidate);
    }
    if (lookahead && pager_) {
      page.nextCursor = pager_->remember(RangeCursorState<T>{sourceKey, pageNumber + 1, kSourcePageSize, ledger,
                                                             std::move(*lookahead)});
      page.hasMore = true;
    } else if (lookahead) {
      page.hasMore = true;
    } else if (!sourceMayContinue) {
      page.hasMore = false;
    }
    return page;
  }

 private:
  friend class RangeLookaheadPager<T>;
  RangeLookaheadPager<T>* pager_ = nullptr;
};

template <typename T>
class RangeLookaheadPager final {
 public:
  static constexpr int kMaxCursors = 64;

  RangeLookaheadPager() = default;
  RangeLookaheadPager(const RangeLookaheadPager&) = delete;
  RangeLookaheadPager& operator=(const RangeLookaheadPager&) = delete;

  // The window of `request`'s page. A cursor of another source, page or pager, or one pushed
  // out, counts as none: the page then loads in full with a fresh ledger.
  RangeLoadWindow<T> open(const SourceBrowseRequest& request, const QString& sourceKey) {
    RangeLoadWindow<T> window;
    window.pager_ = this;
    window.sourceKey = sourceKey;
    window.pageNumber = request.pageNumber;
    window.pageStart = request.pageNumber * kSourcePageSize - (kSourcePageSize - 1);
    const RangeCursorState<T>* matching = nullptr;
    if (request.cursor) {
      const auto found = index_.find(*request.cursor);
      if (found != index_.end()) {
        states_.splice(states_.end(), states_, found.value());
        const RangeCursorState<T>& state = found.value()->second;
        if (state.sourceKey == sourceKey && state.pageNumber == request.pageNumber) matching = &state;
      }
    }
    if (matching && matching->lookahead.position == window.pageStart) window.carried = matching->lookahead;
    window.ledger = matching ? matching->ledger : std::make_shared<RangeIdentityLedger>();
    window.loadStart = window.carried ? window.pageStart + 1 : window.pageStart;
    window.loadEnd = window.pageStart + kSourcePageSize;
    return window;
  }

  qsizetype cursorCount() const { return states_.size(); }
  bool holdsCursor(const QString& cursor) const { return index_.contains(cursor); }

 private:
  friend class RangeLoadWindow<T>;
  using Entry = std::pair<QString, RangeCursorState<T>>;

  QString remember(RangeCursorState<T> state) {
    ++cursorSequence_;
    QString cursor = QStringLiteral("range-") + QString::number(cursorSequence_);
    states_.emplace_back(cursor, std::move(state));
    index_.insert(cursor, std::prev(states_.end()));
    while (states_.size() > static_cast<std::size_t>(kMaxCursors)) {
      index_.remove(states_.front().first);
      states_.pop_front();
    }
    return cursor;
  }

  // Least recent first.
  std::list<Entry> states_;
  QHash<QString, typename std::list<Entry>::iterator> index_;
  qint64 cursorSequence_ = 0;
};

}  // namespace app::browse
