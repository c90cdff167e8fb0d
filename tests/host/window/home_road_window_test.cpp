// The road from the home screen's link field to a file on disk, in the real main window: typed or
// pasted links, the analysis, the quick download sheet, the queue and the list, with the system's
// yt-dlp and ffmpeg against clips served from loopback.

#include "host/window/clip_server_window_fixture.h"
#include "core/l10n/localization_layer.h"
#include "core/network/test_certificate_trust.h"
#include "support/loopback_backend.h"
#include "support/test_certificates.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

// One object of an application's accessibility tree: its name, and whether it is on screen with
// every object above it.
struct ShownText {
  QString name;
  bool showing = false;
};

// The accessibility tree of every application on the session's accessibility bus, read over
// D-Bus as a screen reader reads it. Objects that are not showing are listed but not entered, so
// hidden pages cost one call each; the rows of a list are all listed, those scrolled out of view as
// not showing. With `within`, only what lies below an object of that name.
class AccessibilityReader {
 public:
  AccessibilityReader() {
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask);
    if (address.isValid()) {
      bus_ = std::make_unique<QDBusConnection>(
          QDBusConnection::connectToBus(address.value(), QStringLiteral("home-road-accessibility")));
    }
  }
  ~AccessibilityReader() {
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("home-road-accessibility"));
  }

  std::vector<ShownText> texts(const QString& within = {}) const {
    std::vector<ShownText> found;
    if (!bus_ || !bus_->isConnected()) return found;
    const QStringList names = bus_->interface() ? bus_->interface()->registeredServiceNames().value() : QStringList();
    for (const QString& name : names) {
      if (name.startsWith(QLatin1Char(':'))) visit(name, QStringLiteral("/org/a11y/atspi/accessible/root"), within, found, 0);
    }
    return found;
  }

 private:
  static constexpr int kDepth = 40;
  static constexpr uint kShowing = 1u << 25;

  QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus_->call(message, QDBus::Block, 5000);
  }

  void visit(const QString& service, const QString& path, const QString& within, std::vector<ShownText>& found,
             int depth) const {
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QDBusMessage name = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                   {accessible, QStringLiteral("Name")});
    if (name.type() != QDBusMessage::ReplyMessage) return;
    ShownText text;
    if (!name.arguments().isEmpty()) text.name = name.arguments().first().value<QDBusVariant>().variant().toString();
    const QDBusMessage state = call(service, path, accessible, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
      QList<uint> words;
      state.arguments().first().value<QDBusArgument>() >> words;
      text.showing = !words.isEmpty() && (words.first() & kShowing) != 0;
    }
    // The root of an application is on no screen of its own.
    const bool root = path.endsWith(QStringLiteral("/root"));
    if (within.isEmpty()) found.push_back(text);
    if ((!text.showing && !root) || depth >= kDepth) return;
    // Below the object asked for, everything counts.
    const QString below = text.name == within ? QString() : within;
    const QDBusMessage children = call(service, path, accessible, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty()) return;
    const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
    std::vector<std::pair<QString, QString>> next;
    list.beginArray();
    while (!list.atEnd()) {
      QString childService;
      QDBusObjectPath childPath;
      list.beginStructure();
      list >> childService >> childPath;
      list.endStructure();
      next.emplace_back(childService, childPath.path());
    }
    list.endArray();
    for (const auto& [childService, childPath] : next) visit(childService, childPath, below, found, depth + 1);
  }

  std::unique_ptr<QDBusConnection> bus_;
};

class HomeRoadWindowTest : public testing::ClipServerWindowTest {
 protected:
  void SetUp() override {
    ClipServerWindowTest::SetUp();
    if (HasFatalFailure()) return;

    // The system's yt-dlp behind a script that notes every run's arguments, one line a run. The
    // host looks in /usr/bin first, so the script is mounted over it in the host's own mount
    // namespace and runs a copy of the real program.
    toolFolder_ = tempDir().filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(toolFolder_));
    const QString real = QDir(toolFolder_).filePath(QStringLiteral("yt-dlp-real"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/yt-dlp"), real));
    QFile wrapper(QDir(toolFolder_).filePath(QStringLiteral("yt-dlp")));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + toolRuns().toUtf8() + "'\nexec '" + real.toUtf8() +
                  "' \"$@\"\n");
    wrapper.close();
    for (const QString& file : {wrapper.fileName(), real}) {
      ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    }
  }

  QString toolRuns() const { return tempDir().filePath(QStringLiteral("yt-dlp-runs.txt")); }

