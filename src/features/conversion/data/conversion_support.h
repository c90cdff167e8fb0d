#pragma once

// Small helpers the data source's sources share.

#include "core/errors/exception.h"
#include "core/process/process_errors.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace app::conversion::detail {

inline const QString& logTag() {
  static const QString tag = QStringLiteral("[ConversionDS] ");
  return tag;
}

inline bool isCancellation(const core::ExceptionPtr& error) {
  return error && dynamic_cast<const core::ProcessCancelledException*>(error.get()) != nullptr;
}

// The text an error shows in a failure event: a plain message as it is, others by their text form.
inline QString errorText(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("null");
  if (const auto* plain = dynamic_cast<const core::PlainException*>(error.get())) return plain->message();
  return error->toString();
}

inline QString joined(const QStringList& arguments) { return arguments.join(QLatin1Char(' ')); }

}  // namespace app::conversion::detail
