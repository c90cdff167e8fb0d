// The clipboard radar end to end: xclip puts a link on the X clipboard, the host's clipboard watch
// reports it over the real channels, the radar previews it from loopback oEmbed and picture hosts,
// and the home screen fills its field and shows the preview card (light and dark shots under
// build/test/screenshots/home/clipboard for a person to look at).

#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/desktop_channels.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"
#include "core/preferences/preference_store.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/clipboard/clipboard_radar_wiring.h"
#include "features/home/header/clipboard_video_preview.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/home_screen.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace app::home {
namespace {

using ::app::testing::awaitTask;
using ::app::testing::runFor;
using ::app::testing::runUntil;

QByteArray picture() {
  QImage image(480, 270, QImage::Format_RGB32);
  image.fill(QColor(0x2b, 0x6c, 0xb0));
  QPainter painter(&image);
  painter.setPen(Qt::white);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 40, QFont::Bold));
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("og"));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Puts text on the X clipboard and keeps serving it until the next copy or the end.
class Xclip {
 public:
  ~Xclip() { stop(); }
  void copy(const QString& text) {
    stop();
    process_ = std::make_unique<QProcess>();
    process_->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard")});
    ASSERT_TRUE(process_->waitForStarted(5000));
    process_->write(text.toUtf8());
    process_->closeWriteChannel();
  }
  qint64 pid() const { return process_ ? process_->processId() : 0; }
  void stop() {
    if (!process_) return;
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
  }

 private:
  std::unique_ptr<QProcess> process_;
};

class ClipboardRadarScreenTest : public ::app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    QDir(::app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/clipboard"));
    server_.addBody(QStringLiteral("/oembed"),
                    R"X({"title":"Loopback clip <b>not bold</b> & friends","author_name":"Test Channel","thumbnail_url":"https://elsewhere.example/x.jpg"})X",
                    "application/json");
    server_.addBody(QStringLiteral("/img/vi/dQw4w9WgXcQ/maxresdefault.jpg"), picture(), "image/png");

    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    ASSERT_TRUE(awaitTask(store_->setString(QStringLiteral("link_preview_root.youtube"), server_.baseUrl())));
    ASSERT_TRUE(awaitTask(store_->setString(QStringLiteral("link_preview_root.youtube_images"),
                                            server_.url(QStringLiteral("/img")))));
    history_ = std::make_shared<downloads::ExtractionHistoryNotifier>(
        std::make_shared<downloads::ExtractionCache>(store_),
        [](downloads::VideoInfo) -> QCoro::Task<bool> { co_return false; },
        [] { return std::shared_ptr<downloads::ExtractionCacheService>(); });
    awaitTask(history_->ensureInitialized());

    desktop::registerMainWindowChannels(messenger_, hostWindow_);
    clipboard::ClipboardServices::Inputs inputs;
    inputs.methods = &messenger_.channel(desktop::ClipboardMonitorPlugin::methodChannelName());
    inputs.events = &messenger_.channel(desktop::ClipboardMonitorPlugin::eventChannelName());
    inputs.preferences = store_;
    inputs.history = history_;
    services_ = std::make_unique<clipboard::ClipboardServices>(std::move(inputs));
    radar_ = createClipboardRadar(*services_, nullptr);
    awaitTask(radar_->setEnabled(true));
    ASSERT_TRUE(services_->monitor().isRunning());

    HomeScreenDependencies deps;
    deps.road.analysis.history = history_;
    deps.clipboard.radar = radar_;
    deps.upper.header.standardThumbnailHost = services_->previews()->endpoints().youtubeImages;
    screen_ = std::make_unique<HomeScreen>(std::move(deps));
    screen_->resize(1200, 640);
    screen_->show();
    ASSERT_TRUE(runUntil([this] { return screen_->headerFeed().firstFrameDone(); }, std::chrono::seconds(5)));
  }

  void TearDown() override {
    xclip_.stop();
    screen_.reset();
    if (radar_) awaitTask(radar_->shutdown());
    radar_.reset();
    services_.reset();
    runFor(std::chrono::milliseconds(20));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    TempDirTest::TearDown();
  }

  void shoot(const QString& name) {
    for (bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                  : theme::AppTheme::lightTheme(core::Brand::tarnu),
                             false);
      runFor(std::chrono::milliseconds(300));
      const QString path = ::app::testing::screenshotDirectory() + QStringLiteral("/home/clipboard/") + name +
                           (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
      EXPECT_TRUE(screen_->grab(QRect(0, 0, 1200, 260)).save(path));
    }
  }

  LinkFieldController& field() { return screen_->linkField(); }

  ::app::testing::LoopbackHttpServer server_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history_;
  desktop::HostMessenger messenger_;
  host::MainWindow hostWindow_;
  std::unique_ptr<clipboard::ClipboardServices> services_;
  std::shared_ptr<ClipboardRadarNotifier> radar_;
  std::unique_ptr<HomeScreen> screen_;
  Xclip xclip_;
};