  // How many analyses yt-dlp was asked for.
  int analyses() const {
    QFile runs(toolRuns());
    if (!runs.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    for (const QByteArray& line : runs.readAll().split('\n')) count += line.contains("--dump-single-json") ? 1 : 0;
    return count;
  }

  // The media files that arrived in the downloads folder (yt-dlp's part files do not count).
  QStringList savedFiles() const {
    QStringList found;
    QDirIterator it(downloadsFolder(), {QStringLiteral("*.mp4"), QStringLiteral("*.mkv"), QStringLiteral("*.webm")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }

  // The host on the home page with the given preferences, its window focused.
  QString startOnHome(const QByteArray& preferences = {}) {
    writePreferences(preferences);
    QProcessEnvironment environment = launchEnvironment();
    for (const QString& name : extraEnvironment_.keys()) environment.insert(name, extraEnvironment_.value(name));
    host_.setProcessEnvironment(environment);
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1\" /usr/bin/yt-dlp && shift && exec \"$@\""), QStringLiteral("sh"),
                 QDir(toolFolder_).filePath(QStringLiteral("yt-dlp")), testing::hostExecutable()});
    if (!host_.waitForStarted(30000)) return {};
    const QString window = waitForWindow();
    if (window.isEmpty()) return {};
    if (!waitForLog(QStringLiteral("[Startup] First screen: home"))) return {};
    if (waitForSettledPicture(window).isNull()) return {};
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    return window;
  }

  // Puts the pointer into the link field and clicks, as a user does to type a second link.
  static void clickLinkField(const QString& window) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("514"),
                         QStringLiteral("127"), QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  }

  static void keys(const QStringList& names) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  static void type(const QString& text) {
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("8"), text}).has_value());
  }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  // Puts the text on the X clipboard; xclip stays in the background as its owner until the next
  // copy or the end of the display.
  static void copyToClipboard(const QString& text) {
    QProcess clipboard;
    clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(clipboard.waitForStarted(10000));
    clipboard.write(text.toUtf8());
    clipboard.closeWriteChannel();
    ASSERT_TRUE(clipboard.waitForFinished(10000));
  }

  // How many reads of a link the log says failed: analyses, or, for a link to a media file that
  // starts from its own run, those runs.
  int failedAnalyses() const { return static_cast<int>(logText().count(failureLine_)); }

  // The history drawer's part of the window, where it slides in at the end edge below the strip,
  // without the band at the bottom where toasts show.
  static QImage drawerPart(const QImage& window) {
    constexpr int kDrawerWidth = 520;
    constexpr int kDrawerTop = 40;
    constexpr int kToastBand = 120;
    return window.copy(window.width() - kDrawerWidth, kDrawerTop, kDrawerWidth,
                       window.height() - kDrawerTop - kToastBand);
  }

  // The window's picture once `accept` takes it and its list stayed the same for a second: a
  // loaded machine can leave the window's event loop waiting longer than two quick looks apart
  // (the link field's blinking cursor keeps the whole picture from staying still).
  QImage waitForStillList(const QString& window, const std::function<bool(const QImage&)>& accept) {
    QImage candidate;
    QDeadlineTimer still;
    QImage settled;
    testing::runUntil(
        [&] {
          const QImage picture = pictureOf(window);
          const QImage list = picture.isNull() ? QImage() : listPart(picture);
          if (list.isNull() || !accept(picture)) {
            candidate = QImage();
          } else if (list != candidate) {
            candidate = list;
            still.setRemainingTime(1s);
          } else if (still.hasExpired()) {
            settled = picture;
          }
          return !settled.isNull() || host_.state() == QProcess::NotRunning;
        },
        120s);
    return settled;
  }

  // The download list's rows on the home page at the default size, without the band at the bottom
  // where toasts show. A hint under the link field moves the list, so its top is found in the
  // picture: the first white line after the tab bar's plain band, seen at two points of the bar
  // that hold no control.
  static QImage listPart(const QImage& window) {
    constexpr int kListLeft = 258;
    constexpr int kListRightMargin = 16;
    constexpr int kListHeight = 360;
    constexpr int kProbeA = 700;  // between the tabs and the sort button
    const int probeB = window.width() - 200;  // between the sort button and the filters
    constexpr int kTabBarHeight = 30;
    constexpr QRgb kWhite = qRgb(255, 255, 255);
    int band = 0;
    for (int y = 150; y + kListHeight < window.height() && y < 480; ++y) {
      const QRgb a = window.pixel(kProbeA, y) | 0xff000000u;
      const QRgb b = window.pixel(probeB, y) | 0xff000000u;
      if (a == b && a != kWhite) {
        ++band;
      } else if (a == kWhite && b == kWhite && band >= kTabBarHeight) {
        return window.copy(kListLeft, y, window.width() - kListLeft - kListRightMargin, kListHeight);
      } else {
        band = 0;
      }
    }
    return {};
  }

  // The list's pictures from now until the log counts more than `failedBefore` failed analyses and
  // a while after, each different from the one before it; then the list laid out afresh in the same
  // state (the window made wider and back). Every picture whose top row (the newest) is already
  // painted as it ends shows the whole list as the fresh layout does: no strip of an earlier state
  // stays painted around the failed row, not even for a moment.
  void expectTheFailedRowPaintsCleanly(const QString& window, int failedBefore, const QString& name) {
    constexpr int kRowHeight = 80;
    std::vector<QImage> seen;
    const auto look = [&] {
      QImage part = listPart(pictureOf(window));
      if (!part.isNull() && (seen.empty() || seen.back() != part)) seen.push_back(std::move(part));
    };
    ASSERT_TRUE(testing::runUntil(
        [&] {
          look();
          return failedAnalyses() > failedBefore || host_.state() != QProcess::Running;
        },
        60s))
        << "the link was not analysed\n" << logText().toStdString();
    QDeadlineTimer after(3s);
    while (!after.hasExpired()) look();

    const QImage shown = pictureOf(window);
    const QString height = QString::number(shown.height());
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), window, QString::number(shown.width() + 60), height}).has_value());
    // Each size counts once the window is painted at it: until then X shows the old drawing, cut
    // or widened.
    const QRect kept(QPoint(0, 0), shown.size());
    const QImage shownList = listPart(shown);
    const QImage wide = waitForStillList(window, [&](const QImage& p) {
      return p.width() == shown.width() + 60 && listPart(p.copy(kept)) != shownList;
    });
    ASSERT_FALSE(wide.isNull()) << "the window was not laid out wider";
    const QImage cut = listPart(wide.copy(kept));
    ASSERT_TRUE(xdotool({QStringLiteral("windowsize"), window, QString::number(shown.width()), height}).has_value());
    const QImage relaid =
        waitForStillList(window, [&](const QImage& p) { return p.size() == shown.size() && listPart(p) != cut; });
    ASSERT_FALSE(relaid.isNull()) << "the window did not come back to its size";
    const QImage fresh = listPart(relaid);
    ASSERT_FALSE(fresh.isNull() || seen.empty()) << "no list found in the window";
    save(shown, name + QStringLiteral("-window.png"));
    save(seen.back(), name + QStringLiteral("-lived.png"));
    save(fresh, name + QStringLiteral("-fresh.png"));

    const QImage freshTop = fresh.copy(0, 0, fresh.width(), kRowHeight);
    int stale = 0;
    for (const QImage& picture : seen) {
      if (picture.size() != fresh.size() || picture.copy(0, 0, picture.width(), kRowHeight) != freshTop) continue;
      if (picture != fresh && stale++ == 0) save(picture, name + QStringLiteral("-stale.png"));
    }
    EXPECT_EQ(stale, 0) << "pictures of the list with the failed row in its end state painted otherwise than a fresh list";
    EXPECT_EQ(seen.back(), fresh) << "the list that lived through the failure differs from a fresh layout";
  }

  // Clicks the header's clipboard button, which opens and closes the history drawer.
  static void clickClipboardButton(const QString& window) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("1050"),
                         QStringLiteral("127"), QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  }

  // Waits until `count` files arrived; the app holds its database for itself while it runs, so
  // the rows are read after it quit.
  bool waitForFiles(qsizetype count) {
    const bool arrived = testing::runUntil(
        [&] { return savedFiles().size() >= count || host_.state() != QProcess::Running; }, 180s);
    testing::runFor(1s);
    return arrived && savedFiles().size() >= count;
  }

  // The question about a link the list already holds, once it is painted.
  QString waitForDuplicateQuestion(const QString& window) {
    const QString question = waitForOtherWindow(window);
    if (!question.isEmpty()) waitForSettledPicture(question);
    return question;
  }

  void downloadAgain(const QString& window) {
    const QString question = waitForDuplicateQuestion(window);
    ASSERT_FALSE(question.isEmpty()) << "no question" << logText().toStdString();
    pressKeys(question, {QStringLiteral("shift+Tab"), QStringLiteral("space")});
  }

  QString toolFolder_;
  // Added to the host's environment by startOnHome.
  QProcessEnvironment extraEnvironment_;
  QString failureLine_ = QStringLiteral("[Extraction] Failed: ");
};

