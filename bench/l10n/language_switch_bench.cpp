// The cost of switching language (load and index a whole resource) against a bare parse of the same
// file, and of lookups in a full resource against the same lookups in a small one. And the live
// switch of a window: the download list over 1,000 downloads read from a seeded database file with
// the batch import dialog open over it, from the switch until both have repainted, beside a bare
// widget tree of as many widgets (a label each, and a list of as many rows) retranslated and
// repainted in the same run.
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/l10n/localization_layer.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/download_list_seed.h"
#include "widgets/l10n/language_setup.h"

#include "../downloads/bench_await.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace {

using app::l10n::LocalizationLayer;

QByteArray switchBenchResource(const QString& code) {
  QFile file(QStringLiteral(":/assets/translations/%1.json").arg(code));
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  return file.readAll();
}

// The keys a screen asks for: top-level families, nested ones and a plural.
const QStringList& switchBenchKeys() {
  static const QStringList keys = {
      QStringLiteral("common.close"),          QStringLiteral("downloadStatus.paused"),
      QStringLiteral("errorFeedback.title.diskFull"), QStringLiteral("errorFeedback.hint.rateLimited"),
      QStringLiteral("binaryUpdate.hintDiskFull"),    QStringLiteral("firstRunSetup.preparing"),
      QStringLiteral("platforms.youtube"),     QStringLiteral("update.availableBody"),
  };
  return keys;
}

void BM_ParseResource(benchmark::State& state) {
  const QByteArray bytes = switchBenchResource(QStringLiteral("ru"));
  for (auto _ : state) {
    auto root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseResource);

void BM_SwitchLanguage(benchmark::State& state) {
  // The same file as the bare parse; every load reads, parses and indexes it again.
  LocalizationLayer layer;
  const QByteArray bytes = switchBenchResource(QStringLiteral("ru"));
  for (auto _ : state) benchmark::DoNotOptimize(layer.loadLanguage(QStringLiteral("ru")));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SwitchLanguage);

void lookupAll(benchmark::State& state, LocalizationLayer& layer) {
  for (auto _ : state)
    for (const QString& key : switchBenchKeys()) benchmark::DoNotOptimize(layer.translate(key));
  state.SetItemsProcessed(state.iterations() * switchBenchKeys().size());
}

void BM_LookupFullResource(benchmark::State& state) {
  LocalizationLayer layer;
  if (!layer.loadLanguage(QStringLiteral("ru"))) std::abort();
  lookupAll(state, layer);
}
BENCHMARK(BM_LookupFullResource);

void BM_LookupSmallResource(benchmark::State& state) {
  // Only the texts looked up, each at its place in the tree.
  nlohmann::json small = nlohmann::json::object();
  for (const QString& key : switchBenchKeys()) {
    nlohmann::json* node = &small;
    const QStringList segments = key.split(QLatin1Char('.'));
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) node = &(*node)[segments.at(i).toStdString()];
    (*node)[segments.last().toStdString()] = "text";
  }
  LocalizationLayer layer;
  if (!layer.loadFromJson(QStringLiteral("en"), QByteArray::fromStdString(small.dump()))) std::abort();
  lookupAll(state, layer);
}
BENCHMARK(BM_LookupSmallResource);

constexpr int kSwitchBenchRows = 1000;

// Counts the paints of each widget it watches.
class SwitchBenchPaints final : public QObject {
 public:
  void watch(QWidget* widget) {
    widget->installEventFilter(this);
    paints_.insert(widget, 0);
  }
  QHash<QObject*, int> snapshot() const { return paints_; }
  bool allPaintedSince(const QHash<QObject*, int>& before) const {
    for (auto it = paints_.cbegin(); it != paints_.cend(); ++it)
      if (it.value() <= before.value(it.key())) return false;
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_[watched];
    return false;
  }

 private:
  QHash<QObject*, int> paints_;
};

