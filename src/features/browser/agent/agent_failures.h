#pragma once

// How the agent's request code refuses: a FormatException whose message is the page-facing code,
// thrown inside one request and caught where the answer is built.

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "core/links/uri.h"

#include <QtCore/QString>

namespace app::browser::agent_failures {

[[noreturn]] inline void refuse(const QString& code) { throw database::FormatException(code); }
[[noreturn]] inline void refuse(const char* code) { refuse(QString::fromLatin1(code)); }

template <typename T>
T valueOrThrow(core::Result<T> result) {
  if (result.isFailure()) throw core::ThrownException(result.exceptionOrNull());
  return std::move(result).dataOrThrow();
}

inline void throwIfFailed(const core::Result<void>& result) {
  if (result.isFailure()) throw core::ThrownException(result.exceptionOrNull());
}

inline QString uriWithoutFragment(const core::Uri& uri) {
  QString text = uri.toString();
  if (uri.hasFragment()) text.truncate(text.indexOf(u'#'));
  return text;
}

}  // namespace app::browser::agent_failures