class HomeRoadThemeWindowTest : public HomeRoadWindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HomeRoadThemeWindowTest, ATypedLinkIsAnalysedDownloadedAndListed) {
  const QString theme = QString::fromLatin1(GetParam());
  // Each request waits a little, so the analysis and the transfer each show in the list.
  server_->setDelay(QLatin1Char('/') + clips_->relativePath(clips_->mp4), 1500ms);
  // No tags or pictures written into the file, so that it stays the bytes served.
  const QString window = startOnHome("\"settings_theme_mode\": \"" + theme.toUtf8() +
                                     "\", \"settings_embed_metadata\": false, \"settings_embed_thumbnail\": false, "
                                     "\"settings_embed_chapters\": false");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QImage idle = pictureOf(window);
  save(idle, QStringLiteral("home-road-%1-idle.png").arg(theme));

  // A new window has focus on home: the first Tab is the link field.
  keys({QStringLiteral("Tab")});
  type(link(clips_->mp4));
  save(waitForSettledPicture(window, [&](const QImage& p) { return p != idle; }),
       QStringLiteral("home-road-%1-typed.png").arg(theme));
  keys({QStringLiteral("Return")});
  testing::runFor(700ms);
  save(pictureOf(window), QStringLiteral("home-road-%1-analysing.png").arg(theme));
  testing::runFor(1500ms);
  save(pictureOf(window), QStringLiteral("home-road-%1-downloading.png").arg(theme));
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  const QImage done = waitForSettledPicture(window);
  save(done, QStringLiteral("home-road-%1-completed.png").arg(theme));
  EXPECT_NE(done, idle) << "the list shows no row";

  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
  QFile saved(files.first());
  QFile original(clips_->mp4);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll() == original.readAll()) << "the saved file differs from the served clip";
  quitWithCtrlQ(window);
  EXPECT_EQ(downloadStatuses(), QStringList{QStringLiteral("completed")});
}

