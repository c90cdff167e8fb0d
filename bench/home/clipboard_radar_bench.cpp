// A copied link's preview on the home screen: from the moment the loopback oEmbed host has sent
// its answer to the moment the header shows the preview card, painted (goal: at most 50 ms). The
// copy arrives over the clipboard channels as the host sends it.

#include "../dialogs/dialogs_bench_application.h"
#include "core/desktop/host_channel.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/header/clipboard_video_preview.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/home/ui/home_screen.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

// Answers every request with one oEmbed record and notes when the answer left.
class RadarBenchOEmbedHost final : public QObject {
 public:
  // Port 0 lets the system choose a free port, which root() then reads back, so the address is
  // valid only once listen has run. The inner loop empties the queue, because one newConnection
  // signal can stand for several waiting sockets.
  RadarBenchOEmbedHost() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          request_ += socket->readAll();
          // A request can arrive in pieces, so nothing is sent until the blank line that ends its
          // headers. The buffer is shared by all sockets, which relies on requests coming one at a
          // time; clearing it readies it for the next.
          if (!request_.contains("\r\n\r\n")) return;
          request_.clear();
          const QByteArray body = R"({"title":"A copied clip","author_name":"Bench","thumbnail_url":"https://x.example/t.jpg"})";
          // The Content-Length tells the client where the answer ends, so it need not wait for the
          // connection to close.
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->flush();
          answered_.restart();
        });
      }
    });
  }
  QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  // Since the last answer left.
  qint64 sinceAnswerNs() const { return answered_.isValid() ? answered_.nsecsElapsed() : -1; }
  // Makes sinceAnswerNs return -1 until the next answer, so a card that appears without one is
  // recognised.
  void forget() { answered_.invalidate(); }

 private:
  QTcpServer server_;
  QByteArray request_;
  QElapsedTimer answered_;
};

void BM_CopiedLinkPreviewShown(benchmark::State& state) {
  app::bench::configBenchApplication();
  RadarBenchOEmbedHost oEmbed;
  app::desktop::MethodChannel methods(QStringLiteral("tarnu.clipboard_monitor/methods"));
  app::desktop::MethodChannel events(QStringLiteral("tarnu.clipboard_monitor/events"));
  // Replies true to every call on either channel. It is installed before the radar is enabled, so
  // calls made while enabling find a host.
  const auto answer = [](const QString&, const QVariant&, app::desktop::MethodResult result) {
    result(app::desktop::MethodReply::success(true));
  };
  methods.setHostHandler(answer);
  events.setHostHandler(answer);
  app::clipboard::NativeClipboardSource source(&methods, &events);
  app::clipboard::ClipboardMonitorService monitor(&source);
  app::clipboard::LightweightPreviewService::Options options;
  options.endpoints.youtube = oEmbed.root();
  options.endpoints.youtubeImages = oEmbed.root();
  auto previews = std::make_shared<app::clipboard::LightweightPreviewService>(std::move(options));
  app::clipboard::ClipboardPreviewCoordinator coordinator(
      [previews](QString url) { return previews->fetchPreview(std::move(url)); },
      [](app::downloads::VideoPreview) -> QCoro::Task<void> { co_return; },
      [](QString) -> QCoro::Task<void> { co_return; });
  auto radar = std::make_shared<app::home::ClipboardRadarNotifier>(
      &monitor, [&coordinator](QString link) { return coordinator.resolve(std::move(link)); },
      []() -> QCoro::Task<void> { co_return; });
  bool started = false;
  // The lambda captures nothing and takes its values as parameters, because the closure dies at
  // the end of this statement while parameters live on in the coroutine's frame. The reference to
  // started stays valid, as the loop below waits for it.
  [](std::shared_ptr<app::home::ClipboardRadarNotifier> held, bool& done) -> QCoro::Task<void> {
    co_await held->setEnabled(true);
    done = true;
  }(radar, started);
  while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  app::home::HomeScreenDependencies deps;
  deps.clipboard.radar = radar;
  app::home::HomeScreen screen(std::move(deps));
  screen.resize(1200, 640);
  screen.show();
  while (!screen.headerFeed().firstFrameDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  // The card is built when the radar publishes the rich preview; the time is taken once it is painted.
  std::optional<qint64> shownNs;
  // Connected after the screen is built: Qt calls slots in connection order, so those the screen
  // made on this signal run first.
  QObject::connect(radar.get(), &app::home::ClipboardRadarNotifier::changed, &screen,
                   [&](const app::home::ClipboardRadarState&, const app::home::ClipboardRadarState& next) {
                     if (!next.hasRichInfo()) return;
                     if (app::home::ClipboardVideoPreview* card = screen.header().commandBar().preview()) {
                       // repaint() paints before it returns, whereas update() would only queue the
                       // work, so the time read next includes the painting.
                       card->repaint();
                       shownNs = oEmbed.sinceAnswerNs();
                     }
                   });
  int copy = 0;
  double worstMs = 0;
  for (auto _ : state) {
    shownNs.reset();
    oEmbed.forget();
    // A new video id each time, so that no cached preview answers.
    const QString id = QStringLiteral("bench%1").arg(copy++, 6, 10, QLatin1Char('0'));
    // The id has 11 characters, as YouTube's video ids do: "bench" and six digits, from
    // bench000000 on.
    events.invokeOnLibrary(QStringLiteral("event"), QStringLiteral("https://www.youtube.com/watch?v=") + id);
    QElapsedTimer limit;
    limit.start();
    while (!shownNs && limit.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Covers both a timeout after five seconds and a card shown without an answer from the host.
    // SkipWithError does not leave a range-based loop by itself, hence the break.
    if (!shownNs || *shownNs < 0) {
      state.SkipWithError("the preview was not shown");
      break;
    }
    const double ms = double(*shownNs) / 1e6;
    worstMs = std::max(worstMs, ms);
    // The library expects seconds: 4,200,000 ns become 4.2 ms and are passed as 0.0042.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worstMs;
  // The goal is printed beside the worst time for comparison; exceeding it does not fail the run.
  state.counters["goal_ms"] = 50;
}
// Manual time makes the report use the measured span from answer to paint, leaving out the
// clipboard event and the request before it.
BENCHMARK(BM_CopiedLinkPreviewShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
