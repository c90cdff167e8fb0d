// The support tickets against a loopback backend that answers from a child process of the bench
// (forked_http_server.h), so that the CPU the process spends is the app's alone.
// BM_TicketPollPass50: one reply-poll pass over 50 open tickets whose cursors are all current;
// goal: "app_cpu_ms_per_pass" at most 20.
// BM_TicketsListFirstFrame1000: the tickets list from construction until its table painted the
// 1,000 rows it fetched; goal: at most 50 ms ("first_frame_ms"). The anchor,
// BM_AnchorTableView1000, a bare window with a QTableView of the same 1,000 rows, runs in the same
// executable.
// BM_TicketChatRefetchNothingNew: the open chat fetches its ticket again and nothing changed; goal:
// "repaints" 0 (paints in the page outside the composer during or after the refetch, summed over
// the iterations; "message_list_repaints" counts the message list's share).

#include "app/startup/local_time_zone.h"
#include "../dialogs/dialogs_bench_application.h"
#include "core/backend/backend_client.h"
#include "core/backend/backend_service.h"
#include "core/config/brand_config.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/telemetry_policy.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "features/support/ui/ticket_chat_screen.h"
#include "features/support/ui/tickets_list_screen.h"
#include "forked_http_server.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using nlohmann::ordered_json;

constexpr int kPolledTickets = 50;
constexpr int kListedTickets = 1000;
constexpr int kChatMessages = 40;

const char* const kTicketsBenchStatuses[] = {"open", "in_progress", "waiting", "resolved", "closed"};
const char* const kTicketsBenchCategories[] = {"technical", "billing", "feature_request", "bug_report", "other"};

// The stand-in's HTTP library compresses a plain "application/json" answer with brotli at its
// slowest quality whenever the client accepts it, as Qt's does: some 300 ms for the list of 1,000
// tickets, spent in the stand-in while the app waits. A real backend answers at once; the same
// type with its charset is sent as it is.
constexpr const char* kTicketsBenchJson = "application/json; charset=utf-8";

std::string ticketsBenchEnvelope(const ordered_json& data) { return ordered_json{{"success", true}, {"data", data}}.dump(); }

ordered_json ticketsBenchListed(int i, const char* status) {
  const std::string id = "tk_" + std::to_string(i);
  return {{"id", id},
          {"subject", "Downloads stop at 50% on clip " + std::to_string(i)},
          {"category", kTicketsBenchCategories[i % 5]},
          {"status", status},
          {"created_at", "2026-12-20T09:00:00Z"},
          // From an hour ago to some weeks ago: relative texts and short dates both show.
          {"updated_at", i % 3 ? "2026-12-31T23:00:00Z" : "2026-12-02T08:30:00Z"}};
}

// A conversation with every kind of author, the support side writing last.
ordered_json ticketsBenchMessages(const std::string& ticketId, int count) {
  const char* const senders[] = {"device", "ai_agent", "device", "admin", "system"};
  ordered_json messages = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    const char* sender = i == count - 1 ? "admin" : senders[i % 5];
    messages.push_back({{"id", ticketId + "_m" + std::to_string(i)},
                        {"sender_type", sender},
                        {"content", "The download of the playlist stops after the third clip with a network error; "
                                    "message number " +
                                        std::to_string(i) + "."},
                        {"created_at", "2026-12-31T10:00:00Z"}});
  }
  return messages;
}

ordered_json ticketsBenchTicket(const std::string& id, const char* status, int messages) {
  return {{"id", id},          {"device_id", "d"},  {"subject", "Downloads stop at 50%"}, {"category", "technical"},
          {"status", status},  {"created_at", "2026-12-20T09:00:00Z"}, {"updated_at", "2026-12-31T10:00:00Z"},
          {"messages", ticketsBenchMessages(id, messages)}};
}

// The poll's 50 open tickets and the chat's ticket.
bench::ForkedHttpServer& ticketsBenchPollServer() {
  static bench::ForkedHttpServer process([](httplib::Server& stub) {
    ordered_json list = ordered_json::array();
    auto bodies = std::make_shared<std::map<std::string, std::string>>();
    for (int i = 0; i < kPolledTickets; ++i) {
      const char* status = i % 2 ? "open" : "in_progress";
      list.push_back(ticketsBenchListed(i, status));
      (*bodies)["tk_" + std::to_string(i)] = ticketsBenchEnvelope(ticketsBenchTicket("tk_" + std::to_string(i), status, 8));
    }
    (*bodies)["tk_chat"] = ticketsBenchEnvelope(ticketsBenchTicket("tk_chat", "in_progress", kChatMessages));
    stub.Get("/api/v1/tickets", [body = ticketsBenchEnvelope(list)](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, kTicketsBenchJson);
    });
    stub.Get(R"(/api/v1/tickets/([A-Za-z0-9_]+))", [bodies](const httplib::Request& request, httplib::Response& response) {
      const auto found = bodies->find(request.matches[1].str());
      if (found == bodies->end()) {
        response.status = 404;
        response.set_content(R"({"success":false,"error":"not found"})", kTicketsBenchJson);
        return;
      }
      response.set_content(found->second, kTicketsBenchJson);
    });
  });
  return process;
}

