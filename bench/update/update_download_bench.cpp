// The update's download from a loopback https host. Goal: a 256 MiB artifact at no less than 0.9x
// the rate `curl` reaches on the same host in the same run (the anchor). The transfer is timed up
// to the start of its check; the whole attempt, signature fetch and one-read check included, is
// reported beside it.

#include "core/network/http_client.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_signature.h"
#include "core/update/update_download_rules.h"
#include "core/update/update_downloader.h"

#include "support/loopback_http_server.h"
#include "support/test_certificates.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>

#include <chrono>

namespace {
namespace download_bench {

using namespace app::core;

constexpr qint64 kArtifactBytes = qint64(256) << 20;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "update_download_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

bool tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStandardPaths::findExecutable(program), arguments);
  return process.waitForFinished(-1) && process.exitCode() == 0;
}

// A signed artifact served over https from loopback, made once per run.
struct ReleaseHost {
  QTemporaryDir served;
  QTemporaryDir cache;
  std::unique_ptr<app::testing::LoopbackHttpServer> server;
  QString sha256;
  MinisignPublicKey key;
  QString caFile;
  bool ok = false;

  ReleaseHost() {
    const auto& certificates = app::testing::TestCertificates::shared();
    if (!certificates.ok()) return;
    caFile = certificates.caFile;
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    const QString artifact = served.filePath(QStringLiteral("app.tar.zst"));
    QFile file(artifact);
    if (!file.open(QIODevice::WriteOnly)) return;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(1 << 20, '\0');
    for (qint64 written = 0; written < kArtifactBytes; written += piece.size()) {
      for (qsizetype i = 0; i < piece.size(); i += 8) piece[i] = static_cast<char>((written + i) * 2654435761u >> 24);
      file.write(piece);
      hash.addData(piece);
    }
    file.close();
    sha256 = QString::fromLatin1(hash.result().toHex());
    const QString publicKey = cache.filePath(QStringLiteral("release.pub"));
    const QString secret = cache.filePath(QStringLiteral("release.key"));
    if (!tool(QStringLiteral("minisign"), {"-G", "-W", "-f", "-p", publicKey, "-s", secret})) return;
    if (!tool(QStringLiteral("minisign"), {"-S", "-s", secret, "-m", artifact, "-t", "bench"})) return;
    QFile keyFile(publicKey);
    if (!keyFile.open(QIODevice::ReadOnly)) return;
    key = MinisignPublicKey::parse(QString::fromLatin1(keyFile.readAll())).dataOrThrow();
    server = std::make_unique<app::testing::LoopbackHttpServer>(
        app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile}, served.path());
    ok = server->isRunning();
  }

  QString url() const { return server->url(QStringLiteral("/app.tar.zst")); }
};

ReleaseHost& releaseHost() {
  static ReleaseHost host;
  return host;
}

void BM_UpdateDownload(benchmark::State& state) {
  application();
  ReleaseHost& host = releaseHost();
  if (!host.ok) {
    state.SkipWithError("no release host (minisign and openssl are needed)");
    return;
  }
  QNetworkAccessManager network;
  AutoUpdateNotifier updates{AutoUpdateNotifier::Dependencies{}};
  UpdateDownloader::Dependencies dependencies;
  dependencies.network = &network;
  dependencies.http = std::make_shared<HttpClient>();
  dependencies.folder = privateUpdateFolder(host.cache.path()).dataOrThrow();
  dependencies.brandWord = QStringLiteral("tarnu");
  dependencies.trustedKeys = [&host] { return QList<MinisignPublicKey>{host.key}; };
  UpdateDownloader downloader(updates, std::move(dependencies));
  std::chrono::steady_clock::time_point transferred;
  QObject::connect(&updates, &AutoUpdateNotifier::changed, &updates, [&updates, &transferred] {
    if (updates.state().status == UpdateStatus::verifying) transferred = std::chrono::steady_clock::now();
  });
  double attempts = 0;
  for (auto _ : state) {
    QFile::remove(downloader.imagePath(QStringLiteral("2.0")));
    updates.setState(UpdateState{});
    const auto started = std::chrono::steady_clock::now();
    QEventLoop loop;
    auto attempt = [](UpdateDownloader& download, QString url, QString sum, QEventLoop& done) -> QCoro::Task<void> {
      co_await download.attempt(url, sum, QStringLiteral("2.0"), kArtifactBytes, QStringLiteral("bench"));
      done.quit();
    }(downloader, host.url(), host.sha256, loop);
    if (downloader.isAttemptInFlight()) loop.exec();
    if (!updates.state().isReadyToInstall()) state.SkipWithError("the download did not verify");
    const auto ended = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(transferred - started).count());
    attempts += std::chrono::duration<double>(ended - started).count();
  }
  state.SetBytesProcessed(state.iterations() * kArtifactBytes);
  state.counters["attempt_ms"] = benchmark::Counter(attempts * 1000 / double(state.iterations()));
}
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The anchor: curl fetching the same artifact from the same host to a file.
void BM_UpdateDownloadAnchorCurl(benchmark::State& state) {
  ReleaseHost& host = releaseHost();
  if (!host.ok || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
    state.SkipWithError("no release host or no curl");
    return;
  }
  const QString target = host.cache.filePath(QStringLiteral("curl.out"));
  for (auto _ : state) {
    if (!tool(QStringLiteral("curl"), {"-sS", "--fail", "--cacert", host.caFile, "-o", target, host.url()})) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kArtifactBytes);
}
BENCHMARK(BM_UpdateDownloadAnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace download_bench
}  // namespace
