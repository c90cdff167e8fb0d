// The built app's whole way from a crash to a fix, as a user meets it: two downloads run from a
// loopback server when the app dies by a signal; the next start, with the backend down, judges the
// launch crashed, shows the card with the download that could not go on (its file is gone from the
// server; the other completes) and keeps the report in its outbox; a start with the loopback
// backend up posts the report scrubbed and stores its receipt, the backend's status answer says a
// fix is out in the version on offer, and the update banner and the update dialog then name the
// crash (their pictures are left for a person to look at).

#include "core/backend/backend_service.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/network/test_certificate_trust.h"
#include "core/reporting/crash_submission.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "host/window/host_window_fixture.h"
#include "app/di/test_crash_status_delay.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/test_certificates.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace app::host {
namespace {

using namespace std::chrono_literals;

class CrashLoopWindowTest : public testing::HostWindowTest {
 protected:
  void TearDown() override {
    testing::HostWindowTest::TearDown();
    media_.stop();
  }

  QString saveFolder() const { return tempDir().filePath(QStringLiteral("save")); }
  QString outboxFolder() const { return QDir(appFolder()).filePath(QStringLiteral("pending_crashes")); }

  // A native download of `path`, queued before the start: some bytes come, then the server holds
  // the connection, so the transfer is still running when the app dies.
  qint64 queueHeldDownload(database::AppDatabase& db, const QString& path) {
    media_.addBody(path, wholeFile(), "application/octet-stream");
    media_.setStall(path, 256 * 1024, 300s);
    downloads::DownloadLocalDataSource source(db);
    downloads::NewDownloadRow row;
    row.url = media_.url(path);
    row.filename = QFileInfo(path).fileName();
    row.savePath = saveFolder();
    row.initialStatus = downloads::DownloadStatus::queued;
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("native");
    const core::Result<qint64> inserted = testing::awaitTask(source.insertDownload(std::move(row)));
    EXPECT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();
    return inserted.isSuccess() ? inserted.dataOrThrow() : 0;
  }

  // The profile's start without core files or leak checks, for a process that is meant to crash.
  QProcessEnvironment crashEnvironment() {
    QDir().mkpath(saveFolder());
    QProcessEnvironment environment = launchEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:disable_coredump=1:new_delete_type_mismatch=0:use_sigaltstack=0"));
    return environment;
  }

  // The first launch: two queued downloads under way when the app dies by a signal from outside.
  // Meanwhile the first file is served whole and the second is gone from the server; `gone` is
  // the second's id.
  void crashWhileTwoDownloadsRun(const QProcessEnvironment& environment, qint64& gone) {
    {
      auto db = std::make_unique<database::AppDatabase>(
          database::LazyExecutor::forFile(databasePath(), database::holdWalIndexInProcess));
      ASSERT_NE(queueHeldDownload(*db, QStringLiteral("/first.bin")), 0);
      gone = queueHeldDownload(*db, QStringLiteral("/second.bin"));
      ASSERT_TRUE(testing::awaitTask(db->close()).isSuccess());
    }
    ASSERT_NE(gone, 0);
    startHost(environment);
    ASSERT_TRUE(waitUntil([&] {
      return media_.requestCount(QStringLiteral("/first.bin")) > 0 &&
             media_.requestCount(QStringLiteral("/second.bin")) > 0;
    })) << "the app did not start both downloads"
        << logText().toStdString();
    ASSERT_TRUE(waitUntil([&] {
      return downloadStatuses() == QStringList{QStringLiteral("downloading"), QStringLiteral("downloading")};
    })) << downloadStatuses().join(u' ').toStdString();
    ASSERT_FALSE(waitForWindow().isEmpty());
    ASSERT_EQ(::kill(static_cast<pid_t>(host_.processId()), SIGSEGV), 0);
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(host_.exitStatus(), QProcess::CrashExit) << logText().toStdString();
    media_.setBehavior(QStringLiteral("/first.bin"), testing::HttpBehavior{.body = wholeFile()});
    media_.setBehavior(QStringLiteral("/second.bin"), testing::HttpBehavior{.body = QByteArray("gone"), .status = 404});
  }

  static QByteArray wholeFile() { return QByteArray(8 * 1024 * 1024, 'c'); }