// A session of the running app against the loopback backend: it registers, shows the backend's
// announcement, and its events (a typed link downloaded, then the quit) arrive in batches of at
// most 50 that hold none of the user's paths, links or key.
TEST_P(HomeRoadThemeWindowTest, TheSessionReportsToTheBackendScrubbedAndShowsItsAnnouncement) {
  if (!core::testCertificateTrustBuiltIn()) GTEST_SKIP() << "only a test build trusts the loopback backend";
  const QString theme = QString::fromLatin1(GetParam());
  testing::LoopbackBackend backend;
  backend.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::parse(R"([{"id": "maintenance-1",
      "title": "Planned maintenance", "content": "Sign-in pauses on Sunday from 02:00 to 03:00 UTC.", "type": "warning"}])"));
  backend.setData(QStringLiteral("/config/flags"), nlohmann::ordered_json::array());
  // The announcement arrives well after its request, so the picture taken once the request is in
  // is the screen without it (with 3 s, a start slowed by a loaded machine was already showing it).
  backend.server().setDelay(QStringLiteral("/api/v1/announcements"), 20s);
  extraEnvironment_.insert(QString::fromLatin1(core::kTestTrustedCaVariable), testing::TestCertificates::shared().caFile);
  const QString window = startOnHome("\"settings_theme_mode\": \"" + theme.toUtf8() + "\", \"backend_endpoint_root\": \"" +
                                     backend.origin().toUtf8() + "\"");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return backend.requestCount(QStringLiteral("/announcements")) > 0; }, 60s))
      << logText().toStdString();
  EXPECT_EQ(backend.requestCount(QStringLiteral("/devices/register")), 1);
  const QImage plain = pictureOf(window);
  const QImage shown = waitForSettledPicture(window, [&](const QImage& picture) { return picture != plain; });
  ASSERT_FALSE(shown.isNull()) << "no announcement appeared";
  save(shown, QStringLiteral("backend-session-%1-announcement.png").arg(theme));
  const QImage before = shown;

  keys({QStringLiteral("Tab")});
  const QString typed = link(clips_->mp4);
  type(typed);
  keys({QStringLiteral("Return")});
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  static_cast<void>(waitForSettledPicture(window, [&](const QImage& picture) { return picture != before; }));
  quitWithCtrlQ(window);

  QStringList types;
  for (const testing::RecordedRequest& request : backend.requestsFor(QStringLiteral("/analytics/events"))) {
    for (const QString& personal : {tempDir().path(), downloadsFolder(), typed, backend.lastIssuedKey()})
      EXPECT_FALSE(request.body.contains(personal.toUtf8())) << "a batch holds " << personal.toStdString();
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object() && body["events"].is_array()) << request.body.toStdString();
    EXPECT_LE(body["events"].size(), 50u);
    for (const nlohmann::ordered_json& event : body["events"]) {
      types << QString::fromStdString(event["event_type"].get<std::string>());
      EXPECT_TRUE(nlohmann::ordered_json::parse(event["event_data"].get<std::string>(), nullptr, false).is_object());
    }
  }
  for (const char* expected : {"app_open", "first_screen", "download_start", "download_complete", "app_close"})
    EXPECT_TRUE(types.contains(QLatin1String(expected))) << expected << " not in " << types.join(u' ').toStdString();
  EXPECT_EQ(types.constLast(), QStringLiteral("app_close"));
}

INSTANTIATE_TEST_SUITE_P(Themes, HomeRoadThemeWindowTest, ::testing::Values("light", "dark"));

TEST_F(HomeRoadWindowTest, ASecondStartOfTheSameLinkUsesItsStoredAnalysis) {
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  keys({QStringLiteral("Tab")});
  type(link(clips_->hlsMaster));
  keys({QStringLiteral("Return")});
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  ASSERT_EQ(analyses(), 1);

  // The field is empty again; a click puts the pointer and the focus back into it. The link is
  // listed as done, so the app asks first: past "Show it" (the default) to "Download again".
  clickLinkField(window);
  type(link(clips_->hlsMaster));
  keys({QStringLiteral("Return")});
  downloadAgain(window);
  ASSERT_TRUE(waitForFiles(2)) << savedFiles().join(QLatin1Char(' ')).toStdString() << logText().toStdString();
  save(waitForSettledPicture(window), QStringLiteral("home-road-second-start.png"));
  EXPECT_EQ(analyses(), 1) << "yt-dlp analysed the link again";
  quitWithCtrlQ(window);
  EXPECT_EQ(downloadStatuses(), (QStringList{QStringLiteral("completed"), QStringLiteral("completed")}));
}

