// The update's last gate and the periodic check. Goals: checking a 256 MiB image (SHA-256 and its
// release signature, one read) within 1.1x of `sha256sum` plus `minisign -V` on the same file
// (the anchor); one check tick with nothing due and no update source within 5 ms of CPU.

#include "app/startup/startup_update_checks.h"
#include "core/update/app_update_notifier.h"
#include "core/update/release_signature.h"
#include "core/update/update_artifact_check.h"
#include "core/update/update_check_service.h"

#include "update_bench_application.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <ctime>

namespace {

using namespace app::core;

// 256 shifted left by 20 is 268,435,456 bytes, a whole number of the 1 MiB pieces the image is
// written in, so the write loop ends on exactly this size after 256 pieces.
constexpr qint64 kImageBytes = qint64(256) << 20;

QCoreApplication& application() { return app::bench::updateBenchApplication(); }

// Drives a coroutine to its end from plain code. The inner coroutine stores the value and then
// quits the loop. A task that never suspends has done both before the loop runs, and a quit sent
// that early is lost, so `exec` is entered only while the result is still empty.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> result;
  QEventLoop loop;
  auto waiter = [](QCoro::Task<T> inner, std::optional<T>& out, QEventLoop& done) -> QCoro::Task<void> {
    out = co_await std::move(inner);
    done.quit();
  }(std::move(task), result, loop);
  if (!result) loop.exec();
  return *result;
}

// The null device as input gives end of file to a tool that asks for something, so it cannot wait
// for a keyboard. There is no time limit; a program that is not found or does not start counts as
// false.
bool tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStandardPaths::findExecutable(program), arguments);
  return process.waitForFinished(-1) && process.exitCode() == 0;
}

// One signed 256 MiB image, made once per run.
struct SignedImage {
  QTemporaryDir dir;
  QString image;
  QString sha256;
  QByteArray signature;
  QString publicKeyFile;
  MinisignPublicKey key;
  // Set only by the constructor's last step, so every early return leaves it false; both image
  // benches test it before they use the other fields.
  bool ok = false;

  SignedImage() {
    image = dir.filePath(QStringLiteral("tarnu_update_2.0.0.tar.zst"));
    publicKeyFile = dir.filePath(QStringLiteral("release.pub"));
    const QString secret = dir.filePath(QStringLiteral("release.key"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly)) return;
    QByteArray piece(1 << 20, '\0');
    for (qint64 written = 0; written < kImageBytes; written += piece.size()) {
      // Only every eighth byte is set, the rest stay zero. At offset 8 the product is
      // 21,235,486,088; shifted right by 24 it is 1265, whose low byte is 241.
      for (qsizetype i = 0; i < piece.size(); i += 8) piece[i] = static_cast<char>((written + i) * 2654435761u >> 24);
      file.write(piece);
    }
    // Closed before signing, since minisign opens the file by name and must find all of it on
    // disk.
    file.close();
    // `-W` makes a key without a password, so neither this step nor the signing prompts for one.
    if (!tool(QStringLiteral("minisign"), {"-G", "-W", "-f", "-p", publicKeyFile, "-s", secret})) return;
    if (!tool(QStringLiteral("minisign"), {"-S", "-s", secret, "-m", image, "-t", "bench"})) return;
    QFile signatureFile(image + QStringLiteral(".minisig"));
    QFile publicKey(publicKeyFile);
    if (!signatureFile.open(QIODevice::ReadOnly) || !publicKey.open(QIODevice::ReadOnly)) return;
    signature = signatureFile.readAll();
    key = MinisignPublicKey::parse(QString::fromLatin1(publicKey.readAll())).dataOrThrow();
    QProcess sum;
    sum.start(QStandardPaths::findExecutable(QStringLiteral("sha256sum")), {image});
    if (!sum.waitForFinished(-1)) return;
    // The tool prints 64 hex digits and then the file name; only the digits are kept. Shorter
    // output fails the size test below.
    sha256 = QString::fromLatin1(sum.readAllStandardOutput().left(64));
    ok = sha256.size() == 64;
  }
};

// Built by whichever image bench asks first, ahead of its timed loop, and then shared. A failed
// build is not tried again in the same run.
SignedImage& signedImage() {
  static SignedImage image;
  return image;
}

void BM_UpdateImageCheck(benchmark::State& state) {
  application();
  SignedImage& image = signedImage();
  if (!image.ok) {
    state.SkipWithError("no signed image (minisign and sha256sum are needed)");
    return;
  }
  for (auto _ : state) {
    const auto checked = run(verifyUpdateArtifact(image.image, image.sha256, image.signature, {image.key}));
    if (checked.isFailure()) state.SkipWithError("the image did not verify");
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
// Wall time, as for the anchor, whose work happens in child processes that this process's own CPU
// time would miss.
BENCHMARK(BM_UpdateImageCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The anchor: the two tools one after the other on the same file.
void BM_UpdateImageCheckAnchorSha256sumAndMinisign(benchmark::State& state) {
  SignedImage& image = signedImage();
  if (!image.ok) {
    state.SkipWithError("no signed image");
    return;
  }
  for (auto _ : state) {
    // The two tools run in turn and each reads the whole image, so a round costs two process
    // starts and two reads. minisign finds the signature by its default name beside the image.
    if (!tool(QStringLiteral("sha256sum"), {image.image}) ||
        !tool(QStringLiteral("minisign"), {"-Vq", "-p", image.publicKeyFile, "-m", image.image})) {
      state.SkipWithError("the tools failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_UpdateImageCheckAnchorSha256sumAndMinisign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A tick with its refreshes not due and no source to ask: what every 15 minutes costs.
void BM_UpdateCheckTick(benchmark::State& state) {
  application();
  AppUpdateNotifier offers;
  auto check = std::make_shared<UpdateCheckService>(UpdateCheckService::Dependencies{
      .offers = &offers, .installedVersion = [] { return std::optional<QString>(QStringLiteral("1.0.0")); }});
  StartupUpdateChecks checks({.check = check,
                              .refreshAnnouncementsIfDue = []() -> QCoro::Task<void> { co_return; },
                              .refreshHeartbeatIfDue = []() -> QCoro::Task<void> { co_return; },
                              .jitter = std::chrono::seconds(0)});
  double cpu = 0;
  for (auto _ : state) {
    // `std::clock` counts the processor time of the whole process, so time spent asleep in the
    // event loop adds nothing.
    const std::clock_t started = std::clock();
    benchmark::DoNotOptimize(run(checks.tick()));
    cpu += static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  }
  // The sum is divided by the number of rounds: 0.5 s over 1,000 ticks is 500 ms in all and shows
  // as 0.5.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UpdateCheckTick)->Unit(benchmark::kMicrosecond);

}  // namespace
