#pragma once

// The in-memory model behind the source picker: one controller per source (its status, probes,
// per-scope pages and cursors, viewports and the selection across pages and scopes) and a stack
// of controllers for child sources. Nothing is stored on disk; a session lives with its dialog.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::browse {

class SourceProbeCoordinator;
class SourceProbeCoordinatorFactory;
struct SourceProbeOutcome;

struct SourceTabViewport {
  int pageNumber = 1;
  double scrollOffset = 0.0;

  bool operator==(const SourceTabViewport&) const = default;
};

// One scope's pages (least recently used first), request cursors, first indexes and viewport.
struct SourceTabMemory {
  QList<int> pageOrder;
  QHash<int, SourcePage> pages;
  // A page number present here is a recorded request, even with no cursor.
  QHash<int, std::optional<QString>> requestCursors;
  QHash<SourceSelectionKey, int> firstIndexByKey;
  SourceTabViewport viewport;
};

struct SourceScopedSelection {
  SourceInputScope scope = SourceInputScope::defaultScope;
  SourceSelectedEntry entry;
};

class SourceBrowseMemory final {
 public:
  static constexpr int kMaxPagesPerScope = 5;

  // Reading makes the page the most recent.
  std::optional<SourcePage> page(SourceInputScope scope, int pageNumber);
  void putPage(const SourcePage& page, const std::optional<QString>& cursor, SourceInputScope scope);
  std::optional<QString> requestCursor(SourceInputScope scope, int pageNumber) const;
  bool hasRecordedRequest(SourceInputScope scope, int pageNumber) const;
  SourceTabViewport viewport(SourceInputScope scope) const;
  // Throws on a page number below 1 or a negative offset.
  void updateViewport(int pageNumber, SourceInputScope scope, double scrollOffset);

  void establishInitialSelection(const QList<SourceSelectedEntry>& entries, SourceInputScope scope);
  // Throws for a row that is not a selectable media entry.
  void setSelected(const SourceBrowseEntry& entry, SourceInputScope scope, bool selected);
  void setPageSelected(const SourcePage& page, SourceInputScope scope, bool selected);
  void clearSelection();
  bool undoClearSelection();
  bool removeSelected(const SourceSelectionKey& key);
  std::optional<SourcePageSelectionState> selectionStateForPage(const SourcePage& page) const;
  int selectedCountForTab(SourceInputScope scope) const;
  int loadedEntryCountForTab(SourceInputScope scope) const;
  SourceExplicitSelection selection() const;
  int selectedCount() const { return static_cast<int>(selected_.size()); }
  bool isDirty() const;

  // Pages held for a scope (for the memory bound).
  int pageCount(SourceInputScope scope) const;

 private:
  SourceTabMemory& tab(SourceInputScope scope);
  void evict(SourceTabMemory& memory);
  void deduplicateCachedPayloads(SourceTabMemory& memory);

  std::map<SourceInputScope, SourceTabMemory> tabs_;
  QHash<SourceSelectionKey, SourceScopedSelection> selected_;
  QHash<SourceSelectionKey, bool> baselineKeys_;
  std::optional<QHash<SourceSelectionKey, SourceScopedSelection>> clearedSelection_;
};

// Selectable: a media row that is not unavailable.
bool isSelectableSourceEntry(const SourceBrowseEntry& entry);

struct SourceBrowseSessionSnapshot {
  SourceBrowseSessionStatus status = SourceBrowseSessionStatus::idle;
  std::optional<QString> input;
  SourceInputScope scope = SourceInputScope::defaultScope;
  std::optional<SourceBrowseResult> result;
  core::ExceptionPtr error;
  std::optional<SourceBrowseFailureScope> failureScope;
  std::optional<int> failedPageNumber;
  bool isDirty = false;
};

class SourceBrowseSessionController final {
 public:
  explicit SourceBrowseSessionController(std::unique_ptr<SourceProbeCoordinator> coordinator);
  ~SourceBrowseSessionController();
  SourceBrowseSessionController(const SourceBrowseSessionController&) = delete;
  SourceBrowseSessionController& operator=(const SourceBrowseSessionController&) = delete;

