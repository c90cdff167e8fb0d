// The update's download from a loopback https host. Goal: a 256 MiB artifact at no less than 0.9x
// the rate `curl` reaches on the same host in the same run (the anchor). The transfer is timed up
// to the start of its check; the whole attempt, signature fetch and one-read check included, is
// reported beside it.

#include "core/network/http_client.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_signature.h"
#include "core/update/update_download_rules.h"
#include "core/update/update_downloader.h"
#include "core/update/app_update_notifier.h"
#include "widgets/dialogs/update_dialog.h"

#include "support/loopback_http_server.h"
#include "support/test_certificates.h"

#include "update_bench_application.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QPushButton>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
namespace download_bench {

using namespace app::core;

constexpr qint64 kArtifactBytes = qint64(256) << 20;

QCoreApplication& application() { return app::bench::updateBenchApplication(); }

// True only for a program that was found, ran to its end and returned 0. The wait has no limit,
// and input comes from the null device so that no prompt can block it.
bool tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStandardPaths::findExecutable(program), arguments);
  return process.waitForFinished(-1) && process.exitCode() == 0;
}

// A signed artifact served over https from loopback, made once per run.
struct ReleaseHost {
  // The server's root: it holds just the artifact and the signature made beside it. Keys and
  // curl's output go to `cache`, outside what is served. The server is declared after both
  // folders, so it is destroyed before they are removed.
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
    // Done while the host is built, which both download benches ask for before they create their
    // `HttpClient`. curl is given the same certificate file on its command line.
    HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    const QString artifact = served.filePath(QStringLiteral("app.tar.zst"));
    QFile file(artifact);
    if (!file.open(QIODevice::WriteOnly)) return;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(1 << 20, '\0');
    for (qint64 written = 0; written < kArtifactBytes; written += piece.size()) {
      for (qsizetype i = 0; i < piece.size(); i += 8) piece[i] = static_cast<char>((written + i) * 2654435761u >> 24);
      file.write(piece);
      // The sum is taken from the same pieces as they are written, so the finished file need not
      // be read back to learn its checksum.
      hash.addData(piece);
    }
    file.close();
    sha256 = QString::fromLatin1(hash.result().toHex());
    const QString publicKey = cache.filePath(QStringLiteral("release.pub"));
    const QString secret = cache.filePath(QStringLiteral("release.key"));
    if (!tool(QStringLiteral("minisign"), {"-G", "-W", "-f", "-p", publicKey, "-s", secret})) return;
    // minisign writes the signature next to the artifact, under its name plus `.minisig`. That
    // puts it in the served folder, where it can be fetched from the same host.
    if (!tool(QStringLiteral("minisign"), {"-S", "-s", secret, "-m", artifact, "-t", "bench"})) return;
    QFile keyFile(publicKey);
    if (!keyFile.open(QIODevice::ReadOnly)) return;
    key = MinisignPublicKey::parse(QString::fromLatin1(keyFile.readAll())).dataOrThrow();
    server = std::make_unique<app::testing::LoopbackHttpServer>(
        app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile}, served.path());
    // The last step decides: any earlier return leaves `ok` false and `server` null.
    ok = server->isRunning();
  }

  // Needs a built server, so call it only after `ok` was found true.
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
  // The capture by reference holds because the host is a function's static object and outlives the
  // downloader.
  dependencies.trustedKeys = [&host] { return QList<MinisignPublicKey>{host.key}; };
  UpdateDownloader downloader(updates, std::move(dependencies));
  std::chrono::steady_clock::time_point transferred;
  // Notes the moment the state turns to verifying, which is where the transfer ends and the check
  // starts. The handler runs on each change and ignores the other states.
  QObject::connect(&updates, &AutoUpdateNotifier::changed, &updates, [&updates, &transferred] {
    if (updates.state().status == UpdateStatus::verifying) transferred = std::chrono::steady_clock::now();
  });
  double attempts = 0;
  for (auto _ : state) {
    // Each round starts without a finished image and with a default state, so the readiness tested
    // after the loop can only come from this round's attempt.
    QFile::remove(downloader.imagePath(QStringLiteral("2.0")));
    updates.setState(UpdateState{});
    const auto started = std::chrono::steady_clock::now();
    QEventLoop loop;
    auto attempt = [](UpdateDownloader& download, QString url, QString sum, QEventLoop& done) -> QCoro::Task<void> {
      co_await download.attempt(url, sum, QStringLiteral("2.0"), kArtifactBytes, QStringLiteral("bench"));
      done.quit();
    }(downloader, host.url(), host.sha256, loop);
    // An attempt that ended without suspending has already called `quit`, which does nothing on a
    // loop that is not running. Entering the loop then would wait forever, hence the test.
    if (downloader.isAttemptInFlight()) loop.exec();
    if (!updates.state().isReadyToInstall()) state.SkipWithError("the download did not verify");
    const auto ended = std::chrono::steady_clock::now();
    // With manual time this value alone is the round's time. If verifying starts after 1.2 s and
    // the attempt ends after 1.5 s, the round counts 1.2 s, and the 1.5 s go into `attempt_ms`.
    state.SetIterationTime(std::chrono::duration<double>(transferred - started).count());
    attempts += std::chrono::duration<double>(ended - started).count();
  }
  // The rate is worked out from the manual time, so it covers the transfer without the check, as
  // curl's does.
  state.SetBytesProcessed(state.iterations() * kArtifactBytes);
  // The mean is taken by hand here: 4.5 s over 3 rounds gives 1500.
  state.counters["attempt_ms"] = benchmark::Counter(attempts * 1000 / double(state.iterations()));
}
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The dialog on screen while the 256 MiB download runs. Goal: no stall of the UI thread over
// 16 ms. A 1 ms timer stands for the frames; the longest gap between its ticks, less its interval,
// is the worst stall, reported beside the 99th percentile.
void BM_UpdateDialogStallDuringDownload(benchmark::State& state) {
  application();
  ReleaseHost& host = releaseHost();
  if (!host.ok) {
    state.SkipWithError("no release host (minisign and openssl are needed)");
    return;
  }
  QNetworkAccessManager network;
  AppUpdateNotifier offers;
  AutoUpdateNotifier::Dependencies notifier;
  notifier.offers = &offers;
  AutoUpdateNotifier updates(std::move(notifier));
  UpdateDownloader::Dependencies dependencies;
  dependencies.network = &network;
  dependencies.http = std::make_shared<HttpClient>();
  dependencies.folder = privateUpdateFolder(host.cache.path()).dataOrThrow();
  dependencies.brandWord = QStringLiteral("tarnu");
  dependencies.trustedKeys = [&host] { return QList<MinisignPublicKey>{host.key}; };
  UpdateDownloader downloader(updates, std::move(dependencies));
  // The dialog is given only the two notifiers, so its button reaches the downloader through
  // `updates`. This link must stand before the click.
  updates.setDownloader(downloader.asDownloader());
  // Carries the same address, checksum and size as the plain download bench. Its version also
  // names the image file removed at the start of each round.
  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = QStringLiteral("2.0");
  offer.current_version = QStringLiteral("1.0");
  offer.download_url = host.url();
  offer.checksum = host.sha256;
  offer.file_size = kArtifactBytes;
  offers.setAnswer(offer);

  // Gathers the gaps of all rounds, so the figures at the end describe the whole run and not its
  // last round.
  std::vector<double> gaps;
  double worst = 0;
  for (auto _ : state) {
    QFile::remove(downloader.imagePath(QStringLiteral("2.0")));
    updates.setState(UpdateState{});
    QWidget window;
    window.resize(900, 640);
    window.show();
    UpdateDialog* dialog = UpdateDialog::showFromProvider({.offers = &offers, .updates = &updates}, &window);
    // Lets the pending show and paint events run first, so that opening the dialog is not counted
    // as a stall of the download.
    QCoreApplication::processEvents();
    QTimer frames;
    // Qt's default coarse timers may drift from their interval, and that drift would be read as a
    // stall.
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(1);
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&frames, &QTimer::timeout, &frames, [&last, &gaps] {
      const auto now = std::chrono::steady_clock::now();
      // Ticks 18.5 ms apart give 17.5, which is over the 16 ms goal. Ticks closer than 1 ms give a
      // small negative number; it is kept and sorts to the front.
      gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 1.0);
      last = now;
    });
    QEventLoop loop;
    // The loop is the connection's context, so the handler goes away with this round's loop and
    // cannot call a dead one in the next. Failure ends the wait too, or a broken download would
    // hang the bench.
    QObject::connect(&updates, &AutoUpdateNotifier::changed, &loop, [&updates, &loop] {
      const UpdateStatus status = updates.state().status;
      if (status == UpdateStatus::readyToInstall || status == UpdateStatus::failed) loop.quit();
    });
    frames.start();
    // Set again after the start, so the first gap does not include the setup above.
    last = std::chrono::steady_clock::now();
    // As the user's click does.
    QMetaObject::invokeMethod(dialog->button(UpdateDialogAction::startDownload), "click", Qt::QueuedConnection);
    loop.exec();
    frames.stop();
    if (!updates.state().isReadyToInstall()) state.SkipWithError("the download did not verify");
    // Deleted while the window and both notifiers it was given are still alive.
    delete dialog;
  }
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty()) worst = gaps.back();
  state.counters["max_stall_ms"] = benchmark::Counter(worst);
  // Integer arithmetic on the sorted list: 1,000 gaps give index 990, the 991st smallest. A single
  // gap gives index 0, and an empty list reports 0.
  state.counters["p99_gap_ms"] =
      benchmark::Counter(gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
  state.counters["ticks"] = benchmark::Counter(double(gaps.size()));
}
BENCHMARK(BM_UpdateDialogStallDuringDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The anchor: curl fetching the same artifact from the same host to a file.
void BM_UpdateDownloadAnchorCurl(benchmark::State& state) {
  ReleaseHost& host = releaseHost();
  // curl is looked up apart from the host, because the host can be built without it and the other
  // benches do not need it.
  if (!host.ok || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
    state.SkipWithError("no release host or no curl");
    return;
  }
  const QString target = host.cache.filePath(QStringLiteral("curl.out"));
  for (auto _ : state) {
    // `--fail` turns an HTTP error answer into a non-zero exit code, so an error page cannot pass
    // for the artifact. Each round writes over the same target, and its time includes starting
    // curl.
    if (!tool(QStringLiteral("curl"), {"-sS", "--fail", "--cacert", host.caFile, "-o", target, host.url()})) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kArtifactBytes);
}
BENCHMARK(BM_UpdateDownloadAnchorCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace download_bench
}  // namespace
