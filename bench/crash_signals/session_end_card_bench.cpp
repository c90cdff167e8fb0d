// The session-end card's paint (goal: at most 16 ms a frame).
// BM_SessionEndCardPaint/0: the card of a crash with two interrupted downloads and a held report,
// in English, left to right; /1: the same card in Arabic, right to left. Each iteration repaints
// the whole card at once (its texts, mark, buttons and close button).

#include "../dialogs/dialogs_bench_application.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/crash_submission.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/home/banners/session_end_banner.h"
#include "widgets/l10n/language_setup.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QVBoxLayout>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;

// Times the repaint of a banner fed by a real controller and a preference store in a temporary
// directory. The card is saved through one CrashSignalsStore, and the controller gets a second one
// over the same preferences, so the save has to come before the banner is built. This fixed
// instant is both the base of the card's times and the controller's clock, which keeps the card's
// age the same on whatever day the bench runs.
const SignalTime kCardBenchNow{std::chrono::seconds(1'800'000'000)};

template <typename T>
T cardBenchAwait(QCoro::Task<T> task) {
  std::optional<T> result;
  // The coroutine reads its captures through the closure, so the closure, the task and the result
  // are all locals that outlive it.
  auto run = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
  QCoro::Task<void> running = run();
  while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return std::move(*result);
}

SessionEndCard cardBenchCard() {
  reporting::CrashSubmission report;
  report.localId = QStringLiteral("native-41-1");
  report.kind = QStringLiteral("native_crash");
  report.stackTrace = QStringLiteral("SIGSEGV(SEGV_MAPERR)\nlibapp.so+0x10");
  report.severity = QStringLiteral("critical");
  report.crashedAt = kCardBenchNow - 3h;
  SessionEndCard card = SessionEndCard::fresh(kCardBenchNow - 1h);
  card.crashAt = kCardBenchNow - 3h;
  card.interruptedIds = {3, 4};
  // The report is scrubbed first and then stored as JSON bytes.
  card.unsentReport = QByteArray::fromStdString(report.scrubbed().toJson().dump());
  return card;
}

void BM_SessionEndCardPaint(benchmark::State& state) {
  app::bench::configBenchApplication();
  const bool rightToLeft = state.range(0) == 1;
  l10n::activateLanguage(rightToLeft ? QStringLiteral("ar") : QStringLiteral("en"));
  // Direction and language apply to the whole application and are set before any widget exists.
  qApp->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  QTemporaryDir dir;
  auto preferences =
      cardBenchAwait(preferences::PreferenceStore::open({dir.filePath(QStringLiteral("preferences.json"))})).dataOrThrow();
  CrashSignalsState stored;
  stored.card = cardBenchCard();
  if (!cardBenchAwait(CrashSignalsStore(preferences).save(stored))) {
    state.SkipWithError("the card was not stored");
    return;
  }
  CrashSignalsController::Dependencies deps;
  deps.appVersion = [] { return QStringLiteral("1.2.0"); };
  deps.store = std::make_shared<CrashSignalsStore>(preferences);
  deps.clock = [] { return kCardBenchNow; };
  CrashSignalsController controller(std::move(deps));
  // Declared after the controller, so the window and the banner it owns go first; the banner holds
  // a plain pointer to the controller.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  home::SessionEndBannerServices services;
  services.signals = &controller;
  auto* card = new home::SessionEndBanner(std::move(services), &window);
  column->addWidget(card);
  column->addStretch();
  // The two variants differ in width as well as in direction, so compare their times with card_px
  // in view.
  window.resize(rightToLeft ? 560 : 900, 240);
  window.show();
  app::bench::configBenchSettle();
  if (!card->isVisible()) {
    state.SkipWithError("the card is not shown");
    return;
  }
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // repaint() paints before it returns, whereas update() would only queue the work and leave the
    // clock nothing to measure.
    card->repaint();
    // Manual time is given in seconds: 4,000,000 ns becomes 0.004, reported as 4 ms.
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
  state.counters["card_px"] = static_cast<double>(card->width() * card->height());
  window.hide();
  // Benchmarks that run later in this process would otherwise inherit the Arabic settings.
  qApp->setLayoutDirection(Qt::LeftToRight);
  l10n::activateLanguage(QStringLiteral("en"));
}
BENCHMARK(BM_SessionEndCardPaint)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app::crash_signals