class HomeRoadDuplicateWindowTest : public HomeRoadWindowTest,
                                    public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(HomeRoadDuplicateWindowTest, ALinkGivenAgainAsksBeforeASecondDownload) {
  const QString theme = QString::fromLatin1(GetParam().first);
  const QString language = QString::fromLatin1(GetParam().second);
  const QString window = startOnHome("\"settings_theme_mode\": \"" + theme.toUtf8() + "\", \"locale\": \"" +
                                     language.toUtf8() + "\"");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  keys({QStringLiteral("Tab")});
  type(link(clips_->mp4));
  keys({QStringLiteral("Return")});
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  const QString name = QStringLiteral("home-road-duplicate-%1-%2").arg(theme, language);

  // Escape: nothing starts, and the link stays in the field for another try.
  clickLinkField(window);
  type(link(clips_->mp4));
  keys({QStringLiteral("Return")});
  QString question = waitForDuplicateQuestion(window);
  ASSERT_FALSE(question.isEmpty()) << "no question" << logText().toStdString();
  save(pictureOf(question), name + QStringLiteral("-question.png"));
  save(pictureOf(window), name + QStringLiteral("-asking.png"));
  pressKeys(question, {QStringLiteral("Escape")});
  testing::runFor(2s);
  EXPECT_EQ(savedFiles().size(), 1);
  // A link to a media file is read by its download's own run, never by an analysis ahead of it.
  EXPECT_EQ(analyses(), 0);

  // Return takes "Show it": the done row is shown and selected, nothing starts.
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
  keys({QStringLiteral("Return")});
  question = waitForDuplicateQuestion(window);
  ASSERT_FALSE(question.isEmpty()) << "no question after Escape" << logText().toStdString();
  pressKeys(question, {QStringLiteral("Return")});
  const QImage shown = waitForSettledPicture(window);
  save(shown, name + QStringLiteral("-shown.png"));
  testing::runFor(2s);
  EXPECT_EQ(savedFiles().size(), 1) << "showing the download started another";
  EXPECT_EQ(analyses(), 0);

  // "Download again" starts the second copy.
  clickLinkField(window);
  keys({QStringLiteral("End"), QStringLiteral("Return")});
  downloadAgain(window);
  ASSERT_TRUE(waitForFiles(2)) << logText().toStdString();
  quitWithCtrlQ(window);
  EXPECT_EQ(downloadStatuses(), (QStringList{QStringLiteral("completed"), QStringLiteral("completed")}));
}

INSTANTIATE_TEST_SUITE_P(Looks, HomeRoadDuplicateWindowTest,
                         ::testing::Values(std::pair<const char*, const char*>{"light", "en"},
                                           std::pair<const char*, const char*>{"dark", "ar"}));

TEST_F(HomeRoadWindowTest, TheClipboardsLinkIsPastedAndStartedAndADoubleClickOnStartGivesOneDownload) {
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  // xclip stays in the background as the clipboard's owner until the display goes.
  QProcess clipboard;
  clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
  ASSERT_TRUE(clipboard.waitForStarted(10000));
  clipboard.write(link(clips_->mp4).toUtf8());
  clipboard.closeWriteChannel();
  ASSERT_TRUE(clipboard.waitForFinished(10000));

  // The field is empty: the paste-and-start key takes the clipboard's link into it and starts.
  keys({QStringLiteral("ctrl+shift+v")});
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  save(waitForSettledPicture(window), QStringLiteral("home-road-clipboard-completed.png"));
  EXPECT_EQ(savedFiles().size(), 1);

  // Another link typed, and the start button clicked twice in quick succession.
  clickLinkField(window);
  type(link(clips_->hlsMaster));
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("886"),
                       QStringLiteral("127"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                       QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("1")})
                  .has_value());
  ASSERT_TRUE(waitForFiles(2)) << logText().toStdString();
  testing::runFor(3s);
  EXPECT_EQ(savedFiles().size(), 2) << savedFiles().join(QLatin1Char(' ')).toStdString();
  save(waitForSettledPicture(window), QStringLiteral("home-road-double-click.png"));
  quitWithCtrlQ(window);
  EXPECT_EQ(downloadStatuses(), (QStringList{QStringLiteral("completed"), QStringLiteral("completed")}));
}

TEST_F(HomeRoadWindowTest, InManualModeTheLadderOpensTheQuickSheetAndThe240pChoiceArrives) {
  const QString window = startOnHome(R"("use_manual_mode": true)");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  keys({QStringLiteral("Tab")});
  type(link(clips_->hlsMaster));
  keys({QStringLiteral("Return")});
  // The sheet is a window of its own over the main one.
  QString sheet;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                           QString::number(host_.processId())})
                                      .value_or(QString())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : found) {
          if (id != window) sheet = id;
        }
        return !sheet.isEmpty() || host_.state() != QProcess::Running;
      },
      120s))
      << logText().toStdString();
  ASSERT_FALSE(sheet.isEmpty()) << "no quick download sheet";
  const QImage shown = waitForSettledPicture(sheet);
  save(shown, QStringLiteral("home-road-quick-sheet.png"));
  EXPECT_EQ(analyses(), 1);
  EXPECT_TRUE(savedFiles().isEmpty()) << "a download started before a choice";

  // Focus opens on Download. Back past Cancel, the remember box, the folder button, the format
  // menu and 144p to 240p; Space picks it, and forward again to Download.
  keys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
        QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("space")});
  save(waitForSettledPicture(sheet, [&](const QImage& p) { return p != shown; }),
       QStringLiteral("home-road-quick-sheet-240.png"));
  keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
        QStringLiteral("Tab"), QStringLiteral("Return")});
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  EXPECT_EQ(app::testing::probedVideoHeight(savedFiles().first()), 240);
  quitWithCtrlQ(window);
}

