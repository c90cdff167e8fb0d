#include "app/setup/support_report.h"

#include <gtest/gtest.h>

namespace app::setup {
namespace {

TEST(SupportReportTest, RendersEveryFieldUnderItsHeading) {
  SupportReport report;
  report.appVersion = QStringLiteral("2.4.1");
  report.system = QStringLiteral("linux Debian GNU/Linux 12 (bookworm)");
  report.language = QStringLiteral("de");
  report.tools = {{QStringLiteral("yt-dlp"), QStringLiteral("MISSING")}, {QStringLiteral("deno"), QStringLiteral("MISSING")}};
  report.engine = QStringLiteral("auto");
  report.proxy = true;
  report.parallelDownloads = 5;
  report.recentFailures = {QStringLiteral("setup · diskFull · proxy app")};

  EXPECT_EQ(report.render(), QStringLiteral("App: 2.4.1\n"
                                            "OS: linux Debian GNU/Linux 12 (bookworm)\n"
                                            "Language: de\n"
                                            "Engine: auto\n"
                                            "Proxy: on\n"
                                            "Parallel: 5\n"
                                            "yt-dlp: MISSING\n"
                                            "deno: MISSING\n"
                                            "Recent failures:\n"
                                            "- setup · diskFull · proxy app"));
  report.recentFailures.clear();
  report.proxy = false;
  EXPECT_TRUE(report.render().endsWith(QStringLiteral("Proxy: off\nParallel: 5\nyt-dlp: MISSING\ndeno: MISSING\nRecent failures: none")));
  EXPECT_TRUE(supportSystemText().startsWith(QStringLiteral("linux ")));
}

}  // namespace
}  // namespace app::setup
