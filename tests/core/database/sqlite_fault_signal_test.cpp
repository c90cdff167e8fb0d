/*
 * Drives the reporter of SQLite faults without a database: errors are made by hand, the clock is a
 * member that tests can move, and payloads land in a vector. An observed error is reduced to its
 * codes, compared with what was already reported, and then handed to the sink or held until one is
 * set. The session has to be started first for anything to be delivered. The last tests use real
 * files and the event loop, since changes to a watched file arrive as events.
 */
#include "core/database/sqlite_fault_signal.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace app::database {
namespace {

using nlohmann::ordered_json;
using testing::pumpEvents;
using testing::pumpUntil;

// Takes the extended code. SQLite keeps the primary code in its low byte, so 266 belongs to 10
// (266 - 256) and 517 to 5 (517 - 512).
core::ExceptionPtr sqliteError(int extended) {
  return std::make_shared<SqliteException>(extended, QStringLiteral("failure"), QStringLiteral("while executing statement"));
}

core::ExceptionPtr plainError(const QString& text) { return std::make_shared<core::PlainException>(text); }

// A signal with a hand-driven clock that records what its sink receives.
class FaultSignalTest : public ::testing::Test {
protected:
  FaultSignalTest() : signal_(options()) {}

  SqliteFaultSignal::Options options() {
    SqliteFaultSignal::Options options;
    options.clock = [this] { return now_; };
    options.imageCacheMarker = QStringLiteral("ImageCacheStore");
    options.watchDuration = std::chrono::milliseconds(300);
    return options;
  }

  void installSink() {
    signal_.setSink([this](const ordered_json& payload) { payloads_.push_back(payload); });
  }