// The list's 1,000 tickets in every status.
ordered_json ticketsBenchListRows() {
  ordered_json list = ordered_json::array();
  for (int i = 0; i < kListedTickets; ++i) list.push_back(ticketsBenchListed(i, kTicketsBenchStatuses[i % 5]));
  return list;
}

bench::ForkedHttpServer& ticketsBenchListServer() {
  static bench::ForkedHttpServer process([](httplib::Server& stub) {
    stub.Get("/api/v1/tickets", [body = ticketsBenchEnvelope(ticketsBenchListRows())](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, kTicketsBenchJson);
    });
  });
  return process;
}

// The servers fork while the process is still single-threaded, before any application object.
[[maybe_unused]] const bool ticketsBenchServersStarted = [] {
  ticketsBenchPollServer();
  ticketsBenchListServer();
  return true;
}();

// Runs the loop until `task` has finished, sleeping while it waits (no spinning that the CPU
// figures would count).
void ticketsBenchAwait(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<void> inner, bool* finished, QEventLoop* waiting) -> QCoro::Task<void> {
    co_await std::move(inner);
    *finished = true;
    waiting->quit();
  };
  QCoro::Task<void> running = runner(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

// Runs the loop until `wake` is called, or at most `limitMs`.
void ticketsBenchRunUntilWoken(const std::function<void(std::function<void()> wake)>& arm, int limitMs) {
  QEventLoop loop;
  bool woken = false;
  arm([&] {
    woken = true;
    loop.quit();
  });
  if (woken) return;
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// Lets posted updates and short animations play out.
void ticketsBenchIdle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::shared_ptr<app::backend::BackendService> ticketsBenchBackend(const bench::ForkedHttpServer& server) {
  app::backend::BackendClient::Options options;
  options.baseUrl = QUrl(server.url());
  auto client = std::make_shared<app::backend::BackendClient>(std::move(options));
  return std::make_shared<app::backend::BackendService>(client, std::make_shared<app::core::TelemetryPolicy>(false, false));
}

QCoro::Task<void> openTicketsBenchStore(QString path, std::shared_ptr<app::preferences::PreferenceStore>* out) {
  app::preferences::PreferenceStore::Options options;
  options.filePath = std::move(path);
  *out = (co_await app::preferences::PreferenceStore::open(options)).dataOrThrow();
}

// A preference file of its own in a folder that lives as long as the bench.
std::shared_ptr<app::preferences::PreferenceStore> ticketsBenchPreferences() {
  static QTemporaryDir folder;
  static std::shared_ptr<app::preferences::PreferenceStore> store = [] {
    std::shared_ptr<app::preferences::PreferenceStore> opened;
    ticketsBenchAwait(openTicketsBenchStore(folder.filePath(QStringLiteral("preferences.json")), &opened));
    return opened;
  }();
  return store;
}

double ticketsBenchCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

void BM_TicketPollPass50(benchmark::State& state) {
  app::bench::configBenchApplication();
  if (ticketsBenchPollServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  app::support::TicketPollService::Dependencies deps;
  deps.backend = ticketsBenchBackend(ticketsBenchPollServer());
  deps.preferences = ticketsBenchPreferences();
  deps.conversationExists = [] { return true; };
  int newReplies = 0;
  deps.onNewReplies = [&newReplies] { ++newReplies; };
  app::support::TicketPollService poll(std::move(deps));
  // The first pass seeds the cursors of all 50 tickets; the timed ones find nothing new.
  ticketsBenchAwait(poll.poll());
  if (app::support::TicketPollService::readCursors(*ticketsBenchPreferences()).ids().size() != kPolledTickets) {
    state.SkipWithError("the seeding pass did not store the 50 cursors");
    return;
  }
  double cpuMs = 0;
  double wallMs = 0;
  for (auto _ : state) {
    const double cpuBefore = ticketsBenchCpuMs();
    QElapsedTimer clock;
    clock.start();
    ticketsBenchAwait(poll.poll());
    const double wall = clock.nsecsElapsed() / 1e6;
    const double cpu = ticketsBenchCpuMs() - cpuBefore;
    state.SetIterationTime(wall / 1000.0);
    cpuMs += cpu;
    wallMs += wall;
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["app_cpu_ms_per_pass"] = cpuMs / passes;
  state.counters["wall_ms_per_pass"] = wallMs / passes;
  state.counters["new_replies"] = newReplies;
}

class TicketsBenchPaintWatch final : public QObject {
 public:
  std::function<bool()> counts = [] { return true; };
  std::function<void()> onPainted = [] {};
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted && counts()) {
      painted = true;
      onPainted();
    }
    return QObject::eventFilter(watched, event);
  }
};

void BM_TicketsListFirstFrame1000(benchmark::State& state) {
  app::bench::configBenchApplication();
  if (ticketsBenchListServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  const std::shared_ptr<app::backend::BackendService> backend = ticketsBenchBackend(ticketsBenchListServer());
  const QDateTime now(QDate(2027, 1, 1), QTime(0, 0), QTimeZone::utc());
  double toRowsMs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    app::support::TicketsListScreen::Dependencies deps;
    deps.backend = backend;
    deps.create.preferences = ticketsBenchPreferences();
    deps.openTicket = [](const QString&) {};
    deps.onBack = [] {};
    deps.now = [now] { return now; };
    auto screen = std::make_unique<app::support::TicketsListScreen>(std::move(deps));
    screen->resize(1100, 760);
    auto* table = screen->findChild<QTableView*>();
    TicketsBenchPaintWatch paint;
    const app::support::TicketsListScreen* shown = screen.get();
    double rowsAt = 0;
    paint.counts = [&] {
      const bool full = shown->state() == app::support::TicketsListScreen::State::list && shown->model()->rowCount() == kListedTickets;
      if (full && rowsAt == 0) rowsAt = clock.nsecsElapsed() / 1e6;
      return full;
    };
    table->viewport()->installEventFilter(&paint);
    ticketsBenchRunUntilWoken(
        [&](std::function<void()> wake) {
          paint.onPainted = std::move(wake);
          screen->show();
        },
        10000);
    paint.onPainted = [] {};
    app::bench::configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    if (!paint.painted) state.SkipWithError("the list never painted its 1,000 rows");
    toRowsMs += rowsAt;
    table->viewport()->removeEventFilter(&paint);
  }
  state.counters["to_rows_painted_ms"] = toRowsMs / static_cast<double>(state.iterations());
}

// The anchor: a bare window with a table view of the same 1,000 rows' texts.
void BM_AnchorTableView1000(benchmark::State& state) {
  app::bench::configBenchApplication();
  const ordered_json rows = ticketsBenchListRows();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<QWidget>();
    auto* table = new QTableView(window.get());
    auto* model = new QStandardItemModel(kListedTickets, 4, table);
    int row = 0;
    for (const ordered_json& one : rows) {
      model->setItem(row, 0, new QStandardItem(QString::fromStdString(one["status"].get<std::string>())));
      model->setItem(row, 1, new QStandardItem(QString::fromStdString(one["subject"].get<std::string>())));
      model->setItem(row, 2, new QStandardItem(QString::fromStdString(one["category"].get<std::string>())));
      model->setItem(row, 3, new QStandardItem(QString::fromStdString(one["updated_at"].get<std::string>())));
      ++row;
    }
    table->setModel(model);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(table);
    window->resize(1100, 760);
    TicketsBenchPaintWatch paint;
    table->viewport()->installEventFilter(&paint);
    window->show();
    while (!paint.painted && clock.elapsed() < 5000) app::bench::configBenchSettle();
    app::bench::configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}

// Counts the paints of the page's widgets outside the composer, whose caret may blink.
class TicketsBenchPageRepaints final : public QObject {
 public:
  explicit TicketsBenchPageRepaints(QWidget* page) : page_(page) {}
  int paints = 0;
  // Of those, the message list's.
  int listPaints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      bool inComposer = false;
      bool inList = false;
      for (QWidget* up = widget; up; up = up->parentWidget()) {
        if (qobject_cast<QPlainTextEdit*>(up)) inComposer = true;
        if (qobject_cast<QListView*>(up)) inList = true;
      }
      if (!inComposer && (widget == page_ || page_->isAncestorOf(widget))) {
        ++paints;
        if (inList) ++listPaints;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* page_;
};

void BM_TicketChatRefetchNothingNew(benchmark::State& state) {
  app::bench::configBenchApplication();
  if (ticketsBenchPollServer().port <= 0) {
    state.SkipWithError("the loopback stand-in did not start");
    return;
  }
  app::support::TicketChatScreen::Dependencies deps;
  deps.backend = ticketsBenchBackend(ticketsBenchPollServer());
  deps.preferences = ticketsBenchPreferences();
  deps.onBack = [] {};
  // Only the bench's own refetches run.
  deps.refreshInterval = std::chrono::hours(1);
  app::support::TicketChatScreen page(QStringLiteral("tk_chat"), std::move(deps));
  page.resize(860, 640);
  page.show();
  QMetaObject::Connection shown;
  ticketsBenchRunUntilWoken(
      [&](std::function<void()> wake) {
        shown = QObject::connect(&page, &app::support::TicketChatScreen::loaded, &page, [&page, wake] {
          if (page.model()->rowCount() == kChatMessages) wake();
        });
        page.show();
      },
      10000);
  QObject::disconnect(shown);
  if (page.model()->rowCount() != kChatMessages) {
    state.SkipWithError("the chat never showed its messages");
    return;
  }
  ticketsBenchIdle(500);
  TicketsBenchPageRepaints repaints(&page);
  qApp->installEventFilter(&repaints);
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    ticketsBenchAwait(page.refetch());
    app::bench::configBenchSettle();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // Updates the refetch posted would paint within this.
    ticketsBenchIdle(30);
  }
  qApp->removeEventFilter(&repaints);
  state.counters["repaints"] = repaints.paints;
  state.counters["message_list_repaints"] = repaints.listPaints;
}

}  // namespace

BENCHMARK(BM_TicketPollPass50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AnchorTableView1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TicketsListFirstFrame1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TicketChatRefetchNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
