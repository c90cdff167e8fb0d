/*
 * Opens databases through the application's open procedure while the test controls folders and
 * file permissions and records what is reported. The sinks set before each test write into members
 * of the fixture, so the databases are closed and the free-function sinks detached before it goes
 * away. The permission scope and the write probe belong together: capabilities belong to a thread,
 * so a probe sees the reduced rights only on a thread that has them.
 */
#pragma once

#include "core/database/database_connection.h"
#include "core/database/database_open_diagnostics.h"
#include "core/database/sqlite_fault_signal.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace app::testing {

// Root ignores file permissions. For the length of a scope the calling thread gives up the
// capabilities that allow that, and so do the threads it starts meanwhile (the database worker);
// for everyone else this does nothing.
class ScopedFilePermissionsEnforced final {
public:
  ScopedFilePermissionsEnforced() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 of the interface splits each set into two 32-bit words. The three capabilities
    // have the numbers 1, 2 and 3, so they lie in the first word and the mask is 14. Only the
    // effective set is reduced: the permitted set has to keep them, or the destructor could not
    // raise them again.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    reduced[0].effective &= ~mask;
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~ScopedFilePermissionsEnforced() {
    // Restores the calling thread only, so the scope must end on the thread it began on.
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  ScopedFilePermissionsEnforced(const ScopedFilePermissionsEnforced&) = delete;
  ScopedFilePermissionsEnforced& operator=(const ScopedFilePermissionsEnforced&) = delete;

private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// The write probe done on the calling thread, so that it runs under the scope above.
inline QCoro::Task<std::optional<int>> probeHere(QString file) {
  // O_CREAT means that probing a missing file leaves an empty one behind. An existing file keeps
  // its content, as nothing is written.
  const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) co_return errno;
  ::close(fd);
  co_return std::nullopt;
}

// Runs the application's open procedure against folders of a temporary home, with a private
// fault signal and the diagnostic sinks recorded.
class OpenProcedureTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    support_ = tempDir().filePath(QStringLiteral("share/tarnu"));
    documents_ = tempDir().filePath(QStringLiteral("Documents"));
    temporary_ = tempDir().filePath(QStringLiteral("cache/tarnu/tmp"));
    QDir().mkpath(documents_);
    database::SqliteFaultSignal::Options options;
    faults_ = std::make_unique<database::SqliteFaultSignal>(options);
    faults_->startSession(false);
    faults_->setSink([this](const nlohmann::ordered_json& payload) { payloads_.push_back(payload); });
    database::setDiagnosticTagSink([this](const QString& key, const QString& value) { tags_[key] = value; });
    database::setDatabaseFileSink([this](const QString& file) { handedFiles_ << file; });
  }

  void TearDown() override {
    // Closes what a test left open. This comes before the sinks are removed, so reports made while
    // closing still reach living members.
    for (auto& db : databases_) {
      if (!db->isClosed()) {
        EXPECT_TRUE(await(db->close()).isSuccess());
      }
    }
    databases_.clear();
    database::setDiagnosticTagSink({});
    database::setDatabaseFileSink({});
  }

  // The folders are read when the procedure asks for them, so a test can change the members after
  // this call.
  database::DatabaseLocations locations() {
    database::DatabaseLocations locations;
    locations.temporaryDirectory = [this] { return core::Result<QString>::success(temporary_); };
    locations.documentsDirectory = [this] { return core::Result<QString>::success(documents_); };
    locations.applicationSupportDirectory = [this] { return core::Result<QString>::success(support_); };
    return locations;
  }

  TestDatabase& openDatabase(int version = 3, database::DatabaseLocations where = {},
                             database::DatabaseOpenObserver::WriteProbe probe = probeHere) {
    // Without a support directory the whole argument is replaced, including any other folder the
    // caller had set.
    if (!where.applicationSupportDirectory) where = locations();
    auto connection = database::openDatabaseConnection(QStringLiteral("tarnu"), std::move(where), faults_.get(),
                                                       std::move(probe));
    observer_ = connection.observer;
    // The database lives on the heap, so the returned reference stays valid when the vector grows
    // and until TearDown clears it.
    databases_.push_back(std::make_unique<TestDatabase>(connection.executor, version));
    return *databases_.back();
  }

  QString primary() const { return QDir(support_).filePath(QStringLiteral("tarnu.db")); }

  // The phases reported so far, as "phase|code".
  QStringList reported() const {
    QStringList keys;
    for (const auto& payload : payloads_) {
      keys << QString::fromStdString(payload["phase"].get<std::string>()) + QLatin1Char('|') +
                  QString::number(payload["code"].get<int>());
    }
    return keys;
  }

  QString support_, documents_, temporary_;
  // Handed to connections as a raw pointer, and so declared before databases_, which is then
  // destroyed first.
  std::unique_ptr<database::SqliteFaultSignal> faults_;
  std::shared_ptr<database::DatabaseOpenObserver> observer_;
  std::vector<std::unique_ptr<TestDatabase>> databases_;
  std::vector<nlohmann::ordered_json> payloads_;
  QMap<QString, QString> tags_;
  QStringList handedFiles_;
};

}  // namespace app::testing
