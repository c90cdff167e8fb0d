// The failure classifier runs on every failed row and every failed analysis. Goal: at least
// 50,000 lines per second over real tool output.
// BM_ClassifyToolLines: every line that yt-dlp and ffmpeg printed in a few failing runs made at
// start (loopback server, missing files, a closed port, broken media), together with the failure
// lines yt-dlp prints for sites a loopback server cannot imitate; counter "lines_per_second".
// BM_FailureLineOfToolOutput: the failure line picked from each whole output, then classified.

#include "bench_folder_server.h"
#include "features/downloads/records/download_error_classifier.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

namespace {

using app::downloads::DownloadErrorClassifier;

// Gathers failure texts once, by running the tools against a short-lived local server, and then
// times the classifier on them in memory. The constructor does all the slow work, so no process or
// network time falls inside a timed loop. Each text is kept in two forms, whole in `outputs` and
// split in `lines`, and each benchmark reads one of them.
class ClassifierBenchOutputs {
 public:
  static const ClassifierBenchOutputs& instance() {
    static const ClassifierBenchOutputs outputs;
    return outputs;
  }

  // One entry for each run that printed something on standard error, then one last entry with the
  // written failure lines joined together.
  QStringList outputs;
  // The non-empty lines of all outputs, repeats included, so common lines weigh as often as the
  // tools print them.
  QStringList lines;

 private:
  ClassifierBenchOutputs() {
    const QString root = dir_.path();
    QFile page(root + QStringLiteral("/page.html"));
    if (page.open(QIODevice::WriteOnly)) page.write("<html><head><title>x</title></head><body>nothing</body></html>");
    page.close();
    QFile broken(root + QStringLiteral("/broken.mp4"));
    // A block of one repeated byte under an mp4 name: the file exists and can be fetched, but
    // holds no media structure to read.
    if (broken.open(QIODevice::WriteOnly)) broken.write(QByteArray(4096, '\x17'));
    broken.close();

    QProcess server;
    const int port = app::bench::startFolderServer(server, root);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTcpServer closed;
    // Listening makes the system pick a free port, and closing it again leaves an address that
    // refuses connections. The folder server is already running, so the two ports differ.
    closed.listen(QHostAddress::LocalHost);
    const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    const QString output = root + QStringLiteral("/out/%(title)s.%(ext)s");
    // Four cases: a file the server lacks, a page without media, a refused connection and a broken
    // video. The options keep the user's own configuration and colour codes out of the text, and
    // `-v` adds the debug lines a real log contains.
    for (const QString& url : {base + QStringLiteral("/missing.mp4"), base + QStringLiteral("/page.html"),
                               closedBase + QStringLiteral("/clip.mp4"), base + QStringLiteral("/broken.mp4")}) {
      collect(QStringLiteral("yt-dlp"), {QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"),
                                         QStringLiteral("--no-colors"), QStringLiteral("-v"),
                                         QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("-o"), output,
                                         url});
    }
    collect(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-i"),
                                       root + QStringLiteral("/missing.mp4"), QStringLiteral("-f"),
                                       QStringLiteral("null"), QStringLiteral("-")});
    collect(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-i"),
                                       root + QStringLiteral("/broken.mp4"), QStringLiteral("-f"),
                                       QStringLiteral("null"), QStringLiteral("-")});
    // The input is a generated test picture and is valid, so the failure comes from the output
    // side, whose folder does not exist.
    collect(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=128x72:rate=25:duration=2"), QStringLiteral("-stats"),
             QStringLiteral("-y"), root + QStringLiteral("/no-such-folder/out.mp4")});

    // Failure lines of sites and situations no loopback server imitates.
    const QStringList written{
        QStringLiteral("ERROR: [youtube] abc: Sign in to confirm you’re not a bot. Use --cookies-from-browser"),
        QStringLiteral("ERROR: [youtube] abc: Video unavailable. This video is not available in your country"),
        QStringLiteral("ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video"),
        QStringLiteral("ERROR: [youtube] abc: Join this channel to get access to members-only content like this"),
        QStringLiteral("ERROR: [youtube] abc: Requested format is not available. Use --list-formats"),
        QStringLiteral("ERROR: [youtube] abc: Premieres in 3 hours"),
        QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"),
        QStringLiteral("ERROR: unable to download video data: HTTP Error 429: Too Many Requests"),
        QStringLiteral("ERROR: unable to download video data: HTTP Error 503: Service Unavailable"),
        QStringLiteral("ERROR: unable to write data: [Errno 28] No space left on device"),
        QStringLiteral("ERROR: unable to open for writing: [Errno 13] Permission denied: '/srv/media/a.mp4.part'"),
        QStringLiteral("ERROR: [download] Got error: 1000 bytes read, 4000 more expected. Giving up after 10 retries"),
        QStringLiteral("ERROR: [tiktok] 7: Unable to extract universal data for rehydration"),
        QStringLiteral("ERROR: Could not copy Chrome cookie database. See https://example.com/issues/7271"),
        QStringLiteral("ERROR: Postprocessing: Conversion failed!"),
        QStringLiteral("FileSystemException: Cannot open file, path = '/home/u/a.mp4' (OS Error: Permission "
                       "denied, errno = 13)"),
        QStringLiteral("HTTP_429_TOO_MANY_REQUESTS: retry later"),
        QStringLiteral("Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't "
                       "connect to server (Connection refused)"),
    };
    // Stopped only after the last yt-dlp run, which still needs it, and waited for so that the
    // QProcess is not destroyed while its process runs.
    server.kill();
    server.waitForFinished();
    // Joined into a single text, so the whole-output benchmark sees one long output with many
    // failure lines, while the split below gives each line back separately.
    outputs << written.join(QLatin1Char('\n'));
    for (const QString& text : outputs) {
      for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) lines << line;
    }
  }

  // Keeps what a run wrote to standard error and ignores its exit code, since failing is what
  // these runs are for. A program that cannot be started leaves no text and adds nothing.
  void collect(const QString& program, const QStringList& arguments) {
    QProcess process;
    // ffmpeg reads key commands from standard input, so it gets an empty one and cannot wait for
    // or consume the bench's own.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // After 60 s the run is killed and waited for; whatever it printed until then is still
    // collected.
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
    }
    // ffmpeg ends its progress lines with "\r".
    QString text = QString::fromUtf8(process.readAllStandardError());
    // Turns "a\rb\n" into two lines, so each progress update is classified by itself. A "\r\n"
    // leaves an empty line, which the split drops.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!text.trimmed().isEmpty()) outputs << text;
  }

  QTemporaryDir dir_;
};

