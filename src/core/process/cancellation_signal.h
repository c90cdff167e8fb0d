#pragma once

// How a caller tells a running operation to give up. The operation listens; the caller completes
// the signal once (a second completion changes nothing). A signal may also complete with an
// error, which the operation then passes on instead of its own cancellation failure.

#include "core/errors/exception.h"
#include "core/process/one_shot.h"

#include <QtCore/QObject>

#include <functional>

namespace app::core {

class CancellationSignal {
 public:
  // A fresh signal that nothing has completed yet. Copies share the same state.
  CancellationSignal() = default;

  void cancel() { state_.complete(nullptr); }
  void fail(ExceptionPtr error) {
    if (!error) error = std::make_shared<const PlainException>(QStringLiteral("null"));
    state_.complete(std::move(error));
  }

  bool isCompleted() const { return state_.isCompleted(); }
  // The error it completed with; null for a plain cancellation or while pending.
  ExceptionPtr error() const { return isCompleted() ? state_.value() : nullptr; }

  // Calls `callback` from the event loop once the signal completes (with its error, or null).
  QMetaObject::Connection onCompleted(QObject* context, std::function<void(const ExceptionPtr&)> callback) const {
    return state_.onCompleted(context, std::move(callback));
  }

  // Completes with the signal's error (null for a plain cancellation).
  QCoro::Task<ExceptionPtr> wait() const { return state_.wait(); }

 private:
  OneShot<ExceptionPtr> state_;
};

}  // namespace app::core
