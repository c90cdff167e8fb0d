/*
 * Exercises the desktop helpers: the clipboard, the user agents, the image cache, sharing through
 * a host channel and the autostart entry. Clipboard results are also read or supplied by xclip, a
 * separate process, because what other programs see is what counts. Sharing talks to a handler
 * inside the test that records the arguments and sends back whichever reply the test has set. The
 * actions channel and XDG_CONFIG_HOME hold for the whole process, so each is set before the calls
 * that depend on it and reset at the end of its case.
 */
#include "core/desktop/desktop_utilities.h"

#include "core/desktop/desktop_session.h"
#include "core/desktop/host_channel.h"
#include "features/downloads/data/user_agent_port.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkDiskCache>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// What another program reads of the clipboard's `type`, while this process serves it.
QString desktopUtilitiesPasted(const QString& type) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-o")});
  // This process may own the clipboard itself and must answer xclip's request while it waits,
  // which a blocking waitForFinished would prevent. If the type isn't offered, xclip writes
  // nothing to its standard output and the result is an empty string.
  EXPECT_TRUE(testing::runUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s));
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// The image part comes last because it needs xclip: the skip leaves the test, and the text checks
// have run by then.
TEST(ClipboardServiceTest, TextEmptyTextAndAnImageOnly) {
  ASSERT_TRUE(awaitTask(ClipboardService::setText(QStringLiteral("https://example.com/v?id=1"))));
  EXPECT_EQ(awaitTask(ClipboardService::readTextResult()),
            (ClipboardReadResult{QStringLiteral("https://example.com/v?id=1"), ClipboardReadStatus::text}));

  ASSERT_TRUE(awaitTask(ClipboardService::setText(QString())));
  EXPECT_EQ(awaitTask(ClipboardService::readTextResult()).status, ClipboardReadStatus::empty);
  // Empty text still counts as text here: getText gives an empty string, whereas the clipboard
  // with only an image gives no value at all, though both report the status empty.
  EXPECT_EQ(awaitTask(ClipboardService::getText()), QString());

  // Another program puts an image there: no text.
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is not installed";
  testing::TempDir dir;
  const QString image = dir.writeFile(QStringLiteral("pixel.png"),
                                      QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                                                             "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
  // In the foreground (-quiet), so that killing it ends its hold on the clipboard before the next test.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), image});
  // This only shows that the process runs; it may not have taken over the clipboard yet.
  ASSERT_TRUE(xclip.waitForStarted());
  // The empty text set above reads as empty too, so first wait until xclip really owns the clipboard.
  ASSERT_TRUE(testing::runUntil([] { return desktopUtilitiesPasted(QStringLiteral("TARGETS")).contains(QLatin1String("image/png")); },
                                10s));
  EXPECT_EQ(awaitTask(ClipboardService::readTextResult()), (ClipboardReadResult{std::nullopt, ClipboardReadStatus::empty}));
  EXPECT_EQ(awaitTask(ClipboardService::getText()), std::nullopt);
  xclip.kill();
  xclip.waitForFinished(5000);
}

TEST(ClipboardServiceTest, AFileGoesOnTheClipboardAsTheFileItselfForFileManagersToPaste) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is not installed";
  testing::TempDir dir;
  // The name holds characters a URI treats differently: the space becomes %20 and the # becomes
  // %23, as it would otherwise begin a fragment, while the comma stays as it is.
  const QString file = dir.writeFile(QStringLiteral("a clip, #1.mp4"), "video");
  const QString uri = QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded());
  ASSERT_TRUE(uri.contains(QStringLiteral("a%20clip,%20%231.mp4"))) << uri.toStdString();

  ASSERT_TRUE(ClipboardService::setFile(file));
  // The lines of a text/uri-list end in a line break, so the value is trimmed before the
  // comparison. The GNOME type is compared exactly: the word copy, a newline and the URI, with
  // nothing after it.
  EXPECT_EQ(desktopUtilitiesPasted(QStringLiteral("text/uri-list")).trimmed(), uri);
  EXPECT_EQ(desktopUtilitiesPasted(QStringLiteral("x-special/gnome-copied-files")), QStringLiteral("copy\n") + uri);
  // A later text replaces the file, as any copy does.
  ASSERT_TRUE(awaitTask(ClipboardService::setText(QStringLiteral("plain"))));
  EXPECT_EQ(desktopUtilitiesPasted(QStringLiteral("x-special/gnome-copied-files")), QString());
}