void BM_ClassifyToolLines(benchmark::State& state) {
  const QStringList& lines = ClassifierBenchOutputs::instance().lines;
  if (lines.isEmpty()) {
    state.SkipWithError("no tool output was collected");
    return;
  }
  std::int64_t classified = 0;
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping calls whose result nobody reads.
    for (const QString& line : lines) benchmark::DoNotOptimize(DownloadErrorClassifier::classifyMessage(line));
    classified += lines.size();
  }
  state.counters["lines"] = static_cast<double>(lines.size());
  // A rate counter divides the total by the elapsed time, which is wall time here: 400 lines over
  // 50 passes in 0.1 s would show as 200,000 lines per second.
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(classified), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyToolLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Covers both steps a failed run needs, picking the line and classifying it, so its cost grows
// with the length of the output and not just with the one line chosen.
void BM_FailureLineOfToolOutput(benchmark::State& state) {
  const QStringList& outputs = ClassifierBenchOutputs::instance().outputs;
  std::int64_t handled = 0;
  for (auto _ : state) {
    for (const QString& output : outputs) {
      benchmark::DoNotOptimize(
          DownloadErrorClassifier::classifyMessage(DownloadErrorClassifier::failureLineOf(output)));
    }
    // Counts whole outputs, not lines, so this rate cannot be compared directly with
    // lines_per_second.
    handled += outputs.size();
  }
  state.counters["outputs_per_second"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FailureLineOfToolOutput)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
