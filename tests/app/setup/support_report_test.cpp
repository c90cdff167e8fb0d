/*
 * Compares the plain text of a filled SupportReport character by character, then empties parts of
 * it and checks how the ending changes. It also checks the start of the system description.
 */
#include "app/setup/support_report.h"

#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace app::setup {
namespace {

TEST(SupportReportTest, RendersEveryFieldUnderItsHeading) {
  SupportReport report;
  report.appVersion = QStringLiteral("2.4.1");
  report.osDescription = QStringLiteral("linux Debian GNU/Linux 12 (bookworm)");
  report.localeKey = QStringLiteral("de");
  // Deliberately not in alphabetical order: the text below lists the tools in the order given
  // here.
  report.toolVersions = {{QStringLiteral("yt-dlp"), QStringLiteral("MISSING")}, {QStringLiteral("deno"), QStringLiteral("MISSING")}};
  report.engine = QStringLiteral("auto");
  report.proxyEnabled = true;
  report.maxConcurrentDownloads = 5;
  report.recentFailures = {QStringLiteral("setup · diskFull · proxy app")};

  // Labels and tool names are padded to ten columns: "App:" gets six spaces and "yt-dlp" four. A
  // blank line sets off the failures, and no newline follows the last one.
  EXPECT_EQ(report.toPlainText(), QStringLiteral("--- ") + l10n::AppLocalizations::appName() +
                                      QStringLiteral(" diagnostics ---\n"
                                                     "App:      2.4.1\n"
                                                     "OS:       linux Debian GNU/Linux 12 (bookworm)\n"
                                                     "Language: de\n"
                                                     "Engine:   auto\n"
                                                     "Proxy:    on\n"
                                                     "Parallel: 5\n"
                                                     "yt-dlp    MISSING\n"
                                                     "deno      MISSING\n"
                                                     "\n"
                                                     "Recent failures:\n"
                                                     "  - setup · diskFull · proxy app"));
  report.recentFailures.clear();
  report.proxyEnabled = false;
  // Without failures the heading and the blank line before it go as well, so the text ends with
  // the last tool.
  EXPECT_TRUE(report.toPlainText().endsWith(QStringLiteral("Proxy:    off\nParallel: 5\nyt-dlp    MISSING\ndeno      MISSING")));
  // Just the prefix is compared, because the rest depends on the machine running the test.
  EXPECT_TRUE(supportSystemText().startsWith(QStringLiteral("linux ")));
}

}  // namespace
}  // namespace app::setup
