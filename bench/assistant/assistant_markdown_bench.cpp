#include "features/assistant/domain/assistant_markdown.h"

#include <QtCore/QString>

#include <benchmark/benchmark.h>

namespace {

// A reply as the assistant writes them: paragraphs with bold, italic and code, a fenced block,
// stray asterisks and a link, repeated up to `size` characters.
QString sampleAssistantReply(qsizetype size) {
  const QString paragraph = QStringLiteral(
      "To get the **best quality**, choose *Best video* in the options and keep `--merge-output-format mp4`.\n"
      "If a download stops at 5*.5 percent, try 2**3 retries; see [the help](https://example.org/help).\n"
      "```\nyt-dlp -f \"bv*+ba/b\" URL\n```\n\\*escaped\\* and a lone ` backtick.\n\n");
  QString text;
  text.reserve(size + paragraph.size());
  while (text.size() < size) text += paragraph;
  text.truncate(size);
  return text;
}

void parseAssistantReply(benchmark::State& state) {
  const QString text = sampleAssistantReply(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(app::assistant::parseAssistantMarkdown(text));
  state.SetBytesProcessed(state.iterations() * state.range(0) * qint64(sizeof(QChar)));
}
// Goals: 100 KB within 5 ms, 1 MB within 50 ms.
BENCHMARK(parseAssistantReply)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

void parseMarkerRuns(benchmark::State& state) {
  const QString text(state.range(0), state.range(1) ? QLatin1Char('`') : QLatin1Char('*'));
  for (auto _ : state) benchmark::DoNotOptimize(app::assistant::parseAssistantMarkdown(text));
}
BENCHMARK(parseMarkerRuns)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
