/*
 * Checks the queue of crash reports on disk, from enqueue through drain, against a real temporary
 * folder. The fixture gives the outbox a folder and a switch; tests put reports in, drain them
 * through a scripted submit function, and compare the ids sent with the file names left over.
 * Tasks are awaited one at a time, except in the last test, where four drains overlap on purpose.
 * The list of sent ids also selects the next scripted answer, so a test that drains again with a
 * new script clears it first.
 */
#include "core/reporting/crash_outbox.h"

#include "core/backend/backend_records.h"
#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

namespace app::reporting {
namespace {

using core::AppException;
using core::Result;
using nlohmann::ordered_json;
using Answer = Result<backend::CrashResponse>;

// Sets a fixed time and id so that the file name is predictable: report(1000, "a") is stored as
// 1000_a.json.
CrashSubmission report(long long micros, QString id) {
  CrashSubmission submission =
      CrashSubmission::current(CrashTime(std::chrono::microseconds(micros)), std::nullopt, QStringLiteral("boom"),
                               std::nullopt, QStringLiteral("medium"), QStringLiteral("#0 main"));
  submission.localId = std::move(id);
  return submission;
}

class CrashOutboxTest : public ::testing::Test {
 protected:
  // The switch reads enabled_ at each call, so a test can turn reports off without configuring the
  // outbox again.
  void SetUp() override { outbox_.configure([this] { return enabled_; }, folder()); }
  QString folder() const { return dir_.filePath(QStringLiteral("pending_crashes")); }
  void put(const CrashSubmission& submission) { app::testing::awaitTask(outbox_.enqueue(submission)); }
  QStringList files() const {
    // System makes the listing include FIFOs and Hidden includes names that begin with a dot;
    // without them a leftover of either kind would go unnoticed.
    return QDir(folder()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
  }
  // Goes around enqueue to plant arbitrary bytes, and so creates the folder itself.
  void writeRaw(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile file(QDir(folder()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Answers each report with the next scripted answer, the last one repeated.
  CrashOutbox::Submit scripted(QList<Answer> answers) {
    return [this, answers](CrashSubmission submission) -> QCoro::Task<Answer> {
      sent_.append(submission.localId);
      // The id was appended just before, so the size less one is this report's index. With two
      // answers, the third report gets min(2, 1) = 1, the second answer again. The list must not
      // be empty.
      co_return answers.at(std::min<qsizetype>(sent_.size() - 1, answers.size() - 1));
    };
  }
  int drain(CrashOutbox::Submit submit) { return app::testing::awaitTask(outbox_.drainWith(std::move(submit))); }
  static Answer ok() { return Answer::success(backend::CrashResponse{}); }
  static Answer status(int code) { return Answer::failure(AppException::network(QStringLiteral("HTTP"), code)); }

  app::testing::TempDir dir_;
  CrashOutbox outbox_;
  bool enabled_ = true;
  QStringList sent_;
};

TEST_F(CrashOutboxTest, WithoutAFolderReportsStayInMemoryAndNothingIsSent) {
  CrashOutbox bare;
  app::testing::awaitTask(bare.enqueue(report(1, QStringLiteral("a"))));
  ASSERT_EQ(bare.unsaved().size(), 1);
  // A drain without a folder returns 0 and leaves the submit function uncalled.
  EXPECT_EQ(app::testing::awaitTask(bare.drainWith(scripted({ok()}))), 0);
  EXPECT_TRUE(sent_.isEmpty());
}

TEST_F(CrashOutboxTest, ReportsWaitScrubbedInPrivateFilesAndGoOldestFirst) {
  // The later report is put first, so the order of sending cannot come from the order of arrival.
  // Its id holds ':' and '/', which each become '_' in the file name, while the id that is sent
  // stays whole.
  CrashSubmission later = report(2000, QStringLiteral("b:/x"));
  later.errorMessage = QStringLiteral("at ") + QDir::homePath() + QStringLiteral("/secret.mp4");
  put(later);
  put(report(1000, QStringLiteral("a")));
  EXPECT_EQ(files(), (QStringList{QStringLiteral("1000_a.json"), QStringLiteral("2000_b__x.json")}));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
  // The mask keeps just the permission bits: the owner has full access, group and others have
  // none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  QFile file(QDir(folder()).filePath(QStringLiteral("2000_b__x.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains(QDir::homePath().toUtf8()));

  QList<CrashSubmission> accepted;
  QObject::connect(&outbox_, &CrashOutbox::accepted,
                   [&](const CrashSubmission& submission, const backend::CrashResponse&) { accepted.append(submission); });
  EXPECT_EQ(drain(scripted({ok()})), 2);
  EXPECT_EQ(sent_, (QStringList{QStringLiteral("a"), QStringLiteral("b:/x")}));
  EXPECT_EQ(accepted.size(), 2);
  EXPECT_TRUE(files().isEmpty());
}

TEST_F(CrashOutboxTest, SwitchedOffNothingIsQueuedOrSentAndQueuedFilesStay) {
  put(report(1000, QStringLiteral("a")));
  enabled_ = false;
  // This report is dropped at enqueue, while the file queued before the switch went off outlasts
  // the drain.
  put(report(2000, QStringLiteral("b")));
  EXPECT_EQ(drain(scripted({ok()})), 0);
  EXPECT_TRUE(sent_.isEmpty());
  EXPECT_EQ(files(), QStringList{QStringLiteral("1000_a.json")});
}

TEST_F(CrashOutboxTest, FilesThatAreNotReportsAreDeletedOrSkippedWithoutARequest) {
  const QByteArray valid = QByteArray::fromStdString(report(9000, QStringLiteral("v")).toJson().dump());
  writeRaw(QStringLiteral("1_text.json"), "not json");
  writeRaw(QStringLiteral("2_list.json"), "[1,2]");
  // This file and the next two each break one requirement: no kind, no time, and a kind that is a
  // number and not text.
  writeRaw(QStringLiteral("3_nokind.json"), R"({"crashed_at":"2025-12-31T12:00:00Z"})");
  writeRaw(QStringLiteral("4_notime.json"), R"({"kind":"app_code"})");
  writeRaw(QStringLiteral("5_numberkind.json"), R"({"kind":3,"crashed_at":"2025-12-31T12:00:00Z"})");
  // Leading spaces are legal JSON and a valid report follows them, so size alone is the reason to
  // refuse this file.
  writeRaw(QStringLiteral("6_huge.json"), QByteArray(CrashOutbox::kMaxFileBytes + 1, ' ') + valid);
  // The one regular file with a usable report. It is sent although its name holds neither a time
  // nor an id.
  writeRaw(QStringLiteral("...json"), valid);
  // A link to a report elsewhere and a FIFO are neither read nor removed.
  const QString outside = dir_.filePath(QStringLiteral("outside.json"));
  {
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(valid);
  }
  ASSERT_TRUE(QFile::link(outside, QDir(folder()).filePath(QStringLiteral("7_link.json"))));
  // Opening a FIFO for reading blocks until a writer comes, so a drain that tried it could hang
  // here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(folder()).filePath(QStringLiteral("8_fifo.json"))).constData(), 0600), 0);

  EXPECT_EQ(drain(scripted({ok()})), 1);
  EXPECT_EQ(sent_, QStringList{QStringLiteral("v")});
  EXPECT_EQ(files(), (QStringList{QStringLiteral("7_link.json"), QStringLiteral("8_fifo.json")}));
  EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(CrashOutboxTest, EachAnswerDecidesWhetherTheReportGoesStaysOrCountsAnAttempt) {
  put(report(1000, QStringLiteral("a")));
  put(report(2000, QStringLiteral("b")));
  put(report(3000, QStringLiteral("c")));
  // 404 drops and goes on; 429 stops with the rest untouched.
  EXPECT_EQ(drain(scripted({status(404), status(429)})), 0);
  // The 429 ended the run at b, so c was not tried; b and c both keep their files.
  EXPECT_EQ(sent_, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(files(), (QStringList{QStringLiteral("2000_b.json"), QStringLiteral("3000_c.json")}));

  // Four 500s count attempts and stop; the fifth gives the report up and goes on.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    // Restarts the script at its first answer, since the index comes from the length of this list.
    sent_.clear();
    EXPECT_EQ(drain(scripted({status(500)})), 0);
    EXPECT_EQ(sent_, QStringList{QStringLiteral("b")});
    QFile file(QDir(folder()).filePath(QStringLiteral("2000_b.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The count is kept in the report's own file, which is how it carries over from one drain to
    // the next.
    EXPECT_EQ(ordered_json::parse(file.readAll().toStdString())["attempts"], attempt);
  }
  sent_.clear();
  // The 503 is the fifth failed attempt for b, so b is removed and c gets the second answer. The
  // result is 1 because only accepted reports count.
  EXPECT_EQ(drain(scripted({status(503), ok()})), 1);
  EXPECT_EQ(sent_, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_TRUE(files().isEmpty());

  // A transport failure without a status stops the drain.
  put(report(4000, QStringLiteral("d")));
  sent_.clear();
  EXPECT_EQ(drain(scripted({Answer::failure(AppException::network(QStringLiteral("offline")))})), 0);
  EXPECT_EQ(files(), QStringList{QStringLiteral("4000_d.json")});
}

TEST_F(CrashOutboxTest, OldFilesExpireAndTheTwentyFirstPushesOutTheOldestName) {
  for (int i = 0; i < 20; ++i) put(report(1000 + i, QStringLiteral("n%1").arg(i)));
  const QString aged = QDir(folder()).filePath(QStringLiteral("1005_n5.json"));
  const QString fresh = QDir(folder()).filePath(QStringLiteral("1006_n6.json"));
  const time_t now = ::time(nullptr);
  // Age is taken from the file's modification time, not from the time in its name. One file is a
  // second past the limit; the other has 60 seconds left, so a slow run does not expire it too.
  const utimbuf expired{now - CrashOutbox::kMaxAgeSeconds - 1, now - CrashOutbox::kMaxAgeSeconds - 1};
  const utimbuf kept{now - CrashOutbox::kMaxAgeSeconds + 60, now - CrashOutbox::kMaxAgeSeconds + 60};
  ASSERT_EQ(::utime(QFile::encodeName(aged).constData(), &expired), 0);
  ASSERT_EQ(::utime(QFile::encodeName(fresh).constData(), &kept), 0);
  put(report(5000, QStringLiteral("late")));
  put(report(5001, QStringLiteral("later")));
  const QStringList names = files();
  // In all 22 reports were written: n5 expired and n0, the lowest name, was pushed out, which
  // leaves 20 from 1001_n1 to 5001_later.
  EXPECT_EQ(names.size(), 20);
  EXPECT_FALSE(names.contains(QStringLiteral("1005_n5.json")));
  EXPECT_FALSE(names.contains(QStringLiteral("1000_n0.json")));
  EXPECT_TRUE(names.contains(QStringLiteral("1006_n6.json")));
  EXPECT_EQ(names.front(), QStringLiteral("1001_n1.json"));
  EXPECT_EQ(names.back(), QStringLiteral("5001_later.json"));
}

TEST_F(CrashOutboxTest, CallsDuringARunningDrainShareOneFollowUpWithTheFirstCallersSubmit) {
  put(report(1000, QStringLiteral("a")));
  bool released = false;
  QList<QString> callers;
  // Builds a submit function that notes its caller's name, so the list shows whose function each
  // run used.
  const auto held = [&](QString who) -> CrashOutbox::Submit {
    return [&, who](CrashSubmission) -> QCoro::Task<Answer> {
      callers.append(who);
      // The first run holds its report over a turn of the event loop, while the others call.
      if (!released) {
        released = true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      }
      // A 500 keeps the report queued, so the follow-up run has something to send. Had it been
      // accepted, the second function would find an empty folder and never be called.
      co_return status(500);
    };
  };
  // A QCoro task starts running when it is called, so this drain is already suspended in its
  // submit function when the next three calls arrive.
  auto first = outbox_.drainWith(held(QStringLiteral("first")));
  auto second = outbox_.drainWith(held(QStringLiteral("second")));
  auto third = outbox_.drainWith(held(QStringLiteral("third")));
  auto fourth = outbox_.drainWith(held(QStringLiteral("fourth")));
  EXPECT_EQ(app::testing::awaitTask(std::move(first)), 0);
  EXPECT_EQ(app::testing::awaitTask(std::move(second)), 0);
  EXPECT_EQ(app::testing::awaitTask(std::move(third)), 0);
  EXPECT_EQ(app::testing::awaitTask(std::move(fourth)), 0);
  // One report, two runs: the drain in progress used the first function and the shared follow-up
  // used the second. The third and fourth callers still get their result, though their functions
  // never run.
  EXPECT_EQ(callers, (QList<QString>{QStringLiteral("first"), QStringLiteral("second")}));
}

}  // namespace
}  // namespace app::reporting
