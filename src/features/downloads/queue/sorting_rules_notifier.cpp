/*
 * Holds the sorting rules in memory and writes each edit through to the repository. The
 * constructor starts one load, and edits wait for it. Edits also wait for each other: each takes
 * the current tail of a chain, puts its own completion there and runs when the previous one is
 * done. An edit works on a copy of the list, saves it, and only then replaces the rules and emits
 * the change signal.
 */
#include "features/downloads/public/queue/sorting_rules_notifier.h"

#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "features/downloads/data/sorting_rule_repository.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

namespace app::downloads {

// Shared by the notifier and its running coroutines, so waiters can still be woken after the
// notifier is destroyed.
struct SortingRulesNotifier::Chain {
  core::OneShot<bool> loaded;
  // Completes when the last queued edit has finished, whatever its outcome.
  core::OneShot<bool> tail;
};

SortingRulesNotifier::SortingRulesNotifier(std::shared_ptr<SortingRuleRepository> repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), chain_(std::make_shared<Chain>()) {
  // The first edit has no predecessor; with an open tail it would wait forever.
  chain_->tail.complete(true);
  load();
}

SortingRulesNotifier::~SortingRulesNotifier() = default;

QCoro::Task<> SortingRulesNotifier::load() {
  // A local reference, because `chain_` cannot be reached once the notifier is gone.
  const std::shared_ptr<Chain> chain = chain_;
  QPointer<SortingRulesNotifier> self(this);
  core::Result<QList<SortingRule>> read = core::Result<QList<SortingRule>>::failure(
      core::PlainException(QStringLiteral("The sorting rule store did not answer")));
  try {
    read = co_await repository_->getAllRules();
  } catch (...) {
    read = core::Result<QList<SortingRule>>::failure(core::exceptionFromCurrent());
  }
  // The notifier may have been destroyed during the read, so no member may be touched from here.
  // Waiting edits are still released, with a failed load.
  if (!self) {
    chain->loaded.complete(false);
    co_return;
  }
  if (read.isFailure()) {
    loadError_ = read.exceptionOrNull();
    core::appLogger.error(QStringLiteral("Failed to load sorting rules"), loadError_);
    chain->loaded.complete(false);
    co_return;
  }
  rules_ = std::move(read).dataOrThrow();
  // Completed before the signal, so a slot that asks isLoaded() already gets true.
  chain->loaded.complete(true);
  Q_EMIT changed();
}

QCoro::Task<bool> SortingRulesNotifier::loadFuture() const {
  const std::shared_ptr<Chain> chain = chain_;
  co_return co_await chain->loaded.wait();
}

// False both while the load is running and after it failed.
bool SortingRulesNotifier::isLoaded() const { return chain_->loaded.isCompleted() && chain_->loaded.value(); }

QCoro::Task<core::Result<void>> SortingRulesNotifier::enqueueMutation(Mutation mutation) {
  using R = core::Result<void>;
  const std::shared_ptr<Chain> chain = chain_;
  const core::OneShot<bool> previous = chain->tail;
  core::OneShot<bool> mine;
  // The tail is swapped before the first wait, which fixes the order of edits by the order of
  // calls. With edits A and B, B picks up A's completion here, and a third edit would pick up B's.
  chain->tail = mine;
  QPointer<SortingRulesNotifier> self(this);

  co_await previous.wait();
  R outcome = R::success();
  const bool loaded = co_await chain->loaded.wait();
  if (!self) {
    // Checked after both waits, since the notifier can go away during either; the caller gets a
    // failure.
    outcome = R::failure(core::PlainException(QStringLiteral("The sorting rules are gone")));
  } else if (!loaded) {
    // After a failed load the list in memory is empty, and saving an edit of it would replace the
    // stored rules.
    outcome = R::failure(core::PlainException(QLatin1String(kNotLoaded) +
                                              (loadError_ ? loadError_->toString() : QStringLiteral("unknown"))));
  } else {
    // The mutation gets a copy of the rules as earlier edits left them, not as they were when this
    // edit was requested.
    QList<SortingRule> next = mutation(rules_);
    try {
      outcome = co_await repository_->saveRules(next);
    } catch (...) {
      outcome = R::failure(core::exceptionFromCurrent());
    }
    // A failed save leaves the rules in memory as they were and emits nothing. The notifier is
    // checked again because the save was another wait.
    if (self && outcome.isSuccess()) {
      rules_ = std::move(next);
      Q_EMIT changed();
    }
  }
  // Lets the next edit run, also after a failed save; an open completion would block every later
  // one.
  mine.complete(true);
  co_return outcome;
}

namespace {

QList<SortingRule> sortingRulesRenumbered(QList<SortingRule> rules) {
  for (qsizetype i = 0; i < rules.size(); ++i) rules[i].order = i;
  return rules;
}

}  // namespace

QCoro::Task<core::Result<void>> SortingRulesNotifier::addRule(SortingRule rule) {
  return enqueueMutation([rule = std::move(rule)](QList<SortingRule> rules) {
    rules.append(rule);
    return sortingRulesRenumbered(std::move(rules));
  });
}

QCoro::Task<core::Result<void>> SortingRulesNotifier::updateRule(SortingRule rule) {
  return enqueueMutation([rule = std::move(rule)](QList<SortingRule> rules) {
    for (SortingRule& existing : rules) {
      // An id that no rule has changes nothing, but the list is still saved.
      if (existing.id == rule.id) existing = rule;
    }
    return rules;
  });
}

QCoro::Task<core::Result<void>> SortingRulesNotifier::deleteRule(QString id) {
  return enqueueMutation([id = std::move(id)](QList<SortingRule> rules) {
    // The remaining rules keep their order numbers: removing the middle of 0, 1, 2 leaves 0 and 2
    // until the next add or reorder.
    rules.removeIf([&id](const SortingRule& rule) { return rule.id == id; });
    return rules;
  });
}

QCoro::Task<core::Result<void>> SortingRulesNotifier::toggleEnabled(QString id) {
  return enqueueMutation([id = std::move(id)](QList<SortingRule> rules) {
    for (SortingRule& rule : rules) {
      if (rule.id == id) rule.isEnabled = !rule.isEnabled;
    }
    return rules;
  });
}

QCoro::Task<core::Result<void>> SortingRulesNotifier::reorder(int oldIndex, int newIndex) {
  return enqueueMutation([oldIndex, newIndex](QList<SortingRule> rules) {
    // An index outside the list moves nothing.
    if (oldIndex < 0 || oldIndex >= rules.size()) return sortingRulesRenumbered(std::move(rules));
    const SortingRule moved = rules.takeAt(oldIndex);
    // `newIndex` counts positions with the moved rule still in place, so a move down loses one
    // after the removal. In A B C D, moving 0 to 3 inserts at 2 and gives B C A D; moving 3 to 1
    // inserts at 1 and gives A D B C.
    const qsizetype at = std::clamp<qsizetype>(oldIndex < newIndex ? newIndex - 1 : newIndex, 0, rules.size());
    rules.insert(at, moved);
    return sortingRulesRenumbered(std::move(rules));
  });
}

}  // namespace app::downloads
