// The effective download folder of the library brand with 2,000 collections (ten children a
// level) and the destination set to one five levels deep: one answer of the provider, from the
// collection id to its checked folder. Target: <= 5 ms.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/preferences/preference_store.h"
#include "features/library/ui/download_destination.h"
#include "features/library/ui/library_providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace app::database;

template <typename T>
T awaitDestination(QCoro::Task<T> task) {
  return app::bench::awaitInLoop(std::move(task));
}

void BM_LibraryDownloadDestination(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  AppDatabase db(LazyExecutor::forFile(dir.filePath(QStringLiteral("destination.db"))));
  const QString root = dir.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  for (int i = 0; i < total; ++i) {
    const QString id = QStringLiteral("col_%1").arg(i);
    const QString name = QStringLiteral("C%1").arg(i);
    const SqlValue parent = i > 0 ? SqlValue(QStringLiteral("col_%1").arg((i - 1) / 10)) : SqlValue();
    auto inserted = awaitDestination(db.customStatement(
        QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) "
                       "VALUES (?, ?, ?, ?, ?)"),
        sqlArgs(id, parent, name, name.toLower(), static_cast<qint64>(i % 10))));
    if (inserted.isFailure()) qFatal("insert failed: %s", qPrintable(inserted.exceptionOrNull()->toString()));
  }
  // The folder of the deepest collection of the last branch.
  QStringList chain;
  for (int i = total - 1; i > 0; i = (i - 1) / 10) chain.prepend(QStringLiteral("C%1").arg(i));
  chain.prepend(QStringLiteral("C0"));
  QDir().mkpath(root + QLatin1Char('/') + chain.join(QLatin1Char('/')));

  app::settings::PreferenceStore::Options options;
  options.filePath = dir.filePath(QStringLiteral("preferences.json"));
  auto store = awaitDestination(app::settings::PreferenceStore::open(options));
  if (store.isFailure()) qFatal("preferences failed");
  app::library::LibraryProviders::Dependencies dependencies;
  dependencies.database = &db;
  dependencies.preferences = store.dataOrThrow();
  dependencies.downloadPath = [root] { return root; };
  app::library::LibraryProviders providers(std::move(dependencies));
  auto committed =
      awaitDestination(providers.commitDownloadCollectionDestination(QStringLiteral("col_%1").arg(total - 1)));
  if (committed.isFailure()) qFatal("commit failed");
  auto first = awaitDestination(app::library::downloadDestinationProvider(providers, std::nullopt));
  if (first.isFailure()) qFatal("destination failed: %s", qPrintable(first.exceptionOrNull()->toString()));

  for (auto _ : state) {
    auto answer = awaitDestination(app::library::downloadDestinationProvider(providers, std::nullopt));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_LibraryDownloadDestination)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
