// A pinned tool download (fetch, SHA-256 check, placement) of a 200 MiB file from a loopback
// server against `curl -o` of the same file from the same server. Goal: the downloader's rate at
// least 0.9 of curl's. BM_ToolDownloadOverCurl runs the two in turn in every iteration and reports
// "app_MiBps", "curl_MiBps" and "rate_ratio" (downloader / curl).

#include "core/network/tool_http_client.h"
#include "core/tools/binary_downloader.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <thread>

namespace {

// 209,715,200 bytes, exactly 200 of the 1 MiB chunks that the fill loop writes. Keep it a multiple
// of the chunk: otherwise the loop overshoots, and the digest covers bytes that the mapping and
// the response leave out.
constexpr std::int64_t kBenchFileBytes = std::int64_t(200) * 1024 * 1024;

// The served file, mapped once; the server writes straight from the mapping.
class ServedFile {
 public:
  explicit ServedFile(const QString& path) : file_(path) {
    QFile& file = file_;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The start value must not be zero, because the xor-shift steps below map zero to zero and
    // would fill the file with zeros.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::int64_t written = 0; written < kBenchFileBytes; written += chunk.size()) {
      for (qsizetype at = 0; at + 8 <= chunk.size(); at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(chunk.data() + at, &state, 8);
      }
      // A short write leaves bytes_ null, which isValid() reports.
      if (file.write(chunk) != chunk.size()) return;
      hash.addData(chunk);
    }
    file.close();
    digest_ = QString::fromLatin1(hash.result().toHex());
    if (!file.open(QIODevice::ReadOnly)) return;
    // The mapping lives as long as the QFile that made it.
    bytes_ = file.map(0, kBenchFileBytes);
  }

  bool isValid() const { return bytes_ != nullptr; }
  const char* bytes() const { return reinterpret_cast<const char*>(bytes_); }
  const QString& digest() const { return digest_; }

 private:
  QFile file_;
  uchar* bytes_ = nullptr;
  QString digest_;
};

class BenchServer {
 public:
  // The handlers keep a reference to the file, so it must outlive the server.
  explicit BenchServer(const ServedFile& file) {
    server_.Get("/tool", [&file](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(size_t(kBenchFileBytes), "application/octet-stream",
                                    [&file](size_t offset, size_t length, httplib::DataSink& sink) {
                                      // The library calls the provider again with an advanced
                                      // offset until the whole length is sent, so at least 200
                                      // calls serve one download.
                                      const size_t chunk = std::min<size_t>(length, 1024 * 1024);
                                      return sink.write(file.bytes() + offset, chunk);
                                    });
    });
    // Binding before the thread starts fixes the port, so url() is usable once the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BenchServer() {
    // listen_after_bind() returns only after the stop, so joining first would block forever.
    server_.stop();
    thread_.join();
  }

  QString url() const { return QStringLiteral("http://127.0.0.1:%1/tool").arg(port_); }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

void awaitDownload(QCoro::Task<void>&& task) {
  QEventLoop loop;
  bool done = false;
  // The lambda captures nothing and takes the task by value, so the coroutine frame owns what it
  // needs after the temporary lambda is gone. The two references stay good because this function
  // blocks until the flag is set.
  [](QCoro::Task<void> awaited, bool& flag, QEventLoop& waiting) -> QCoro::Task<void> {
    co_await awaited;
    flag = true;
    waiting.quit();
  }(std::move(task), done, loop);
  // A task that finished without suspending has already called quit(), which has no effect on a
  // loop not yet running; exec() would then never return.
  if (!done) loop.exec();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ToolDownloadOverCurl(benchmark::State& state) {
  QTemporaryDir dir;
  ServedFile file(dir.filePath(QStringLiteral("served.bin")));
  if (!file.isValid()) {
    state.SkipWithError("cannot write the served file");
    return;
  }
  // Declared after the file and the folder, so it is destroyed first and its thread has ended
  // before the mapping goes away.
  BenchServer server(file);
  app::core::BinaryDownloader::Options options;
  options.userAgent = "Bench/1";
  app::core::BinaryDownloader downloader(options, std::make_shared<app::core::ToolHttpClient>());
  app::core::BinaryInfo info;
  info.type = app::core::BinaryType::galleryDl;
  info.version = QStringLiteral("bench");
  info.url = server.url();
  info.sha256 = file.digest();
  const QString installDir = dir.filePath(QStringLiteral("bin"));
  const QString curlOutput = dir.filePath(QStringLiteral("curl.bin"));

  double appSeconds = 0;
  double curlSeconds = 0;
  for (auto _ : state) {
    QFile::remove(curlOutput);
    const auto curlStart = std::chrono::steady_clock::now();
    // Blocks until curl exits, so its process start counts in its time. A curl that cannot be
    // started also gives a nonzero result.
    const int curlExit = QProcess::execute(QStringLiteral("curl"),
                                           {QStringLiteral("-sS"), QStringLiteral("-o"), curlOutput, server.url()});
    curlSeconds += secondsSince(curlStart);
    if (curlExit != 0) {
      state.SkipWithError("curl failed");
      return;
    }

    // Clearing the previous iteration's install happens before the clock starts, so it costs the
    // downloader nothing.
    QDir(installDir).removeRecursively();
    // Success is taken from the completion event, not from the task merely having ended.
    bool completed = false;
    const auto appStart = std::chrono::steady_clock::now();
    awaitDownload(downloader.download(info, installDir, {}, [&completed](const app::core::BinaryDownloadProgress& event) {
      if (event.isCompleted()) completed = true;
    }));
    appSeconds += secondsSince(appStart);
    if (!completed) {
      state.SkipWithError("the tool download failed");
      return;
    }
  }
  const double mebibytes = double(kBenchFileBytes) / (1024.0 * 1024.0) * double(state.iterations());
  state.counters["app_MiBps"] = benchmark::Counter(mebibytes / appSeconds);
  state.counters["curl_MiBps"] = benchmark::Counter(mebibytes / curlSeconds);
  // Both sides moved the same bytes, so the size cancels out: 3.6 s for curl against 4.0 s for the
  // downloader gives 0.9, just meeting the goal.
  state.counters["rate_ratio"] = benchmark::Counter(curlSeconds / appSeconds);
}
// Real time, since curl works in a child process whose CPU time is not the bench's. The reported
// time spans both downloads and the cleanup; only the counters compare them.
BENCHMARK(BM_ToolDownloadOverCurl)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
