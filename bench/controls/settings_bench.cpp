// The settings screen's costs, each beside its anchor in the same run: the first frame of the
// general page with real notifiers (goal: 100 ms; anchor: a bare scroll area of as many label and
// check box rows), the same for the advanced page, a section switch to its first frame without the
// fade (goal: 33 ms), a search keystroke to painted results over every row (goal: 16 ms), and the
// resident memory that 200 visits add (goal: 2 MiB). The about screen: its first frame before any
// tool answers (goal: 100 ms; anchor: a bare scroll area of as many rows), and every tool version
// read afresh beside the same bare version runs started together (goal: 1.2 times the anchor),
// from the screen's opening and from its first frame, with the longest hold of the UI thread
// meanwhile, and read again when the registry remembers them; the libraries' versions read for the
// first time. A 4 MiB backup imported through the data block: the longest the UI thread is held at
// a stretch (goal: 16 ms).

#include "app/wiring/about_screen_wiring.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_switches.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/settings/backup/settings_backup.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "core/tools/binary_manager.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/ui/about/about_screen.h"
#include "features/settings/ui/sections/settings_data_section.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/ui/settings_screen.h"
#include "features/settings/ui/telemetry_switches_notifier.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace {

using namespace app;

void settingsBenchSettle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

class BenchPolicy final : public reporting::TelemetrySwitchPolicy {
 public:
  bool crashReportsEnabled() const override { return true; }
  bool usageEnabled() const override { return true; }
  void setSwitches(std::optional<bool>, std::optional<bool>) override {}
};

class BenchSwitchStore final : public reporting::TelemetrySwitchStore {
 public:
  QCoro::Task<core::Result<void>> setUsageEnabled(bool) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> setCrashReportsEnabled(bool) override { co_return core::Result<void>::success(); }
};

std::shared_ptr<preferences::PreferenceStore> openBenchStore(const QString& path) {
  preferences::PreferenceStore::Options options;
  options.filePath = path;
  QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>> opening =
      preferences::PreferenceStore::open(options);
  std::optional<core::Result<std::shared_ptr<preferences::PreferenceStore>>> opened;
  [](auto task, auto* out) -> QCoro::Task<void> { out->emplace(co_await std::move(task)); }(std::move(opening),
                                                                                            &opened);
  while (!opened) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  return opened->dataOrThrow();
}

struct SettingsBenchWorld {
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<settings::SettingsNotifier> notifier;
  std::unique_ptr<settings::TelemetrySwitchesNotifier> telemetry;
  std::unique_ptr<settings::QualityFallbackSwitch> fallback;
  QWidget window;

  SettingsBenchWorld() {
    store = openBenchStore(QDir(dir.path()).filePath(QStringLiteral("preferences.json")));
    auto datasource = settings::SettingsLocalDatasource::create(store, std::make_shared<core::InMemorySecureStorage>());
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(datasource, core::Brand::tarnu);
    struct Sink final : core::AppProxySink {
      void useAppProxy(const std::optional<QString>&) override {}
    };
    const QString downloads = dir.path();
    notifier = std::make_unique<settings::SettingsNotifier>(
        repository, std::make_shared<Sink>(), [downloads] { return core::Result<QString>::success(downloads); });
    while (!notifier->isLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    telemetry = std::make_unique<settings::TelemetrySwitchesNotifier>(std::make_shared<BenchPolicy>(),
                                                                      std::make_shared<BenchSwitchStore>());
    fallback = std::make_unique<settings::QualityFallbackSwitch>(store);
    window.resize(1200, 800);
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    window.show();
    settingsBenchSettle();
  }

  settings::SettingsScreenDependencies dependencies() {
    settings::SettingsScreenDependencies deps;
    deps.services.settings = notifier.get();
    deps.services.telemetry = telemetry.get();
    deps.services.brand = core::Brand::tarnu;
    deps.services.media.qualityFallback = fallback.get();
    deps.services.files.brandFolder = QStringLiteral("Tarnu App Downloader");
    return deps;
  }

  settings::SettingsScreen* open() {
    auto* screen = new settings::SettingsScreen(dependencies(), &window);
    window.layout()->addWidget(screen);
    screen->show();
    return screen;
  }
};

SettingsBenchWorld& settingsWorld() {
  static SettingsBenchWorld* world = new SettingsBenchWorld;
  return *world;
}

// Shown and painted once: the content is grabbed, which lays out and paints every visible widget.
void settingsFirstFrame(QWidget* widget) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  benchmark::DoNotOptimize(widget->grab());
}

