#include "core/tools/ytdlp_capabilities.h"

#include "core/tools/system_tools.h"
#include "core/tools/tool_process.h"
#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;

// Shaped like yt-dlp's own help: descriptions in a deeper column may start with other options'
// names, which must not count as options of this program.
const char kHelp[] = R"(Usage: yt-dlp [OPTIONS] URL [URL...]

Options:
  General Options:
    -h, --help                      Print this help text and exit
    --version                       Print program version and exit
    --no-colors, --no-colours       Do not emit color codes in output (Alias:
                                    --no-colours)
    --js-runtimes RUNTIME[:PATH]    Additional JavaScript runtime to enable,
                                    --no-js-runtimes disables all of them
    -o, --output [TYPES:]TEMPLATE   Output filename template; see "OUTPUT
                                    TEMPLATE" for details
    --download-sections REGEX
                                    Download only chapters that match the
    --proxy URL                     Use the specified HTTP/HTTPS/SOCKS proxy.
                                    --geo-bypass-country is separate
)";

TEST(YtDlpHelpTest, ReadsTheOptionColumnOnly) {
  const QSet<QString> options = parseYtDlpHelpOptions(QString::fromLatin1(kHelp));
  EXPECT_EQ(options, (QSet<QString>{QStringLiteral("--help"), QStringLiteral("--version"), QStringLiteral("--no-colors"),
                                    QStringLiteral("--no-colours"), QStringLiteral("--js-runtimes"),
                                    QStringLiteral("--output"), QStringLiteral("--download-sections"),
                                    QStringLiteral("--proxy")}));
  EXPECT_TRUE(parseYtDlpHelpOptions(QString()).isEmpty());
  EXPECT_TRUE(parseYtDlpHelpOptions(QStringLiteral("garbage\n\x01\x02")).isEmpty());
}

TEST(YtDlpCapabilitiesTest, AnswersFromOptionsAndVersion) {
  YtDlpCapabilities capabilities;
  EXPECT_FALSE(capabilities.supports(QStringLiteral("--proxy")));
  EXPECT_FALSE(capabilities.versionAtLeast(QStringLiteral("2000.01.01")));
  capabilities.version = QStringLiteral("2023.03.04");
  capabilities.options = {QStringLiteral("--proxy")};
  EXPECT_TRUE(capabilities.supports(QStringLiteral("--proxy")));
  EXPECT_TRUE(capabilities.versionAtLeast(QStringLiteral("2023.03.04")));
  EXPECT_TRUE(capabilities.versionAtLeast(QStringLiteral("2022.11.11")));
  EXPECT_FALSE(capabilities.versionAtLeast(QStringLiteral("2025.11.12")));
  EXPECT_FALSE(capabilities.versionAtLeast(QStringLiteral("2023.3.10")));
}

class JsRuntimeArgsTest : public testing::TempDirTest {};

TEST_F(JsRuntimeArgsTest, OnlyWhenTheInstalledYtDlpKnowsTheOption) {
  const QString node = tempDir().writeFile(QStringLiteral("node"), "#!/bin/sh\n");
  const QString deno = tempDir().writeFile(QStringLiteral("deno"), "#!/bin/sh\n");
  const YtDlpCapabilities old{QStringLiteral("2023.03.04"), {QStringLiteral("--proxy")}};
  const YtDlpCapabilities recent{QStringLiteral("2025.11.12"), {QStringLiteral("--proxy"), QStringLiteral("--js-runtimes")}};

  EXPECT_TRUE(ytdlpJsRuntimeArgs(old, node).isEmpty());
  EXPECT_TRUE(ytdlpJsRuntimeArgs(recent, std::nullopt).isEmpty());
  EXPECT_EQ(ytdlpJsRuntimeArgs(recent, node), (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("node:") + node}));
  EXPECT_EQ(ytdlpJsRuntimeArgs(recent, deno), (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno}));

  // A link named like Node.js that points at Deno is Deno.
  const QString link = tempDir().filePath(QStringLiteral("nodejs"));
  ASSERT_TRUE(QFile::link(deno, link));
  EXPECT_EQ(javaScriptRuntimeKind(link), QStringLiteral("deno"));
}

TEST(YtDlpHelpTest, DebianYtDlpHasNoJsRuntimesOption) {
  const QString ytDlp = testing::installedSystemTool(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const ToolRun help = QCoro::waitFor(runToolProgram(ytDlp, {QStringLiteral("--help")}, 60s));
  ASSERT_TRUE(help.exitedWith(0)) << help.error.toStdString();
  const QSet<QString> options = parseYtDlpHelpOptions(help.standardOutput);
  for (const char* option : {"--proxy", "--geo-bypass", "--geo-bypass-country", "--version", "--ignore-config"}) {
    EXPECT_TRUE(options.contains(QString::fromLatin1(option))) << option;
  }
  const ToolRun version = QCoro::waitFor(runToolProgram(ytDlp, {QStringLiteral("--version")}, 60s));
  if (version.standardOutput.trimmed() == QStringLiteral("2023.03.04")) {
    EXPECT_FALSE(options.contains(QString::fromLatin1(kYtDlpJsRuntimesOption)));
  }
  // Words from the description column never count.
  EXPECT_FALSE(options.contains(QStringLiteral("--")));
  for (const QString& option : options) EXPECT_TRUE(option.startsWith(QStringLiteral("--"))) << option.toStdString();
}

}  // namespace
}  // namespace app::core
