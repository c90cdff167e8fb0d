/*
 * Checks that the folders a batch of acceptances asks for can be written, with one failure
 * answering for the whole batch. The service first gathers the distinct destinations, then awaits
 * the write check on them one at a time and stops at the first problem. The exception carries a
 * short code that names the problem and feeds its text, equality and hash.
 */
#include "features/executions/public/domain/source_execution_destination_preflight.h"

#include "core/errors/text_form.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QStringList>

namespace app::executions {

SourceExecutionDestinationPreflightException::SourceExecutionDestinationPreflightException(QString code)
    : code_(std::move(code)) {
  // code_ must be set by now, as toString builds the text from it, such as
  // source_execution_destination:missing_destination.
  setWhat(toString());
}

QString SourceExecutionDestinationPreflightException::typeName() const {
  return QStringLiteral("SourceExecutionDestinationPreflightException");
}

QString SourceExecutionDestinationPreflightException::toString() const {
  return QStringLiteral("source_execution_destination:") + code_;
}

bool SourceExecutionDestinationPreflightException::equals(const core::Exception& other) const {
  const auto* same = dynamic_cast<const SourceExecutionDestinationPreflightException*>(&other);
  return same && same->code_ == code_;
}

std::size_t SourceExecutionDestinationPreflightException::hash() const {
  return core::hashCombine(typeid(SourceExecutionDestinationPreflightException).hash_code(), qHash(code_));
}

core::ExceptionPtr SourceExecutionDestinationPreflightException::clone() const {
  return std::make_shared<const SourceExecutionDestinationPreflightException>(*this);
}

QCoro::Task<core::Result<void>> SourceExecutionDestinationPreflightService::validate(
    QList<SourceExecutionAcceptance> acceptances) const {
  using R = core::Result<void>;
  QStringList destinations;
  for (const SourceExecutionAcceptance& acceptance : acceptances) {
    const auto& organization = acceptance.organization;
    // An acceptance that names no collection, or only blanks, is not checked at all, even when its
    // path is empty.
    if (!organization.requestedCollectionName || organization.requestedCollectionName->trimmed().isEmpty()) continue;
    const QString destination = organization.destinationPath.value_or(QString()).trimmed();
    if (destination.isEmpty()) co_return R::failure(SourceExecutionDestinationPreflightException(QStringLiteral("missing_destination")));
    // Three acceptances for one folder cost one write check. Only the trimmed text is compared, so
    // two spellings of a folder are checked separately.
    if (!destinations.contains(destination)) destinations.append(destination);
  }
  // Copied into the coroutine frame, so no member is read after a suspension. An empty function
  // counts as not writable.
  const CanWrite canWrite = canWrite_;
  for (const QString& destination : destinations) {
    // A relative folder would land wherever the process happens to run.
    const bool writable = QDir::isAbsolutePath(destination) && canWrite && co_await canWrite(destination);
    if (!writable) {
      co_return R::failure(SourceExecutionDestinationPreflightException(QStringLiteral("destination_not_writable")));
    }
  }
  co_return R::success();
}

}  // namespace app::executions