  // The stored preferences, read while or after the app writes them.
  nlohmann::ordered_json storedPreferences() const {
    QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::ordered_json();
    const nlohmann::ordered_json stored = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    return stored.is_object() ? stored : nlohmann::ordered_json();
  }

  // A document the app keeps as JSON text under `key`; null when absent.
  nlohmann::ordered_json storedDocument(const char* key) const {
    const nlohmann::ordered_json stored = storedPreferences();
    if (!stored.contains(key) || !stored[key].is_string()) return nlohmann::ordered_json();
    const nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(stored[key].get<std::string>(), nullptr, false);
    return document.is_discarded() ? nlohmann::ordered_json() : document;
  }

  // Between starts: the profile's backend address changed, as a backend that moved or came back.
  void pointBackendAt(const QString& origin) {
    nlohmann::ordered_json stored = storedPreferences();
    ASSERT_TRUE(stored.is_object());
    stored["backend_endpoint_root"] = origin.toStdString();
    QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(stored.dump(2)));
  }

  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 120s) {
    return testing::runUntil([&] { return condition() || host_.state() == QProcess::NotRunning; }, limit) &&
           condition();
  }

  void savePicture(const QImage& picture, const QString& name) const {
    QDir().mkpath(testing::screenshotDirectory() + QStringLiteral("/host/crash_loop"));
    EXPECT_TRUE(picture.save(testing::screenshotDirectory() + QStringLiteral("/host/crash_loop/") + name +
                             QStringLiteral(".png")));
  }

  // The first row from the top whose stretch between `from` and `to` (shares of the width) shows
  // in no row of `before`: new content, wherever the page above it moved.
  static int firstNewRow(const QImage& before, const QImage& after, double from, double to) {
    const int left = static_cast<int>(after.width() * from);
    const int right = static_cast<int>(after.width() * to);
    const auto stretch = [&](const QImage& picture, int y) {
      QByteArray bytes;
      for (int x = left; x < right && x < picture.width(); ++x) {
        const QRgb pixel = picture.pixel(x, y);
        bytes.append(reinterpret_cast<const char*>(&pixel), sizeof pixel);
      }
      return bytes;
    };
    QSet<QByteArray> seen;
    for (int y = 0; y < before.height(); ++y) seen.insert(stretch(before, y));
    for (int y = 0; y < after.height(); ++y) {
      if (!seen.contains(stretch(after, y))) return y;
    }
    return -1;
  }

  // The session-end card in a picture of the window: its box, its bands of ink (text lines and
  // the row of buttons) top to bottom, and the buttons of the last band in reading order. The
  // mark's and the close button's columns at the two ends are left out of the bands.
  struct CardView {
    QRect box;
    QList<QPair<int, int>> bands;    // first and last row, window coordinates
    QList<QPair<int, int>> actions;  // first and last column
    bool isNull() const { return box.isNull(); }
  };

  static QRgb cardBackground(theme::Brightness brightness) {
    const core::Brand brand = theme::AppColors::runningBrand();
    return theme::AppColors::colorScheme(brightness, brand)
        .secondaryContainer.value_or(theme::AppColors::rolesFor(brightness, false, brand).accentContainer);
  }

  static int cardDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  }

  // Whether `pixel` is a mix of `a` and `b` (the edge of a stroke of `b` on `a`).
  static bool betweenColours(QRgb pixel, QRgb a, QRgb b) {
    const double dr = qRed(b) - qRed(a);
    const double dg = qGreen(b) - qGreen(a);
    const double db = qBlue(b) - qBlue(a);
    const double length = dr * dr + dg * dg + db * db;
    if (length == 0) return cardDistance(pixel, a) < 30;
    const double t = std::clamp(
        ((qRed(pixel) - qRed(a)) * dr + (qGreen(pixel) - qGreen(a)) * dg + (qBlue(pixel) - qBlue(a)) * db) / length, 0.0, 1.0);
    const double er = qRed(a) + t * dr - qRed(pixel);
    const double eg = qGreen(a) + t * dg - qGreen(pixel);
    const double eb = qBlue(a) + t * db - qBlue(pixel);
    return er * er + eg * eg + eb * eb < 20.0 * 20.0;
  }

  // The colour of the ring round the control that has the keyboard's focus.
  static QRgb focusColour(theme::Brightness brightness) {
    return theme::AppColors::rolesFor(brightness, false, theme::AppColors::runningBrand()).focus;
  }

  static CardView cardIn(const QImage& picture, theme::Brightness brightness, bool rightToLeft) {
    const QRgb background = cardBackground(brightness);
    const auto flat = [&](QRgb pixel) {
      return qRed(pixel) == qRed(background) && qGreen(pixel) == qGreen(background) && qBlue(pixel) == qBlue(background);
    };
    // Text, marks and buttons; not the keyboard's focus ring, wherever it is.
    const QRgb focus = focusColour(brightness);
    const auto ink = [&](QRgb pixel) {
      return cardDistance(pixel, background) > 90 && !betweenColours(pixel, background, focus);
    };
    // Rows crossed by a long stretch of the card's colour.
    int top = -1;
    int bottom = -1;
    int left = picture.width();
    int right = -1;
    for (int y = 0; y < picture.height(); ++y) {
      int bestStart = 0;
      int best = 0;
      for (int x = 0; x < picture.width();) {
        if (!flat(picture.pixel(x, y))) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < picture.width() && flat(picture.pixel(x, y))) ++x;
        if (x - start > best) {
          best = x - start;
          bestStart = start;
        }
      }
      if (best < picture.width() / 4) continue;
      if (top >= 0 && y - bottom > 8) break;
      if (top < 0) top = y;
      bottom = y;
      // The stretch's ends, widened to the last flat pixel of the row on each side.
      int first = bestStart;
      int last = bestStart + best - 1;
      for (int x = 0; x < bestStart; ++x) {
        if (flat(picture.pixel(x, y))) {
          first = x;
          break;
        }
      }
      for (int x = picture.width() - 1; x > last; --x) {
        if (flat(picture.pixel(x, y))) {
          last = x;
          break;
        }
      }
      left = std::min(left, first);
      right = std::max(right, last);
    }
    CardView view;
    if (top < 0 || bottom - top < 30) return view;
    view.box = QRect(QPoint(left, top), QPoint(right, bottom));
    const QRect inner = view.box.adjusted(48, 4, -48, -4);
    int lastInk = -100;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
      bool any = false;
      for (int x = inner.left(); x <= inner.right() && !any; ++x) any = ink(picture.pixel(x, y));
      if (!any) continue;
      if (y - lastInk > 3) view.bands.append({y, y});
      view.bands.last().second = y;
      lastInk = y;
    }
    if (view.bands.isEmpty()) return view;
    int lastColumn = -100;
    for (int x = inner.left(); x <= inner.right(); ++x) {
      bool any = false;
      for (int y = view.bands.last().first; y <= view.bands.last().second && !any; ++y) any = ink(picture.pixel(x, y));
      if (!any) continue;
      if (x - lastColumn > 14) view.actions.append({x, x});
      view.actions.last().second = x;
      lastColumn = x;
    }
    if (rightToLeft) std::reverse(view.actions.begin(), view.actions.end());
    return view;
  }

  // A picture of the window once the card in it looked the same twice in a row and `accept`
  // takes it; a null picture when that never came.
  QImage waitForCard(const QString& window, theme::Brightness brightness, bool rightToLeft,
                     const std::function<bool(const CardView&)>& accept) {
    QImage previous;
    QImage settled;
    testing::runUntil(
        [&] {
          const QImage picture = pictureOf(window);
          const CardView view = cardIn(picture, brightness, rightToLeft);
          if (!view.isNull() && !previous.isNull()) {
            const CardView before = cardIn(previous, brightness, rightToLeft);
            if (before.box == view.box && previous.copy(view.box) == picture.copy(view.box) && accept(view))
              settled = picture;
          }
          previous = picture;
          return !settled.isNull() || host_.state() == QProcess::NotRunning;
        },
        120s);
    return settled;
  }

  // Whether the focus ring shows round the card's button `index` (in reading order of `shown`):
  // the ring's colour along the button's edges.
  static bool ringOnCardAction(const QImage& picture, const CardView& shown, int index, theme::Brightness brightness) {
    const auto [from, to] = shown.actions[index];
    const auto [rowFrom, rowTo] = shown.bands.last();
    const QRect around = QRect(QPoint(from - 24, rowFrom - 16), QPoint(to + 24, rowTo + 16)) & picture.rect();
    const QRgb focus = focusColour(brightness);
    int ring = 0;
    for (int y = around.top(); y <= around.bottom(); ++y) {
      for (int x = around.left(); x <= around.right(); ++x) ring += cardDistance(picture.pixel(x, y), focus) < 60 ? 1 : 0;
    }
    // Two sides of a button at the least.
    return ring > 2 * (rowTo - rowFrom + 1);
  }

  // Tab, as a keyboard user does, until the focus ring shows on the card's button `index` (in
  // reading order of `shown`); false when it never got there. No Tab when it is there already.
  bool tabToCardAction(const QString& window, const CardView& shown, int index, theme::Brightness brightness,
                       bool rightToLeft) {
    if (index >= shown.actions.size()) return false;
    for (int press = 0; press <= 80; ++press) {
      if (press > 0) pressKeys(window, {QStringLiteral("Tab")});
      const QImage picture = waitForCard(window, brightness, rightToLeft, [](const CardView&) { return true; });
      if (picture.isNull()) return false;
      if (ringOnCardAction(picture, shown, index, brightness)) return true;
    }
    return false;
  }

  // The card as stored: null when there is none.
  nlohmann::ordered_json storedCard() const {
    const nlohmann::ordered_json state = storedDocument("signals.crash.v1");
    if (!state.is_object() || !state.contains("card") || !state["card"].is_object()) return nlohmann::ordered_json();
    return state["card"];
  }

  // The file a download wrote to the save folder, whole as the server serves it.
  bool savedWhole(const QString& name) const {
    QFile file(QDir(saveFolder()).filePath(name));
    return file.open(QIODevice::ReadOnly) && file.readAll() == wholeFile();
  }

  // A report body's fields as "key=value", in its order: a text as it stands, anything else as
  // its JSON.
  static QStringList bodyFields(const nlohmann::ordered_json& body) {
    QStringList fields;
    for (auto it = body.begin(); it != body.end(); ++it) {
      const QString value =
          it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
      fields.append(QString::fromStdString(it.key()) + QLatin1Char('=') + value);
    }
    return fields;
  }

  // The same read back from the preview's text: "key: value", or "key:" with the value's lines
  // below it indented by two blanks.
  static QStringList previewFields(const QString& text) {
    QStringList fields;
    QString key;
    QStringList valueLines;
    const auto close = [&] {
      if (!key.isEmpty()) fields.append(key + QLatin1Char('=') + valueLines.join(QLatin1Char('\n')));
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("  "))) {
        valueLines.append(line.mid(2));
        continue;
      }
      close();
      key = line.section(QLatin1Char(':'), 0, 0);
      valueLines.clear();
      const QString rest = line.section(QLatin1Char(':'), 1);
      if (!rest.isEmpty()) valueLines.append(rest.mid(1));
    }
    close();
    return fields;
  }

  testing::LoopbackHttpServer media_;
};

