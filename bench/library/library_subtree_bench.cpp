// Subtree totals for the collections pane, computed in memory from the collection list and the
// direct counts: a tree of 2,000 collections, ten children a level, one item count each.

#include "features/library/domain/library_view_state.h"

#include <benchmark/benchmark.h>

namespace {

using app::library::LibraryCollection;

void BM_LibraryCollectionTotals(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  QList<LibraryCollection> collections;
  QMap<QString, qint64> direct;
  for (int i = 0; i < total; ++i) {
    LibraryCollection collection;
    collection.id = QStringLiteral("col_%1").arg(i);
    if (i > 0) collection.parentId = QStringLiteral("col_%1").arg((i - 1) / 10);
    collection.name = collection.id;
    collections.append(collection);
    direct.insert(collection.id, i % 7);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::library::libraryCollectionTotals(collections, direct));
  }
}
BENCHMARK(BM_LibraryCollectionTotals)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