  // Declared before signal_, so it has its value before the signal is constructed and could ask
  // for the time.
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'700'000'000)};
  SqliteFaultSignal signal_;
  std::vector<ordered_json> payloads_;
};

// A fault is known by database, phase and primary code. 517 reduces to 5 and repeats the first
// report, while the same code in the phase "open" is new, so two of the four observations are
// delivered.
TEST_F(FaultSignalTest, ReportsEachKindOncePerSessionWithItsPayload) {
  signal_.startSession(true);
  installSink();
  // 12.9 seconds after the start the payload says 12: the age is cut to whole seconds, not
  // rounded.
  now_ += std::chrono::milliseconds(12'900);
  signal_.observe(sqliteError(5), QStringLiteral("app"), QStringLiteral("query"));
  signal_.observe(sqliteError(517), QStringLiteral("app"), QStringLiteral("query"));  // BUSY_SNAPSHOT: same key
  signal_.observe(sqliteError(5), QStringLiteral("app"), QStringLiteral("open"));
  signal_.observe(sqliteError(2067), QStringLiteral("app"), QStringLiteral("query"));  // constraint: never reported

  ASSERT_EQ(payloads_.size(), 2u);
  EXPECT_EQ(payloads_[0].dump(),
            R"({"db":"app","phase":"query","code":5,"extended":5,"session_s":12,"first_session":true})");
  EXPECT_EQ(payloads_[1]["phase"], "open");
}

// The pair holds the primary code, then the extended one. A number found in text is reduced in the
// same way: 266 gives 10 and 266, while 11 is its own primary code and appears twice.
TEST_F(FaultSignalTest, ClassifiesErrorsByCodeOrByTheCodeInTheirText) {
  struct Case {
    const char* name;
    core::ExceptionPtr error;
    std::optional<std::pair<int, int>> codes;
  };
  const std::vector<Case> cases{
      {"sqlite exception", sqliteError(266), std::make_pair(10, 266)},
      {"wrapped text", plainError(QStringLiteral("RemoteError: SqliteException(266): disk I/O error")),
       std::make_pair(10, 266)},
      {"code in parentheses", plainError(QStringLiteral("database disk image is malformed (code 11)")),
       std::make_pair(11, 11)},
      {"error code form", plainError(QStringLiteral("failed with error code 13")), std::make_pair(13, 13)},
      {"no code", plainError(QStringLiteral("something else")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SqliteFaultSignal::sqliteCodesOf(c.error), c.codes);
  }
}

// No caller names a database here, so it is worked out from the error: the marker set in the
// options means image_cache, and a SQLite exception without it means app.
TEST_F(FaultSignalTest, UnhandledErrorsAreSortedByDatabase) {
  signal_.startSession(false);
  installSink();
  signal_.observeUnhandled(plainError(QStringLiteral("ImageCacheStore failed: database disk image is malformed (code 11)")));
  signal_.observeUnhandled(plainError(QStringLiteral("timeout (code 13)")));  // neither marker nor "Sqlite"
  signal_.observeUnhandled(sqliteError(14));
  ASSERT_EQ(payloads_.size(), 2u);
  EXPECT_EQ(payloads_[0]["db"], "image_cache");
  EXPECT_EQ(payloads_[0]["code"], 11);
  EXPECT_EQ(payloads_[1]["db"], "app");
  EXPECT_EQ(payloads_[1]["phase"], "unhandled");
  EXPECT_EQ(payloads_[1]["first_session"], false);
}

TEST_F(FaultSignalTest, BuffersUntilTheSinkAndCapsKeysAndPayloads) {
  signal_.startSession(false);
  // 25 distinct keys before any sink: 20 are kept, in order.
  for (int i = 0; i < 25; ++i) signal_.report(QStringLiteral("app"), QStringLiteral("phase%1").arg(i));
  EXPECT_EQ(signal_.pendingCount(), 20u);
  // Setting the sink delivers the held payloads at once, without a turn of the event loop.
  installSink();
  ASSERT_EQ(payloads_.size(), 20u);
  EXPECT_EQ(payloads_.front()["phase"], "phase0");
  EXPECT_EQ(payloads_.back()["phase"], "phase19");
  // The key budget is spent: nothing more this session.
  signal_.observe(sqliteError(11), QStringLiteral("app"), QStringLiteral("query"));
  EXPECT_EQ(payloads_.size(), 20u);
}

// Starting the session does not clear the keys already noted, so the same error afterwards is
// taken for a repeat and stays silent.
TEST_F(FaultSignalTest, ReportBeforeTheSessionStartsIsDroppedButCountsAsReported) {
  installSink();
  signal_.observe(sqliteError(5), QStringLiteral("app"), QStringLiteral("query"));
  signal_.startSession(false);
  signal_.observe(sqliteError(5), QStringLiteral("app"), QStringLiteral("query"));
  EXPECT_TRUE(payloads_.empty());
}

TEST_F(FaultSignalTest, ThrowingSinkLosesOnlyThatPayload) {
  signal_.startSession(false);
  int calls = 0;
  signal_.setSink([&](const ordered_json& payload) {
    ++calls;
    if (calls == 1) throw std::runtime_error("sink down");
    payloads_.push_back(payload);
  });
  // Two codes make two keys, so the second report is no repeat; it arrives because the first one's
  // exception stayed inside the signal.
  signal_.report(QStringLiteral("app"), QStringLiteral("query"), 5, 5);
  signal_.report(QStringLiteral("app"), QStringLiteral("query"), 6, 6);
  ASSERT_EQ(payloads_.size(), 1u);
  EXPECT_EQ(payloads_[0]["code"], 6);
}

class FaultSignalWatchTest : public FaultSignalTest {
protected:
  app::testing::TempDir dir_;
};

TEST_F(FaultSignalWatchTest, DeletingTheDatabaseFileIsReportedButItsSideFilesAreNot) {
  signal_.startSession(false);
  installSink();
  const QString db = dir_.writeFile(QStringLiteral("tarnu.db"), "x");
  const QString wal = dir_.writeFile(QStringLiteral("tarnu.db-wal"), "x");
  signal_.watchDatabaseFiles(db);
  ASSERT_TRUE(signal_.isWatching());

  ASSERT_TRUE(QFile::remove(wal));
  // Gives a notice about the side file time to arrive; without this the empty list would prove
  // little.
  pumpEvents();
  EXPECT_TRUE(payloads_.empty());

  ASSERT_TRUE(QFile::remove(db));
  ASSERT_TRUE(pumpUntil([&] { return !payloads_.empty(); }));
  EXPECT_EQ(payloads_[0]["phase"], "file_deleted");
  EXPECT_EQ(payloads_[0]["code"], 0);
  EXPECT_EQ(payloads_[0]["extended"], 0);
}

TEST_F(FaultSignalWatchTest, MovingTheFileIsReportedAndTheWatchEndsByItself) {
  signal_.startSession(false);
  installSink();
  const QString db = dir_.writeFile(QStringLiteral("tarnu.db"), "x");
  signal_.watchDatabaseFiles(db);
  ASSERT_TRUE(QFile::rename(db, dir_.filePath(QStringLiteral("elsewhere.db"))));
  ASSERT_TRUE(pumpUntil([&] { return !payloads_.empty(); }));
  EXPECT_EQ(payloads_[0]["phase"], "file_moved");

  ASSERT_TRUE(pumpUntil([&] { return !signal_.isWatching(); }));
  // A deletion would have the phase file_deleted, a different key from file_moved, so the silence
  // comes from the ended watch and not from the once-per-session rule.
  const QString again = dir_.writeFile(QStringLiteral("tarnu.db"), "x");
  ASSERT_TRUE(QFile::remove(again));
  pumpEvents();
  EXPECT_EQ(payloads_.size(), 1u);
}

}  // namespace
}  // namespace app::database
