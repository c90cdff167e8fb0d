/*
 * Builds a complete BinarySetupEnvironment whose tools, telemetry and log are all under the test's
 * control. A shared FakeInstaller holds both the scripts and the call counters; the coroutines
 * below read and update it, and installerOf binds them into the interface the setup code calls.
 * Telemetry goes to a TelemetryRecorder in the same way. A test keeps its own shared pointers, so
 * it can change a script or open a gate between calls and read the counters afterwards.
 */
#pragma once

// A stand-in tool installer for the setup tests: answers the missing-tools question from a list of
// answers, plays a scripted progress stream, and can hold the stream open until released.

#include "app/setup/binary_setup_environment.h"
#include "app/setup/binary_setup_telemetry.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::setup::testing {

using core::BinaryDownloadProgress;
using core::BinaryManagerProgress;
using core::BinaryManagerStatus;
using core::BinaryType;

// How long a test waits for the screen to settle before it fails.
inline constexpr std::chrono::seconds kWaitLimit(10);

struct FakeInstaller {
  // Read anew at each requiredBinaries call, so a change takes effect at once.
  QList<BinaryType> required{BinaryType::ytDlp, BinaryType::ffmpeg, BinaryType::galleryDl, BinaryType::deno};
  // One answer per call; the last one repeats.
  QList<QList<BinaryType>> missingAnswers{{}};
  // One script per install run; the last one repeats.
  QList<QList<BinaryManagerProgress>> streams{{}};
  // When set, initialize returns a failure with this text instead of throwing.
  std::optional<QString> initializeFailure;
  // When set, an install run throws this text before its first event, unlike failedWith, which
  // describes an error as an ordinary event.
  std::optional<QString> streamThrows;
  // While set and not completed, an install run waits on it before event number `holdAt`.
  std::optional<core::OneShot<bool>> hold;
  // Counts from 0. A value equal to the stream's length holds the run after its last event but
  // before its task ends: with two events, 2 does that.
  int holdAt = 0;
  // Missing-tools questions from this call on wait for the gate.
  int holdMissingFrom = -1;
  core::OneShot<bool> missingGate;

  // The counters go up before a call first suspends, so a call that is still held is already
  // counted.
  int initializeCalls = 0;
  int missingCalls = 0;
  int installRuns = 0;
  int clearCalls = 0;
  // The signal of the latest run, kept so that a test can see whether that run was cancelled.
  std::optional<core::CancellationSignal> lastCancel;
};

inline BinaryManagerProgress step(std::optional<BinaryDownloadProgress> current, int completed, int total) {
  return {current, completed, total, BinaryManagerStatus::downloading, std::nullopt, {}};
}

inline BinaryManagerProgress finished(int completed, int total, QList<BinaryType> skipped = {}) {
  return {std::nullopt, completed, total, BinaryManagerStatus::completed, std::nullopt, std::move(skipped)};
}

// Without a text the event still has the error status but carries no message.
inline BinaryManagerProgress failedWith(std::optional<QString> text, int completed, int total) {
  return {std::nullopt, completed, total, BinaryManagerStatus::error, std::move(text), {}};
}

// Taking the shared pointer by value keeps the fake alive across the sleep, even if the test drops
// its own. The other coroutines here do the same.
inline QCoro::Task<core::Result<void>> fakeInitialize(std::shared_ptr<FakeInstaller> fake) {
  ++fake->initializeCalls;
  // The short sleep makes the answer arrive on a later turn of the event loop, so callers go
  // through a real suspension.
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  if (fake->initializeFailure) {
    co_return core::Result<void>::failure(std::make_shared<const core::PlainException>(*fake->initializeFailure));
  }
  co_return core::Result<void>::success();
}

inline QCoro::Task<QList<BinaryType>> fakeMissing(std::shared_ptr<FakeInstaller> fake) {
  // With two answers, calls 0, 1, 2 read entries 0, 1, 1. With no answers the index is -1, for
  // which QList::value gives an empty list.
  const int index = std::min<int>(fake->missingCalls, static_cast<int>(fake->missingAnswers.size()) - 1);
  // The call number is fixed before the sleep, because overlapping calls move the shared counter
  // on.
  const int call = fake->missingCalls++;
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  if (fake->holdMissingFrom >= 0 && call >= fake->holdMissingFrom) {
    // The copy ties this call to the gate it found, even if the test puts a new gate into the fake
    // meanwhile.
    const core::OneShot<bool> gate = fake->missingGate;
    co_await gate.wait();
  }
  // Read after the gate, so a test can change the answer while the question is held. The index was
  // chosen at the start of the call.
  const QList<BinaryType> answer = fake->missingAnswers.value(index);
  co_return answer;
}

