// The cost of switching language (load and index a whole resource) against a bare parse of the same
// file, and of lookups in a full resource against the same lookups in a small one.
#include "core/l10n/localization_layer.h"

#include <QtCore/QFile>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using app::l10n::LocalizationLayer;

QByteArray switchBenchResource(const QString& code) {
  QFile file(QStringLiteral(":/assets/translations/%1.json").arg(code));
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  return file.readAll();
}

// The keys a screen asks for: top-level families, nested ones and a plural.
const QStringList& switchBenchKeys() {
  static const QStringList keys = {
      QStringLiteral("common.close"),          QStringLiteral("downloadStatus.paused"),
      QStringLiteral("errorFeedback.title.diskFull"), QStringLiteral("errorFeedback.hint.rateLimited"),
      QStringLiteral("binaryUpdate.hintDiskFull"),    QStringLiteral("firstRunSetup.preparing"),
      QStringLiteral("platforms.youtube"),     QStringLiteral("update.availableBody"),
  };
  return keys;
}

void BM_ParseResource(benchmark::State& state) {
  const QByteArray bytes = switchBenchResource(QStringLiteral("ru"));
  for (auto _ : state) {
    auto root = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseResource);

void BM_SwitchLanguage(benchmark::State& state) {
  // The same file as the bare parse; every load reads, parses and indexes it again.
  LocalizationLayer layer;
  const QByteArray bytes = switchBenchResource(QStringLiteral("ru"));
  for (auto _ : state) benchmark::DoNotOptimize(layer.loadLanguage(QStringLiteral("ru")));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SwitchLanguage);

void lookupAll(benchmark::State& state, LocalizationLayer& layer) {
  for (auto _ : state)
    for (const QString& key : switchBenchKeys()) benchmark::DoNotOptimize(layer.translate(key));
  state.SetItemsProcessed(state.iterations() * switchBenchKeys().size());
}

void BM_LookupFullResource(benchmark::State& state) {
  LocalizationLayer layer;
  if (!layer.loadLanguage(QStringLiteral("ru"))) std::abort();
  lookupAll(state, layer);
}
BENCHMARK(BM_LookupFullResource);

void BM_LookupSmallResource(benchmark::State& state) {
  // Only the texts looked up, each at its place in the tree.
  nlohmann::json small = nlohmann::json::object();
  for (const QString& key : switchBenchKeys()) {
    nlohmann::json* node = &small;
    const QStringList segments = key.split(QLatin1Char('.'));
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) node = &(*node)[segments.at(i).toStdString()];
    (*node)[segments.last().toStdString()] = "text";
  }
  LocalizationLayer layer;
  if (!layer.loadFromJson(QStringLiteral("en"), QByteArray::fromStdString(small.dump()))) std::abort();
  lookupAll(state, layer);
}
BENCHMARK(BM_LookupSmallResource);

}  // namespace
