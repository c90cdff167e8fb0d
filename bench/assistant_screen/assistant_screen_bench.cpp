// The assistant's chat with 500 messages: every scroll step to its next frame (goal: each at most
// 16 ms; the anchor is a bare QListView of 500 plain rows scrolled the same way), and opening the
// session from the backend to the chat's first frame (goal: at most 100 ms; the anchor is a bare
// window with a QListView of 500 rows). The backend is a loopback stand-in in a child process.

#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/config/brand_config.h"
#include "core/errors/exception.h"
#include "core/reporting/telemetry_policy.h"
#include "features/assistant/domain/assistant_providers.h"
#include "features/assistant/ui/ai_chat_view.h"
#include "features/assistant/ui/assistant_screen.h"
#include "forked_http_server.h"
#include "widgets/theme/app_theme.h"

#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int kChatBenchMessages = 500;
constexpr int kChatBenchScrollStep = 90;

std::string chatBenchSession() {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (int i = 0; i < kChatBenchMessages; ++i) {
    const bool user = i % 2 == 0;
    const std::string content =
        user ? "How do I keep the **best** quality for clip " + std::to_string(i) + "?"
             : "Choose *Best video* and keep `--merge-output-format mp4`; the **merge** needs ffmpeg.\n"
               "If it stops at 5*.5 percent, retry with `-R 3`. Reply number " +
                   std::to_string(i) + ".";
    messages.push_back({{"id", "m" + std::to_string(i)},
                        {"role", user ? "user" : "assistant"},
                        {"content", content},
                        {"created_at", "2026-12-31T10:00:00Z"}});
  }
  const nlohmann::ordered_json session = {{"id", "s500"}, {"device_id", "d"}, {"title", "Formats"}, {"status", "active"},
                                          {"created_at", "2026-12-31T10:00:00Z"}, {"messages", messages}};
  return nlohmann::ordered_json{{"success", true}, {"data", session}}.dump();
}

bench::ForkedHttpServer& chatBenchServer() {
  static bench::ForkedHttpServer process([](httplib::Server& stub) {
    // With the charset named the stand-in sends the text as it is: for a bare "application/json"
    // it would compress every answer with brotli at its slowest setting, some 200 ms per fetch of
    // the stand-in's own work inside the measured time.
    stub.Get("/api/v1/assistant/sessions/s500", [body = chatBenchSession()](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json; charset=utf-8");
    });
  });
  return process;
}

