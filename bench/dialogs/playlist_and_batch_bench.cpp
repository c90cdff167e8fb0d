// The add-downloads dialog over 10,000 downloads: from construction to its first frame (goal: at
// most 100 ms) and one search keystroke until the list has painted again (goal: at most 16 ms).
// The batch link import: a paste of 10,000 links until the counts show and have painted (goal: at
// most 100 ms), then gutter frames while the text scrolls (goal: at most 16 ms each). The parse
// alone over 1 MB and 100,000 lines shows what the paste costs without the widgets. The anchor,
// an empty QDialog's first frame, is BM_EmptyDialogFirstFrame in the same executable.

#include "dialogs_bench_application.h"

#include "core/links/batch_import_service.h"
#include "features/download_views/dialogs/add_downloads_to_playlist_dialog.h"
#include "features/download_views/dialogs/batch_url_editor.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>

#include <benchmark/benchmark.h>

namespace {

QList<app::downloads::DownloadEntity> playlistBenchDownloads(int count) {
  QList<app::downloads::DownloadEntity> downloads;
  downloads.reserve(count);
  for (int i = 0; i < count; ++i) {
    app::downloads::DownloadEntity download;
    download.id = i + 1;
    download.url = QStringLiteral("https://video.example/watch/%1").arg(i);
    download.title = QStringLiteral("Holiday footage part %1 from the long trip").arg(i);
    download.uploader = QStringLiteral("Uploader %1").arg(i % 97);
    download.filename = QStringLiteral("holiday_%1%2.mp4").arg(i).arg(i % 50 == 0 ? QStringLiteral("_clip") : QString());
    downloads.append(download);
  }
  return downloads;
}

// Notes the first paint of one widget after it is armed.
class PlaylistBenchPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

void playlistBenchWaitForPaint(QWidget* widget, PlaylistBenchPaint& paint) {
  QElapsedTimer guard;
  guard.start();
  while (!paint.painted && guard.elapsed() < 5000) app::bench::configBenchSettle();
  widget->removeEventFilter(&paint);
}

void BM_AddDownloadsDialogFirstFrame10000(benchmark::State& state) {
  app::bench::configBenchApplication();
  const QList<app::downloads::DownloadEntity> downloads = playlistBenchDownloads(10000);
  double total = 0;
  for (auto _ : state) {
    const double ms = app::bench::dialogShowToFirstFrameMs([&] {
      auto* dialog = new app::download_views::AddDownloadsToPlaylistDialog(QStringLiteral("pl-bench"),
                                                                      QStringLiteral("Bench"), {});
      dialog->setDownloads(downloads);
      dialog->setMemberships(QList<app::downloads::UserPlaylistMembership>{});
      return dialog;
    });
    total += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["first_frame_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AddDownloadsDialogFirstFrame10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Types "clip" and deletes it again, one keystroke per iteration, each until the list painted.
void BM_AddDownloadsSearchKeystroke10000(benchmark::State& state) {
  app::bench::configBenchApplication();
  app::download_views::AddDownloadsToPlaylistDialog dialog(QStringLiteral("pl-bench"), QStringLiteral("Bench"), {});
  dialog.setDownloads(playlistBenchDownloads(10000));
  dialog.setMemberships(QList<app::downloads::UserPlaylistMembership>{});
  dialog.show();
  app::bench::configBenchSettle();
  const QString word = QStringLiteral("  CLIP ");
  int step = 0;
  double worst = 0;
  for (auto _ : state) {
    QLineEdit* field = dialog.searchField();
    const int phase = step++ % (2 * static_cast<int>(word.size()));
    const QString next = phase < word.size() ? word.left(phase + 1) : word.left(2 * word.size() - phase - 1);
    PlaylistBenchPaint paint;
    QWidget* viewport = dialog.candidateList()->viewport();
    viewport->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    field->setText(next);
    viewport->update();
    playlistBenchWaitForPaint(viewport, paint);
    const double ms = clock.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_AddDownloadsSearchKeystroke10000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

QString batchBenchLinks(int count, int repeatEvery = 0) {
  QStringList lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int n = repeatEvery > 0 && i % repeatEvery == repeatEvery - 1 ? i - 1 : i;
    lines.append(QStringLiteral("https://video.example/watch?v=clip%1&list=PLbench").arg(n));
  }
  return lines.join(QLatin1Char('\n'));
}

// A paste of 10,000 links into the empty editor until the status line shows the counts and the
// dialog has painted them.
void BM_BatchImportPaste10000(benchmark::State& state) {
  app::bench::configBenchApplication();
  const QString links = batchBenchLinks(10000, 10);
  QGuiApplication::clipboard()->setText(links);
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app::download_views::BatchUrlImportDialog dialog(QString(), {}, nullptr);
    dialog.show();
    app::bench::configBenchSettle();
    app::download_views::BatchUrlTextArea* field = dialog.editor()->textArea();
    field->setFocus();
    state.ResumeTiming();
    PlaylistBenchPaint paint;
    dialog.statusLine()->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    field->paste();
    playlistBenchWaitForPaint(dialog.statusLine(), paint);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!dialog.parseResult() || dialog.parseResult()->validUrls.size() != 9000) {
      state.SkipWithError("the counts are wrong");
      break;
    }
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_BatchImportPaste10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// With 10,000 lines in the editor, one scroll step and the gutter's repaint that follows it.
void BM_BatchImportGutterFrame10000(benchmark::State& state) {
  app::bench::configBenchApplication();
  app::download_views::BatchUrlImportDialog dialog(batchBenchLinks(10000), {}, nullptr);
  dialog.show();
  app::bench::configBenchSettle();
  QScrollBar* bar = dialog.editor()->textArea()->verticalScrollBar();
  QWidget* gutter = dialog.editor()->gutter();
  double worst = 0;
  int direction = 1;
  for (auto _ : state) {
    if (bar->value() >= bar->maximum()) direction = -1;
    if (bar->value() <= bar->minimum()) direction = 1;
    PlaylistBenchPaint paint;
    gutter->installEventFilter(&paint);
    QElapsedTimer clock;
    clock.start();
    bar->setValue(bar->value() + direction * std::max(1, bar->pageStep() / 3));
    gutter->update();
    playlistBenchWaitForPaint(gutter, paint);
    const double ms = clock.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_BatchImportGutterFrame10000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// The parse alone: 1 MB of links, and 100,000 lines of links and words.
void BM_BatchImportParse(benchmark::State& state) {
  const bool lines = state.range(0) == 1;
  QString text;
  if (lines) {
    QStringList rows;
    for (int i = 0; i < 100000; ++i) {
      rows.append(i % 7 == 0 ? QStringLiteral("word%1").arg(i) : QStringLiteral("https://video.example/w/%1").arg(i % 60000));
    }
    text = rows.join(QLatin1Char('\n'));
  } else {
    text = batchBenchLinks((1 << 20) / 48);
    while (text.size() < (1 << 20)) text += QStringLiteral("\nhttps://video.example/more/") + QString::number(text.size());
  }
  for (auto _ : state) {
    const app::core::BatchImportResult result = app::core::BatchImportService::parseUrls(text);
    benchmark::DoNotOptimize(result.validUrls.size());
  }
  state.SetLabel(lines ? "100,000 lines" : "1 MB");
}
BENCHMARK(BM_BatchImportParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same through the editor's line parser, as a first paste meets it (nothing kept yet).
void BM_BatchImportLineParserCold(benchmark::State& state) {
  const QString text = batchBenchLinks(100000, 10);
  for (auto _ : state) {
    app::download_views::BatchUrlLineParser parser;
    const app::core::BatchImportResult result = parser.parse(text, true);
    benchmark::DoNotOptimize(result.validUrls.size());
  }
}
BENCHMARK(BM_BatchImportLineParserCold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
