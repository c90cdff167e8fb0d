// Staging an update of a 100 MiB install tree (unpack, manifest check, every file hashed) against
// `tar -xf` of the same archive plus `sha256sum` of its files, and the resident size of the host's
// installer mode while it waits for the old app.

#include "core/update/update_install_staging.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

// One value for the manifests, the staging request and the installer's arguments, so that they
// agree with each other.
constexpr char kBenchBundle[] = "com.tarnu.app";

struct BenchTree {
  QTemporaryDir dir;
  QString archive;
  QString prefix;
};

// 200 files of 512 KiB under lib/, an executable and the manifest, packed by the real tar and zstd.
BenchTree& benchTree() {
  // Built on the first call, which both benches make before their timed loops, so packing the
  // archive is in neither result.
  static BenchTree* tree = [] {
    auto* made = new BenchTree;
    const QString source = made->dir.filePath(QStringLiteral("source"));
    QDir().mkpath(source + QStringLiteral("/lib"));
    QDir().mkpath(source + QStringLiteral("/bin"));
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    QByteArray block(512 * 1024, '\0');
    // Rounds 0 to 199 write the library files, and round 200 writes the executable with the same
    // size.
    for (int i = 0; i < 201; ++i) {
      // The byte is the low eight bits of the sum: for b = 512 and i = 1 that is 15872 + 7 + 1 =
      // 15880, so 8. The `i * 7` term gives each of the 201 files its own content and hash, and `b
      // >> 9` shifts the pattern every 512 bytes.
      for (qsizetype b = 0; b < block.size(); ++b) block[b] = static_cast<char>((b * 31 + i * 7 + (b >> 9)) & 0xff);
      const QString name = i == 200 ? QStringLiteral("bin/app") : QStringLiteral("lib/part%1.so").arg(i);
      QFile file(QDir(source).filePath(name));
      file.open(QIODevice::WriteOnly);
      file.write(block);
      file.close();
      // The key is the path relative to the tree's root, the same form the file has inside the
      // archive.
      files[name.toStdString()] = QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex().toStdString();
    }
    // Lists the 201 files but not itself. Bundle and version must stay equal to those in the
    // staging request below.
    const nlohmann::ordered_json manifest = {
        {"bundle", kBenchBundle}, {"version", "2.0.0"}, {"executable", "bin/app"}, {"files", files}};
    QFile manifestFile(QDir(source).filePath(QStringLiteral("install-manifest.json")));
    manifestFile.open(QIODevice::WriteOnly);
    manifestFile.write(QByteArray::fromStdString(manifest.dump()));
    manifestFile.close();
    made->archive = made->dir.filePath(QStringLiteral("update.tar.zst"));
    // Packing `.` from inside the source folder puts `lib`, `bin` and the manifest at the
    // archive's root, with no folder above them.
    QProcess::execute(QStringLiteral("tar"), {QStringLiteral("--zstd"), QStringLiteral("-cf"), made->archive,
                                              QStringLiteral("-C"), source, QStringLiteral(".")});
    // Resolves links in the temporary folder's path. This gives an empty string for a path that
    // does not exist, so it is applied to the existing folder and `/opt` is added afterwards.
    made->prefix = QFileInfo(made->dir.path()).canonicalFilePath() + QStringLiteral("/opt");
    QDir().mkpath(made->prefix);
    return made;
  }();
  return *tree;
}

