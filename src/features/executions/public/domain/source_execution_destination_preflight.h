#pragma once

// The check an acceptance passes before any row is written: an execution that asks for a library
// collection needs a destination folder, and every folder named must take new files.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

namespace app::executions {

class SourceExecutionDestinationPreflightException final : public core::Exception {
 public:
  // "missing_destination" or "destination_not_writable".
  explicit SourceExecutionDestinationPreflightException(QString code);

  const QString& code() const { return code_; }

  QString typeName() const override;
  // "source_execution_destination:<code>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

class SourceExecutionDestinationPreflightService final {
 public:
  using CanWrite = std::function<QCoro::Task<bool>(QString directory)>;

  explicit SourceExecutionDestinationPreflightService(CanWrite canWrite) : canWrite_(std::move(canWrite)) {}

  // Every missing destination is reported before any folder is tested; each distinct folder is
  // tested once, in order of first appearance.
  QCoro::Task<core::Result<void>> validate(QList<SourceExecutionAcceptance> acceptances) const;

 private:
  CanWrite canWrite_;
};

}  // namespace app::executions
