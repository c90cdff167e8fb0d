#pragma once

// What a mixed batch hands to the store: one acceptance per group (the direct links first, then
// each source), the ids given to each group beforehand, and the refusal every planning step uses.

#include "core/errors/exception.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace app::executions {

// The group key of the links that are single media items.
inline constexpr char kManualBatchGroupKey[] = "__manual_batch__";

class SourceExecutionAcceptanceDraftException final : public core::Exception {
 public:
  explicit SourceExecutionAcceptanceDraftException(QString code);

  const QString& code() const { return code_; }

  QString typeName() const override;
  // "source_execution_acceptance_draft:<code>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

// The code of a draft refusal held by a failure; empty for any other failure.
QString acceptanceDraftCode(const core::ExceptionPtr& error);

struct BatchExecutionIdentity {
  QString executionId;
  QString submissionId;

  bool operator==(const BatchExecutionIdentity&) const = default;
};

struct BatchAcceptancePlan {
  QList<SourceExecutionAcceptance> acceptances;
  // Draft entry id to the number of items planned from it.
  QMap<QString, int> acceptedItemCountByEntry;

  bool canCommit() const { return !acceptances.isEmpty(); }
  int acceptedItemCount() const {
    int sum = 0;
    for (const int count : acceptedItemCountByEntry) sum += count;
    return sum;
  }
  bool operator==(const BatchAcceptancePlan&) const = default;
};

// A fresh pair of random (version 4) UUID texts.
BatchExecutionIdentity newBatchExecutionIdentity();

}  // namespace app::executions
