// The Support screen: its first frame over 200 failed downloads (goal: at most 100 ms; the anchor,
// a bare window with a QListView of 200 rows, runs in the same executable), one FAQ keystroke to
// the next frame (goal: at most 16 ms), and the diagnosis of 1,000 failures with 500 stored
// incidents (goal: at most 20 ms).

#include "app/startup/local_time_zone.h"
#include "core/config/brand_config.h"
#include "features/support/domain/error_diagnostics.h"
#include "features/downloads/records/download_entity.h"
#include "features/support/ui/support_faq_section.h"
#include "features/support/ui/support_screen.h"
#include "core/preferences/preference_store.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using app::downloads::DownloadEntity;
using app::downloads::DownloadErrorCode;

QApplication& supportBenchApplication() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must be
  // static and not locals of one call.
  static int argc = 1;
  static char name[] = "support_screen_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    // Qt picks its platform plugin while the application is constructed, so the variable has to be
    // set before that. A value already in the environment wins, which allows a run on a real
    // display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app::core::pinLocalTimeZone();
    // An application that already exists in the process is reused, as Qt permits only one at a
    // time.
    auto* created = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!created) created = new QApplication(argc, argv);
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

// The caller must keep `out` and `done` alive until the flag is set. The store is written first,
// so a true flag means the pointer can be read.
QCoro::Task<void> openSupportBenchStore(QString path, std::shared_ptr<app::preferences::PreferenceStore>* out, bool* done) {
  app::preferences::PreferenceStore::Options options;
  options.filePath = std::move(path);
  *out = (co_await app::preferences::PreferenceStore::open(options)).dataOrThrow();
  *done = true;
}

// A preference file of its own in a folder that lives as long as the bench.
std::shared_ptr<app::preferences::PreferenceStore> supportBenchPreferences() {
  static QTemporaryDir folder;
  // Opening is asynchronous, so the first call turns the event loop until the coroutine reports
  // back; this needs a running application object. Later calls return the same store.
  static std::shared_ptr<app::preferences::PreferenceStore> store = [] {
    std::shared_ptr<app::preferences::PreferenceStore> opened;
    bool done = false;
    QCoro::Task<void> opening = openSupportBenchStore(folder.filePath(QStringLiteral("preferences.json")), &opened, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return opened;
  }();
  return store;
}

// All screens built here share one preference store, so a preference saved by one screen is there
// for the next.
app::support::SupportScreen::Dependencies supportBenchDependencies() {
  app::support::SupportScreen::Dependencies deps;
  deps.preferences = supportBenchPreferences();
  return deps;
}

// Delivers what is posted, then handles the events that are pending, and returns without waiting
// for new ones. One call may therefore come too early for a paint, which is why the first-frame
// wait repeats it.
void supportBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

class SupportBenchFirstPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  // Only notes the paint and lets it through; returning true would keep the widget from drawing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// From before construction until the window painted and the loop is idle, in ms.
double showToFirstFrameMs(const std::function<QWidget*()>& make) {
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QWidget> window(make());
  SupportBenchFirstPaint paint;
  // The filter sits on the window itself, so the helper works for any widget that `make` returns.
  // It is destroyed before the window, and Qt then drops it from the window's filters.
  window->installEventFilter(&paint);
  window->show();
  while (!paint.painted && clock.elapsed() < 5000) supportBenchSettle();
  // One more pass takes in work that the first paint has queued, so the result covers more than
  // the paint alone.
  supportBenchSettle();
  return clock.nsecsElapsed() / 1e6;
}

// Platforms alternate and the five codes rotate, so each of the ten pairs comes once in ten
// entries. Entry 7 has id 8, youtube, a video id padded to 11 digits, loginRequired, and a time 7
// seconds before now; the list runs from newest to oldest.
QList<DownloadEntity> failedDownloads(int count) {
  const QList<DownloadErrorCode> codes{DownloadErrorCode::networkTimeout, DownloadErrorCode::diskFull,
                                       DownloadErrorCode::loginRequired, DownloadErrorCode::rateLimited, DownloadErrorCode::unknown};
  QList<DownloadEntity> all;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < count; ++i) {
    DownloadEntity one;
    one.id = i + 1;
    one.status = app::downloads::DownloadStatus::failed;
    one.platform = i % 2 ? QStringLiteral("youtube") : QStringLiteral("vimeo");
    one.url = i % 2 ? QStringLiteral("https://www.youtube.com/watch?v=%1").arg(i, 11, 10, QLatin1Char('0'))
                    : QStringLiteral("https://vimeo.com/%1").arg(i);
    one.filename = QStringLiteral("clip-%1.mp4").arg(i);
    one.title = QStringLiteral("Failed clip number %1").arg(i);
    one.updatedAt = now.addSecs(-i);
    one.engine = app::downloads::DownloadEngine::ytdlp;
    // The code travels inside the stored message text, made by the shared helper, and not in a
    // field of its own.
    one.errorMessage = app::downloads::DownloadErrorCodeX::toStoredMessage(codes[i % codes.size()], QStringLiteral("tool words"));
    all.append(one);
  }
  return all;
}