TEST_F(ClipboardRadarScreenTest, ACopiedLinkFillsTheFieldAndShowsItsPreviewButNeverOverTypedText) {
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  xclip_.copy(link);
  ASSERT_TRUE(runUntil([this] { return radar_->state().hasRichInfo(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(runUntil([this, &link] { return field().text() == link; }, std::chrono::seconds(5)));
  EXPECT_EQ(radar_->state().preview->title, QStringLiteral("Loopback clip <b>not bold</b> & friends"));
  EXPECT_EQ(radar_->state().preview->thumbnailUrl,
            server_.url(QStringLiteral("/img/vi/dQw4w9WgXcQ/maxresdefault.jpg")));
  ClipboardVideoPreview* card = screen_->header().commandBar().preview();
  ASSERT_NE(card, nullptr);
  // The title is shown as the text it is, markup and all.
  EXPECT_TRUE(card->titleText().contains(QStringLiteral("<b>not bold</b>"))) << card->titleText().toStdString();
  ASSERT_TRUE(runUntil([this] { return server_.requestCount(QStringLiteral("/img/vi/dQw4w9WgXcQ/maxresdefault.jpg")) > 0; },
                       std::chrono::seconds(5)));
  // The copied link is in the extraction history, with its preview.
  ASSERT_TRUE(runUntil(
      [this, &link] {
        for (const downloads::CacheEntry& entry : history_->state()) {
          if (entry.videoInfo.url == link && entry.videoInfo.title.contains(QStringLiteral("Loopback clip"))) return true;
        }
        return false;
      },
      std::chrono::seconds(5)));
  shoot(QStringLiteral("radar_preview"));

  // A loopback link with a media-shaped path counts as a media link: the field takes it.
  const QString media = server_.url(QStringLiteral("/media/clip.mp4"));
  xclip_.copy(media);
  ASSERT_TRUE(runUntil([this, &media] { return field().text() == media; }, std::chrono::seconds(10)));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/media/clip.mp4")), 0);  // no preview source for it

  // The user types in the focused field: a copied link leaves the text alone.
  field().setTextFromView(QStringLiteral("my own words"), 12);
  field().setHasFocus(true);
  const QString other = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  xclip_.copy(other);
  ASSERT_TRUE(runUntil([this, &other] { return radar_->state().url == other; }, std::chrono::seconds(10)));
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(field().text(), QStringLiteral("my own words"));
  shoot(QStringLiteral("radar_typed_text"));
}

// A clipboard owner that never answers (an xclip that is stopped), ten megabytes and binary data:
// each is skipped, and the next copied link still arrives.
TEST_F(ClipboardRadarScreenTest, OwnersThatNeverAnswerAndHugeOrBinaryTextsAreSkipped) {
  const QString before = field().text();
  xclip_.copy(QStringLiteral("https://www.youtube.com/watch?v=stalledclip"));
  runFor(std::chrono::milliseconds(50));
  ::kill(static_cast<pid_t>(xclip_.pid()), SIGSTOP);
  // Another owner takes the clipboard only after the stalled one has been asked; the longest the
  // event loop stood still is printed for the record.
  QElapsedTimer clock;
  clock.start();
  qint64 longestTurn = 0;
  QElapsedTimer turn;
  while (clock.elapsed() < 8000) {
    turn.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    longestTurn = std::max(longestTurn, turn.elapsed());
  }
  std::cout << "[ stalled owner ] longest event-loop turn " << longestTurn << " ms" << std::endl;
  // Asked on the GUI thread, each request to the stalled owner would hold the window for 5 s.
  EXPECT_LT(longestTurn, 2500) << "the window froze while the clipboard's owner did not answer";
  ::kill(static_cast<pid_t>(xclip_.pid()), SIGCONT);
  xclip_.stop();

  QString huge(10 * 1024 * 1024, QLatin1Char('a'));
  huge.prepend(QStringLiteral("https://www.youtube.com/watch?v=hugehugehug "));
  xclip_.copy(huge);
  runFor(std::chrono::seconds(3));
  QByteArray binary(64 * 1024, '\0');
  quint32 seed = 12345;
  for (char& byte : binary) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  xclip_.copy(QString::fromLatin1(binary));
  runFor(std::chrono::seconds(1));
  EXPECT_EQ(field().text(), before);

  const QString link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  xclip_.copy(link);
  ASSERT_TRUE(runUntil([this, &link] { return field().text() == link; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace app::home
