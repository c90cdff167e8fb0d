#include "features/engines/ytdlp/ytdlp_warm_starts.h"

#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

namespace app::engines {

namespace {

// Imports the tool's package from where the tool itself would (the zip application, or the
// script's real folder first on the path), compiles the extractors' link patterns until work
// comes, then runs the tool file as the interpreter runs a script or zip application: as
// __main__, with the given arguments and standard input on /dev/null. Once the tool has ended,
// the interpreter's own ending (its threads joined, the exit handlers run, the streams flushed)
// is done here and the process leaves at once: tearing down the thousands of modules yt-dlp
// loaded would add tens of milliseconds to every download without changing anything it left.
constexpr char kStarter[] = R"(import os, sys, select, zipfile
tool = sys.argv[1]
del sys.argv[1:]
sys.path[0] = tool if zipfile.is_zipfile(tool) else os.path.dirname(os.path.realpath(tool))
def warm():
    import yt_dlp
    from yt_dlp.extractor import gen_extractor_classes
    for n, ie in enumerate(gen_extractor_classes()):
        if n % 50 == 0 and select.select([0], [], [], 0)[0]:
            return
        try:
            ie.suitable('')
        except Exception:
            pass
try:
    warm()
except Exception:
    pass
line = sys.stdin.buffer.readline()
if not line:
    sys.exit(0)
import json, runpy
arguments = json.loads(line)
null = os.open(os.devnull, os.O_RDONLY)
os.dup2(null, 0)
os.close(null)
sys.argv = [tool] + arguments
status = 0
try:
    runpy.run_path(tool, run_name='__main__')
except SystemExit as stop:
    status = stop.code
import atexit, threading
getattr(threading, '_shutdown', lambda: None)()
atexit._run_exitfuncs()
if status is None:
    status = 0
elif not isinstance(status, int):
    print(status, file=sys.stderr)
    status = 1
for stream in (sys.stdout, sys.stderr):
    try:
        stream.flush()
    except Exception:
        pass
os._exit(status & 0xff)
)";

// The file as it is now; a waiting process of an older file is not that tool any more.
QString stampOf(const QString& tool) {
  const QFileInfo info(tool);
  if (!info.isFile()) return {};
  return QStringLiteral("%1:%2:%3")
      .arg(info.canonicalFilePath())
      .arg(info.size())
      .arg(info.lastModified().toMSecsSinceEpoch());
}

QList<core::ContainedProcessEnvironment> toEnvironment(const QMap<QString, QString>& environment) {
  QList<core::ContainedProcessEnvironment> list;
  for (auto it = environment.cbegin(); it != environment.cend(); ++it) list.append({it.key(), it.value()});
  return list;
}

}  // namespace

struct YtDlpWarmStarts::Waiting {
  QString id;
  QString tool;
  QString stamp;
  QMap<QString, QString> environment;
  std::shared_ptr<core::ContainedProcessHandle> handle;
  core::OneShot<bool> launched;  // true once it runs
  bool dropped = false;          // stopped before its launch ended
  std::unique_ptr<QTimer> idle;
};

YtDlpWarmStarts::YtDlpWarmStarts(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), runner_(options_.processSettings, options_.gateway.data()) {}

YtDlpWarmStarts::~YtDlpWarmStarts() { stopAll(); }

