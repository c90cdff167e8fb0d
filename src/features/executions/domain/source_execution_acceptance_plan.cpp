/*
 * Defines the error used when an acceptance draft is refused, identified by a short code, and
 * creates the identifiers for a new batch. Callers get the code back from a general exception
 * pointer through acceptanceDraftCode.
 */
#include "features/executions/public/domain/source_execution_acceptance_plan.h"

#include "core/errors/text_form.h"

#include <QtCore/QUuid>

#include <typeinfo>

namespace app::executions {

SourceExecutionAcceptanceDraftException::SourceExecutionAcceptanceDraftException(QString code) : code_(std::move(code)) {
  // Needs code_ to be set already, which the initializer list guarantees, because toString builds
  // the message from it.
  setWhat(toString());
}

QString SourceExecutionAcceptanceDraftException::typeName() const {
  return QStringLiteral("SourceExecutionAcceptanceDraftException");
}

QString SourceExecutionAcceptanceDraftException::toString() const {
  return QStringLiteral("source_execution_acceptance_draft:") + code_;
}

bool SourceExecutionAcceptanceDraftException::equals(const core::Exception& other) const {
  const auto* same = dynamic_cast<const SourceExecutionAcceptanceDraftException*>(&other);
  return same && same->code_ == code_;
}

std::size_t SourceExecutionAcceptanceDraftException::hash() const {
  // Mixes in the type and the code, the same two things equals compares, so equal errors hash
  // alike.
  return core::hashCombine(typeid(SourceExecutionAcceptanceDraftException).hash_code(), qHash(code_));
}

core::ExceptionPtr SourceExecutionAcceptanceDraftException::clone() const {
  return std::make_shared<const SourceExecutionAcceptanceDraftException>(*this);
}

QString acceptanceDraftCode(const core::ExceptionPtr& error) {
  const auto* draft = dynamic_cast<const SourceExecutionAcceptanceDraftException*>(error.get());
  // An empty string means the error is null or of another type.
  return draft ? draft->code() : QString();
}

BatchExecutionIdentity newBatchExecutionIdentity() {
  // Two independent random UUIDs, written without braces.
  return {QUuid::createUuid().toString(QUuid::WithoutBraces), QUuid::createUuid().toString(QUuid::WithoutBraces)};
}

}  // namespace app::executions
