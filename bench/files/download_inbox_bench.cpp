// The download inbox's file steps: reading a 4 MiB request (goal: <= 30 ms; anchors: a bare read
// and parse of the same file, and the read with the general reader of outside JSON), one of many
// small objects (text:0) and one mostly text (text:1), and the start-up sweep of 10,000 stale
// files (goal: within 2x of `find inbox -mmin +15 -delete`, with no stretch over 16 ms without the
// event loop running).

#include "core/utils/outside_json.h"
#include "features/browser/inbox/download_inbox_claim_store.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using app::browser::DownloadInboxClaim;
using app::browser::DownloadInboxClaimStore;


// A request of about 4 MiB: many small fields, as a producer's large envelope would have.
QByteArray largeRequest() {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["v"] = 2;
  request["id"] = "BenchRequest01";
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  std::string dumped = request.dump();
  for (int i = 0;; ++i) {
    items.push_back({{"url", "https://media.example.com/segment/" + std::to_string(i) + ".ts"},
                     {"bytes", 1048576 + i},
                     {"title", "Segment number " + std::to_string(i)}});
    // About 90 bytes an item: check the size every 500 and stop just below the limit.
    if (i % 500 != 0) continue;
    request["items"] = items;
    std::string next = request.dump();
    if (next.size() + 500 * 100 > kLimit) break;
    dumped = std::move(next);
  }
  return QByteArray::fromStdString(dumped);
}

void makeStaleFiles(const QString& folder, int count) {
  QDir().mkpath(folder);
  const std::time_t old = std::time(nullptr) - 3600;
  const timespec times[2] = {{old, 0}, {old, 0}};
  for (int i = 0; i < count; ++i) {
    const std::string path = QFile::encodeName(folder + QStringLiteral("/Stale%1.json").arg(i, 8, 10, QLatin1Char('0'))).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      static_cast<void>(::write(fd, "{}", 2));
      ::close(fd);
    }
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// A request of about 4 MiB that is mostly one text (a cookie file or a page's HTML carried along).
QByteArray textRequest() {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["v"] = 2;
  request["id"] = "BenchRequest01";
  request["cookies"] = std::string(4 * 1024 * 1024 - 200, 'c');
  return QByteArray::fromStdString(request.dump());
}

// The request of the bench's shape as a file in `folder`; empty when it cannot be written.
QString writeRequest(const benchmark::State& state, const QTemporaryDir& folder, const QString& name) {
  const QString file = folder.filePath(name);
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return {};
  const QByteArray bytes = state.range(0) == 0 ? largeRequest() : textRequest();
  return out.write(bytes) == bytes.size() ? file : QString();
}

void BM_InboxReadLargeRequest(benchmark::State& state) {
  QTemporaryDir folder;
  const QString file = writeRequest(state, folder, QStringLiteral("BenchRequest01.claimed"));
  if (file.isEmpty()) return state.SkipWithError("cannot write the request");
  const DownloadInboxClaimStore store(folder.path());
  for (auto _ : state) benchmark::DoNotOptimize(store.readNow(DownloadInboxClaim{file}));
  state.SetBytesProcessed(state.iterations() * QFileInfo(file).size());
}
BENCHMARK(BM_InboxReadLargeRequest)->Unit(benchmark::kMillisecond)->ArgName("text")->Arg(0)->Arg(1);

void BM_InboxReadLargeRequestBare(benchmark::State& state) {
  QTemporaryDir folder;
  const QString file = writeRequest(state, folder, QStringLiteral("request.json"));
  if (file.isEmpty()) return state.SkipWithError("cannot write the request");
  for (auto _ : state) {
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size()));
  }
}
BENCHMARK(BM_InboxReadLargeRequestBare)->Unit(benchmark::kMillisecond)->ArgName("text")->Arg(0)->Arg(1);

// The store's read with the app's general reader of outside JSON in place of the inbox's own.
void BM_InboxReadLargeRequestGeneralReader(benchmark::State& state) {
  QTemporaryDir folder;
  const QString file = writeRequest(state, folder, QStringLiteral("request.json"));
  if (file.isEmpty()) return state.SkipWithError("cannot write the request");
  for (auto _ : state) {
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    benchmark::DoNotOptimize(app::core::readOutsideOrderedJson(app::core::outsideJsonText(bytes)));
  }
}
BENCHMARK(BM_InboxReadLargeRequestGeneralReader)->Unit(benchmark::kMillisecond)->ArgName("text")->Arg(0)->Arg(1);

void BM_InboxSweep(benchmark::State& state) {
  double longestStall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir root;
    const QString inbox = root.filePath(QStringLiteral("inbox"));
    makeStaleFiles(inbox, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    // A timer that should fire every millisecond shows how long the loop was held.
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    ticker.start();
    QEventLoop loop;
    int deleted = 0;
    auto run = [](QString folder, int& out, QEventLoop& done) -> QCoro::Task<> {
      out = co_await app::browser::cleanupStaleInbox(std::move(folder));
      done.quit();
    };
    QCoro::Task<> task = run(inbox, deleted, loop);
    loop.exec();
    ticker.stop();
    if (deleted != state.range(0)) state.SkipWithError("the sweep left files");
  }
  state.counters["longest_stall_ms"] = longestStall;
}
// 1,000 files as a start-up may meet them, 10,000 for the goal.
BENCHMARK(BM_InboxSweep)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("files")->Arg(1000)->Arg(10000);

void BM_InboxSweepFind(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir root;
    const QString inbox = root.filePath(QStringLiteral("inbox"));
    makeStaleFiles(inbox, static_cast<int>(state.range(0)));
    const std::string folder = QFile::encodeName(inbox).toStdString();
    state.ResumeTiming();
    char* argv[] = {const_cast<char*>("find"), const_cast<char*>(folder.c_str()), const_cast<char*>("-mmin"),
                    const_cast<char*>("+15"), const_cast<char*>("-delete"), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "find", nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("no find");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_InboxSweepFind)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("files")->Arg(1000)->Arg(10000);

}  // namespace
