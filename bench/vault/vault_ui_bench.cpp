// The vault as the user meets it: each dialog from construction to its first painted frame (goal:
// at most 100 ms), the longest pause of the event loop while the unlock dialog's Argon2id runs
// (goal: none over 16 ms, so the key derivation stays off the UI thread), a drain of 20 inbox
// downloads of 50 MiB against the same 20 moves run one by one, added up (goal: at most 1.1x),
// and restoring 1 GiB against the bare secret-stream opening loop over the same bytes (goal: at
// least 0.9x its throughput), each pair in the same run, with a bare QDialog and an idle event
// loop as the anchors of the first two. Files live on /dev/shm (tmpfs).
//   vault_bench --benchmark_filter=VaultUi   (VAULT_BENCH_MIB sets the restored size, 1024 by default;
//   VAULT_UI_BENCH_TRACE=1 prints each dialog's time and each unlock's longest stall;
//   VAULT_UI_BENCH_COLD=1 leaves out the warm-up, so that the first dialog filtered for is the
//   first of the process, as after a start with nothing painted yet: its worst_first_frame_ms)

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/ui/vault_contents_dialog.h"
#include "features/vault/ui/vault_dialogs.h"
#include "features/vault/ui/vault_notifier.h"
#include "l10n/app_localizations.h"
#include "bare_secretstream.h"
#include "vault_bench_application.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtWidgets/QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace app::vault {
namespace {

constexpr char kUiBenchPassphrase[] = "a passphrase for the bench";
constexpr qint64 kUiBenchDrainFileBytes = qint64(50) << 20;
constexpr int kUiBenchDrainFiles = 20;

template <typename T>
QCoro::Task<> uiBenchSettleInto(QCoro::Task<T> task, std::optional<T>* done, QEventLoop* loop) {
  done->emplace(co_await std::move(task));
  loop->quit();
}

QCoro::Task<> uiBenchSettleVoid(QCoro::Task<void> task, bool* done, QEventLoop* loop) {
  co_await std::move(task);
  *done = true;
  loop->quit();
}

template <typename T>
T uiBenchRun(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> done;
  QCoro::Task<> awaited = uiBenchSettleInto(std::move(task), &done, &loop);
  if (!done) loop.exec();
  return std::move(*done);
}

void uiBenchRunVoid(QCoro::Task<void> task) {
  QEventLoop loop;
  bool done = false;
  QCoro::Task<> awaited = uiBenchSettleVoid(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

void uiBenchSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The longest gap between the 1 ms ticks of a timer on the UI thread while it runs.
class UiBenchStallWatch {
 public:
  UiBenchStallWatch() {
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed() / 1000;
      if (now - last_ > worstUs_) {
        worstUs_ = now - last_;
        worstEndUs_ = now;
      }
      last_ = now;
    });
  }
  void start() {
    clock_.start();
    last_ = 0;
    tick_.start();
  }
  void stop() { tick_.stop(); }
  double worstMs() const { return double(worstUs_) / 1000.0; }
  // When the longest gap ended, from the start.
  double worstEndMs() const { return double(worstEndUs_) / 1000.0; }

 private:
  QTimer tick_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worstUs_ = 0;
  qint64 worstEndUs_ = 0;
};

class UiBenchFirstPaint final : public QObject {
 public:
  bool painted = false;
  // When the first paint began, on `clock` when one is given.
  const QElapsedTimer* clock = nullptr;
  double paintedAtMs = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      painted = true;
      if (clock) paintedAtMs = clock->nsecsElapsed() / 1e6;
    }
    return QObject::eventFilter(watched, event);
  }
};

VaultFilePanels uiBenchPanels() {
  VaultFilePanels given;
  given.chooseFolder = [](QWidget*, const QString&) { return QString(); };
  given.chooseSaveFile = [](QWidget*, const QString&, const QString&) { return QString(); };
  given.chooseOpenFile = [](QWidget*, const QString&) { return QString(); };
  return given;
}

// A vault with its database, services and notifier, set up with the shipped Argon2id cost.
struct UiBenchVault {
  QTemporaryDir dir{QStringLiteral("/dev/shm/vault-ui-bench-XXXXXX")};
  VaultPathResolver paths{dir.filePath(QStringLiteral("Vault"))};
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<VaultRepositoryImpl> repository;
  std::unique_ptr<VaultCapacityRepository> capacity;
  std::shared_ptr<VaultMoveService> moves;
  std::shared_ptr<VaultContentsService> contents;
  std::shared_ptr<VaultKeyServiceImpl> keys;
  std::unique_ptr<VaultNotifier> notifier;

