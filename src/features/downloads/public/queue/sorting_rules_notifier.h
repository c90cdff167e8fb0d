#pragma once

// The user's sorting rules as the screens and the download queue see them. Loading starts at
// construction; edits are queued and applied one after the other, each to the list the previous
// one left, and the list changes only after it was saved. A failed load is final: every edit then
// fails and the stored text stays as it was.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/sorting_rule.h"

#include <QtCore/QList>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class SortingRuleRepository;

class SortingRulesNotifier final : public QObject {
  Q_OBJECT

public:
  static constexpr char kNotLoaded[] = "Sorting rules could not be loaded: ";

  explicit SortingRulesNotifier(std::shared_ptr<SortingRuleRepository> repository, QObject* parent = nullptr);
  ~SortingRulesNotifier() override;
  Q_DISABLE_COPY_MOVE(SortingRulesNotifier)

  const QList<SortingRule>& state() const { return rules_; }

  // True once the rules were read, false when reading failed.
  QCoro::Task<bool> loadFuture() const;
  bool isLoaded() const;
  core::ExceptionPtr loadError() const { return loadError_; }

  QCoro::Task<core::Result<void>> addRule(SortingRule rule);
  QCoro::Task<core::Result<void>> updateRule(SortingRule rule);
  QCoro::Task<core::Result<void>> deleteRule(QString id);
  QCoro::Task<core::Result<void>> toggleEnabled(QString id);
  // List-view indices: `newIndex` counts the rule that is still in place.
  QCoro::Task<core::Result<void>> reorder(int oldIndex, int newIndex);

Q_SIGNALS:
  void changed();

private:
  using Mutation = std::function<QList<SortingRule>(QList<SortingRule>)>;
  struct Chain;

  QCoro::Task<void> load();
  QCoro::Task<core::Result<void>> enqueueMutation(Mutation mutation);

  std::shared_ptr<SortingRuleRepository> repository_;
  QList<SortingRule> rules_;
  core::ExceptionPtr loadError_;
  std::shared_ptr<Chain> chain_;
};

}  // namespace app::downloads