std::optional<YtDlpWarmCommand> YtDlpWarmStarts::warmCommandFor(const QString& tool) {
  QFile file(tool);
  if (!QFileInfo(tool).isExecutable() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(512);
  const qsizetype end = head.indexOf('\n');
  if (!head.startsWith("#!") || end < 0) return std::nullopt;
  const QString interpreter = QString::fromUtf8(head.mid(2, end - 2)).trimmed();
  // One absolute interpreter path and nothing else: options or an env lookup would start it
  // differently from the kernel.
  if (interpreter.isEmpty() || !interpreter.startsWith(QLatin1Char('/')) || interpreter.contains(QLatin1Char(' ')) ||
      interpreter.contains(QLatin1Char('\t')) || !QFileInfo(interpreter).fileName().startsWith(QLatin1String("python")) ||
      !QFileInfo(interpreter).isExecutable()) {
    return std::nullopt;
  }
  return YtDlpWarmCommand{interpreter, {QStringLiteral("-c"), QString::fromLatin1(kStarter), tool}};
}

void YtDlpWarmStarts::prestart(const QString& tool, const QMap<QString, QString>& environment, int count) {
  const QString stamp = stampOf(tool);
  if (stamp.isEmpty() || !warmCommandFor(tool)) return;
  int matching = 0;
  for (const std::shared_ptr<Waiting>& waiting : std::as_const(waiting_)) {
    if (waiting->tool == tool && waiting->stamp == stamp && waiting->environment == environment) ++matching;
  }
  while (matching < count && waiting_.size() < options_.maxWaiting) {
    auto waiting = std::make_shared<Waiting>();
    waiting->id = QStringLiteral("ytdlp-warm-%1").arg(++counter_);
    waiting->tool = tool;
    waiting->stamp = stamp;
    waiting->environment = environment;
    waiting->idle = std::make_unique<QTimer>();
    waiting->idle->setSingleShot(true);
    const std::weak_ptr<Waiting> weak = waiting;
    connect(waiting->idle.get(), &QTimer::timeout, this, [this, weak] {
      if (const std::shared_ptr<Waiting> expired = weak.lock()) retire(expired);
    });
    waiting->idle->start(options_.idleLimit);
    waiting_.append(waiting);
    ++matching;
    core::runDetached(launch(waiting), QStringLiteral("[yt-dlp] warm start"));
  }
}

QCoro::Task<void> YtDlpWarmStarts::launch(std::shared_ptr<Waiting> waiting) {
  const QPointer<YtDlpWarmStarts> self(this);
  const std::optional<YtDlpWarmCommand> command = warmCommandFor(waiting->tool);
  if (!command) {
    waiting->launched.complete(false);
    if (self) waiting_.removeAll(waiting);
    co_return;
  }
  QCoro::Task<core::Result<std::shared_ptr<core::ContainedProcessHandle>>> starting =
      runner_.start(command->interpreter, command->arguments, waiting->id, toEnvironment(waiting->environment), true);
  const core::Result<std::shared_ptr<core::ContainedProcessHandle>> started = co_await std::move(starting);
  if (started.isFailure()) {
    core::appLogger.debug(QStringLiteral("[yt-dlp] No process could be started ahead: ") +
                          started.exceptionOrNull()->toString());
    waiting->launched.complete(false);
    if (self) waiting_.removeAll(waiting);
    co_return;
  }
  waiting->handle = *started.dataOrNull();
  waiting->launched.complete(true);
  // Stopped or dropped while it was being started.
  if (!self || waiting->dropped) stop(waiting);
}

QCoro::Task<std::shared_ptr<core::ContainedProcessHandle>> YtDlpWarmStarts::claim(QString tool,
                                                                                  QMap<QString, QString> environment,
                                                                                  QStringList arguments) {
  const QPointer<YtDlpWarmStarts> self(this);
  const QString stamp = stampOf(tool);
  std::shared_ptr<Waiting> chosen;
  for (const std::shared_ptr<Waiting>& waiting : std::as_const(waiting_)) {
    if (waiting->tool == tool && waiting->environment == environment) {
      if (waiting->stamp == stamp && !stamp.isEmpty()) {
        chosen = waiting;
        break;
      }
    }
  }
  // Processes of a tool file that changed since they started are of no use any more.
  const QList<std::shared_ptr<Waiting>> all = waiting_;
  for (const std::shared_ptr<Waiting>& waiting : all) {
    if (waiting->tool == tool && waiting->stamp != stamp) retire(waiting);
  }
  if (!chosen) co_return std::shared_ptr<core::ContainedProcessHandle>();
  waiting_.removeAll(chosen);
  chosen->idle.reset();
  const core::OneShot<bool> launched = chosen->launched;
  const bool running = co_await launched.wait();
  if (!running || !chosen->handle) co_return std::shared_ptr<core::ContainedProcessHandle>();
  nlohmann::json list = nlohmann::json::array();
  for (const QString& argument : std::as_const(arguments)) list.push_back(argument.toStdString());
  const std::string line = list.dump() + "\n";
  if (!self || chosen->handle->hasExited() || !chosen->handle->sendInput(QByteArray::fromStdString(line))) {
    stop(chosen);
    co_return std::shared_ptr<core::ContainedProcessHandle>();
  }
  std::shared_ptr<core::ContainedProcessHandle> handle = chosen->handle;
  co_return handle;
}

void YtDlpWarmStarts::retire(const std::shared_ptr<Waiting>& waiting) {
  waiting_.removeAll(waiting);
  stop(waiting);
}

void YtDlpWarmStarts::stop(const std::shared_ptr<Waiting>& waiting) {
  waiting->dropped = true;
  if (waiting->idle) waiting->idle->stop();
  const std::shared_ptr<core::ContainedProcessHandle> handle = std::exchange(waiting->handle, nullptr);
  if (!handle) return;
  // The event stream stops the group, waits for it and forgets the attempt; it keeps itself alive.
  core::Result<std::shared_ptr<core::ContainedProcessEventStream>> events = handle->events();
  if (events.isFailure()) return;
  const std::shared_ptr<core::ContainedProcessEventStream> stream = *events.dataOrNull();
  stream->listen();
  stream->cancel();
}

void YtDlpWarmStarts::stopAll() {
  const QList<std::shared_ptr<Waiting>> all = waiting_;
  for (const std::shared_ptr<Waiting>& waiting : all) retire(waiting);
}

}  // namespace app::engines