// A second link started while the first is read goes next instead of being lost: by the paste
// shortcut, and by a paste into the field and its Return. Links to media files start from their
// own runs with no analysis; the manifests are analysed one after the other.
TEST_F(HomeRoadWindowTest, ALinkStartedWhileAnotherIsReadIsAnalysedAfterIt) {
  // The first download takes a while, so that the second link comes while it runs.
  server_->setDelay(QLatin1Char('/') + clips_->relativePath(clips_->mp4), 1500ms);
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();

  copyToClipboard(link(clips_->mp4));
  keys({QStringLiteral("ctrl+shift+v")});
  testing::runFor(100ms);
  copyToClipboard(link(clips_->webm));
  keys({QStringLiteral("ctrl+shift+v")});
  ASSERT_TRUE(waitForFiles(2)) << savedFiles().join(QLatin1Char(' ')).toStdString() << logText().toStdString();
  EXPECT_EQ(analyses(), 0);

  // The field: a link typed and started, then 0.1 s later another pasted over it and started.
  clickLinkField(window);
  type(link(clips_->hlsMaster));
  copyToClipboard(link(clips_->hlsPlaylist(clips_->hlsHeights.first())));
  keys({QStringLiteral("Return")});
  testing::runFor(100ms);
  keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+v"), QStringLiteral("Return")});
  ASSERT_TRUE(waitForFiles(4)) << savedFiles().join(QLatin1Char(' ')).toStdString() << logText().toStdString();
  save(waitForSettledPicture(window), QStringLiteral("home-road-next-link.png"));
  EXPECT_EQ(analyses(), 2);
  quitWithCtrlQ(window);
  EXPECT_EQ(downloadStatuses(), QStringList(4, QStringLiteral("completed")));
}

// How a link the server does not know is read: its suffix, and whether its download's own run reads
// it (a media file) or an analysis does (a manifest).
struct GoneLinks {
  const char* suffix;
  bool readByItsRun;
};

class HomeRoadFailedLinkWindowTest : public HomeRoadWindowTest, public ::testing::WithParamInterface<GoneLinks> {};