inline QCoro::Task<void> fakeInstall(std::shared_ptr<FakeInstaller> fake, core::BinaryManagerSink sink,
                                     core::CancellationSignal cancel) {
  const int index = std::min<int>(fake->installRuns, static_cast<int>(fake->streams.size()) - 1);
  ++fake->installRuns;
  fake->lastCancel = cancel;
  // A copy, so the script of a running install does not change when the test edits streams.
  const QList<BinaryManagerProgress> events = fake->streams.value(index);
  // Goes one step past the last event, so that a hold or an exception also works with an empty
  // stream and a hold can sit after the final event.
  for (int i = 0; i <= events.size(); ++i) {
    if (fake->hold && i == fake->holdAt) {
      // Copied because the test may clear or replace the optional while this run waits.
      const core::OneShot<bool> hold = *fake->hold;
      co_await hold.wait();
    }
    // Comes after the hold, so with holdAt 0 a test can look at the waiting state first and then
    // release it into the exception.
    if (i == 0 && fake->streamThrows) throw core::PlainException(*fake->streamThrows);
    // Checked after the hold and before the sink, so a run cancelled while held delivers nothing
    // more. It ends without an error or a final event.
    if (i == events.size() || cancel.isCompleted()) co_return;
    sink(events[i]);
    // Each event reaches the screen on its own turn of the event loop, as real downloads do.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  }
}

inline QCoro::Task<void> fakeClear(std::shared_ptr<FakeInstaller> fake) {
  ++fake->clearCalls;
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

inline BinarySetupInstaller installerOf(const std::shared_ptr<FakeInstaller>& fake) {
  // Each closure owns a share of the fake, so the installer stays usable after the caller's
  // pointer is gone.
  return {
      .initialize = [fake] { return fakeInitialize(fake); },
      .getMissingBinaries = [fake] { return fakeMissing(fake); },
      .downloadAllMissing = [fake](core::BinaryManagerSink sink,
                                   core::CancellationSignal cancel) { return fakeInstall(fake, std::move(sink), cancel); },
      .clearOptionalSkipMarks = [fake] { return fakeClear(fake); },
      .requiredBinaries = [fake] { return fake->required; },
  };
}

struct RecordedEvent {
  QString name;
  QMap<QString, QString> properties;
};

struct TelemetryRecorder {
  QList<RecordedEvent> events;
  int flushes = 0;

  // Returns copies in the order the events were sent, so the result does not grow with later
  // events.
  QList<RecordedEvent> named(const QString& name) const {
    QList<RecordedEvent> found;
    for (const RecordedEvent& event : events) {
      if (event.name == name) found.append(event);
    }
    return found;
  }
};

inline QCoro::Task<void> countedFlush(std::shared_ptr<TelemetryRecorder> recorder) {
  ++recorder->flushes;
  co_return;
}

inline std::shared_ptr<BinarySetupTelemetry> recordingTelemetry(const std::shared_ptr<TelemetryRecorder>& recorder) {
  // No clock and no limit are given, so the defaults of BinarySetupTelemetry apply. Tests that
  // need exact times have to pass their own clock.
  return std::make_shared<BinarySetupTelemetry>(
      [recorder](const QString& name, const QMap<QString, QString>& properties) {
        recorder->events.append({name, properties});
      },
      [recorder] { return countedFlush(recorder); });
}

// An environment around the fake with short delays and everything recorded.
inline BinarySetupEnvironment fakeEnvironment(const std::shared_ptr<FakeInstaller>& fake,
                                              const std::shared_ptr<TelemetryRecorder>& recorder,
                                              std::shared_ptr<QStringList> log) {
  BinarySetupEnvironment environment;
  environment.installer = installerOf(fake);
  environment.windowVisible = [] { return true; };
  environment.telemetry = recordingTelemetry(recorder);
  // The log is shared with the test, which reads the warnings from its own pointer.
  environment.logWarning = [log](const QString& line) { log->append(line); };
  environment.proxySummary = [] { return QStringLiteral("none"); };
  environment.completionDelay = std::chrono::milliseconds(5);
  environment.supportRefreshLimit = std::chrono::milliseconds(200);
  environment.supportContext = [] {
    return BinarySetupSupportContext{QStringLiteral("9.9.9"), QStringLiteral("linux Test OS"), QStringLiteral("en"),
                                     QStringLiteral("ytdlpOnly"), 3};
  };
  return environment;
}

}  // namespace app::setup::testing
