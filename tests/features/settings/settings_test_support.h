#pragma once

// Shared pieces of the settings tests: a preference store on a real file whose disk can be told
// to refuse writes, and small helpers to run coroutines to the end.

#include "core/credentials/in_memory_secure_storage.h"
#include "core/preferences/preference_store.h"
#include "features/settings/data/refusal_safe_preferences.h"
#include "features/settings/data/settings_local_datasource.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>

namespace app::settings::testing {

// The disk under a preference store: real atomic writes, except for the writes it was told to
// refuse (in the order the writes reach it). Safe to use from the store's writer thread.
class ScriptedDisk final {
 public:
  // The next `count` writes are refused.
  void refuseNext(int count = 1) {
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) outcomes_.push_back(false);
  }
  // The outcomes of the next writes, in order (true stores, false refuses).
  void script(std::initializer_list<bool> outcomes) {
    const std::lock_guard lock(mutex_);
    outcomes_.insert(outcomes_.end(), outcomes);
  }
  // Every write from now on is refused (or stored again).
  void refuseAll(bool refuse) {
    const std::lock_guard lock(mutex_);
    refuseAll_ = refuse;
  }
  int writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }
  // While held, writes wait on the writer thread, so that several can be started before the disk
  // decides any of them.
  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  preferences::PreferenceStore::Persist persist(std::shared_ptr<ScriptedDisk> self) const {
    return [self](const QString& path, const QByteArray& contents) {
      bool store = true;
      {
        std::unique_lock lock(self->mutex_);
        self->released_.wait(lock, [&self] { return !self->held_; });
        ++self->writes_;
        if (!self->outcomes_.empty()) {
          store = self->outcomes_.front();
          self->outcomes_.pop_front();
        }
        if (self->refuseAll_) store = false;
      }
      return store && preferences::PreferenceStore::atomicWrite(path, contents);
    };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::deque<bool> outcomes_;
  bool refuseAll_ = false;
  int writes_ = 0;
};

// Runs the event loop until the task has finished (see awaitTask).
template <typename T>
T finish(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return app::testing::awaitTask(std::move(task), timeout);
}

inline void finish(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  app::testing::awaitTask(std::move(task), timeout);
}

// Runs the event loop until the condition holds (or the time is up); answers the condition.
template <typename Predicate>
bool waitUntil(Predicate condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < timeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return condition();
}

inline std::shared_ptr<preferences::PreferenceStore> openStore(const QString& path, const std::shared_ptr<ScriptedDisk>& disk = {}) {
  preferences::PreferenceStore::Options options;
  options.filePath = path;
  if (disk) options.persist = disk->persist(disk);
  core::Result<std::shared_ptr<preferences::PreferenceStore>> opened = finish(preferences::PreferenceStore::open(options));
  EXPECT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  return opened.dataOrNull().value_or(nullptr);
}

// Lets queued events (deferred deletes, finished futures) run.
inline void drainEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline preferences::PreferenceJson fileJson(const QString& path) {
  const QByteArray bytes = fileBytes(path);
  return preferences::PreferenceJson::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// A file holding exactly this JSON object text.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A preference file in a temp folder, opened again on demand, under a disk that can be told to
// refuse writes and beside an in-memory keychain that outlives each opening. `opened` builds what
// a test drives over the fresh store.
class PreferenceFileTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open();
  }

  QString path() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // Opens the file as it is now.
  void open() {
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(path(), disk_);
    ASSERT_TRUE(store_);
    if (!secrets_) secrets_ = std::make_shared<core::InMemorySecureStorage>();
    preferences_ = std::make_shared<RefusalSafePreferences>(store_);
    opened();
  }

  // Starts from a preference file with exactly this content.
  void openWith(const QByteArray& json) {
    writeFile(path(), json);
    open();
  }

  void put(const char* key, preferences::PreferenceJson value) {
    ASSERT_TRUE(finish(store_->put(QLatin1String(key), std::move(value))));
  }

  virtual void opened() {}

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<core::InMemorySecureStorage> secrets_;
  std::shared_ptr<RefusalSafePreferences> preferences_;
};

}  // namespace app::settings::testing