// Copied links whose analysis fails stay in the clipboard history: a failed analysis is recorded
// as a row of the list, which is no download of the link, and so is a failed run of a link to a
// media file that never read its media. The failed row of an analysis paints in place with nothing
// of the analysing row left around it, first alone and then above other rows.
TEST_P(HomeRoadFailedLinkWindowTest, CopiedLinksWhoseAnalysisFailedStayInTheClipboardHistory) {
  const GoneLinks links = GetParam();
  if (links.readByItsRun) failureLine_ = QStringLiteral("❌ [yt-dlp] Error: ");
  // The drawer's texts are read as a screen reader reads them, over an accessibility bus of the
  // test's session.
  QProcess accessibilityBus;
  accessibilityBus.setProcessChannelMode(QProcess::ForwardedChannels);
  accessibilityBus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
  ASSERT_TRUE(accessibilityBus.waitForStarted()) << "at-spi-bus-launcher is missing";
  ASSERT_TRUE(testing::runUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
      },
      20s));
  extraEnvironment_.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  // A link an earlier test left on the display's clipboard would be taken into the history at the
  // start.
  copyToClipboard(QStringLiteral("nothing to download"));
  const AccessibilityReader reader;
  const QString drawer = l10n::translate(QStringLiteral("home.clipboardRadar"));
  const QString emptyText = l10n::translate(QStringLiteral("extractionHistory.empty"));
  const auto showsEmptyText = [&](const std::vector<ShownText>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const ShownText& t) { return t.showing && t.name == emptyText; });
  };
  const auto names = [](const std::vector<ShownText>& texts) {
    QStringList all;
    for (const ShownText& t : texts) all << (t.showing ? QStringLiteral("+ ") : QStringLiteral("- ")) + t.name;
    return all.join(QLatin1Char('\n')).toStdString();
  };

  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  clickClipboardButton(window);
  const QImage idle = pictureOf(window);
  // A point the panel covers only once it has slid in all the way.
  const QPoint edge(idle.width() - 510, 60);
  const QImage empty = waitForSettledPicture(
      window, [&](const QImage& p) { return p.size() == idle.size() && p.pixel(edge) != idle.pixel(edge); });
  ASSERT_FALSE(empty.isNull());
  save(empty, QStringLiteral("home-road-clipboard-history-empty.png"));
  std::vector<ShownText> texts;
  EXPECT_TRUE(testing::runUntil(
      [&] {
        texts = reader.texts(drawer);
        return showsEmptyText(texts);
      },
      30s))
      << "the open drawer does not say its history is empty:\n" << names(texts);
  keys({QStringLiteral("Escape")});
  ASSERT_FALSE(waitForSettledPicture(window, [&](const QImage& p) { return p != empty; }).isNull());

  // Eleven links the loopback server does not know: each is copied, pasted and started, and its
  // reading fails.
  constexpr int kLinks = 11;
  for (int i = 1; i <= kLinks; ++i) {
    copyToClipboard(server_->url(QStringLiteral("/gone-%1.").arg(i) + QString::fromLatin1(links.suffix)));
    keys({QStringLiteral("ctrl+shift+v")});
    // The analysing row's change into the failed one; a download's row fails in place.
    if (!links.readByItsRun && (i == 1 || i == 3)) {
      expectTheFailedRowPaintsCleanly(window, i - 1, QStringLiteral("home-road-failed-row-%1").arg(i));
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(testing::runUntil([&] { return failedAnalyses() >= i || host_.state() != QProcess::Running; }, 60s))
        << "link " << i << " was not analysed\n" << logText().toStdString();
  }
  testing::runFor(1s);
  clickClipboardButton(window);
  // Settled with its list: a panel that stayed empty settles as the empty picture and never passes.
  const QImage listed = waitForSettledPicture(window, [&](const QImage& p) {
    return p.size() == empty.size() && p.pixel(edge) != idle.pixel(edge) && drawerPart(p) != drawerPart(empty);
  });
  save(listed.isNull() ? pictureOf(window) : listed, QStringLiteral("home-road-clipboard-history-failed-links.png"));
  ASSERT_FALSE(listed.isNull());
  EXPECT_NE(drawerPart(listed), drawerPart(empty)) << "the clipboard history stayed empty";
  // Every failed link is a row of the drawer's list, and the empty state is gone.
  const auto listsEveryLink = [&](const std::vector<ShownText>& found) {
    for (int i = 1; i <= kLinks; ++i) {
      const QString gone = server_->url(QStringLiteral("/gone-%1.").arg(i) + QString::fromLatin1(links.suffix));
      if (std::none_of(found.begin(), found.end(), [&](const ShownText& t) { return t.name.endsWith(gone); })) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(testing::runUntil(
      [&] {
        texts = reader.texts(drawer);
        return listsEveryLink(texts) && !showsEmptyText(texts);
      },
      30s))
      << "the drawer does not list the failed links:\n" << names(texts);
  EXPECT_EQ(analyses(), links.readByItsRun ? 0 : kLinks);
  quitWithCtrlQ(window);
  accessibilityBus.terminate();
  accessibilityBus.waitForFinished(10000);
}

INSTANTIATE_TEST_SUITE_P(Reads, HomeRoadFailedLinkWindowTest,
                         ::testing::Values(GoneLinks{"mp4", true}, GoneLinks{"m3u8", false}));

class HomeRoadPresetWindowTest : public HomeRoadWindowTest, public ::testing::WithParamInterface<int> {};

// The ladder's top is 360p, so the 240p preset shows that the preset, not "best", chose.
TEST_P(HomeRoadPresetWindowTest, AnAutomaticPresetStartsAtItsHeightWithoutTheSheet) {
  const int height = GetParam();
  const QByteArray config = QStringLiteral(R"({\"id\":\"p%1\",\"name\":\"%1p\",\"maxResolution\":%1})").arg(height).toUtf8();
  const QString window = startOnHome(R"("use_manual_mode": false, "current_config": ")" + config + "\"");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  keys({QStringLiteral("Tab")});
  type(link(clips_->hlsMaster));
  keys({QStringLiteral("Return")});
  // Nothing is pressed after the start: a sheet would wait for a choice and no file would come.
  ASSERT_TRUE(waitForFiles(1)) << logText().toStdString();
  save(waitForSettledPicture(window), QStringLiteral("home-road-preset-%1.png").arg(height));
  EXPECT_EQ(app::testing::probedVideoHeight(savedFiles().first()), height);
  quitWithCtrlQ(window);
}

// A page of 45 videos typed into the link field opens the source dialog on its first page; picks
// made by keyboard on two pages are accepted as one execution in the app's database, and run.
TEST_F(HomeRoadWindowTest, APageOfVideosTypedIntoTheLinkFieldOpensTheSourceDialogAndItsPicksRun) {
  // Where the dialog draws its first row and its footer's buttons, in its own coordinates.
  constexpr int kFirstRowY = 435;
  constexpr int kFooterY = 704;
  constexpr int kNextX = 236;
  constexpr int kPrimaryX = 925;
  QByteArray page = "<html><head><title>Forty five clips</title></head><body>";
  for (int i = 1; i <= 45; ++i) {
    page +=
        "<video src=\"/" + clips_->relativePath(clips_->mp4).toUtf8() + "?n=" + QByteArray::number(i) + "\"></video>";
  }
  server_->addBody(QStringLiteral("/page.html"), page + "</body></html>", "text/html");
  const QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  keys({QStringLiteral("Tab")});
  type(server_->url(QStringLiteral("/page.html")));
  keys({QStringLiteral("Return")});
  const QString dialog = waitForOtherWindow(window);
  ASSERT_FALSE(dialog.isEmpty()) << logText().toStdString();
  const QImage opened = waitForSettledPicture(dialog, [](const QImage& p) { return distinctColours(p) > 8; });
  save(opened, QStringLiteral("home-road-source-dialog-opened.png"));

  // One click puts the focus into the list; from there on the keyboard picks the first and third
  // rows.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QStringLiteral("400"),
                       QString::number(kFirstRowY), QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  // Each step waits until the dialog shows it: a loaded machine may take seconds over one.
  const auto changedFrom = [&](const QImage& before) {
    return waitForSettledPicture(dialog, [&](const QImage& p) { return p != before && distinctColours(p) > 8; });
  };
  const QImage focused = changedFrom(opened);
  ASSERT_FALSE(focused.isNull()) << "the click into the list showed nothing";
  pressKeys(dialog, {QStringLiteral("Home"), QStringLiteral("space"), QStringLiteral("Down"), QStringLiteral("Down"),
                     QStringLiteral("space")});
  const QImage picked = changedFrom(focused);
  ASSERT_FALSE(picked.isNull()) << "the picks showed nothing";
  save(picked, QStringLiteral("home-road-source-dialog-picked.png"));
  // Next page by the footer's button, one more pick there, then the primary button.
  const auto click = [&](int x, int y) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QString::number(x),
                         QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  };
  // The footer's Next button is drawn in colour while it can be pressed and greyed while the
  // dialog loads a page: the second page has a third.
  const QRect nextButton(kNextX - 40, kFooterY - 12, 80, 24);
  const auto colouredPixels = [&](const QImage& p) {
    int coloured = 0;
    for (int y = nextButton.top(); y <= nextButton.bottom(); ++y)
      for (int x = nextButton.left(); x <= nextButton.right(); ++x)
        if (QColor(p.pixel(x, y)).hsvSaturation() > 100) ++coloured;
    return coloured;
  };
  const int nextColoured = colouredPixels(picked);
  ASSERT_GT(nextColoured, 20) << "the first page's Next button is not drawn in colour";
  click(kNextX, kFooterY);
  // The pointer off the button, so that its look is the one it has unhovered.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), dialog, QStringLiteral("400"),
                       QStringLiteral("40")})
                  .has_value());
  const QImage secondPage = waitForSettledPicture(dialog, [&](const QImage& p) {
    return p != picked && distinctColours(p) > 8 && colouredPixels(p) * 2 > nextColoured;
  });
  ASSERT_FALSE(secondPage.isNull()) << "the second page did not show";
  save(secondPage, QStringLiteral("home-road-source-dialog-page-2.png"));
  click(400, kFirstRowY);
  const QImage secondFocused = changedFrom(secondPage);
  ASSERT_FALSE(secondFocused.isNull()) << "the click into the second page showed nothing";
  pressKeys(dialog, {QStringLiteral("Home"), QStringLiteral("space")});
  const QImage secondPicked = changedFrom(secondFocused);
  ASSERT_FALSE(secondPicked.isNull()) << "the second page's pick showed nothing";
  save(secondPicked, QStringLiteral("home-road-source-dialog-page-2-picked.png"));
  click(kPrimaryX, kFooterY);
  // The first collection asks for the library folder once: "Use this folder".
  const auto hostWindows = [&] {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(host_.processId())})
        .value_or(QString())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  QString question;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        for (const QString& id : hostWindows()) {
          if (id != window && id != dialog) question = id;
        }
        return !question.isEmpty();
      },
      60s))
      << logText().toStdString();
  const QImage asked = waitForSettledPicture(question);
  save(asked, QStringLiteral("home-road-source-dialog-library-folder.png"));
  ASSERT_TRUE(
      xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), question, QString::number(asked.width() - 94),
               QString::number(asked.height() - 40), QStringLiteral("click"), QStringLiteral("1")})
          .has_value());
  // The dialog closes once the execution was accepted; its three picks download.
  ASSERT_TRUE(testing::runUntil([&] { return !hostWindows().contains(dialog); }, 60s)) << logText().toStdString();
  ASSERT_TRUE(waitForFiles(3)) << logText().toStdString();
  quitWithCtrlQ(window);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(databasePath().toUtf8().constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT accepted_item_count FROM playlist_execution_sessions", -1, &statement, nullptr),
      SQLITE_OK);
  QList<int> accepted;
  while (sqlite3_step(statement) == SQLITE_ROW) accepted.append(sqlite3_column_int(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(accepted, QList<int>{3});
}

INSTANTIATE_TEST_SUITE_P(Heights, HomeRoadPresetWindowTest, ::testing::Values(360, 240));

}  // namespace
}  // namespace app::host
