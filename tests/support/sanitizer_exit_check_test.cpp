// The leak check that ends every test process must survive threads that hold dynamic TLS of a
// loaded module (the GL driver, the media libraries and the web engine's modules all have some).
// The sanitizer runtime of this compiler guesses a block's bounds from the two words before it
// when the block sits 16 bytes past a page boundary, which the allocator's fresh chunks often do;
// the leak check's tracer then reads from wherever those words point and dies, failing a shard
// whose tests all passed. The test areas' sanitizer options turn that guess off.

#include "support/build_paths.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kThreads = 64;

TEST(LeakCheckAtExitChild, ThreadsHoldingDynamicTlsAreAliveAtExit) {
  if (qEnvironmentVariable("APP_TEST_LEAK_CHECK_CHILD") != QStringLiteral("1")) GTEST_SKIP() << "run by its parent";
  const QByteArray path = app::testing::testProgram(QStringLiteral("dynamic_tls_module.so")).toLocal8Bit();
  void* module = dlopen(path.constData(), RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto touch = reinterpret_cast<char* (*)()>(dlsym(module, "touchDynamicTls"));
  ASSERT_NE(touch, nullptr);
  // Leaked on purpose: the threads still wait on them while the process exits.
  auto* lock = new std::mutex;
  auto* touched = new std::condition_variable;
  auto* count = new int(0);
  for (int i = 0; i < kThreads; ++i) {
    std::thread([=] {
      touch();
      std::unique_lock held(*lock);
      ++*count;
      touched->notify_all();
      touched->wait(held, [] { return false; });
    }).detach();
  }
  std::unique_lock held(*lock);
  touched->wait(held, [&] { return *count == kThreads; });
}

TEST(LeakCheckAtExit, APassingProcessWithDynamicTlsThreadsExitsCleanly) {
  QProcess child;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QStringLiteral("APP_TEST_LEAK_CHECK_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=LeakCheckAtExitChild.ThreadsHoldingDynamicTlsAreAliveAtExit")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray output = child.readAllStandardOutput();
  const QByteArray errors = child.readAllStandardError();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
  EXPECT_FALSE(errors.contains("LeakSanitizer has encountered a fatal error")) << errors.constData();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << errors.constData();
}

}  // namespace