QApplication& chatBenchApplication() {
  chatBenchServer();
  static int argc = 1;
  static char name[] = "assistant_screen_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* created = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!created) created = new QApplication(argc, argv);
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

std::shared_ptr<app::backend::BackendService> chatBenchBackend() {
  static std::shared_ptr<app::backend::BackendService> service = [] {
    app::backend::BackendClient::Options options;
    options.baseUrl = QUrl(chatBenchServer().url());
    auto client = std::make_shared<app::backend::BackendClient>(std::move(options));
    return std::make_shared<app::backend::BackendService>(client, std::make_shared<app::core::TelemetryPolicy>(false, false));
  }();
  return service;
}

void chatBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

class ChatBenchPaintWatch final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// From the screen's construction until the chat's list painted its messages and the loop is idle;
// `toMessages` gets the part until the chat had its messages.
double openSessionToFirstFrameMs(app::assistant::AssistantProviders& providers, double* toMessages) {
  QElapsedTimer clock;
  clock.start();
  app::assistant::AssistantScreen::Dependencies deps;
  deps.providers = &providers;
  auto screen = std::make_unique<app::assistant::AssistantScreen>(std::move(deps));
  screen->resize(1100, 760);
  screen->show();
  ChatBenchPaintWatch paint;
  QListView* watched = nullptr;
  while (clock.elapsed() < 10000) {
    chatBenchSettle();
    auto* chat = screen->findChild<app::assistant::AiChatView*>();
    if (!chat || chat->state() != app::assistant::AiChatView::State::list) continue;
    if (*toMessages < 0) *toMessages = clock.nsecsElapsed() / 1e6;
    if (watched != chat->list()) {
      watched = chat->list();
      watched->viewport()->installEventFilter(&paint);
      paint.painted = false;
    }
    if (paint.painted) break;
  }
  chatBenchSettle();
  const double ms = clock.nsecsElapsed() / 1e6;
  if (!paint.painted) return -1;
  return ms;
}

void BM_AssistantOpenSession500ToFirstFrame(benchmark::State& state) {
  chatBenchApplication();
  if (chatBenchServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  app::assistant::AssistantProviders providers(chatBenchBackend());
  providers.setActiveAiChat(QStringLiteral("s500"));
  providers.setAssistantViewMode(app::assistant::AssistantViewMode::chat);
  double toMessagesTotal = 0;
  for (auto _ : state) {
    // Nobody holds the session between rounds: each opening fetches it anew.
    double toMessages = -1;
    const double ms = openSessionToFirstFrameMs(providers, &toMessages);
    if (ms < 0) {
      state.SkipWithError("the chat never showed its messages");
      return;
    }
    toMessagesTotal += toMessages;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["to_messages_ms"] = toMessagesTotal / double(state.iterations());
}

// The session's fetch alone (request, answer and records), the part of the opening no view adds.
void BM_AssistantFetchSession500(benchmark::State& state) {
  chatBenchApplication();
  app::assistant::AssistantProviders providers(chatBenchBackend());
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto session = providers.aiSessionDetailProvider(QStringLiteral("s500"));
    while (session->state().isLoading() && clock.elapsed() < 10000) chatBenchSettle();
    if (!session->state().value) {
      state.SkipWithError("the session did not load");
      return;
    }
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}

// The anchor: a bare window with a list view of 500 plain rows.
void BM_AnchorListView500FirstFrame(benchmark::State& state) {
  chatBenchApplication();
  QStringList rows;
  for (int i = 0; i < kChatBenchMessages; ++i) rows.append(QStringLiteral("Reply number %1 with a few words").arg(i));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<QWidget>();
    auto* list = new QListView(window.get());
    list->setModel(new QStringListModel(rows, list));
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(list);
    window->resize(1100, 760);
    ChatBenchPaintWatch paint;
    list->viewport()->installEventFilter(&paint);
    window->show();
    while (!paint.painted && clock.elapsed() < 5000) chatBenchSettle();
    chatBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}

// Scrolls `list` down by a step per round (back to the top at the end) and paints the frame;
// reports the slowest frame as "max_frame_ms".
void scrollFrames(benchmark::State& state, QListView* list) {
  QScrollBar* bar = list->verticalScrollBar();
  double slowest = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    const int next = bar->value() + kChatBenchScrollStep;
    bar->setValue(next > bar->maximum() ? 0 : next);
    list->viewport()->repaint();
    chatBenchSettle();
    const double ms = clock.nsecsElapsed() / 1e6;
    slowest = std::max(slowest, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["max_frame_ms"] = slowest;
  state.counters["rows"] = list->model()->rowCount();
}

void BM_AssistantChatScroll500(benchmark::State& state) {
  chatBenchApplication();
  if (chatBenchServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  app::assistant::AssistantProviders providers(chatBenchBackend());
  app::assistant::AiChatView::Dependencies deps;
  deps.providers = &providers;
  app::assistant::AiChatView view(QStringLiteral("s500"), std::move(deps));
  view.resize(1100, 760);
  view.show();
  QElapsedTimer wait;
  wait.start();
  while (view.model()->rowCount() < kChatBenchMessages && wait.elapsed() < 10000) chatBenchSettle();
  if (view.model()->rowCount() < kChatBenchMessages) {
    const auto& error = providers.aiSessionDetailProvider(QStringLiteral("s500"))->state().error;
    const std::string why = ("the session did not load: " + (error ? error->toString() : QStringLiteral("no answer"))).toStdString();
    state.SkipWithError(why.c_str());
    return;
  }
  chatBenchSettle();
  view.list()->verticalScrollBar()->setValue(0);
  scrollFrames(state, view.list());
}

void BM_AnchorListView500Scroll(benchmark::State& state) {
  chatBenchApplication();
  QStringList rows;
  for (int i = 0; i < kChatBenchMessages; ++i) rows.append(QStringLiteral("Reply number %1 with a few words").arg(i));
  QWidget window;
  auto* list = new QListView(&window);
  list->setModel(new QStringListModel(rows, list));
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(list);
  window.resize(1100, 760);
  window.show();
  chatBenchSettle();
  scrollFrames(state, list);
}

}  // namespace

BENCHMARK(BM_AnchorListView500FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AssistantFetchSession500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AssistantOpenSession500ToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AnchorListView500Scroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_AssistantChatScroll500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
