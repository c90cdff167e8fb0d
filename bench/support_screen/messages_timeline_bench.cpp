// The team messages panel's timeline: its first frame over a conversation of 500 messages (goal: at
// most 50 ms; the anchor, a bare window with a QListView of 500 rows, runs in the same executable),
// and one new message appended to the shown timeline until the next frame (goal: at most 5 ms).

#include "app/startup/local_time_zone.h"
#include "../dialogs/dialogs_bench_application.h"
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/messages/ui/messages_panel.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// `path` is taken by value because a coroutine keeps its own copy of a parameter across a
// suspension. `out` and `done` must stay alive until the flag turns true; it is set last, so a
// waiter that sees it finds the store in place.
QCoro::Task<void> openMessagesBenchStore(QString path, std::shared_ptr<app::preferences::PreferenceStore>* out, bool* done) {
  app::preferences::PreferenceStore::Options options;
  options.filePath = std::move(path);
  *out = (co_await app::preferences::PreferenceStore::open(options)).dataOrThrow();
  *done = true;
}

std::shared_ptr<app::preferences::PreferenceStore> messagesBenchPreferences() {
  // Static locals are destroyed in reverse order, so with the folder declared first this reference
  // to the store is dropped before the directory is deleted.
  static QTemporaryDir folder;
  // The initializer runs on the first call only and later callers share its store. It pumps the
  // event loop while it waits, so the application object has to exist before this is called.
  static std::shared_ptr<app::preferences::PreferenceStore> store = [] {
    std::shared_ptr<app::preferences::PreferenceStore> opened;
    bool done = false;
    QCoro::Task<void> opening = openMessagesBenchStore(folder.filePath(QStringLiteral("messages-preferences.json")), &opened, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return opened;
  }();
  return store;
}

// Builds message i from its index alone, apart from `start`. Message 15, a multiple of 3 and 5,
// comes from the team with an author name and the long text, 900 seconds after `start`; message 16
// is a short one from the user.
app::backend::ConversationMessageDto messagesBenchMessage(int i, const QDateTime& start) {
  app::backend::ConversationMessageDto message;
  message.id = QStringLiteral("m%1").arg(i);
  message.author = i % 3 == 0 ? QStringLiteral("team") : QStringLiteral("user");
  if (i % 3 == 0) message.authorName = QStringLiteral("Mia");
  message.content = i % 5 == 0 ? QStringLiteral("The download stopped again at the same point, about two minutes in, message %1.").arg(i)
                               : QStringLiteral("Message number %1").arg(i);
  message.createdAt = start.addSecs(60 * i);
  return message;
}

app::backend::ConversationThreadDto messagesBenchThread(int count) {
  // One minute apart from two days back, 500 messages end 8 hours 19 minutes after the start, so
  // none lies in the future. That holds for counts up to 2,880.
  const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-2);
  app::backend::ConversationThreadDto thread;
  thread.id = QStringLiteral("thread-1");
  thread.createdAt = start;
  for (int i = 0; i < count; ++i) thread.messages.append(messagesBenchMessage(i, start));
  return thread;
}

// The conversation state with a thread of `count` messages, loaded.
std::unique_ptr<app::messages::MessagesProviders> messagesBenchProviders(int count) {
  app::messages::MessagesProviders::Dependencies deps;
  deps.preferences = messagesBenchPreferences();
  const app::backend::ConversationThreadDto thread = messagesBenchThread(count);
  // The loader holds its own copy of the thread, so it can still be called after this function's
  // locals are gone.
  deps.loadConversation = [thread]() -> QCoro::Task<app::core::Result<QList<app::backend::ConversationThreadDto>>> {
    co_return app::core::Result<QList<app::backend::ConversationThreadDto>>::success({thread});
  };
  auto providers = std::make_unique<app::messages::MessagesProviders>(std::move(deps));
  bool done = false;
  // The lambda takes pointers as arguments instead of capturing: the lambda object is gone after
  // this statement, while arguments live on in the coroutine's frame. The loop below waits for the
  // refresh, so loading stays out of the callers' timings.
  QCoro::Task<void> loading = [](app::messages::ConversationNotifier* conversation, bool* finished) -> QCoro::Task<void> {
    co_await conversation->refresh();
    *finished = true;
  }(&providers->conversation(), &done);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return providers;
}

// The panel gets plain pointers into `providers`, which therefore has to outlive each panel built
// from the result.
app::messages::MessagesPanelDependencies messagesBenchPanelDependencies(app::messages::MessagesProviders& providers) {
  app::messages::MessagesPanelDependencies deps;
  deps.panel = &providers.panel();
  deps.conversation = &providers.conversation();
  deps.lastRead = &providers.lastRead();
  return deps;
}