void BM_SupportScreenFirstFrame200(benchmark::State& state) {
  supportBenchApplication();
  // Built once ahead of the loop, so the timings cover the screen and not the making of its data.
  const QList<DownloadEntity> downloads = failedDownloads(200);
  for (auto _ : state) {
    state.SetIterationTime(showToFirstFrameMs([&] {
                             auto* screen = new app::support::SupportScreen(supportBenchDependencies(), downloads);
                             screen->resize(1100, 760);
                             return screen;
                           }) /
                           1000.0);
  }
}

// The anchor: a bare window with a list view of 200 plain rows.
void BM_AnchorListView200(benchmark::State& state) {
  supportBenchApplication();
  QStringList rows;
  for (int i = 0; i < 200; ++i) rows.append(QStringLiteral("Failed clip number %1").arg(i));
  for (auto _ : state) {
    state.SetIterationTime(showToFirstFrameMs([&] {
                             auto* window = new QWidget;
                             auto* list = new QListView(window);
                             // The model is a child of the list and goes with it when the timing
                             // helper deletes the window.
                             list->setModel(new QStringListModel(rows, list));
                             auto* layout = new QVBoxLayout(window);
                             layout->addWidget(list);
                             window->resize(1100, 760);
                             return window;
                           }) /
                           1000.0);
  }
}

void BM_SupportFaqKeystroke(benchmark::State& state) {
  supportBenchApplication();
  // The screen gets no failed downloads, so the keystroke is timed without any failure rows.
  app::support::SupportScreen screen(supportBenchDependencies(), {});
  screen.resize(1100, 760);
  screen.show();
  supportBenchSettle();
  QLineEdit* search = screen.faq()->searchField();
  // Each step differs from the one before, also when the last, which clears the field, wraps round
  // to the first. That matters because QLineEdit signals no change when it is given the text it
  // already has.
  const QStringList steps{QStringLiteral("c"), QStringLiteral("co"), QStringLiteral("coo"), QStringLiteral("cook"), QString()};
  qsizetype at = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    search->setText(steps[at++ % steps.size()]);
    supportBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}

void BM_Diagnose1000With500Incidents(benchmark::State& state) {
  // One fixed time serves the incidents and every diagnosis, so the incidents keep the same age
  // through all iterations.
  const QDateTime now = QDateTime::currentDateTime();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const QStringList platforms{QStringLiteral("youtube"), QStringLiteral("vimeo"), QStringLiteral("tiktok")};
  const QStringList codes{QStringLiteral("networkTimeout"), QStringLiteral("rateLimited"), QStringLiteral("serverError"),
                          QStringLiteral("diskFull")};
  // Incident 14 is tiktok with serverError, 14 minutes old and healed; the oldest is 499 minutes
  // old and 72 of the 500 are healed. The downloads below never have that platform or code, so
  // part of the history matches none of them.
  for (int i = 0; i < 500; ++i) {
    app::support::ErrorIncident incident;
    incident.platform = platforms[i % platforms.size()];
    // The result is dereferenced directly, so each name in `codes` must be one that fromName
    // knows.
    incident.code = *app::downloads::DownloadErrorCodeX::fromName(codes[i % codes.size()]);
    incident.time = now.addSecs(-60 * i);
    incident.healed = i % 7 == 0;
    list.push_back(incident.toJson());
  }
  const QString stored = QString::fromStdString(list.dump());
  const QList<DownloadEntity> downloads = failedDownloads(1000);
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // Reading the stored text is part of the measured time, but happens once per iteration; the
    // 1,000 diagnoses then share the patterns.
    const QList<app::support::ErrorPattern> patterns = app::support::readErrorPatterns(stored, now).dataOrThrow();
    qsizetype actions = 0;
    for (const DownloadEntity& download : downloads) actions += app::support::diagnoseDownload(download, patterns, now).actions.size();
    // Keeps the compiler from dropping the diagnoses, whose sum is otherwise unused.
    benchmark::DoNotOptimize(actions);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}

}  // namespace

// With manual time the library reports the seconds passed to SetIterationTime, so setup and window
// teardown in the loop do not count.
BENCHMARK(BM_AnchorListView200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SupportScreenFirstFrame200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// Fifty iterations go through the five search steps ten times.
BENCHMARK(BM_SupportFaqKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Diagnose1000With500Incidents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
