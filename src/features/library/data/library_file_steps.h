#pragma once

// The small steps the library's data services share: a blocking call run on a worker and awaited,
// a failed Result turned into the exception of a runCatching body, and the names they build.
// Included by their sources only.

#include "core/errors/result.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

namespace app::library::file_steps {

template <typename F>
auto offThread(F body) -> QCoro::Task<std::invoke_result_t<F>> {
  co_return co_await QtConcurrent::run(std::move(body));
}

inline void check(const core::Result<void>& result) {
  if (result.isFailure()) core::raise(result.exceptionOrNull());
}

inline QString joinPath(const QString& folder, const QString& name) {
  return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// "clip.mp4" -> "clip (3).mp4", "notes" -> "notes (3)"; the extension runs from the last dot of
// the name. Number 0 is the name itself.
inline QString numberedName(const QString& name, int number) {
  if (number == 0) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot >= 0 ? name.mid(dot) : QString();
  const QString stem = dot >= 0 ? name.left(dot) : name;
  return QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
}

// The small records the services keep in app_settings: one JSON object of string members,
// compact, in the order given.
QString writeStringRecord(std::initializer_list<std::pair<const char*, QString>> members);
// Fills the members the object holds and answers the names it lacks; nothing when the text is not
// a JSON object or a member is not a string.
std::optional<QStringList> readStringRecord(const QString& text,
                                            std::initializer_list<std::pair<const char*, QString*>> members);

// The objects of a JSON array of records, each as its own compact text; one object stands for a
// list of itself. Nothing when the text is neither.
std::optional<QStringList> splitRecordList(const QString& text);

}  // namespace app::library::file_steps
