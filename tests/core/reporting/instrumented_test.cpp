#include "core/reporting/instrumented.h"

#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/recording_error_reporter.h"

#include <QtCore/QDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::reporting {
namespace {

using core::AppException;
using core::Result;
using nlohmann::ordered_json;

class InstrumentedTest : public ::testing::Test {
 protected:
  void SetUp() override { CrashDeduper::shared().clear(); }
  void TearDown() override { CrashDeduper::shared().clear(); }

  std::shared_ptr<const ordered_json> attributes() {
    return std::make_shared<ordered_json>(ordered_json{{"platform", std::string(150, 'p')},
                                                       {"path", (QDir::homePath() + QStringLiteral("/Videos")).toStdString()},
                                                       {"long", std::string(151, 'l')},
                                                       {"count", 3}});
  }
  std::shared_ptr<app::testing::RecordingErrorReporter> reporter_ = std::make_shared<app::testing::RecordingErrorReporter>();
};

TEST_F(InstrumentedTest, AFailureIsReportedWithTheOperationAndScrubbedAttributesThenAnswered) {
  const Result<int> answered = instrumentedSync<int>(
      QStringLiteral("downloads.smart_queue_priority"),
      [] { return Result<int>::failure(AppException::network(QStringLiteral("queue broke"))); }, attributes(),
      [](const core::ExceptionPtr&) { return Result<int>::success(7); }, reporter_);
  EXPECT_EQ(answered.dataOrThrow(), 7);
  ASSERT_TRUE(app::testing::runUntil([&] { return reporter_->reports.size() == 1; }, std::chrono::seconds(10)));
  const auto& report = reporter_->reports.front();
  EXPECT_EQ(report.metadata["op"], "downloads.smart_queue_priority");
  EXPECT_EQ(report.metadata.dump().find(QDir::homePath().toStdString()), std::string::npos);
  EXPECT_EQ(report.metadata["count"], 3);
  EXPECT_EQ(report.tags.value(QStringLiteral("op")), QStringLiteral("downloads.smart_queue_priority"));
  // Exactly 150 characters is still a tag; 151 and numbers are extra values.
  EXPECT_EQ(report.tags.value(QStringLiteral("platform")).size(), 150);
  EXPECT_FALSE(report.tags.contains(QStringLiteral("long")));
  EXPECT_TRUE(report.extras.contains("long"));
  EXPECT_TRUE(report.extras.contains("count"));
  EXPECT_TRUE(report.tags.contains(QStringLiteral("path")));

  // A success is neither reported nor answered.
  const Result<int> fine = instrumentedSync<int>(
      QStringLiteral("x.y"), [] { return Result<int>::success(1); }, nullptr,
      [](const core::ExceptionPtr&) -> Result<int> { throw std::logic_error("not called"); }, reporter_);
  EXPECT_EQ(fine.dataOrThrow(), 1);
}

TEST_F(InstrumentedTest, AFailingFallbackIsReportedTooAndTheFirstErrorIsReturned) {
  const auto first = AppException::network(QStringLiteral("backend start failed"));
  const Result<int> failed = app::testing::awaitTask(instrumentedAsync<int>(
      QStringLiteral("startup.backend_init"),
      [first]() -> QCoro::Task<Result<int>> { co_return Result<int>::failure(first); },
      std::make_shared<ordered_json>(ordered_json{{"backend", "remote"}, {"brand", "tarnu"}}),
      [](core::ExceptionPtr) -> QCoro::Task<Result<int>> {
        throw std::runtime_error("fallback broke");
        co_return Result<int>::success(0);
      },
      reporter_));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.exceptionOrNull()->toString(), first.toString());
  // The asynchronous form has offered both before it answers.
  ASSERT_EQ(reporter_->reports.size(), 2);
  EXPECT_EQ(reporter_->reports.at(0).metadata["brand"], "tarnu");
  EXPECT_TRUE(reporter_->reports.at(1).error->toString().contains(QStringLiteral("fallback broke")));
  EXPECT_TRUE(reporter_->reports.at(1).metadata.is_null());
}

}  // namespace
}  // namespace app::reporting