  explicit UiBenchVault(bool configured) {
    vaultBenchApplication();
    paths.ensureLayout().dataOrThrow();
    db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db"))));
    repository = std::make_unique<VaultRepositoryImpl>(*db, paths);
    capacity = std::make_unique<VaultCapacityRepository>(*db);
    VaultMoveService::Options moveOptions;
    moveOptions.evictThumbnail = [](const QString&) {};
    moves = std::make_shared<VaultMoveService>(*db, *repository, *capacity, paths, nullptr, moveOptions);
    contents = std::make_shared<VaultContentsService>(*db, *repository, paths);
    keys = std::make_shared<VaultKeyServiceImpl>(paths, nullptr);
    if (configured) uiBenchRun(keys->setup(VaultUnlockMode::passphrase, QString::fromLatin1(kUiBenchPassphrase))).dataOrThrow();
    VaultNotifier::Options options;
    VaultNotifier::useDatabase(options, *db, moves);
    notifier = std::make_unique<VaultNotifier>(keys, paths, std::move(options));
    uiBenchRunVoid(notifier->ready());
  }

  // A completed download of `bytes` random bytes in a folder of its own; in the inbox or not.
  qint64 addDownload(qint64 bytes, bool inInbox) {
    const QString folder = QDir(inInbox ? paths.inboxDir() : dir.filePath(QStringLiteral("Videos")))
                               .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(folder);
    const QString name = QStringLiteral("Clip.mp4");
    writeRandomFile(QDir(folder).filePath(name), bytes);
    return uiBenchRun(database::insertInto(db->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"), name,
                                                                                               folder, QStringLiteral("completed"), {})))
        .dataOrThrow();
  }

  QString lastItemId() {
    auto rows = uiBenchRun(db->customSelect(QStringLiteral("SELECT id FROM vault_items ORDER BY rowid DESC LIMIT 1"), {})).dataOrThrow();
    return rows.rows.front().at(0).toText().value();
  }
};

UiBenchVault& uiBenchVault() {
  static UiBenchVault shared(true);
  return shared;
}

// From before construction until the dialog has painted and the loop is idle, in ms.
double uiBenchFirstFrameMs(const std::function<QDialog*()>& make) {
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QDialog> dialog(make());
  UiBenchFirstPaint paint;
  dialog->installEventFilter(&paint);
  dialog->QDialog::show();
  while (!paint.painted && clock.elapsed() < 5000) uiBenchSettle();
  uiBenchSettle();
  const double ms = clock.nsecsElapsed() / 1e6;
  dialog->removeEventFilter(&paint);
  dialog->hide();
  return ms;
}

// The application's window has painted before any vault dialog opens, so the font and style
// caches are warm and the text catalogue is loaded; a bare dialog painted once and one text read
// stand in for it. The first vault dialog of a run still pays what vault dialogs alone load.
void uiBenchWarmUp() {
  if (std::getenv("VAULT_UI_BENCH_COLD")) return;
  static const bool warmed = [] {
    uiBenchFirstFrameMs([] { return new QDialog; });
    benchmark::DoNotOptimize(l10n::AppLocalizations::vaultWrongSecret().size());
    return true;
  }();
  (void)warmed;
}

