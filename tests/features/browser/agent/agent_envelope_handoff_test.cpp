// Whole hand-offs through the agent's service on a real database: a replay of an intent that is
// already queued answers a receipt and starts nothing; an intent the journal holds for another
// hand-off is refused.

#include "features/browser/agent/webview_extension_download_service.h"

#include "core/errors/app_exception.h"
#include "features/browser/data/browser_intent_journal.h"
#include "features/browser/domain/browser_envelope_fixtures.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_envelope_tests {
namespace {

using Json = nlohmann::ordered_json;
using ::app::testing::awaitTask;

const QString kToken = QStringLiteral("3c2f7a9e-8d1a-4c61-9a55-0f3f1f0a7b44");
const std::string kRequest = "41111111-2222-4333-8444-555555555555";

class AgentEnvelopeTest : public ::app::testing::DownloadDataTest {
 protected:
  Json handle(const Json& payload, const std::string& requestId = kRequest) {
    const WebViewExtensionDownloadService service([this] {
      WebViewExtensionDownloadDependencies deps;
      deps.database = db_.get();
      deps.materializer.runs.start =
          [this](downloads::StartDownloadRequest,
                 downloads::DownloadCreationContext) -> QCoro::Task<core::Result<downloads::DownloadEntity>> {
        ++starts_;
        co_return core::Result<downloads::DownloadEntity>::failure(core::AppException::download(QStringLiteral("not here")));
      };
      return deps;
    });
    return awaitTask(service.handle(Json{{"bridgeToken", kToken.toStdString()}, {"requestId", requestId}, {"type", "download-envelope"},
                                         {"payload", payload}},
                                    QStringLiteral("https://example.test/watch/1"), kToken));
  }

  int starts_ = 0;
};

TEST_F(AgentEnvelopeTest, AReplayOfAQueuedIntentIsAReceiptAndAnotherHandOffOfItIsRefused) {
  const Json handoff = ::app::browser::testing::directHandoff();
  BrowserIntentJournal journal(*db_);
  const auto claimed = awaitTask(journal.claim(QString::fromStdString(handoff.dump()), QString::fromStdString(kRequest), 2,
                                               QString::fromLatin1(::app::browser::testing::kIntentId)));
  ASSERT_TRUE(claimed.isSuccess());
  const qint64 id = insertRow(downloads::DownloadStatus::queued, QStringLiteral("https://cdn.example.test/clip.mp4"),
                              [](downloads::NewDownloadRow& row) { row.browserIntentId = QString::fromLatin1(::app::browser::testing::kIntentId); });
  const auto queued = awaitTask(journal.markQueued(QString::fromLatin1(::app::browser::testing::kIntentId), id, claimed.dataOrThrow().attempt.value_or(0)));
  ASSERT_TRUE(queued.isSuccess() && queued.dataOrThrow());

  Json answer = handle(handoff);
  ASSERT_EQ(answer.value("error", std::string("(ok)")), "(ok)") << answer.dump();
  EXPECT_EQ(answer["value"].dump(),
            Json({{"type", "DownloadReceipt"}, {"accepted", true}, {"intentId", ::app::browser::testing::kIntentId}}).dump());
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 1);

  // The same intent with another recipe is not the same hand-off.
  Json changed = handoff;
  changed["recipe"]["title"] = "Another";
  answer = handle(changed, "51111111-2222-4333-8444-555555555555");
  EXPECT_EQ(answer.value("error", std::string("(ok)")), "intent_journal_rejected");
  // An envelope whose intent names no valid identity is refused before the journal.
  Json bad = handoff;
  bad["intent"]["intentId"] = "intent_0123456789ABCDEF01234567";
  EXPECT_EQ(handle(bad).value("error", std::string("(ok)")), "intent_identity_invalid");
  EXPECT_EQ(starts_, 0);
}

}  // namespace
}  // namespace app::browser::agent_envelope_tests
