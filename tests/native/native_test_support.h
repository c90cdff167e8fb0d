#pragma once

// Shared by the tests that drive the native core through the bridge: a loaded bridge with a
// running transfer manager, and polling of transfers until they settle.

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/files/files_test_helpers.h"
#include "support/temp_dir.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace app::testing {

inline bool nativeAlreadyInitialized(const core::Result<void>& result) {
  return result.isFailure() && result.exceptionOrNull()->toString().contains(QLatin1String("already initialized"));
}

class NativeCoreFixture : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    ASSERT_TRUE(started.isSuccess() || nativeAlreadyInitialized(started)) << started.toString().toStdString();
  }

  // Polls the transfer until `done` holds for its record (or the time is up) and answers the last
  // record; a failed poll fails the test.
  static bridge::DownloadProgressDto pollTransfer(const QString& id,
                                                  const std::function<bool(const bridge::DownloadProgressDto&)>& done,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer timer;
    timer.start();
    bridge::DownloadProgressDto last;
    while (true) {
      const core::Result<bridge::DownloadProgressDto> progress = awaitTask(bridge::downloadGetProgress(id));
      if (progress.isFailure()) {
        ADD_FAILURE() << progress.toString().toStdString();
        return last;
      }
      last = *progress.dataOrNull();
      if (done(last) || timer.elapsed() > limit.count()) return last;
      QThread::msleep(20);
    }
  }

  // Waits for "completed", "cancelled", "paused" or a failure.
  static bridge::DownloadProgressDto settle(const QString& id,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return pollTransfer(
        id,
        [](const bridge::DownloadProgressDto& p) {
          return p.status == QLatin1String("completed") || p.status == QLatin1String("cancelled") ||
                 p.status == QLatin1String("paused") || p.status.startsWith(QLatin1String("failed"));
        },
        limit);
  }

  // A transfer id unique within the process: the engine keeps finished transfers until cleanup.
  static QString uniqueId(const char* name) {
    static int counter = 0;
    return QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(++counter);
  }

  // Bytes that differ at every position, so a misplaced range shows.
  static QByteArray patternBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      bytes[i] = static_cast<char>(state & 0xff);
    }
    return bytes;
  }
};

}  // namespace app::testing
