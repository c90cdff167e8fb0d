// First paint of the bookmarks panel with 10,000 bookmarks and of the history panel with a full
// history (200 visits): opening the panel until its first frame is drawn. The anchor is a bare list
// view over the same texts, opened and drawn the same way in the same run.

#include "core/preferences/preference_store.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/ui/browser_bookmarks_panel.h"
#include "features/browser/ui/browser_history_panel.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using app::preferences::PreferenceStore;

// Runs the event loop on the calling thread until the task has produced its value, so synchronous
// setup code can use the coroutine services. It is for tasks with a result; the value is moved out
// to the caller.
template <typename T>
T settle(QCoro::Task<T> task) {
  std::optional<T> out;
  // The lambda captures nothing: the task and the reference are parameters, so the coroutine does
  // not depend on the closure object. `into` refers to `out`, which is why this function must not
  // return before the value is there.
  auto run = [](QCoro::Task<T> inner, std::optional<T>& into) -> QCoro::Task<void> { into = co_await std::move(inner); };
  auto waiting = run(std::move(task), out);
  while (!out) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::move(*out);
}

struct Stores {
  // Declared first, so destroyed last: the folder with the preferences file is removed only after
  // the members below have let go of their services.
  QTemporaryDir folder;
  std::shared_ptr<PreferenceStore> preferences;
  std::shared_ptr<app::browser::BrowserBookmarkService> bookmarks;
  std::shared_ptr<app::browser::BrowserHistoryService> history;
  QStringList texts;

  explicit Stores(int bookmarkCount) {
    PreferenceStore::Options options;
    options.filePath = folder.filePath(QStringLiteral("preferences.json"));
    preferences = settle(PreferenceStore::open(options)).dataOrThrow();
    QString html = QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n");
    // `arg` replaces every %1 at once, so i = 7 gives site7.example/page/7 titled "Page number 7
    // of a long list", and no two bookmarks share an address.
    for (int i = 0; i < bookmarkCount; ++i)
      html += QStringLiteral("<DT><A HREF=\"https://site%1.example/page/%1\">Page number %1 of a long list</A>\n").arg(i);
    html += QStringLiteral("</DL><p>\n");
    bookmarks = std::make_shared<app::browser::BrowserBookmarkService>(preferences);
    (void)settle(bookmarks->importFromNetscapeHtml(html));
    history = std::make_shared<app::browser::BrowserHistoryService>(preferences);
    for (int i = 0; i < 200; ++i) {
      QFuture<bool> write = history->addEntry(QStringLiteral("https://visit%1.example/").arg(i), QStringLiteral("Visit %1").arg(i), false);
      Q_UNUSED(write);
    }
    // Taken from the service after the import, not from the loop above, so the bare list shows
    // what was really stored, as title and address on two lines.
    for (const auto& bookmark : bookmarks->bookmarks()) texts << bookmark.title + QLatin1Char('\n') + bookmark.url;
  }
};

// Made on first use and gone before the application object, which their widgets and stores need.
Stores* sharedStores = nullptr;
QWidget* sharedHost = nullptr;

// The host goes first, because panels that are its children hold services owned by the stores.
// Both pointers return to null, the state in which `stores()` and `host()` build afresh.
void dropShared() {
  delete sharedHost;
  sharedHost = nullptr;
  delete sharedStores;
  sharedStores = nullptr;
}

Stores& stores() {
  if (!sharedStores) {
    sharedStores = new Stores(10000);
    // Qt calls this while the application object is being destroyed. It covers the host too, since
    // `host()` registers nothing itself; callers therefore reach `stores()` before `host()`.
    qAddPostRoutine(dropShared);
  }
  return *sharedStores;
}

QWidget& host() {
  if (!sharedHost) {
    sharedHost = new QWidget;
    sharedHost->resize(1000, 760);
    sharedHost->show();
    QApplication::processEvents();
  }
  return *sharedHost;
}

// `open` returns a new widget that this function owns and deletes. Its construction lies inside
// the measured span, its destruction outside.
template <typename Open>
void timeFirstPaint(benchmark::State& state, Open open) {
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QWidget* shown = open();
    shown->show();
    // `repaint` draws before it returns, whereas `update` would only queue a paint that the clock
    // would miss.
    shown->repaint();
    // Manual time is given in seconds: 12,000,000 ns become 0.012, reported as 12 ms.
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    delete shown;
    // Handles events left by the deleted widget now, so that they do not fall into the next
    // iteration's time.
    QApplication::processEvents();
  }
}

void BM_BookmarksPanelFirstPaint10k(benchmark::State& state) {
  Stores& s = stores();
  timeFirstPaint(state, [&s] {
    return new app::browser::BrowserBookmarksPanel(&host(), s.bookmarks, {}, app::core::Brand::tarnu, {});
  });
}

void BM_HistoryPanelFirstPaint200(benchmark::State& state) {
  Stores& s = stores();
  timeFirstPaint(state, [&s] {
    return new app::browser::BrowserHistoryPanel(&host(), s.history, {}, app::core::Brand::tarnu, {});
  });
}

// The anchor: a bare list of the same 10,000 texts.
void BM_BareListFirstPaint10k(benchmark::State& state) {
  Stores& s = stores();
  timeFirstPaint(state, [&s] {
    auto* view = new QListView;
    view->setUniformItemSizes(true);
    // The view is the model's parent, so deleting the view in `timeFirstPaint` frees the model as
    // well.
    view->setModel(new QStringListModel(s.texts, view));
    view->resize(680, 525);
    return view;
  });
}

BENCHMARK(BM_BookmarksPanelFirstPaint10k)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareListFirstPaint10k)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPanelFirstPaint200)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