class MessagesBenchPaint final : public QObject {
 public:
  bool painted = false;

 protected:
  // The base class returns false, so the event still reaches the widget and the frame is really
  // drawn.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// From before construction until the list's viewport painted and the loop is idle, in ms.
double messagesFirstFrameMs(const std::function<QWidget*()>& make, const std::function<QWidget*(QWidget*)>& viewportOf) {
  // Construction counts towards the result, destruction does not: the clock is read before the
  // window goes out of scope.
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QWidget> window(make());
  MessagesBenchPaint paint;
  // A list draws its rows on its viewport, so watching the outer window could end the wait on a
  // paint that is not the list's.
  viewportOf(window.get())->installEventFilter(&paint);
  // Without a paint the wait ends after five seconds, and the result is then at least 5,000 ms.
  window->show();
  while (!paint.painted && clock.elapsed() < 5000) app::bench::configBenchSettle();
  app::bench::configBenchSettle();
  return clock.nsecsElapsed() / 1e6;
}

void BM_MessagesTimelineFirstFrame500(benchmark::State& state) {
  app::bench::configBenchApplication();
  const std::unique_ptr<app::messages::MessagesProviders> providers = messagesBenchProviders(500);
  for (auto _ : state) {
    state.SetIterationTime(messagesFirstFrameMs(
                               [&] {
                                 // The second callback casts the window back to MessagesPanel
                                 // unchecked, so this one must return exactly that type. The
                                 // timing helper takes ownership of it.
                                 auto* panel = new app::messages::MessagesPanel(messagesBenchPanelDependencies(*providers));
                                 panel->resize(360, 760);
                                 return panel;
                               },
                               [](QWidget* window) { return static_cast<app::messages::MessagesPanel*>(window)->timeline()->viewport(); }) /
                           1000.0);
  }
  // A 0 here tells that the frames were timed over an empty conversation.
  state.counters["rows"] = double(providers->conversation().state().hasThreads() ? 500 : 0);
}

// The anchor: a bare window with a list view of 500 plain rows.
void BM_AnchorListView500(benchmark::State& state) {
  app::bench::configBenchApplication();
  QStringList rows;
  for (int i = 0; i < 500; ++i) rows.append(QStringLiteral("Message number %1").arg(i));
  for (auto _ : state) {
    state.SetIterationTime(messagesFirstFrameMs(
                               [&] {
                                 auto* window = new QWidget;
                                 auto* list = new QListView(window);
                                 list->setObjectName(QStringLiteral("anchor_list"));
                                 // setModel takes no ownership; the list as parent deletes the
                                 // model along with the window.
                                 list->setModel(new QStringListModel(rows, list));
                                 auto* layout = new QVBoxLayout(window);
                                 layout->addWidget(list);
                                 window->resize(360, 760);
                                 return window;
                               },
                               [](QWidget* window) { return window->findChild<QListView*>()->viewport(); }) /
                           1000.0);
  }
}

// One message more on the shown timeline of 500, until the frame after it.
void BM_MessagesTimelineAppendOne(benchmark::State& state) {
  app::bench::configBenchApplication();
  const std::unique_ptr<app::messages::MessagesProviders> providers = messagesBenchProviders(500);
  app::messages::MessagesPanel panel(messagesBenchPanelDependencies(*providers));
  panel.resize(360, 760);
  panel.show();
  app::bench::configBenchSettle();
  MessagesBenchPaint paint;
  panel.timeline()->viewport()->installEventFilter(&paint);
  app::backend::ConversationThreadDto thread = messagesBenchThread(500);
  // New messages count on from this copy's own start, so message 500 falls 30,000 seconds after it
  // and the one-minute spacing continues.
  const QDateTime start = thread.createdAt;
  int next = 500;
  for (auto _ : state) {
    thread.messages.append(messagesBenchMessage(next++, start));
    paint.painted = false;
    QElapsedTimer clock;
    clock.start();
    // The whole thread is handed over, not just the new message. It was extended before the clock
    // started, so only the state change and the redraw are timed.
    providers->conversation().replaceThread(thread);
    // repaint() draws at once instead of queueing an update, which puts the frame inside the
    // measured span.
    panel.timeline()->viewport()->repaint();
    app::bench::configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
  state.counters["rows"] = double(panel.model().rowCount());
}

}  // namespace

BENCHMARK(BM_MessagesTimelineFirstFrame500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AnchorListView500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// The thread keeps growing between iterations: 50 of them take it from 500 to 550 messages.
BENCHMARK(BM_MessagesTimelineAppendOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
