/*
 * Turns an environment variable into a deliberate crash. armTestCrashTrigger parses the request
 * and sets a single-shot timer, which calls crashNow on the main thread or on a detached one. The
 * application object must exist before arming, because it is the timer's context, and nothing
 * happens until the event loop runs.
 */
#include "app/startup/test_crash_trigger.h"

#include "core/logging/app_logger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <cstdlib>
#include <thread>

namespace app::core {

namespace {

// Volatile twice over: the pointer must really be read and the store really made, so the compiler
// cannot fold the null or drop the write.
volatile int* volatile nowhere = nullptr;
// Never reached; the compiler cannot tell, so the recursion stays a real one.
volatile int recursionLimit = 1 << 30;

// Each frame holds at least 1 KiB, so an 8 MiB stack is gone within 8192 calls. The addition after
// the call keeps it from being a tail call, which could become a loop that uses no stack.
[[gnu::noinline]] int recurseForever(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth > recursionLimit) return pad[0];
  return recurseForever(depth + 1) + pad[0];
}

[[gnu::noinline]] void crashNow(TestCrash::Fault fault) {
  switch (fault) {
    case TestCrash::Fault::segv:
      *nowhere = 1;
      break;
    case TestCrash::Fault::abort:
      std::abort();
    case TestCrash::Fault::stackOverflow:
      recurseForever(0);
      break;
  }
}

}  // namespace

std::optional<TestCrash> parseTestCrash(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char(':'));
  // "segv:main:500" splits into three parts and passes; "segv:main" gives two and is refused.
  if (parts.size() != 3) return std::nullopt;
  TestCrash crash;
  if (parts.at(0) == QLatin1String("segv")) {
    crash.fault = TestCrash::Fault::segv;
  } else if (parts.at(0) == QLatin1String("abort")) {
    crash.fault = TestCrash::Fault::abort;
  } else if (parts.at(0) == QLatin1String("stack_overflow")) {
    crash.fault = TestCrash::Fault::stackOverflow;
  } else {
    return std::nullopt;
  }
  if (parts.at(1) != QLatin1String("main") && parts.at(1) != QLatin1String("worker")) return std::nullopt;
  crash.onWorker = parts.at(1) == QLatin1String("worker");
  bool ok = false;
  // toInt also fails on a number too large for int. Zero is valid and fires as soon as the event
  // loop runs.
  const int ms = parts.at(2).toInt(&ok);
  if (!ok || ms < 0) return std::nullopt;
  crash.after = std::chrono::milliseconds(ms);
  return crash;
}

bool testCrashTriggerBuilt() {
#ifdef APP_TEST_CRASH_TRIGGER
  return true;
#else
  return false;
#endif
}

void armTestCrashTrigger() {
  if (!testCrashTriggerBuilt() || !qEnvironmentVariableIsSet(kTestCrashVariable)) return;
  const std::optional<TestCrash> crash = parseTestCrash(qEnvironmentVariable(kTestCrashVariable));
  if (!crash) {
    appLogger.warning(QStringLiteral("[Crash] Test crash not understood: ") + qEnvironmentVariable(kTestCrashVariable));
    return;
  }
  appLogger.info(QStringLiteral("[Crash] Test crash armed"));
  QTimer::singleShot(crash->after, QCoreApplication::instance(), [fault = crash->fault, onWorker = crash->onWorker] {
    if (!onWorker) {
      crashNow(fault);
      return;
    }
    // The host's thread start gives the thread its signal stack, so its overflow is reported too.
    std::thread([fault] { crashNow(fault); }).detach();
  });
}

}  // namespace app::core