// 0 setup, 1 unlock, 2 recovery, 3 contents; 4 a bare QDialog, the anchor.
void BM_VaultUiDialogFirstFrame(benchmark::State& state) {
  vaultBenchApplication();
  uiBenchWarmUp();
  const int which = int(state.range(0));
  std::unique_ptr<UiBenchVault> fresh;
  UiBenchVault* vault = nullptr;
  if (which == 0) {
    fresh = std::make_unique<UiBenchVault>(false);
    vault = fresh.get();
  } else {
    vault = &uiBenchVault();
    if (which == 1 && vault->notifier->isUnlocked()) vault->notifier->lock();
    if (which == 3 && !vault->notifier->isUnlocked()) {
      uiBenchRunVoid(vault->notifier->unlock(QString::fromLatin1(kUiBenchPassphrase)));
      uiBenchRunVoid(vault->notifier->drainsFinished());
    }
  }
  VaultNotifier* notifier = vault->notifier.get();
  const std::shared_ptr<VaultContentsService> contents = vault->contents;
  double total = 0;
  double worst = 0;
  for (auto _ : state) {
    const double ms = uiBenchFirstFrameMs([&]() -> QDialog* {
      switch (which) {
        case 0: return new VaultSetupDialog(notifier, uiBenchPanels());
        case 1: return new VaultUnlockDialog(notifier, uiBenchPanels());
        case 2: return new VaultRecoveryDialog(notifier, uiBenchPanels());
        case 4: return new QDialog;
        default: return new VaultContentsDialog(notifier, contents, uiBenchPanels());
      }
    });
    total += ms;
    worst = std::max(worst, ms);
    if (std::getenv("VAULT_UI_BENCH_TRACE")) std::fprintf(stderr, "dialog %d: %.1f ms\n", which, ms);
    state.SetIterationTime(ms / 1000.0);
    // What the dialog left running (the PIN probe, the contents' read) ends before the next one.
    state.PauseTiming();
    for (int i = 0; i < 5; ++i) uiBenchSettle();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = total / double(state.iterations());
  state.counters["worst_first_frame_ms"] = worst;
  state.counters["goal_ms"] = 100;
}

// The unlock dialog's own Unlock, with the shipped Argon2id cost, while a 1 ms timer ticks on the
// UI thread; its longest gap is the longest frame the user could see. Arg 1: the notifier's
// unlock with the dialog shown but not driving it, to part the dialog's own work from the rest.
void BM_VaultUiUnlockStall(benchmark::State& state) {
  UiBenchVault& vault = uiBenchVault();
  const bool notifierOnly = state.range(0) == 1;
  double worst = 0;
  double worstAt = 0;
  double total = 0;
  double firstSlice = 0;
  double repaint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (vault.notifier->isUnlocked()) vault.notifier->lock();
    uiBenchRunVoid(vault.notifier->drainsFinished());
    VaultUnlockDialog dialog(vault.notifier.get(), uiBenchPanels());
    dialog.show();
    for (int i = 0; i < 5; ++i) uiBenchSettle();
    dialog.secretField()->setText(QString::fromLatin1(kUiBenchPassphrase));
    state.ResumeTiming();
    UiBenchStallWatch watch;
    watch.start();
    QElapsedTimer clock;
    clock.start();
    UiBenchFirstPaint paint;
    paint.clock = &clock;
    dialog.installEventFilter(&paint);
    // The task runs at once up to its first wait: that slice is all on the UI thread.
    QCoro::Task<void> unlocking = notifierOnly ? vault.notifier->unlock(QString::fromLatin1(kUiBenchPassphrase)) : dialog.unlock();
    firstSlice = std::max(firstSlice, clock.nsecsElapsed() / 1e6);
    uiBenchRunVoid(std::move(unlocking));
    total += clock.nsecsElapsed() / 1e6;
    watch.stop();
    if (std::getenv("VAULT_UI_BENCH_TRACE")) {
      std::fprintf(stderr, "unlock: stall %.1f ms ending at %.1f ms of %.1f ms, first paint at %.1f ms\n", watch.worstMs(),
                   watch.worstEndMs(), clock.nsecsElapsed() / 1e6, paint.paintedAtMs);
    }
    if (watch.worstMs() > worst) {
      worst = watch.worstMs();
      worstAt = watch.worstEndMs();
    }
    if (!vault.notifier->isUnlocked()) state.SkipWithError("the unlock did not open the vault");
    dialog.removeEventFilter(&paint);
    state.PauseTiming();
    clock.restart();
    dialog.repaint();
    repaint = std::max(repaint, clock.nsecsElapsed() / 1e6);
    state.ResumeTiming();
  }
  state.counters["worst_stall_ms"] = worst;
  state.counters["worst_stall_ended_at_ms"] = worstAt;
  state.counters["unlock_ms"] = total / double(state.iterations());
  state.counters["longest_first_slice_ms"] = firstSlice;
  state.counters["longest_dialog_repaint_ms"] = repaint;
  state.counters["goal_ms"] = 16;
}

// The floor of the stall under the machine's load: the same watch over an idle event loop for
// as long as an unlock takes.
void BM_VaultUiIdleLoopStall(benchmark::State& state) {
  vaultBenchApplication();
  double worst = 0;
  for (auto _ : state) {
    UiBenchStallWatch watch;
    watch.start();
    QEventLoop loop;
    QTimer::singleShot(40, &loop, &QEventLoop::quit);
    loop.exec();
    watch.stop();
    worst = std::max(worst, watch.worstMs());
  }
  state.counters["worst_stall_ms"] = worst;
}

