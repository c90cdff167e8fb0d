// Lookups per second on a document of catalogue size: screens call the accessors on every build.
#include "core/l10n/localization_layer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using app::l10n::LocalizationLayer;

// Times single calls to the localization layer: plain, nested, missing, argument-filled and plural
// lookups, and the choice of a plural category. The benchmarks share one layer, built on first use
// and not reloaded afterwards. Each fetches it before its timed loop, so building and loading the
// document stay out of the figures. One iteration is one call, so items per second reads as calls
// per second.
constexpr int kFamilies = 40;
constexpr int kKeysPerFamily = 40;

// 40 families of 40 nested texts each, plus as many flat keys and one plural object per family.
LocalizationLayer& layer() {
  static LocalizationLayer instance;
  // A static initializer runs once per process, so later calls only test the stored result.
  static const bool loaded = [] {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (int f = 0; f < kFamilies; ++f) {
      const std::string family = "family" + std::to_string(f);
      nlohmann::ordered_json nested = nlohmann::ordered_json::object();
      for (int k = 0; k < kKeysPerFamily; ++k) {
        const std::string name = "key" + std::to_string(k);
        nested[name] = "Text " + name + " of " + family + " for {name} with {count} items";
        // The dot is part of one top-level key here: "flat17.key23" sits directly in the document,
        // while "family17.key23" is key23 inside the object family17.
        document["flat" + std::to_string(f) + "." + name] = "Flat text " + name;
      }
      // Each inner pair starts with a string, so the JSON library builds an object from this list,
      // not an array of arrays.
      nested["items"] = {{"zero", "No items"}, {"one", "{count} item"}, {"other", "{count} items in {name}"}};
      document[family] = std::move(nested);
    }
    return instance.loadFromJson(QStringLiteral("en"), QByteArray::fromStdString(document.dump()));
  }();
  // Without this stop, a failed load would leave the benchmarks timing lookups that find no text.
  if (!loaded) std::abort();
  return instance;
}

void BM_FlatKey(benchmark::State& state) {
  const QString key = QStringLiteral("flat17.key23");
  LocalizationLayer& l = layer();
  for (auto _ : state) benchmark::DoNotOptimize(l.translate(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlatKey);

void BM_NestedKey(benchmark::State& state) {
  const QString key = QStringLiteral("family17.key23");
  LocalizationLayer& l = layer();
  for (auto _ : state) benchmark::DoNotOptimize(l.translate(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestedKey);

void BM_MissingKey(benchmark::State& state) {
  // The family exists and only the last segment is missing.
  const QString key = QStringLiteral("family17.absent");
  LocalizationLayer& l = layer();
  for (auto _ : state) benchmark::DoNotOptimize(l.translate(key));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MissingKey);

void BM_NamedArgs(benchmark::State& state) {
  const QString key = QStringLiteral("family17.key23");
  // The stored text holds both {name} and {count}, so neither argument goes unused.
  const app::l10n::NamedArgs args = {{QStringLiteral("name"), QStringLiteral("Playlist")},
                                     {QStringLiteral("count"), QStringLiteral("42")}};
  LocalizationLayer& l = layer();
  for (auto _ : state) benchmark::DoNotOptimize(l.translate(key, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedArgs);

void BM_CountPlural(benchmark::State& state) {
  const QString key = QStringLiteral("family17.items");
  const app::l10n::NamedArgs args = {{QStringLiteral("name"), QStringLiteral("Playlist")},
                                     {QStringLiteral("count"), QStringLiteral("42")}};
  LocalizationLayer& l = layer();
  // The number 42 selects the form, "other" in English, whose text is "{count} items in {name}";
  // the string "42" in the arguments is for the placeholder.
  for (auto _ : state) benchmark::DoNotOptimize(l.plural(key, 42, args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountPlural);

void BM_LocalePluralCategory(benchmark::State& state) {
  qint64 count = 0;
  LocalizationLayer& l = layer();
  // The count grows from 1 with each iteration, so no two calls in a run ask about the same
  // number.
  for (auto _ : state) benchmark::DoNotOptimize(l.pluralCategory(++count));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalePluralCategory);

}  // namespace
