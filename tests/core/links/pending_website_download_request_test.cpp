/*
 * Takes one holder through empty, filled, overwritten and taken, counting its changed signal along
 * the way.
 */
#include "core/links/pending_website_download_request.h"

#include "deep_link_test_printers.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// The link is inserted without escaping, so an "&" in it would end the url value early.
WebsiteDownloadDeepLinkRequest pendingTestRequest(const QString& link) {
    return WebsiteDownloadDeepLinkRequest::fromUri(*Uri::parse(QStringLiteral("tarnu://download?url=") + link));
}

TEST(PendingWebsiteDownloadRequestTest, HoldsTheLatestUntilOneConsumerTakesIt) {
    PendingWebsiteDownloadRequest pending;
    QSignalSpy changed(&pending, &PendingWebsiteDownloadRequest::changed);
    EXPECT_EQ(pending.take(), std::nullopt);
    EXPECT_EQ(changed.count(), 0);

    pending.set(pendingTestRequest(QStringLiteral("https://a.com/1")));
    // Replaces the first request, which is then lost, and signals again.
    pending.set(pendingTestRequest(QStringLiteral("https://a.com/2")));
    EXPECT_EQ(changed.count(), 2);
    ASSERT_TRUE(pending.hasRequest());
    EXPECT_EQ(pending.current()->url, QStringLiteral("https://a.com/2"));

    EXPECT_EQ(pending.take(), pendingTestRequest(QStringLiteral("https://a.com/2")));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(pending.hasRequest());
    EXPECT_EQ(pending.take(), std::nullopt);
    // Two sets and one successful take make three signals. Taking from an empty holder adds none.
    EXPECT_EQ(changed.count(), 3);
}

}  // namespace
}  // namespace app::core