TEST(UserAgentServiceTest, EveryAgentOccursAndThePortServesThem) {
  UserAgentService agents;
  QSet<QString> seen;
  // If the 13 agents are equally likely, the chance that 2000 draws miss one is 13 * (12/13)^2000
  // at most, far below 10^-60, so the random choice doesn't make this test flaky. The exact count
  // also shows that no two entries are equal.
  for (int i = 0; i < 2000; ++i) seen.insert(agents.getRandomUserAgent());
  EXPECT_EQ(seen.size(), 13);
  EXPECT_EQ(UserAgentService::userAgents().size(), 13);
  EXPECT_EQ(UserAgentService::userAgents().at(5),
            QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36"));

  const auto port = std::make_shared<downloads::RandomUserAgentPort>();
  // The conversion is itself the check: it compiles only while the class implements the port's
  // interface.
  const std::shared_ptr<downloads::ports::UserAgentService> asPort = port;
  EXPECT_TRUE(UserAgentService::userAgents().contains(port->getRandomUserAgent()));
}

TEST(AppImageCacheTest, ABoundedCacheOfTheBrandsOwnInTheXdgCacheFolder) {
  EXPECT_EQ(AppImageCache::key(), QStringLiteral("tarnu_image_cache"));
  EXPECT_TRUE(AppImageCache::directory().endsWith(QStringLiteral("/tarnu_image_cache")));
  EXPECT_EQ(AppImageCache::cache().maximumCacheSize(), AppImageCache::kMaximumBytes);
  // QNetworkDiskCache reports its folder with a trailing slash and directory() gives it without
  // one.
  EXPECT_EQ(AppImageCache::cache().cacheDirectory(), AppImageCache::directory() + QLatin1Char('/'));
}

TEST(NativeShareServiceTest, AnswersOfTheHostAndItsAbsence) {
  testing::TempDir dir;
  const QString file = dir.writeFile(QStringLiteral("clip.mp4"), "x");
  desktop::MethodChannel actions(QStringLiteral("com.tarnu.app/macos_actions"));
  NativeShareService::setActionsChannel(&actions);

  QVariant received;
  int calls = 0;
  // The handler captures this by reference, so assigning a new reply below changes the host's next
  // answer without installing another handler.
  desktop::MethodReply answer = desktop::MethodReply::success();
  actions.setHostHandler([&](const QString& method, const QVariant& arguments, const desktop::MethodResult& result) {
    ++calls;
    if (method == QLatin1String("shareFile")) received = arguments;
    result(answer);
  });
  // A missing file is found before the host is asked, hence the count of zero calls.
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(dir.filePath(QStringLiteral("gone.mp4")))), NativeShareFileResult::fileMissing);
  EXPECT_EQ(calls, 0);

  // The shape of the arguments depends on what is known: a path alone travels as a plain string,
  // while an anchor or a link turns it into a map. The rectangle's last two values arrive as width
  // and height, here 30 and 40.
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file, QRectF(10, 20, 30, 40))), NativeShareFileResult::opened);
  EXPECT_EQ(received.toMap().value(QStringLiteral("path")), file);
  EXPECT_EQ(received.toMap().value(QStringLiteral("height")), 40.0);
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file)), NativeShareFileResult::opened);
  EXPECT_EQ(received, QVariant(file));
  // The link the file came from travels beside it, with or without an anchor.
  const QString link = QStringLiteral("https://example.com/v?id=1");
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file, std::nullopt, link)), NativeShareFileResult::opened);
  // Comparing the whole map also proves that no anchor keys are sent when there is no anchor.
  EXPECT_EQ(received, QVariant(QVariantMap{{QStringLiteral("path"), file}, {QStringLiteral("link"), link}}));
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file, QRectF(1, 2, 3, 4), link)), NativeShareFileResult::opened);
  EXPECT_EQ(received.toMap().value(QStringLiteral("link")), link);
  EXPECT_EQ(received.toMap().value(QStringLiteral("width")), 3.0);

  // The file still exists here, so this result can come only from the host's error code, which
  // covers a file that vanishes after the first check. Another code, such as NO_WINDOW, counts as
  // a failed launch.
  answer = desktop::MethodReply::error(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("vanished"));
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file)), NativeShareFileResult::fileMissing);
  answer = desktop::MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("no view"));
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file)), NativeShareFileResult::launchFailed);

  actions.setHostHandler({});
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file)), NativeShareFileResult::launchFailed);
  // The channel is a local variable, so the service must let go of its pointer before the test
  // returns. Having no channel gives the same answer as a channel without a handler.
  NativeShareService::setActionsChannel(nullptr);
  EXPECT_EQ(awaitTask(NativeShareService::shareFile(file)), NativeShareFileResult::launchFailed);
}

TEST(AutostartServiceTest, AnEntryThatStartsInTheBackgroundAndGoesAway) {
  testing::TempDir config;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // Set before the first call to the service, so that the test works in its own folder and leaves
  // the user's real autostart entry alone.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

  EXPECT_FALSE(AutostartService::isEnabled());
  const QString program = config.filePath(QStringLiteral("my apps/$HOME \"tarnu\"%"));
  ASSERT_TRUE(AutostartService::enable(program));
  EXPECT_TRUE(AutostartService::isEnabled());
  EXPECT_EQ(AutostartService::entryPath(), config.filePath(QStringLiteral("autostart/tarnu.desktop")));
  const QString text = QString::fromUtf8(desktop_session::runTool(QStringLiteral("cat"), {AutostartService::entryPath()}).toUtf8());
  // In the file the name reads \\$HOME \\"tarnu\\"%%, and the C++ literal doubles each backslash
  // once more. The temporary folder's path is inserted unescaped, so it must hold no reserved
  // characters itself.
  EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + config.path() +
                            QStringLiteral("/my apps/\\\\$HOME \\\\\"tarnu\\\\\"%%\" --background-live-watch\n")))
      << text.toStdString();

  if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
    QProcess validate;
    // Merges both output channels, so a failure prints whatever the validator said, wherever it
    // said it.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {AutostartService::entryPath()});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();
  }

  // A path no desktop can start is refused, and the entry stays as it was.
  EXPECT_FALSE(AutostartService::enable(QStringLiteral("/opt/app\n--evil")));
  // A relative path would depend on the working directory of whatever starts the entry.
  EXPECT_FALSE(AutostartService::enable(QStringLiteral("relative/app")));
  EXPECT_TRUE(AutostartService::isEnabled());

  EXPECT_TRUE(AutostartService::disable());
  EXPECT_FALSE(AutostartService::isEnabled());
  // Disabling again succeeds as well, since the entry is already gone.
  EXPECT_TRUE(AutostartService::disable());
  qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace app::desktop