  // Each completes with the snapshot after it; one whose controller went away meanwhile completes
  // with an idle snapshot and touches nothing.
  QCoro::Task<SourceBrowseSessionSnapshot> open(QString input, QList<SourceSelectedEntry> initialSelection = {},
                                                std::optional<SourceInputScope> scope = std::nullopt);
  SourceBrowseSessionSnapshot openResolved(const SourceBrowseResult& result,
                                           const QList<SourceSelectedEntry>& initialSelection, SourceInputScope scope);
  // Throws on a page number below 1 and before opening.
  QCoro::Task<SourceBrowseSessionSnapshot> loadPage(int pageNumber);
  QCoro::Task<SourceBrowseSessionSnapshot> switchScope(SourceInputScope scope);
  QCoro::Task<SourceBrowseSessionSnapshot> retry();

  void updateViewport(double scrollOffset);
  SourceTabViewport viewportForScope(SourceInputScope scope) const;
  void setSelected(const SourceBrowseEntry& entry, bool selected);
  void setCurrentPageSelected(bool selected);
  void clearSelection();
  bool undoClearSelection();
  bool removeSelected(const SourceSelectionKey& key);
  std::optional<SourcePageSelectionState> currentPageSelectionState() const;
  SourceExplicitSelection selection() const;
  int selectedCountForScope(SourceInputScope scope) const;
  int loadedEntryCountForScope(SourceInputScope scope) const;
  void invalidatePendingRequests();
  SourceBrowseSessionSnapshot snapshot() const;

  SourceInputScope scope() const { return scope_; }
  const SourceBrowseMemory& memory() const { return *memory_; }

 private:
  const SourceBrowseResult* currentResult() const;
  bool applyOutcome(const SourceProbeOutcome& outcome, SourceBrowseFailureScope failureScope,
                    const std::optional<QString>& cursor, int pageNumber,
                    const std::optional<SourceBrowseResult>& previousResult);
  void fail(const SourceProbeOutcome& outcome, SourceBrowseFailureScope failureScope, int pageNumber);
  void clearError();
  QCoro::Task<SourceBrowseSessionSnapshot> probeScopePage(int pageNumber, std::optional<QString> cursor,
                                                          SourceBrowseFailureScope failureScope);
  void establishInitial(const SourceBrowseResult* result);
  void requireOpened() const;

  std::unique_ptr<SourceProbeCoordinator> coordinator_;
  std::unique_ptr<SourceBrowseMemory> memory_;
  std::map<SourceInputScope, SourceBrowseResult> resultsByScope_;
  std::optional<QString> input_;
  SourceInputScope scope_ = SourceInputScope::defaultScope;
  SourceBrowseSessionStatus status_ = SourceBrowseSessionStatus::idle;
  core::ExceptionPtr error_;
  std::optional<SourceBrowseFailureScope> failureScope_;
  std::optional<int> failedPageNumber_;
  QList<SourceSelectedEntry> initialSelection_;
  // Expires with the controller, so that a probe finishing later leaves it alone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

struct SourceBrowseNavigationSnapshot {
  int depth = 0;
  SourceBrowseSessionSnapshot current;
};

class SourceBrowseNavigationStack final {
 public:
  explicit SourceBrowseNavigationStack(std::shared_ptr<const SourceProbeCoordinatorFactory> factory);
  ~SourceBrowseNavigationStack();
  SourceBrowseNavigationStack(const SourceBrowseNavigationStack&) = delete;
  SourceBrowseNavigationStack& operator=(const SourceBrowseNavigationStack&) = delete;

  QCoro::Task<SourceBrowseNavigationSnapshot> open(QString input);
  SourceBrowseNavigationSnapshot openResolved(const SourceBrowseResult& result,
                                              const QList<SourceSelectedEntry>& initialSelection = {},
                                              SourceInputScope scope = SourceInputScope::defaultScope);
  // Throws for a row that cannot open; see the refusal texts in the implementation.
  QCoro::Task<SourceBrowseNavigationSnapshot> pushChild(SourceBrowseEntry entry,
                                                        QList<SourceSelectedEntry> initialSelection = {});
  bool pop();
  // Throws on an empty stack.
  SourceBrowseSessionController& current() const;
  SourceBrowseNavigationSnapshot snapshot() const;
  int depth() const { return static_cast<int>(controllers_.size()); }

 private:
  void clear();
  std::unique_ptr<SourceBrowseSessionController> makeController() const;

  std::shared_ptr<const SourceProbeCoordinatorFactory> factory_;
  std::vector<std::unique_ptr<SourceBrowseSessionController>> controllers_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace app::browse
