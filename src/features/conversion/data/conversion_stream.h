#pragma once

// The link between an operation that runs by itself and the one stream that reads it: events wait
// in order until taken, and the reader's going away is a signal the operation listens to, so it can
// stop its tool and clean up although nobody takes events any more.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "features/conversion/domain/conversion_progress.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <deque>
#include <optional>
#include <utility>

namespace app::conversion {

struct ConversionStream {
  // Returns false once the reader is gone: the operation should stop.
  bool push(ConversionProgress event) {
    if (closed || abandoned.isCompleted()) return false;
    queue.push_back(std::move(event));
    wake();
    return true;
  }
  void close() {
    closed = true;
    wake();
  }
  bool isAbandoned() const { return abandoned.isCompleted(); }

  QCoro::Task<std::optional<ConversionProgress>> next() {
    while (queue.empty() && !closed) {
      waiter.emplace();
      const core::OneShot<core::Unit> waiting = *waiter;
      co_await waiting.wait();
    }
    if (queue.empty()) co_return std::nullopt;
    ConversionProgress event = std::move(queue.front());
    queue.pop_front();
    co_return event;
  }

  core::CancellationSignal abandoned;
  std::deque<ConversionProgress> queue;
  std::optional<core::OneShot<core::Unit>> waiter;
  bool closed = false;

 private:
  void wake() {
    if (waiter) std::exchange(waiter, std::nullopt)->complete(core::Unit{});
  }
};

// How a run whose tool exited ends its stream: with the event the run itself ended on (a failure
// it read from the tool) if there is one, with nothing once the reader is gone, else with its
// output, which must hold bytes.
inline void pushRunEnd(ConversionStream& stream, const std::optional<ConversionProgress>& ended, const QString& outputPath) {
  if (ended) {
    stream.push(*ended);
    return;
  }
  if (stream.isAbandoned()) return;
  const QFileInfo output(outputPath);
  if (!output.exists() || output.size() <= 0) {
    stream.push(ConversionProgress::failed(QString::fromLatin1(kOutputNotCreated)));
    return;
  }
  stream.push(ConversionProgress::completed(output.size()));
}

}  // namespace app::conversion
