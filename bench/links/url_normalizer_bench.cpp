#include "core/links/url_normalizer.h"
#include "core/links/validators.h"

#include <QtCore/QStringList>

#include <benchmark/benchmark.h>

namespace {

// A mix of what users paste: platform links with share parameters, plain pages, broken escapes.
const QStringList& sampleLinks() {
    static const QStringList links = {
        QStringLiteral("https://youtu.be/dQw4w9WgXcQ?si=abcdefgh12345678&t=42"),
        QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1234567890&index=3&pp=xyz"),
        QStringLiteral("https://m.youtube.com/shorts/dQw4w9WgXcQ?feature=share"),
        QStringLiteral("https://x.com/someone/status/1234567890123456789?s=20&t=AbCdEf"),
        QStringLiteral("https://www.instagram.com/reel/Cabcdef1234/?igsh=MTIzNDU2Nzg5&utm_source=ig_web_copy_link"),
        QStringLiteral("https://www.tiktok.com/@someone/video/7311234567890123456?is_from_webapp=1&sender_device=pc"),
        QStringLiteral("https://m.facebook.com/watch/?v=1234567890&t=12&fbclid=IwAR0abc"),
        QStringLiteral("https://Example.com/articles/2024/some-long-title/?b=2&a=1&utm_campaign=spring#comments"),
        QStringLiteral("https://example.org/search?q=caf%C3%A9+au+lait&page=2"),
        QStringLiteral("https://example.org/old?q=caf%E9&x=1"),
    };
    return links;
}

void normalizeLinks(benchmark::State& state) {
    const QStringList& links = sampleLinks();
    for (auto _ : state) {
        for (const QString& link : links) benchmark::DoNotOptimize(app::core::UrlNormalizer::normalize(link));
    }
    state.SetItemsProcessed(state.iterations() * links.size());
}
BENCHMARK(normalizeLinks);

void extractionCacheKeys(benchmark::State& state) {
    const QStringList& links = sampleLinks();
    for (auto _ : state) {
        for (const QString& link : links) benchmark::DoNotOptimize(app::core::UrlNormalizer::extractionCacheKey(link));
    }
    state.SetItemsProcessed(state.iterations() * links.size());
}
BENCHMARK(extractionCacheKeys);

void extractFromPastedText(benchmark::State& state) {
    const QString text = QStringLiteral("Look at this (https://youtu.be/dQw4w9WgXcQ?si=x), and also www.example.com/video/1 "
                                        "\u2014 or example.org/a\u3002 Thanks! https://x.com/u/status/1?s=20.");
    for (auto _ : state) benchmark::DoNotOptimize(app::core::Validators::extractDownloadableUrls(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(extractFromPastedText);

// A link followed by a long run of closing brackets: the cost must grow with the length of the
// run, not with its square (compare the times of the 10x larger inputs).
void extractAfterBracketRun(benchmark::State& state) {
    const QString text = QStringLiteral("see https://example.com/a") + QString(state.range(0), u')') +
                         QStringLiteral(" and example.org/b") + QString(state.range(0), u')');
    for (auto _ : state) benchmark::DoNotOptimize(app::core::Validators::extractDownloadableUrls(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(extractAfterBracketRun)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

}  // namespace