// The anchor: a bare scroll area of as many label and check box rows as the page has (and a few
// more), shown and painted once; its time in nanoseconds.
double bareRowsFirstFrameNs(SettingsBenchWorld& world, int rows) {
  QElapsedTimer clock;
  clock.start();
  auto* bare = new QScrollArea(&world.window);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  for (int i = 0; i < rows + 8; ++i) {
    layout->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    layout->addWidget(new QCheckBox(QStringLiteral("Switch %1").arg(i)));
  }
  bare->setWidget(column);
  bare->setWidgetResizable(true);
  world.window.layout()->addWidget(bare);
  bare->show();
  settingsFirstFrame(bare);
  const double elapsed = static_cast<double>(clock.nsecsElapsed());
  delete bare;
  settingsBenchSettle();
  return elapsed;
}

void BM_SettingsGeneralFirstFrame(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  const int rows = static_cast<int>(world.dependencies().pages.front().rows(settings::rowContextOf(world.dependencies().services)).size());
  double screenNs = 0;
  double anchorNs = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    settings::SettingsScreen* screen = world.open();
    settingsFirstFrame(screen);
    screenNs += static_cast<double>(clock.nsecsElapsed());
    delete screen;
    settingsBenchSettle();

    anchorNs += bareRowsFirstFrameNs(world, rows);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["screen_ms"] = screenNs / n / 1e6;
  state.counters["anchor_ms"] = anchorNs / n / 1e6;
}
BENCHMARK(BM_SettingsGeneralFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

// The advanced page (network and platforms blocks, with a real cookie-browser service and cache
// over empty folders) opened and painted (goal: 100 ms), beside a bare scroll area of as many rows.
void BM_SettingsAdvancedFirstFrame(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  const QString home = world.dir.filePath(QStringLiteral("home"));
  QDir().mkpath(home + QStringLiteral("/.config/chromium"));
  auto cookies = std::make_shared<settings::BrowserCookieImportService>(
      world.store, [home](const QString& name) { return name == QStringLiteral("HOME") ? home : QString(); });
  struct BenchCache final : settings::AnalysisCacheControl {
    explicit BenchCache(QString folder) : service(std::move(folder)) {}
    QCoro::Task<core::Result<qint64>> size() override { return service.getCacheSize(); }
    QCoro::Task<core::Result<int>> entryCount() override { return service.getEntryCount(); }
    QCoro::Task<core::Result<void>> clear() override { return service.clear(); }
    QString formatSize(qint64 bytes) const override { return downloads::ExtractionCacheService::formatSize(bytes); }
    downloads::ExtractionCacheService service;
  };
  const QString cacheFolder = world.dir.filePath(QStringLiteral("extraction_cache"));
  QDir().mkpath(cacheFolder);
  auto cache = std::make_shared<BenchCache>(cacheFolder);
  settings::SettingsScreenDependencies probe = world.dependencies();
  probe.services.media.cookieImport = cookies;
  probe.services.media.analysisCache = cache;
  int rows = 0;
  for (const settings::SettingsPageDeclaration& page : probe.pages) {
    if (page.section == settings::SettingsSection::advanced) {
      rows = static_cast<int>(page.rows(settings::rowContextOf(probe.services)).size());
    }
  }
  double screenNs = 0;
  double anchorNs = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    settings::SettingsScreenDependencies deps = world.dependencies();
    deps.services.media.cookieImport = cookies;
    deps.services.media.analysisCache = cache;
    auto* screen = new settings::SettingsScreen(std::move(deps), &world.window);
    screen->selectSection(settings::SettingsSection::advanced);
    world.window.layout()->addWidget(screen);
    screen->show();
    settingsFirstFrame(screen);
    screenNs += static_cast<double>(clock.nsecsElapsed());
    delete screen;
    settingsBenchSettle();

    anchorNs += bareRowsFirstFrameNs(world, rows);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["screen_ms"] = screenNs / n / 1e6;
  state.counters["anchor_ms"] = anchorNs / n / 1e6;
}
BENCHMARK(BM_SettingsAdvancedFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

settings::AboutScreenDependencies aboutBenchDependencies(core::BinaryManager* tools) {
  settings::AboutScreenDependencies deps;
  deps.brand = core::Brand::tarnu;
  deps.appName = QStringLiteral("Tarnu");
  deps.version = QStringLiteral("3.1.0");
  deps.links = settings::aboutLinksOf(core::Brand::tarnu);
  deps.components.tools = tools;
  return deps;
}

template <typename Condition>
void settingsBenchWait(Condition done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void BM_AboutFirstFrame(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  double screenNs = 0;
  double anchorNs = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    // No registry: nothing answers before the frame.
    auto* screen = new settings::AboutScreen(aboutBenchDependencies(nullptr), &world.window);
    world.window.layout()->addWidget(screen);
    screen->show();
    settingsFirstFrame(screen);
    screenNs += static_cast<double>(clock.nsecsElapsed());
    delete screen;
    settingsBenchSettle();

    clock.restart();
    auto* bare = new QScrollArea(&world.window);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (int i = 0; i < 20; ++i) layout->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    bare->setWidget(column);
    bare->setWidgetResizable(true);
    world.window.layout()->addWidget(bare);
    bare->show();
    settingsFirstFrame(bare);
    anchorNs += static_cast<double>(clock.nsecsElapsed());
    delete bare;
    settingsBenchSettle();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["screen_ms"] = screenNs / n / 1e6;
  state.counters["anchor_ms"] = anchorNs / n / 1e6;
}
BENCHMARK(BM_AboutFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// Debian's programs, each asked for its version the way the registry asks.
const std::vector<std::pair<QString, QString>>& bareVersionRuns() {
  static const std::vector<std::pair<QString, QString>> runs{
      {QStringLiteral("/usr/bin/yt-dlp"), QStringLiteral("--version")}, {QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("-version")},
      {QStringLiteral("/usr/bin/ffprobe"), QStringLiteral("-version")}, {QStringLiteral("/usr/bin/gallery-dl"), QStringLiteral("--version")},
      {QStringLiteral("/usr/bin/node"), QStringLiteral("--version")}};
  return runs;
}

// The longest the event loop is held from its making to `longestNs`: a zero timer runs on every pass
// of the loop, so the longest gap between two of its runs is the longest hold.
struct HeldLoop {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  QTimer beat;
  HeldLoop() {
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [this] { mark(); });
    clock.start();
    beat.start();
  }
  void mark() {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  }
  double longestNs() {
    mark();
    beat.stop();
    return static_cast<double>(longest);
  }
};

// The libraries' versions as the about screen reads them, the first time in the process (the
// engine module and libmpv are loaded then): how long each takes and the longest the UI thread
// is held meanwhile (goal: 16 ms).
void BM_AboutLibraryVersions(benchmark::State& state) {
  settingsWorld();
  for (auto _ : state) {
    for (const bool engine : {false, true}) {
      QElapsedTimer clock;
      clock.start();
      HeldLoop held;
      bool done = false;
      QString version;
      [](QCoro::Task<QString> reading, bool* finished, QString* out) -> QCoro::Task<void> {
        *out = co_await std::move(reading);
        *finished = true;
      }(engine ? settings::aboutChromiumVersion() : settings::aboutLibmpvVersion(), &done, &version);
      settingsBenchWait([&done] { return done; });
      const std::string name = engine ? "chromium" : "libmpv";
      state.counters[name + "_hold_ms"] = held.longestNs() / 1e6;
      state.counters[name + "_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      if (version.isEmpty()) state.SkipWithError("a library version was not read");
    }
  }
}
BENCHMARK(BM_AboutLibraryVersions)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AboutVersions(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  QTemporaryDir data;
  double freshNs = 0;
  double firstFreshNs = 0;
  double firstAnchorNs = 0;
  double rememberedNs = 0;
  double anchorNs = 0;
  double longestHoldNs = 0;
  double readNs = 0;
  double firstReadNs = 0;
  QElapsedTimer clock;
  int round = 0;
  for (auto _ : state) {
    core::BinaryManager::Options options;
    options.dataFolder = data.path();
    options.systemTools = core::SystemToolSearch::none();
    core::BinaryManager tools(options);
    bool ready = false;
    [](core::BinaryManager* manager, bool* done) -> QCoro::Task<void> {
      (void)co_await manager->initialize();
      *done = true;
    }(&tools, &ready);
    settingsBenchWait([&ready] { return ready; });
    // Debian's programs, registered without a version: the first read asks every one of them.
    tools.registerBinary(core::BinaryType::ytDlp, QStringLiteral("/usr/bin/yt-dlp"), core::BinaryLocationKind::system);
    tools.registerBinary(core::BinaryType::ffmpeg, QStringLiteral("/usr/bin/ffmpeg"), core::BinaryLocationKind::system);
    tools.registerBinary(core::BinaryType::galleryDl, QStringLiteral("/usr/bin/gallery-dl"), core::BinaryLocationKind::system);
    tools.registerBinary(core::BinaryType::deno, QStringLiteral("/usr/bin/node"), core::BinaryLocationKind::system);
    // The libraries as the app reads them (loaded by the bench before).
    settings::AboutScreenDependencies deps = aboutBenchDependencies(&tools);
    deps.components.libmpvVersion = &settings::aboutLibmpvVersion;
    deps.components.chromiumVersion = &settings::aboutChromiumVersion;

    clock.start();
    auto* screen = new settings::AboutScreen(deps, &world.window);
    world.window.layout()->addWidget(screen);
    screen->show();
    // The first frame is a budget of its own; from here on the screen only waits for answers.
    settingsFirstFrame(screen);
    QElapsedTimer reading;
    reading.start();
    HeldLoop held;
    settingsBenchWait([screen] { return screen->components()->finished(); });
    const double fresh = static_cast<double>(clock.nsecsElapsed());
    const double read = static_cast<double>(reading.nsecsElapsed());
    longestHoldNs = std::max(longestHoldNs, held.longestNs());
    freshNs += fresh;
    readNs += read;
    delete screen;

    clock.restart();
    screen = new settings::AboutScreen(deps, &world.window);
    world.window.layout()->addWidget(screen);
    screen->show();
    settingsBenchWait([screen] { return screen->components()->finished(); });
    rememberedNs += static_cast<double>(clock.nsecsElapsed());
    delete screen;
    settingsBenchSettle();

    clock.restart();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const auto& [program, argument] : bareVersionRuns()) {
      processes.push_back(std::make_unique<QProcess>());
      processes.back()->start(program, {argument});
    }
    for (const std::unique_ptr<QProcess>& process : processes) process->waitForFinished(60000);
    const double anchor = static_cast<double>(clock.nsecsElapsed());
    anchorNs += anchor;
    if (++round == 1) {
      firstFreshNs = fresh;
      firstReadNs = read;
      firstAnchorNs = anchor;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fresh_ms"] = freshNs / n / 1e6;
  state.counters["remembered_ms"] = rememberedNs / n / 1e6;
  state.counters["anchor_ms"] = anchorNs / n / 1e6;
  state.counters["read_ms"] = readNs / n / 1e6;
  state.counters["first_fresh_ms"] = firstFreshNs / 1e6;
  state.counters["first_read_ms"] = firstReadNs / 1e6;
  state.counters["first_anchor_ms"] = firstAnchorNs / 1e6;
  state.counters["longest_hold_ms"] = longestHoldNs / 1e6;
}
BENCHMARK(BM_AboutVersions)->Unit(benchmark::kMillisecond)->Iterations(5);

// A backup as large as an import takes: the two longest documents it may restore (a preset list
// whose folders lie outside this machine's roots, site choices), a quality target, and the rest
// of the 4 MiB in keys nobody reads.
QByteArray largestBackup() {
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  std::string presetsText = "[]";
  for (int i = 0; presetsText.size() < 1000 * 1024; ++i) {
    presets.push_back({{"id", "preset-" + std::to_string(i)},
                       {"name", "Preset " + std::to_string(i)},
                       {"format", "mp4"},
                       {"quality", "1080p"},
                       {"saveLocation", "/srv/elsewhere/" + std::to_string(i)}});
    if (i % 256 == 0) presetsText = presets.dump();
  }
  presetsText = presets.dump();
  while (presetsText.size() > 1024 * 1024) {
    presets.erase(presets.size() - 1);
    presetsText = presets.dump();
  }
  nlohmann::ordered_json settingsMap = nlohmann::ordered_json::object();
  settingsMap[settings::presetkeys::formatPresets] = presetsText;
  settingsMap[settings::keys::platformPreferences] = std::string(1000 * 1024, 'p');
  settingsMap[settings::keys::defaultDownloadQualityTarget] = std::string(900 * 1024, 'q');
  QByteArray file = settings::SettingsBackup::encodeBackupFile(settingsMap, QStringLiteral("Tarnu"),
                                                               QStringLiteral("3.1.0"), QDateTime::currentDateTime());
  // The settings object closes the file: the unknown keys go in just before its last brace.
  const qsizetype close = file.lastIndexOf('}', file.lastIndexOf('}') - 1);
  QByteArray filler;
  const QByteArray value(40, 'f');
  for (int i = 0; file.size() + filler.size() + 64 < settings::SettingsDataSection::kLargestBackup; ++i) {
    filler += ",\n    \"imported.unknown." + QByteArray::number(i) + "\": \"" + value + '"';
  }
  file.insert(close - 3, filler);
  return file;
}

void BM_SettingsImportLargestBackup(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  QTemporaryDir dir;
  const QString backup = QDir(dir.path()).filePath(QStringLiteral("backup.json"));
  {
    QFile file(backup);
    file.open(QIODevice::WriteOnly);
    file.write(largestBackup());
  }
  double longestNs = 0;
  double totalNs = 0;
  int round = 0;
  for (auto _ : state) {
    // A fresh profile each round, with its own notifier reading the store back after the import.
    const QString profile = QDir(dir.path()).filePath(QStringLiteral("profile%1").arg(++round));
    QDir().mkpath(profile);
    std::shared_ptr<preferences::PreferenceStore> store =
        openBenchStore(QDir(profile).filePath(QStringLiteral("preferences.json")));
    auto datasource = settings::SettingsLocalDatasource::create(store, std::make_shared<core::InMemorySecureStorage>());
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(datasource, core::Brand::tarnu);
    struct Sink final : core::AppProxySink {
      void useAppProxy(const std::optional<QString>&) override {}
    };
    auto notifier = std::make_unique<settings::SettingsNotifier>(
        repository, std::make_shared<Sink>(), [profile] { return core::Result<QString>::success(profile); });
    settingsBenchWait([&notifier] { return notifier->isLoaded(); });

    settings::SettingsPageServices services = world.dependencies().services;
    services.settings = notifier.get();
    auto data = std::make_shared<settings::SettingsDataServices>();
    data->preferences = store;
    data->appName = QStringLiteral("Tarnu");
    data->version = QStringLiteral("3.1.0");
    data->brandWord = QStringLiteral("tarnu");
    data->pickOpenFile = [backup](QWidget*, QString) -> QCoro::Task<core::Result<QString>> {
      co_return core::Result<QString>::success(backup);
    };
    services.data = data;
    auto* section = new settings::SettingsDataSection(
        services, settings::dataSectionRows(settings::SettingsRowContext{core::Brand::tarnu}), &world.window);
    world.window.layout()->addWidget(section);
    section->show();
    settingsBenchSettle();

    bool done = false;
    QElapsedTimer clock;
    clock.start();
    HeldLoop held;
    [](QCoro::Task<void> importing, bool* finished) -> QCoro::Task<void> {
      co_await std::move(importing);
      *finished = true;
    }(section->importSettings(), &done);
    settingsBenchWait([&done] { return done; });
    const qint64 now = clock.nsecsElapsed();
    longestNs = std::max(longestNs, held.longestNs());
    totalNs += static_cast<double>(now);
    if (!store->getString(QString::fromLatin1(settings::presetkeys::formatPresets)).dataOrNull())
      state.SkipWithError("nothing imported");
    delete section;
    notifier.reset();
    settingsBenchSettle();
  }
  state.counters["longest_hold_ms"] = longestNs / 1e6;
  state.counters["import_ms"] = totalNs / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_SettingsImportLargestBackup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SettingsSectionSwitch(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  settings::SettingsScreen* screen = world.open();
  settingsFirstFrame(screen);
  double ns = 0;
  int step = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    const settings::SettingsSection next = settings::kSettingsSections[static_cast<size_t>(++step % 3)];
    clock.start();
    screen->selectSection(next);
    settingsFirstFrame(screen);
    ns += static_cast<double>(clock.nsecsElapsed());
    settingsBenchSettle();
  }
  state.counters["switch_ms"] = ns / static_cast<double>(state.iterations()) / 1e6;
  delete screen;
  settingsBenchSettle();
}
BENCHMARK(BM_SettingsSectionSwitch)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_SettingsSearchKeystroke(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  settings::SettingsScreen* screen = world.open();
  settingsFirstFrame(screen);
  const QStringList queries{QStringLiteral("e"), QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("a")};
  double ns = 0;
  int step = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    // "e" and friends match nearly every row, so the whole index is searched and painted.
    screen->searchField()->setText(queries[step++ % queries.size()]);
    benchmark::DoNotOptimize(screen->resultsView()->viewport()->grab());
    ns += static_cast<double>(clock.nsecsElapsed());
  }
  state.counters["keystroke_ms"] = ns / static_cast<double>(state.iterations()) / 1e6;
  delete screen;
  settingsBenchSettle();
}
BENCHMARK(BM_SettingsSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

qint64 settingsResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  }
  return 0;
}

void BM_SettingsVisitsResidentGrowth(benchmark::State& state) {
  SettingsBenchWorld& world = settingsWorld();
  // Warm caches (fonts, glyph pixmaps, style sheets) before the baseline.
  for (int i = 0; i < 20; ++i) {
    settings::SettingsScreen* screen = world.open();
    settingsFirstFrame(screen);
    delete screen;
    settingsBenchSettle();
  }
  for (auto _ : state) {
    const qint64 before = settingsResidentKiB();
    for (int i = 0; i < 200; ++i) {
      settings::SettingsScreen* screen = world.open();
      screen->selectSection(settings::kSettingsSections[static_cast<size_t>(i % 3)]);
      settingsFirstFrame(screen);
      delete screen;
      settingsBenchSettle();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["growth_kib"] = static_cast<double>(settingsResidentKiB() - before);
  }
}
BENCHMARK(BM_SettingsVisitsResidentGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