void BM_StageUpdateTree(benchmark::State& state) {
  BenchTree& tree = benchTree();
  for (auto _ : state) {
    const auto staged = app::core::stageUpdateTreeNow({tree.archive, tree.prefix, QStringLiteral("tarnu-2.0.0"),
                                                       QString::fromLatin1(kBenchBundle), QStringLiteral("2.0.0"), {}});
    if (staged.isFailure()) state.SkipWithError(staged.toString().toStdString().c_str());
    // Every round stages into the same folder name, so the result has to go before the next one.
    // The clock is stopped so that deleting the tree is not counted.
    state.PauseTiming();
    QDir(tree.prefix + QStringLiteral("/tarnu-2.0.0")).removeRecursively();
    state.ResumeTiming();
  }
  // The unpacked size without the manifest: 201 times 524,288 is 105,381,888 bytes a round, about
  // 100.5 MiB.
  state.SetBytesProcessed(state.iterations() * 201 * 512 * 1024);
}
BENCHMARK(BM_StageUpdateTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TarAndSha256sum(benchmark::State& state) {
  BenchTree& tree = benchTree();
  const QString target = tree.dir.filePath(QStringLiteral("tar"));
  for (auto _ : state) {
    QDir().mkpath(target);
    // `&&` starts the hashing only after a successful unpack. `{} +` hands many files to each
    // `sha256sum`, so the anchor is not slowed by one process per file.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("tar -xf '%1' -C '%2' && find '%2' -type f -exec sha256sum {} + >/dev/null")
                                                 .arg(tree.archive, target)});
    state.PauseTiming();
    QDir(target).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * 201 * 512 * 1024);
}
BENCHMARK(BM_TarAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The installer's resident size while it waits for an old app that does not end.
void BM_InstallerResidentSize(benchmark::State& state) {
  // Takes the folder of the running bench program, with links resolved, and looks for the host in
  // the `bin` folder beside it.
  const QString host = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/../bin/") +
                       QStringLiteral(APP_BENCH_BRAND_WORD);
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  const QString prefix = root + QStringLiteral("/opt");
  const QString receipts = root + QStringLiteral("/receipts");
  const QString nonce = QStringLiteral("0123456789abcdef0123456789abcdef");
  // Builds two small version folders: the old one that is current and the new one to switch to.
  // Each manifest holds the hash of the very text written to `bin/app`, so the two literals must
  // change together.
  for (const QString& version : {QStringLiteral("1.0.0"), QStringLiteral("2.0.0")}) {
    const QString folder = prefix + QStringLiteral("/tarnu-") + version;
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QFile app(folder + QStringLiteral("/bin/app"));
    app.open(QIODevice::WriteOnly);
    app.write("#!/bin/sh\n");
    app.close();
    const nlohmann::ordered_json manifest = {
        {"bundle", kBenchBundle},
        {"version", version.toStdString()},
        {"executable", "bin/app"},
        {"files", {{"bin/app", QCryptographicHash::hash("#!/bin/sh\n", QCryptographicHash::Sha256).toHex().toStdString()}}}};
    QFile file(folder + QStringLiteral("/install-manifest.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(manifest.dump()));
  }
  // The target is relative, so the link points to the version folder next to it under the prefix.
  QFile::link(QStringLiteral("tarnu-1.0.0"), prefix + QStringLiteral("/current"));
  QDir().mkpath(receipts);
  // An empty file named after the nonce; the installer is given the folder and the nonce as
  // separate arguments.
  QFile receipt(receipts + QLatin1Char('/') + nonce + QStringLiteral(".json"));
  receipt.open(QIODevice::WriteOnly);
  receipt.close();
  QProcess old;
  old.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
  // The process id is passed to the installer below and is valid only once the process has
  // started.
  old.waitForStarted();
  double kib = 0;
  for (auto _ : state) {
    QProcess installer;
    installer.start(host, {QStringLiteral("--update-install"), QString::number(old.processId()), QStringLiteral("0"), prefix,
                           QStringLiteral("tarnu-1.0.0"), QStringLiteral("tarnu-2.0.0"), QString::fromLatin1(kBenchBundle),
                           QStringLiteral("1.0.0"), QStringLiteral("2.0.0"), root + QStringLiteral("/status"), nonce, receipts});
    installer.waitForStarted();
    // Waiting for the old app: its lock file says it got that far.
    while (!QFile::exists(root + QStringLiteral("/status.pid")) && installer.state() == QProcess::Running) QThread::msleep(5);
    // The wait above ends when the lock file appears or the installer stops running, so an
    // installer that exits early cannot hang the bench.
    QFile status(QStringLiteral("/proc/%1/status").arg(installer.processId()));
    status.open(QIODevice::ReadOnly);
    // The kernel gives this figure in kB: from `VmRSS:   20480 kB` the text after the colon is
    // trimmed and cut at the space, leaving 20480.
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) kib = line.mid(6).trimmed().split(' ').first().toDouble();
    installer.kill();
    installer.waitForFinished();
    // A killed installer cannot tidy up after itself. A lock file left behind would end the next
    // round's wait at once, before that installer had got as far.
    QFile::remove(root + QStringLiteral("/status.pid"));
    QFile::remove(root + QStringLiteral("/status"));
  }
  old.kill();
  old.waitForFinished();
  // Each round overwrites the figure, so this reports the last reading; 20480 KiB shows as 20.
  state.counters["resident_MiB"] = kib / 1024.0;
}
BENCHMARK(BM_InstallerResidentSize)->Iterations(3);

}  // namespace
