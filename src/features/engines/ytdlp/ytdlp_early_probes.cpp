#include "features/engines/ytdlp/ytdlp_early_probes.h"

#include "core/files/write_back.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/media_output_service.h"
#include "features/media_output/public/run/mp4_index_reader.h"
#include "features/media_output/public/run/mpegts_audio_reader.h"
#include "features/media_output/public/run/mpegts_remux.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <atomic>

namespace app::engines {

using EarlyAnswer = std::optional<media_output::MediaOutputSource>;

// The head written from one video file: set before `done` completes, taken once.
struct EarlyHead {
  core::OneShot<bool> done;
  std::shared_ptr<media_output::MpegTsVideoHead> head;
};

struct YtDlpEarlyProbes::State {
  struct Entry {
    QString mark;
    core::OneShot<EarlyAnswer> answer;
    std::shared_ptr<EarlyHead> head;
  };
  core::CancellationSignal cancellation;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<media_output::MediaProbe> prober;
  QHash<QString, Entry> entries;  // by clean path
  bool sweptHeads = false;
  bool writesHeads = false;
};

namespace {

QCoro::Task<void> earlyProbe(std::shared_ptr<media_output::MediaProbe> prober, QString path, QString mark,
                             core::OneShot<EarlyAnswer> answer, std::shared_ptr<EarlyHead> head,
                             std::shared_ptr<std::atomic<bool>> stopped, bool writesHead) {
  // An HLS video's head is written beside the probe, not after it: the sound that comes next is
  // often fetched in less time than the two take in turn. Hidden beside the video, where the
  // handover never takes it for media, on the file system of the output folder it moves into.
  QFuture<std::shared_ptr<media_output::MpegTsVideoHead>> writing;
  const bool writes = writesHead && !stopped->load();
  if (writes) {
    const QString headPath = QFileInfo(path).dir().filePath(
        QStringLiteral(".media-head-%1.mp4").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    writing = QtConcurrent::run([path, headPath, stopped] {
      return media_output::writeMpegTsVideoHead(path, headPath, [stopped] { return stopped->load(); });
    });
  }
  if (EarlyAnswer indexed = co_await ytdlpSourceFromIndex(path, mark)) {
    answer.complete(std::move(indexed));
  } else {
    const core::Result<media_output::MediaOutputSource> probed = co_await prober->probe(path);
    // An answer about a file that changed while it was read describes neither state.
    if (probed.isSuccess() && media_output::mediaSourceMark(path) == mark) {
      answer.complete(EarlyAnswer(probed.dataOrThrow()));
    } else {
      answer.complete(std::nullopt);
    }
  }
  if (writes) {
    head->head = co_await writing;
    // The future keeps its result: let go of it, so that a head dropped goes with its file now.
    writing = {};
  }
  if (stopped->load()) head->head.reset();
  head->done.complete(true);
  // The finished file goes to the disk now, while the next one is fetched: the output step's
  // flush before its journal then finds only the last file's data left to write.
  static_cast<void>(co_await core::flushToDisk({path}));
}

}  // namespace

bool ytdlpRunMayRemuxInProcess(const YtDlpDownloadRequest& request) {
  if (request.sectionStartTime || request.sectionEndTime || request.selectedChapterRanges || request.splitChapters ||
      request.extras.sponsorBlockEnabled) {
    return false;
  }
  return media_output::mediaOutputRequestMayRemuxMpegTs(ytdlpOutputRequest(request));
}

QCoro::Task<std::optional<media_output::MediaOutputSource>> ytdlpSourceFromIndex(QString path, QString mark) {
  if (mark.isEmpty()) co_return std::nullopt;
  std::optional<media_output::MediaOutputSource> read = co_await QtConcurrent::run([path] {
    if (std::optional<media_output::MediaOutputSource> indexed = media_output::mp4SourceFromIndex(path)) return indexed;
    if (std::optional<media_output::MediaOutputSource> sound = media_output::mpegTsAudioSourceFromPackets(path)) return sound;
    return media_output::mpegTsVideoSourceFromPackets(path);
  });
  if (!read || media_output::mediaSourceMark(path) != mark) co_return std::nullopt;
  co_return read;
}

YtDlpEarlyProbes::YtDlpEarlyProbes(QString ffprobePath, bool writesVideoHeads) : state_(std::make_shared<State>()) {
  state_->writesHeads = writesVideoHeads;
  state_->prober = std::make_shared<media_output::MediaProbe>(std::move(ffprobePath), state_->cancellation);
}

YtDlpEarlyProbes::~YtDlpEarlyProbes() { state_->stopped->store(true); }

void YtDlpEarlyProbes::probeFinishedFiles(const QString& workspace) {
  if (state_->cancellation.isCompleted()) return;
  const QDir folder(workspace);
  if (!state_->sweptHeads) {
    // Heads left by a run that stopped before it could drop them (nothing else writes them).
    state_->sweptHeads = true;
    for (const QString& name : folder.entryList({QStringLiteral(".media-head-*.mp4")}, QDir::Files | QDir::Hidden)) {
      QFile::remove(folder.filePath(name));
    }
  }
  for (const QString& name : ytdlpWorkspaceFiles(workspace).media) {
    const QString path = QDir::cleanPath(folder.filePath(name));
    const QString mark = media_output::mediaSourceMark(path);
    if (mark.isEmpty()) continue;
    const auto known = state_->entries.constFind(path);
    if (known != state_->entries.constEnd() && known->mark == mark) continue;
    State::Entry entry{mark, {}, std::make_shared<EarlyHead>()};
    state_->entries.insert(path, entry);
    core::runDetached(earlyProbe(state_->prober, path, mark, entry.answer, entry.head, state_->stopped, state_->writesHeads),
                     QStringLiteral("[yt-dlp]"));
  }
}

QCoro::Task<std::optional<media_output::MediaOutputSource>> YtDlpEarlyProbes::take(QString path) {
  const std::shared_ptr<State> state = state_;
  path = QDir::cleanPath(path);
  const auto entry = state->entries.constFind(path);
  if (entry == state->entries.constEnd()) co_return std::nullopt;
  const State::Entry found = *entry;
  if (found.mark != media_output::mediaSourceMark(path)) co_return std::nullopt;
  EarlyAnswer answer = co_await found.answer.wait();
  if (!answer || found.mark != media_output::mediaSourceMark(path)) co_return std::nullopt;
  co_return answer;
}

QCoro::Task<std::shared_ptr<media_output::MpegTsVideoHead>> YtDlpEarlyProbes::takeVideoHead(QString path) {
  const std::shared_ptr<State> state = state_;
  const auto entry = state->entries.constFind(QDir::cleanPath(path));
  if (entry == state->entries.constEnd()) co_return std::shared_ptr<media_output::MpegTsVideoHead>();
  const std::shared_ptr<EarlyHead> head = entry->head;
  co_await head->done.wait();
  co_return std::exchange(head->head, std::shared_ptr<media_output::MpegTsVideoHead>());
}

void YtDlpEarlyProbes::cancel() {
  state_->stopped->store(true);
  // The heads written already go with their files.
  for (const State::Entry& entry : std::as_const(state_->entries)) entry.head->head.reset();
  if (!state_->cancellation.isCompleted()) state_->cancellation.cancel();
}

}  // namespace app::engines
