#pragma once

// Every probe of a source goes through a coordinator: classify the input, ask the first adapter
// that supports it for one page, and drop answers that a newer probe or an invalidation made
// stale. Coordinators are made by the factory, which holds the classifier, the ordered adapters
// (shared by every coordinator it makes) and the proxy resolver.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/browse/public/domain/source_browse_contract.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::browse {

struct SourceProbeOutcome {
  SourceProbeState state = SourceProbeState::unsupported;
  // The hint actually probed, after the scope override.
  SourceInputHint hint;
  // Only when resolved.
  std::optional<SourceBrowseResult> result;
  // Only when failed or anchorFallbackRequired.
  core::ExceptionPtr error;

  static SourceProbeOutcome resolved(SourceInputHint hint, SourceBrowseResult result);
  static SourceProbeOutcome stale(SourceInputHint hint);
  static SourceProbeOutcome failed(core::ExceptionPtr error, SourceInputHint hint);
  static SourceProbeOutcome unsupported(SourceInputHint hint);
  static SourceProbeOutcome anchorFallbackRequired(core::ExceptionPtr error, SourceInputHint hint);
};

using SourceInputClassifier = std::function<SourceInputHint(const QString& input)>;
// The proxy to use now; none when no proxy applies.
using SourceProxySnapshotResolver = std::function<std::optional<QString>()>;
using SourceBrowseAdapters = QList<std::shared_ptr<SourceBrowseAdapter>>;

// What one probe asks for besides the input.
struct SourceProbeOptions {
  std::optional<QString> cursor;
  // None: the page that holds a playlist link's anchor, else 1.
  std::optional<int> pageNumber;
  std::optional<SourceInputScope> scopeOverride;
};

struct SourceProbeCoordinatorState;

class SourceProbeCoordinator final {
 public:
  SourceProbeCoordinator(SourceInputClassifier classify, SourceBrowseAdapters adapters,
                         std::optional<QString> proxyUrl);
  ~SourceProbeCoordinator();
  SourceProbeCoordinator(const SourceProbeCoordinator&) = delete;
  SourceProbeCoordinator& operator=(const SourceProbeCoordinator&) = delete;

  // Never fails; the coordinator may be destroyed while a probe runs (that probe is then stale).
  QCoro::Task<SourceProbeOutcome> probe(QString input, SourceProbeOptions options = {});
  // Makes every probe still running come back stale.
  void invalidate();

  qint64 generation() const;
  const std::optional<QString>& proxyUrl() const { return proxyUrl_; }

 private:
  std::shared_ptr<SourceProbeCoordinatorState> state_;
  std::optional<QString> proxyUrl_;
};

class SourceProbeCoordinatorFactory final {
 public:
  // The adapters in registry order: the first whose supports() is true answers.
  SourceProbeCoordinatorFactory(SourceInputClassifier classify, SourceBrowseAdapters adapters,
                                SourceProxySnapshotResolver proxySnapshotResolver = {});

  // Generation 0, the proxy the resolver gives now (none without resolver).
  std::unique_ptr<SourceProbeCoordinator> create() const;
  SourceInputHint classify(const QString& input) const;
  bool supportsHint(const SourceInputHint& hint) const;
  const SourceBrowseAdapters& adapters() const { return adapters_; }

 private:
  SourceInputClassifier classify_;
  SourceBrowseAdapters adapters_;
  SourceProxySnapshotResolver proxySnapshotResolver_;
};

// The first adapter whose supports() is true; null when none is.
std::shared_ptr<SourceBrowseAdapter> firstSupportingAdapter(const SourceBrowseAdapters& adapters,
                                                            const SourceInputHint& hint);

}  // namespace app::browse