// Each iteration: 20 inbox downloads of 50 MiB moved one by one (each move timed alone, added up),
// then 20 more drained by the notifier as an unlock does. The ratio is drain / sum of the moves.
void BM_VaultUiInboxDrain(benchmark::State& state) {
  UiBenchVault& vault = uiBenchVault();
  if (!vault.notifier->isUnlocked()) uiBenchRunVoid(vault.notifier->unlock(QString::fromLatin1(kUiBenchPassphrase)));
  uiBenchRunVoid(vault.notifier->drainsFinished());
  const MasterKey key = vault.keys->currentMasterKey();
  double movesMs = 0;
  double drainMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<qint64> single;
    for (int i = 0; i < kUiBenchDrainFiles; ++i) single.push_back(vault.addDownload(kUiBenchDrainFileBytes, false));
    for (const qint64 id : single) {
      QElapsedTimer clock;
      clock.start();
      const VaultMoveOutcome outcome = uiBenchRun(vault.moves->moveToVault(id, key));
      movesMs += clock.nsecsElapsed() / 1e6;
      if (!vaultMoveOutcomeCode(outcome).isEmpty()) state.SkipWithError(qPrintable(vaultMoveOutcomeCode(outcome)));
    }
    for (int i = 0; i < kUiBenchDrainFiles; ++i) vault.addDownload(kUiBenchDrainFileBytes, true);
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    uiBenchRunVoid(vault.notifier->drainCompletedInboxDownloads(key));
    drainMs += clock.nsecsElapsed() / 1e6;
    state.PauseTiming();
    // The objects go again so tmpfs holds one round at a time; their rows stay.
    QDir(vault.paths.objectsDir()).removeRecursively();
    vault.paths.ensureLayout().dataOrThrow();
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["drain_ms"] = drainMs / n;
  state.counters["moves_added_up_ms"] = movesMs / n;
  state.counters["ratio"] = movesMs > 0 ? drainMs / movesMs : 0;
  state.counters["goal_ratio_max"] = 1.1;
}

// One item of VAULT_BENCH_MIB restored through the contents service, and the bare loop opening
// the same number of bytes sealed by it, alternately in each iteration.
void BM_VaultUiRestore(benchmark::State& state) {
  vaultBenchApplication();
  UiBenchVault vault(false);
  const qint64 bytes = vaultBenchBytes();
  const MasterKey key = generateMasterKey();
  const QString seed = vault.dir.filePath(QStringLiteral("seed"));
  writeRandomFile(seed, bytes);
  BareSecretstream bare;
  const QByteArray sealed = vault.dir.filePath(QStringLiteral("bare-sealed")).toLocal8Bit();
  const QByteArray opened = vault.dir.filePath(QStringLiteral("bare-opened")).toLocal8Bit();
  bare.pass(seed, sealed);
  QFile::remove(seed);
  const qint64 id = vault.addDownload(bytes, false);
  const VaultMoveOutcome outcome = uiBenchRun(vault.moves->moveToVault(id, key));
  if (!vaultMoveOutcomeCode(outcome).isEmpty()) {
    state.SkipWithError(qPrintable(vaultMoveOutcomeCode(outcome)));
    return;
  }
  const QString item = vault.lastItemId();
  const QString out = vault.dir.filePath(QStringLiteral("Restored"));
  double restoreMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QElapsedTimer clock;
    clock.start();
    auto restored = uiBenchRun(vault.contents->restore(item, out, key));
    restoreMs += clock.nsecsElapsed() / 1e6;
    if (restored.isFailure()) state.SkipWithError("the restore failed");
    state.PauseTiming();
    QDir(out).removeRecursively();
    state.ResumeTiming();
    clock.restart();
    if (!bare.unseal(sealed, opened)) state.SkipWithError("the bare loop did not open its file");
    bareMs += clock.nsecsElapsed() / 1e6;
    state.PauseTiming();
    QFile::remove(QString::fromLocal8Bit(opened));
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  const double mib = double(bytes) / double(1 << 20);
  state.counters["restore_ms"] = restoreMs / n;
  state.counters["bare_open_ms"] = bareMs / n;
  state.counters["restore_MiB_s"] = mib / (restoreMs / n / 1000.0);
  state.counters["bare_MiB_s"] = mib / (bareMs / n / 1000.0);
  state.counters["throughput_ratio"] = restoreMs > 0 ? bareMs / restoreMs : 0;
  state.counters["goal_ratio_min"] = 0.9;
}

}  // namespace

BENCHMARK(BM_VaultUiDialogFirstFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_VaultUiUnlockStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_VaultUiIdleLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_VaultUiInboxDrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VaultUiRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace app::vault
