/*
 * Checks the wrappers that report errors and breadcrumbs without ever failing their caller, and
 * the shared deduper that drops repeats. Each capture goes through safeCaptureException to a
 * recording reporter, so the number of recorded reports tells what the deduper let through. The
 * deduper is shared by the process and reads the time from a replaceable clock; the fixture clears
 * it around every test and drives the clock through now_, so no test has to wait.
 */
#include "core/reporting/error_reporter_service.h"

#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/recording_error_reporter.h"

#include <gtest/gtest.h>

namespace app::reporting {
namespace {

using core::AppException;

class SafeReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CrashDeduper::shared().clear();
    CrashDeduper::setClock([this] { return now_; });
  }
  // The clock's lambda holds this fixture's address, so it must be replaced before the fixture is
  // destroyed.
  void TearDown() override {
    CrashDeduper::setClock({});
    CrashDeduper::shared().clear();
  }
  // Waits for the capture to finish, so the report count can be read right after it.
  void capture(const core::ExceptionPtr& error, std::optional<QString> stack = std::nullopt) {
    app::testing::awaitTask(safeCaptureException(reporter_, error, CaptureOptions{std::move(stack), {}, {}}));
  }

  QDateTime now_ = QDateTime(QDate(2026, 5, 1), QTime(12, 0));
  std::shared_ptr<app::testing::RecordingErrorReporter> reporter_ = std::make_shared<app::testing::RecordingErrorReporter>();
};

TEST_F(SafeReportingTest, TheSameErrorFromTheSamePlaceIsReportedOncePerFiveMinutes) {
  const auto error = AppException::network(QStringLiteral("Server error (500)"), 500).clone();
  const QString stack = QStringLiteral("#0 a\n\n#1 b\n#2 c\n#3 d");
  capture(error, stack);
  // After 299 seconds the repeat is still inside the window of 300.
  now_ = now_.addSecs(299);
  capture(error, stack);
  // A different place is a different fingerprint.
  capture(error, QStringLiteral("#0 x\n#1 b\n#2 c"));
  EXPECT_EQ(reporter_->reports.size(), 2);
  // 301 seconds after the first report the error passes again. The repeat dropped at 299 seconds
  // did not extend the window, or this one would be dropped as well.
  now_ = now_.addSecs(2);
  capture(error, stack);
  EXPECT_EQ(reporter_->reports.size(), 3);
}

TEST_F(SafeReportingTest, FingerprintsKeepTheFirst80CharactersAndThreeNonBlankFrames) {
  // 90 equal characters push the differing tails beyond the 80 that count.
  const QString common(90, QLatin1Char('x'));
  const auto first = AppException::network(common + QStringLiteral("tail one")).clone();
  const auto second = AppException::network(common + QStringLiteral("tail two")).clone();
  // The blank first line is skipped, so frames 0 to 2 are the three that count and the differing
  // fourth has no effect.
  const QString stack = QStringLiteral("  \n#0 a\n#1 b\n#2 c\n#3 first");
  EXPECT_EQ(CrashDeduper::fingerprint(*first, stack), CrashDeduper::fingerprint(*second, QStringLiteral("#0 a\n#1 b\n#2 c\n#3 other")));
  EXPECT_NE(CrashDeduper::fingerprint(*first, stack), CrashDeduper::fingerprint(*first, std::nullopt));
}

TEST_F(SafeReportingTest, TheThirtyThirdFingerprintEvictsTheOldest) {
  // The clock stands still here, so only the limit of 32 remembered fingerprints can make one be
  // forgotten.
  for (int i = 0; i < 33; ++i) capture(AppException::network(QStringLiteral("error %1").arg(i)).clone());
  EXPECT_EQ(reporter_->reports.size(), 33);
  // Error 0 was evicted by error 32 and is reported again as number 34, while error 32 is still
  // remembered and is dropped.
  capture(AppException::network(QStringLiteral("error 0")).clone());
  capture(AppException::network(QStringLiteral("error 32")).clone());
  EXPECT_EQ(reporter_->reports.size(), 34);
}

TEST_F(SafeReportingTest, ScopedReportsCarryTheirMetadataAndAbsentOrFailingReportersFailNobody) {
  auto metadata = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{{"op", "test"}});
  app::testing::awaitTask(safeCaptureException(
      reporter_, AppException::network(QStringLiteral("scoped")).clone(),
      CaptureOptions{std::nullopt, [](ReportScope& scope) { scope.setTag(QStringLiteral("op"), QStringLiteral("test")); }, metadata}));
  ASSERT_EQ(reporter_->reports.size(), 1);
  EXPECT_EQ(reporter_->reports.front().metadata, *metadata);
  EXPECT_EQ(reporter_->reports.front().tags.value(QStringLiteral("op")), QStringLiteral("test"));

  // A null reporter must be accepted by both wrappers.
  app::testing::awaitTask(safeCaptureException(nullptr, AppException::network(QStringLiteral("nobody")).clone()));
  safeBreadcrumb(nullptr, QStringLiteral("nobody"));

  class Failing final : public ErrorReporterService {
   public:
    QCoro::Task<void> init() override { co_return; }
    void setEnabled(bool) override {}
    QCoro::Task<void> captureException(core::ExceptionPtr, std::optional<QString>, std::optional<QString>) override {
      throw std::runtime_error("reporter down");
      // The unreachable co_return makes this a coroutine, so the exception is kept in the task and
      // surfaces when it is awaited, not at the call. addBreadcrumb below throws directly, which
      // covers the other way.
      co_return;
    }
    QCoro::Task<void> captureExceptionWithScope(core::ExceptionPtr, ReportScopeConfig, nlohmann::ordered_json,
                                                std::optional<QString>) override {
      co_return;
    }
    void addBreadcrumb(const QString&, const nlohmann::ordered_json&) override { throw std::runtime_error("down"); }
    void setTag(const QString&, const QString&) override {}
  };
  auto failing = std::make_shared<Failing>();
  app::testing::awaitTask(safeCaptureException(failing, AppException::network(QStringLiteral("fails")).clone()));
  safeBreadcrumb(failing, QStringLiteral("fails"));
  SUCCEED();
}

}  // namespace
}  // namespace app::reporting
