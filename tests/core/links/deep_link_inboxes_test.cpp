/*
 * Checks which ids are accepted from tarnu links and what the two logging handlers write about
 * them. The id test calls deepLinkHandOffId directly. The handler test sends links through real
 * handlers, a logger and a log file in a temporary directory, then reads that file back as text.
 * The handlers must have finished before the file is read.
 */
#include "core/links/deep_link_inboxes.h"

#include "core/logging/app_log_output.h"
#include "core/logging/app_logger.h"
#include "link_test_printers.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// The rule applies to the decoded value, so "%2E%2E%2Fx" is refused just like "../x". The id
// parameter must also occur exactly once: "id=a&id=b" gives no id, although either value alone
// would pass.
TEST(DeepLinkHandOffIdTest, OnlyOneShortTokenOfLettersDigitsDashAndUnderscorePasses) {
    struct Case {
        QString link;
        std::optional<QString> id;
    };
    // Exactly the maximum length, which still passes. The row after it appends one more character
    // and is refused.
    const QString longest(kMaxDeepLinkHandOffIdLength, QLatin1Char('a'));
    const Case cases[] = {
        {QStringLiteral("tarnu://download?id=abc-DEF_123"), QStringLiteral("abc-DEF_123")},
        {QStringLiteral("tarnu://browser-update?x=1&id=7"), QStringLiteral("7")},
        {QStringLiteral("tarnu://download?id=") + longest, longest},
        {QStringLiteral("tarnu://download?id=") + longest + QLatin1Char('a'), std::nullopt},
        {QStringLiteral("tarnu://download?id=../x"), std::nullopt},
        {QStringLiteral("tarnu://download?id=%2E%2E%2Fx"), std::nullopt},
        {QStringLiteral("tarnu://download?id=.."), std::nullopt},
        {QStringLiteral("tarnu://download?id=a%2Fb"), std::nullopt},
        {QStringLiteral("tarnu://download?id=abc%00"), std::nullopt},
        {QStringLiteral("tarnu://download?id=abc%0A"), std::nullopt},
        {QStringLiteral("tarnu://download?id=a+b"), std::nullopt},
        {QStringLiteral("tarnu://download?id=%C3%A9"), std::nullopt},
        {QStringLiteral("tarnu://download?id=%E9"), std::nullopt},
        {QStringLiteral("tarnu://download?id="), std::nullopt},
        {QStringLiteral("tarnu://download?id=a&id=b"), std::nullopt},
        {QStringLiteral("tarnu://download?url=https://a.com"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const auto link = Uri::parse(c.link);
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(deepLinkHandOffId(*link), c.id);
    }
}

// The members depend on their order: logger_ holds on to output_, so output_ is declared first and
// destroyed last.
class LoggingInboxHandlersTest : public testing::TempDirTest {
protected:
    // Yields an empty string when there is no log file or it cannot be opened. A check that some
    // text is absent would pass on that too, so it proves something only next to checks that other
    // text is present.
    QString loggedText() {
        output_.waitForInitialisation();
        const auto file = output_.currentLogFile();
        if (!file) return {};
        QFile log(*file);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    AppLogOutput output_{{QStringLiteral("tarnu"), [this] { return tempDir().filePath(QStringLiteral("logs")); },
                          [] { return QDateTime::currentDateTime(); }}};
    AppLogger logger_{output_};
};

TEST_F(LoggingInboxHandlersTest, LogTheIdOfAValidHandOffAndNeverTheTextOfARefusedOne) {
    LoggingDownloadInboxHandler downloads(&logger_);
    LoggingBrowserUpdateInboxHandler browser(&logger_);
    testing::awaitTask(downloads.handle(*Uri::parse(QStringLiteral("tarnu://download?id=job_42"))));
    testing::awaitTask(downloads.handle(*Uri::parse(QStringLiteral("tarnu://download?id=..%2Fsecret%00"))));
    testing::awaitTask(browser.handle(*Uri::parse(QStringLiteral("tarnu://browser-update?id=v-9"))));

    const QString text = loggedText();
    EXPECT_TRUE(text.contains(QStringLiteral("Download inbox hand-off job_42 not taken"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Download inbox hand-off ignored"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Browser update hand-off v-9 not taken"))) << text.toStdString();
    // The word stands in both the escaped and the decoded form of the refused id, so this catches
    // either one in the log.
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
}

}  // namespace
}  // namespace app::core