TEST_F(CrashLoopWindowTest, ACrashIsReportedWhenTheBackendComesBackAndItsFixIsNamedInTheUpdate) {
  if (!core::testCertificateTrustBuiltIn()) GTEST_SKIP() << "only a test build trusts the loopback backend";
  QProcessEnvironment environment = crashEnvironment();
  qint64 gone = 0;
  crashWhileTwoDownloadsRun(environment, gone);
  ASSERT_FALSE(HasFatalFailure());

  // The next start with the backend down: the launch judged crashed, the card with the download
  // that could not go on, the report kept in the outbox.
  startHost(environment);
  QString queued;
  ASSERT_TRUE(waitUntil([&] {
    for (const QString& name : QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files)) {
      QFile file(QDir(outboxFolder()).filePath(name));
      if (file.open(QIODevice::ReadOnly)) queued = QString::fromUtf8(file.readAll());
      if (queued.contains(QLatin1String(reporting::kNativeCrashKind))) return true;
    }
    return false;
  })) << logText().toStdString();
  nlohmann::ordered_json signalsState;
  ASSERT_TRUE(waitUntil([&] {
    signalsState = storedDocument("signals.crash.v1");
    return signalsState.is_object() && signalsState.contains("card") && signalsState["card"].is_object() &&
           signalsState["card"].contains("crash_at") &&
           signalsState["card"].value("interrupted", nlohmann::ordered_json()) == nlohmann::ordered_json::array({gone});
  })) << signalsState.dump()
      << logText().toStdString();
  ASSERT_GE(signalsState["sessions"].size(), 1u);
  EXPECT_EQ(signalsState["sessions"].back()["outcome"], "crashed") << signalsState.dump();
  // Ctrl+Q while a download still runs asks first, so both settle before the quit.
  ASSERT_TRUE(waitUntil([&] {
    return downloadStatuses() == QStringList{QStringLiteral("completed"), QStringLiteral("failed")};
  })) << downloadStatuses().join(u' ').toStdString();
  const QString cardWindow = waitForWindow();
  ASSERT_FALSE(cardWindow.isEmpty());
  const QImage card = waitForSettledPicture(cardWindow);
  ASSERT_FALSE(card.isNull());
  savePicture(card, QStringLiteral("next-start-card"));
  // The server has the file again; the user resumes from the card with the mouse.
  const CardView shown = cardIn(card, theme::Brightness::light, false);
  ASSERT_FALSE(shown.isNull());
  ASSERT_EQ(shown.bands.size(), 3) << "the crash, the interrupted download, the buttons";
  ASSERT_EQ(shown.actions.size(), 1) << "only Resume while crash reports are on";
  media_.setBehavior(QStringLiteral("/second.bin"), testing::HttpBehavior{.body = wholeFile()});
  ASSERT_TRUE(testing::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), cardWindow,
                                QString::number((shown.actions[0].first + shown.actions[0].second) / 2),
                                QString::number((shown.bands.last().first + shown.bands.last().second) / 2),
                                QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  ASSERT_TRUE(waitUntil([&] {
    return downloadStatuses() == QStringList{QStringLiteral("completed"), QStringLiteral("completed")};
  })) << downloadStatuses().join(u' ').toStdString() << logText().toStdString();
  EXPECT_TRUE(savedWhole(QStringLiteral("second.bin"))) << QDir(saveFolder()).entryList().join(u' ').toStdString();
  EXPECT_TRUE(savedWhole(QStringLiteral("first.bin")));
  // The card keeps the crash and loses the interrupted download and its button.
  ASSERT_TRUE(waitUntil([&] {
    const nlohmann::ordered_json stored = storedCard();
    return stored.is_object() && stored.contains("crash_at") && stored.value("interrupted", nlohmann::ordered_json::array()).empty();
  })) << storedCard().dump();
  const QImage resumed = waitForCard(cardWindow, theme::Brightness::light, false,
                                     [](const CardView& view) { return view.bands.size() == 1; });
  ASSERT_FALSE(resumed.isNull()) << "the card still shows the interrupted download";
  savePicture(resumed, QStringLiteral("next-start-card-resumed"));
  quitWithCtrlQ(cardWindow);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(downloadStatuses().size(), 2);
  EXPECT_FALSE(QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty())
      << "the report left the outbox";

  // The backend is up now; it takes the report, and its status answer says 99.0.0 fixes the crash.
  testing::LoopbackBackend backend;
  backend.setData(QStringLiteral("/crashes"),
                  nlohmann::ordered_json{{"id", "crash-4711"}, {"crash_group_id", "group-7"}});
  backend.setData(QStringLiteral("/crashes/status"), nlohmann::ordered_json::parse(R"({"items": [
      {"crash_id": "crash-4711", "group_id": "group-7", "state": "fix_out", "fixed_in": "99.0.0"}]})"));
  backend.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::array());
  backend.setData(QStringLiteral("/config/flags"), nlohmann::ordered_json::array());
  pointBackendAt(backend.origin());
  ASSERT_FALSE(HasFatalFailure());
  // The start's check finds 99.0.0 on offer; it is optional, so nothing downloads it by itself.
  backend.setData(QStringLiteral("/updates/check"),
                  nlohmann::ordered_json{{"update_available", true},
                                         {"authoritative", true},
                                         {"latest_version", "99.0.0"},
                                         {"is_mandatory", false},
                                         {"release_notes", "Fixes a crash."},
                                         {"download_url", "https://127.0.0.1:9/releases/app-99.0.0.tar.zst"},
                                         {"file_size", 4096},
                                         {"checksum", std::string(64, 'c')}});
  environment.insert(QString::fromLatin1(core::kTestTrustedCaVariable), testing::TestCertificates::shared().caFile);
  // The first status check comes sooner than a user's minute, still well after the report is
  // taken; its answer waits until the banner without the fix has been seen.
  environment.insert(QString::fromLatin1(kTestCrashStatusDelayVariable), QStringLiteral("10000"));
  backend.hold(QStringLiteral("/crashes/status"));
  startHost(environment);
  ASSERT_TRUE(waitUntil([&] { return backend.requestCount(QStringLiteral("/crashes")) > 0; }))
      << logText().toStdString();
  const QByteArray posted = backend.requestsFor(QStringLiteral("/crashes")).front().body;
  EXPECT_TRUE(posted.contains(reporting::kNativeCrashKind)) << posted.toStdString();
  // Nothing that names the user, their machine's files or a session.
  for (const QString& personal : {tempDir().path(), QDir::homePath(), backend.lastIssuedKey()}) {
    if (!personal.isEmpty())
      EXPECT_FALSE(posted.contains(personal.toUtf8())) << "the report holds " << personal.toStdString();
  }
  const QString postedText = QString::fromUtf8(posted);
  EXPECT_FALSE(postedText.contains(QRegularExpression(QStringLiteral(R"([\w.+-]+@[\w-]+\.[\w.]+)"))))
      << "an e-mail address";
  EXPECT_FALSE(postedText.contains(QRegularExpression(
      QStringLiteral(R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"))))
      << "a UUID";
  EXPECT_FALSE(postedText.contains(QRegularExpression(QStringLiteral(R"([?&](token|key|sig|signature)=)"))))
      << "a link's token";
  ASSERT_TRUE(waitUntil([&] {
    return QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty();
  })) << "the sent report stayed in the outbox";

  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  // The offer is in once the start's check was answered.
  ASSERT_TRUE(waitUntil([&] { return backend.requestCount(QStringLiteral("/updates/check")) > 0; }))
      << logText().toStdString();
  // Past the start's splash (a mark and a spinner, a few dozen colours): the home page itself.
  const QImage offered =
      waitForSettledPicture(window, [](const QImage& picture) { return distinctColours(picture) > 200; });
  ASSERT_FALSE(offered.isNull());
  savePicture(offered, QStringLiteral("update-offered-before-status"));
  // The receipt is stored; the status check then finds the fix out in the version on offer.
  ASSERT_TRUE(waitUntil([&] {
    const nlohmann::ordered_json state = storedDocument("signals.crash.v1");
    return state.is_object() && state.contains("receipts") &&
           state["receipts"].dump().find("crash-4711") != std::string::npos;
  })) << storedDocument("signals.crash.v1").dump();
  ASSERT_TRUE(waitUntil([&] { return backend.requestCount(QStringLiteral("/crashes/status")) > 0; }, 180s))
      << logText().toStdString();
  backend.release(QStringLiteral("/crashes/status"));
  EXPECT_NE(backend.bodiesOf(QStringLiteral("/crashes/status")).front().dump().find("crash-4711"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] {
    const nlohmann::ordered_json state = storedDocument("signals.crash.v1");
    return state.is_object() && state["receipts"].dump().find("fix_out") != std::string::npos;
  })) << storedDocument("signals.crash.v1").dump();
  // The support store's line that the fix is out, shown by the messages panel.
  ASSERT_TRUE(waitUntil([&] {
    return storedDocument("messages.local.v1").dump().find("crashFixOffered") != std::string::npos;
  })) << storedDocument("messages.local.v1").dump();
  EXPECT_NE(storedDocument("messages.local.v1").dump().find("99.0.0"), std::string::npos);

  // The banner grows by the block naming the crash's date.
  const QImage fixed = waitForSettledPicture(window, [&](const QImage& picture) { return picture != offered; });
  ASSERT_FALSE(fixed.isNull()) << "the update banner did not change";
  savePicture(fixed, QStringLiteral("update-banner-fix-block"));
  // The update dialog, opened from the banner by the mouse (a click on the block, the first new
  // content), lists the same crash.
  const int blockRow = firstNewRow(offered, fixed, 0.2, 0.6);
  ASSERT_GE(blockRow, 0);
  ASSERT_TRUE(testing::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                QString::number(fixed.width() * 45 / 100), QString::number(blockRow + 6),
                                QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  const QString dialog = waitForOtherWindow(window);
  ASSERT_FALSE(dialog.isEmpty()) << "no update dialog";
  const QImage dialogPicture = waitForSettledPicture(dialog);
  ASSERT_FALSE(dialogPicture.isNull());
  savePicture(dialogPicture, QStringLiteral("update-dialog-fix-block"));
  pressKeys(dialog, {QStringLiteral("Escape")});
  quitWithCtrlQ(window);
}


TEST_F(CrashLoopWindowTest, WithCrashReportsOffNothingIsSentUntilTheUserSendsThePreviewedFields) {
  if (!core::testCertificateTrustBuiltIn()) GTEST_SKIP() << "only a test build trusts the loopback backend";
  // The user switched crash reports off; dark, in Arabic (right to left).
  writePreferences(R"("telemetry_crash_reports_enabled": false, "settings_theme_mode": "dark", "locale": "ar")");
  ASSERT_FALSE(HasFatalFailure());
  QProcessEnvironment environment = crashEnvironment();
  qint64 gone = 0;
  crashWhileTwoDownloadsRun(environment, gone);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty())
      << "the crash itself was queued";

  // The next start with the backend up from the first moment.
  testing::LoopbackBackend backend;
  backend.setData(QStringLiteral("/crashes"),
                  nlohmann::ordered_json{{"id", "crash-4712"}, {"crash_group_id", "group-8"}});
  backend.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::array());
  backend.setData(QStringLiteral("/config/flags"), nlohmann::ordered_json::array());
  pointBackendAt(backend.origin());
  ASSERT_FALSE(HasFatalFailure());
  environment.insert(QString::fromLatin1(core::kTestTrustedCaVariable), testing::TestCertificates::shared().caFile);
  startHost(environment);
  // The card holds the report for the user's choice and lists the download that could not go on.
  ASSERT_TRUE(waitUntil([&] {
    const nlohmann::ordered_json stored = storedCard();
    return stored.is_object() && stored.contains("crash_at") && stored.contains("unsent") &&
           stored.value("interrupted", nlohmann::ordered_json()) == nlohmann::ordered_json::array({gone});
  })) << storedCard().dump()
      << logText().toStdString();
  // Past the point where the outbox is emptied: crash reporting is wired to the backend (which
  // drains the outbox) once the device is registered, and the heartbeat, the feature flags and
  // the announcements follow it.
  const auto requested = [&] {
    QStringList paths;
    for (const testing::RecordedRequest& request : backend.server().requests()) paths.append(request.path);
    return paths.join(u' ').toStdString();
  };
  ASSERT_TRUE(waitUntil([&] {
    return backend.requestCount(QStringLiteral("/devices/heartbeat")) > 0 &&
           backend.requestCount(QStringLiteral("/config/flags")) > 0 &&
           backend.requestCount(QStringLiteral("/announcements")) > 0;
  })) << requested();
  EXPECT_EQ(backend.requestCount(QStringLiteral("/crashes")), 0) << "a report went out with crash reports off";
  EXPECT_TRUE(QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
  const std::optional<reporting::CrashSubmission> held = reporting::CrashSubmission::fromJson(storedCard()["unsent"]);
  ASSERT_TRUE(held.has_value()) << storedCard().dump();
  EXPECT_EQ(held->kind, QLatin1String(reporting::kNativeCrashKind));

  ASSERT_TRUE(waitUntil([&] {
    return downloadStatuses() == QStringList{QStringLiteral("completed"), QStringLiteral("failed")};
  })) << downloadStatuses().join(u' ').toStdString();
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  const QImage card = waitForCard(window, theme::Brightness::dark, true, [](const CardView& view) {
    return view.bands.size() == 3 && view.actions.size() == 2;
  });
  ASSERT_FALSE(card.isNull()) << "no card with Resume and Send report";
  savePicture(card, QStringLiteral("crash-reports-off-card-dark-rtl"));
  const CardView shown = cardIn(card, theme::Brightness::dark, true);

  // The server has the file again; the user resumes from the card with the keyboard alone.
  media_.setBehavior(QStringLiteral("/second.bin"), testing::HttpBehavior{.body = wholeFile()});
  ASSERT_TRUE(tabToCardAction(window, shown, 0, theme::Brightness::dark, true)) << "Tab never reached Resume";
  pressKeys(window, {QStringLiteral("Return")});
  ASSERT_TRUE(waitUntil([&] {
    return downloadStatuses() == QStringList{QStringLiteral("completed"), QStringLiteral("completed")};
  })) << downloadStatuses().join(u' ').toStdString() << logText().toStdString();
  EXPECT_TRUE(savedWhole(QStringLiteral("second.bin"))) << QDir(saveFolder()).entryList().join(u' ').toStdString();
  // The interrupted line and Resume go; the crash and Send report stay.
  const QImage resumed = waitForCard(window, theme::Brightness::dark, true, [](const CardView& view) {
    return view.bands.size() == 2 && view.actions.size() == 1;
  });
  ASSERT_FALSE(resumed.isNull()) << "the card did not lose the interrupted download";
  savePicture(resumed, QStringLiteral("crash-reports-off-card-resumed-dark-rtl"));

  // Send report, by the keyboard, opens the preview.
  ASSERT_TRUE(tabToCardAction(window, cardIn(resumed, theme::Brightness::dark, true), 0, theme::Brightness::dark, true))
      << "Tab never reached Send report";
  pressKeys(window, {QStringLiteral("Return")});
  const QString preview = waitForOtherWindow(window);
  ASSERT_FALSE(preview.isEmpty()) << "no preview";
  const QImage previewPicture = waitForSettledPicture(preview);
  ASSERT_FALSE(previewPicture.isNull());
  savePicture(previewPicture, QStringLiteral("crash-reports-off-preview-dark-rtl"));
  // The fields as the user copies them out of the preview.
  QGuiApplication::clipboard()->setText(QString());
  pressKeys(preview, {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
  QString copied;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        copied = QGuiApplication::clipboard()->text();
        return !copied.isEmpty();
      },
      30s))
      << "nothing copied from the preview";
  const QStringList previewed = previewFields(copied);
  EXPECT_EQ(previewed, bodyFields(backend::BackendService::crashPayload(reporting::crashPayloadInputOf(*held))))
      << copied.toStdString();
  EXPECT_FALSE(copied.contains(QStringLiteral("diagnostic_log"))) << "the log without the chip ticked";
  EXPECT_EQ(backend.requestCount(QStringLiteral("/crashes")), 0) << "sent before the user chose to";

  // Send (the dialog's default button) posts exactly those fields.
  pressKeys(preview, {QStringLiteral("Return")});
  ASSERT_TRUE(waitUntil([&] { return backend.requestCount(QStringLiteral("/crashes")) > 0; }))
      << logText().toStdString();
  const QList<nlohmann::ordered_json> posted = backend.bodiesOf(QStringLiteral("/crashes"));
  ASSERT_EQ(posted.size(), 1);
  EXPECT_EQ(previewed, bodyFields(posted.front()));
  ASSERT_TRUE(waitUntil([&] {
    const nlohmann::ordered_json stored = storedCard();
    return stored.is_object() && stored.value("sent", false) && !stored.contains("unsent");
  })) << storedCard().dump();
  // The card keeps only the crash; no receipt while crash reports are off.
  const QImage sent = waitForCard(window, theme::Brightness::dark, true,
                                  [](const CardView& view) { return view.bands.size() == 1; });
  ASSERT_FALSE(sent.isNull()) << "the card kept its Send report button";
  // Kept once the whole window is still (the header may be changing its button meanwhile).
  const QImage settledSent = waitForSettledPicture(window);
  savePicture(settledSent.isNull() ? sent : settledSent, QStringLiteral("crash-reports-off-card-sent-dark-rtl"));
  EXPECT_EQ(storedDocument("signals.crash.v1").value("receipts", nlohmann::ordered_json::array()).size(), 0u);
  quitWithCtrlQ(window);
  EXPECT_EQ(backend.requestCount(QStringLiteral("/crashes")), 1);
}

}  // namespace
}  // namespace app::host