// Switches to `code` and runs the event loop until every surface `paints` watches has painted
// again; the time in ms.
double switchBenchUntilRepainted(const QString& code, SwitchBenchPaints& paints) {
  const QHash<QObject*, int> before = paints.snapshot();
  QElapsedTimer timer;
  timer.start();
  if (!app::l10n::activateLanguage(code)) std::abort();
  while (!paints.allPaintedSince(before) && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return timer.nsecsElapsed() / 1e6;
}

void switchBenchSettle() {
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QList<app::downloads::DownloadEntity> switchBenchDownloads(QTemporaryDir& dir) {
  using namespace app;
  auto db = std::make_unique<database::AppDatabase>(
      database::LazyExecutor::forFile(dir.filePath(QStringLiteral("bench.db")), database::holdWalIndexInProcess));
  testing::DownloadListSeedOptions options;
  options.fillerRows = kSwitchBenchRows - 38;
  options.savePath = dir.path();
  auto seeded = bench::awaitInLoop(testing::seedDownloadList(*db, options));
  if (seeded.isFailure()) qFatal("seeding failed: %s", qPrintable(seeded.toString()));
  downloads::DownloadLocalDataSource source(*db);
  auto rows = downloads::DownloadMapper::toDomainList(bench::awaitInLoop(source.getAllDownloads()).dataOrThrow());
  for (downloads::DownloadEntity& d : rows) {
    // No picture may reach the network.
    d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(d.id);
    d.thumbnail.reset();
    d.localThumbnailPath.reset();
  }
  if (bench::awaitInLoop(db->close()).isFailure()) qFatal("closing the seeded database failed");
  return rows;
}

// The anchor: as many labels as the real assembly has widgets, each taking a catalogue text again
// at the switch, and a list of as many rows whose texts are set again.
class SwitchBenchLabel final : public QLabel {
 public:
  explicit SwitchBenchLabel(QString key, QWidget* parent) : QLabel(parent), key_(std::move(key)) { retranslate(); }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QLabel::changeEvent(event);
  }

 private:
  void retranslate() { setText(app::l10n::translate(key_)); }
  QString key_;
};

class SwitchBenchBareTree final : public QWidget {
 public:
  SwitchBenchBareTree(int widgets, int rows) {
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < widgets; ++i) {
      grid->addWidget(new SwitchBenchLabel(switchBenchKeys().at(i % switchBenchKeys().size()), this), i / 40, i % 40);
    }
    rows_ = rows;
    list_ = new QListView(this);
    list_->setModel(&model_);
    grid->addWidget(list_, widgets / 40 + 1, 0, 1, 40);
    fill();
  }
  QListView* list() const { return list_; }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) fill();
    QWidget::changeEvent(event);
  }

 private:
  void fill() {
    QStringList strings;
    strings.reserve(rows_);
    const QString paused = app::l10n::translate(QStringLiteral("downloadStatus.paused"));
    for (int i = 0; i < rows_; ++i) strings.append(paused + QLatin1Char(' ') + QString::number(i));
    model_.setStringList(strings);
  }
  int rows_ = 0;
  QListView* list_ = nullptr;
  QStringListModel model_;
};

int switchBenchWidgetCount(const QWidget* root) { return int(root->findChildren<QWidget*>().size()) + 1; }

void BM_LiveSwitchListWithDialog(benchmark::State& state) {
  using namespace app::downloads;
  using namespace app::download_views;
  if (!app::l10n::activateLanguage(QStringLiteral("en"))) std::abort();
  QTemporaryDir dir;
  const QList<DownloadEntity> rows = switchBenchDownloads(dir);
  DownloadsList list(DownloadsList::Sources{});
  list.resize(1280, 900);
  list.show();
  list.setDownloads(computeFilteredDownloads(rows, FilterState(), {}), {});
  BatchUrlImportDialog dialog(QStringLiteral("https://example.com/a\nhttps://example.com/b\nnot a link"), {}, nullptr,
                              &list);
  dialog.show();
  switchBenchSettle();
  const int widgets = switchBenchWidgetCount(&list) + switchBenchWidgetCount(&dialog);
  SwitchBenchPaints listPaints;
  listPaints.watch(list.view().viewport());
  listPaints.watch(&dialog);

  SwitchBenchBareTree bare(widgets, kSwitchBenchRows);
  bare.resize(1280, 900);
  bare.show();
  switchBenchSettle();
  SwitchBenchPaints barePaints;
  barePaints.watch(bare.list()->viewport());
  barePaints.watch(&bare);

  const QString languages[] = {QStringLiteral("ar"), QStringLiteral("de"), QStringLiteral("en")};
  int turn = 0;
  double anchorTotal = 0;
  double realTotal = 0;
  for (auto _ : state) {
    const QString& code = languages[turn++ % 3];
    // The anchor's tree hides while the real one switches, and the other way round, so each
    // repaint counts for its own tree only.
    bare.hide();
    switchBenchSettle();
    const double real = switchBenchUntilRepainted(code, listPaints);
    state.SetIterationTime(real / 1000.0);
    realTotal += real;
    state.PauseTiming();
    list.hide();
    dialog.hide();
    bare.show();
    switchBenchSettle();
    const QString& next = languages[turn++ % 3];
    anchorTotal += switchBenchUntilRepainted(next, barePaints);
    bare.hide();
    list.show();
    dialog.show();
    switchBenchSettle();
    state.ResumeTiming();
  }
  state.counters["widgets"] = widgets;
  state.counters["rows"] = list.model().rowCount();
  state.counters["window_ms"] = realTotal / double(state.iterations());
  state.counters["anchor_ms"] = anchorTotal / double(state.iterations());
  state.counters["x_anchor"] = realTotal / std::max(anchorTotal, 1e-9);
  if (!app::l10n::activateLanguage(QStringLiteral("en"))) std::abort();
}
BENCHMARK(BM_LiveSwitchListWithDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
