#include "features/engines/ytdlp/ytdlp_early_probes.h"

#include "core/files/write_back.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "core/utils/outside_json.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/ytdlp/ytdlp_download_request.h"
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
#include <QtCore/QThreadPool>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace app::engines {

using EarlyAnswer = std::optional<media_output::MediaOutputSource>;

// The head written from one video file: set before `done` completes, taken once.
struct EarlyHead {
  core::OneShot<bool> done;
  std::shared_ptr<media_output::MpegTsVideoHead> head;
};

// A video file followed while yt-dlp appends to it (see `MpegTsVideoFollow`), from the line that
// names it to its finished report. Its outcome is set before `done` completes, taken once.
struct EarlyFollow {
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;  // guarded by `mutex`, as is `stopped`
  bool stopped = false;

  core::OneShot<bool> done;
  // Whether the file held one H.264 stream, alone or with its sound after it: the follow then
  // stands for its head and its description, which are nothing where the file changed under it.
  bool video = false;
  std::shared_ptr<media_output::MpegTsVideoHead> head;
  std::optional<media_output::MediaOutputSource> source;

  void finish() { tell(finished); }
  void stop() { tell(stopped); }
  // Waits a while for more of the file (yt-dlp appends a fragment at a time), or less where the
  // file is finished or the follow stopped. Tells which of these it ended with.
  enum class Now { growing, finished, stopped };
  Now waitForMore() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(25), [this] { return finished || stopped; });
    return stopped ? Now::stopped : (finished ? Now::finished : Now::growing);
  }

 private:
  void tell(bool& flag) {
    {
      const std::lock_guard lock(mutex);
      flag = true;
    }
    wake.notify_all();
  }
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
  // The files followed as they are written, by clean path, until their finished report.
  QHash<QString, std::shared_ptr<EarlyFollow>> follows;
  bool sweptHeads = false;
  // Whether heads are written; open while the media's description is awaited.
  core::OneShot<bool> writesHeads;
  // The run whose media decides it, while it is open.
  std::optional<YtDlpDownloadRequest> decidedByMedia;
  // Where the info document the request carries decides: read once a file a head could be
  // written from is there, as most runs have none (the document can be large).
  bool decidesFromCarriedInfo = false;

  // Heads left by a run that stopped before it could drop them (nothing else writes them), swept
  // before this run writes its own.
  void sweepHeads(const QString& workspace) {
    if (sweptHeads) return;
    sweptHeads = true;
    const QDir folder(workspace);
    for (const QString& name : folder.entryList({QStringLiteral(".media-head-*.mp4")}, QDir::Files | QDir::Hidden)) {
      QFile::remove(folder.filePath(name));
    }
  }

  void stopFollows() {
    for (const std::shared_ptr<EarlyFollow>& follow : std::as_const(follows)) follow->stop();
    follows.clear();
  }

  // Told when a file a head could be written from is there and the decision is still open: the
  // carried info document is read once, for the first file that waits for it.
  static std::function<void()> headWanted(const std::shared_ptr<State>& shared) {
    const std::weak_ptr<State> weak = shared;
    return [weak] {
      const std::shared_ptr<State> state = weak.lock();
      if (!state || !state->decidesFromCarriedInfo || state->writesHeads.isCompleted()) return;
      state->decidesFromCarriedInfo = false;
      const auto reading = [](std::weak_ptr<State> weak, QByteArray document) -> QCoro::Task<void> {
        const std::optional<YtDlpMediaExtras> media =
            co_await QtConcurrent::run([document] { return ytdlpMediaExtrasOf(document); });
        if (const std::shared_ptr<State> state = weak.lock()) state->settleHeads(media);
      };
      core::runDetached(reading(weak, state->decidedByMedia->resolvedMediaInfoJson->toUtf8()),
                        QStringLiteral("[yt-dlp]"));
    };
  }

  void settleHeads(const std::optional<YtDlpMediaExtras>& media) {
    if (writesHeads.isCompleted()) return;
    const bool writes = decidedByMedia && media && ytdlpRunMayRemuxInProcess(*decidedByMedia, media);
    decidedByMedia.reset();
    writesHeads.complete(writes && !stopped->load());
  }
};

namespace {

// Where a head of the video at `path` is written: hidden beside it, where the handover never takes
// it for media, on the file system of the output folder it moves into.
QString earlyHeadPath(const QString& path) {
  return QFileInfo(path).dir().filePath(
      QStringLiteral(".media-head-%1.mp4").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
}

// The follows wait for the file most of their time: their own threads, so that they never hold
// back the workers' short jobs.
QThreadPool& followThreads() {
  static QThreadPool* pool = [] {
    auto* threads = new QThreadPool;
    threads->setMaxThreadCount(16);
    threads->setExpiryTimeout(5000);
    return threads;
  }();
  return *pool;
}

// Follows the file at `path` from the line naming it, once its program table tells it is a video
// (alone or with its sound) and whether the run writes heads is known (`wanted` told where that is still open): its
// description is read either way, its head where heads are written.
QCoro::Task<void> followEarly(QString path, std::shared_ptr<EarlyFollow> follow,
                              std::shared_ptr<std::atomic<bool>> stopped, core::OneShot<bool> writesHeads,
                              std::function<void()> wanted) {
  const auto follower = std::make_shared<media_output::MpegTsVideoFollow>(path);
  const bool video = co_await QtConcurrent::run(&followThreads(), [follower, follow] {
    for (;;) {
      if (const std::optional<bool> holds = follower->holdsVideo()) return *holds;
      switch (follow->waitForMore()) {
        case EarlyFollow::Now::growing: break;
        case EarlyFollow::Now::finished: return follower->holdsVideo().value_or(false);
        case EarlyFollow::Now::stopped: return false;
      }
    }
  });
  bool writes = false;
  if (video && !stopped->load()) {
    if (!writesHeads.isCompleted()) wanted();
    writes = co_await writesHeads.wait();
  }
  if (video && !stopped->load()) {
    const QString headPath = writes ? earlyHeadPath(path) : QString();
    // Set in the worker, not returned through its future, which may hold what it returns until the
    // event loop next turns: a head dropped goes with its file at once.
    co_await QtConcurrent::run(&followThreads(), [follower, follow, headPath] {
      if (!headPath.isEmpty()) follower->writeHead(headPath);
      // A file changed under the follow gets no head and no description.
      while (follower->step()) {
        switch (follow->waitForMore()) {
          case EarlyFollow::Now::growing: break;
          case EarlyFollow::Now::finished: follow->head = follower->finish(follow->source); return;
          case EarlyFollow::Now::stopped: return;
        }
      }
    });
  }
  follow->video = video;
  if (stopped->load()) follow->head.reset();
  follow->done.complete(true);
}

// The head of the video at `path`, once it is known that the run writes heads: set (or left
// null) before `head->done` completes. `wanted` is told when the file is one a head is written
// from and the decision is still open.
QCoro::Task<void> writeEarlyHead(QString path, std::shared_ptr<EarlyHead> head, std::shared_ptr<std::atomic<bool>> stopped,
                                 core::OneShot<bool> writesHeads, std::function<void()> wanted) {
  bool writes = writesHeads.isCompleted() && writesHeads.value();
  if (!writesHeads.isCompleted()) {
    // Only a file that holds one H.264 stream waits for the decision.
    if (co_await QtConcurrent::run([path] { return media_output::mpegTsHoldsOneVideoStream(path); })) {
      wanted();
      writes = co_await writesHeads.wait();
    }
  }
  if (writes && !stopped->load()) {
    const QString headPath = earlyHeadPath(path);
    // Handed over outside the future, which may outlive this step (with the result it holds) until
    // the event loop next turns: a head dropped goes with its file at once.
    const auto written = std::make_shared<std::shared_ptr<media_output::MpegTsVideoHead>>();
    co_await QtConcurrent::run([path, headPath, stopped, written] {
      *written = media_output::writeMpegTsVideoHead(path, headPath, [stopped] { return stopped->load(); });
    });
    head->head = std::move(*written);
  }
  if (stopped->load()) head->head.reset();
  head->done.complete(true);
}

// The head of the video at `path`: the one its follow wrote where it was followed as a video,
// else written now.
QCoro::Task<void> takeEarlyHead(QString path, std::shared_ptr<EarlyHead> head, std::shared_ptr<std::atomic<bool>> stopped,
                                core::OneShot<bool> writesHeads, std::function<void()> wanted,
                                std::shared_ptr<EarlyFollow> follow) {
  if (follow) co_await follow->done.wait();
  if (follow && follow->video) {
    head->head = std::exchange(follow->head, nullptr);
    if (stopped->load()) head->head.reset();
    head->done.complete(true);
    co_return;
  }
  if (follow) follow->head.reset();
  // An HLS video's head is written beside the probe, not after it: the sound that comes next is
  // often fetched in less time than the two take in turn.
  co_await writeEarlyHead(std::move(path), std::move(head), std::move(stopped), std::move(writesHeads), std::move(wanted));
}

QCoro::Task<void> earlyProbe(std::shared_ptr<media_output::MediaProbe> prober, QString path, QString mark,
                             core::OneShot<EarlyAnswer> answer, std::shared_ptr<EarlyHead> head,
                             std::shared_ptr<std::atomic<bool>> stopped, core::OneShot<bool> writesHeads,
                             std::function<void()> headWanted, std::shared_ptr<EarlyFollow> follow) {
  // A video followed while it was written has its head and description read already, in one read
  // of the file, or none where the file changed under the follow. A follow still waiting for the
  // decision on heads has read nothing yet: the description is read on its own meanwhile.
  EarlyAnswer described;
  if (follow) follow->finish();
  if (follow && writesHeads.isCompleted()) {
    co_await follow->done.wait();
    if (follow->video) described = std::exchange(follow->source, std::nullopt);
  }
  core::runDetached(takeEarlyHead(path, head, stopped, writesHeads, std::move(headWanted), follow), QStringLiteral("[yt-dlp]"));
  if (described && media_output::mediaSourceMark(path) == mark) {
    answer.complete(std::move(described));
  } else if (EarlyAnswer indexed = co_await ytdlpSourceFromIndex(path, mark)) {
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
  static_cast<void>(co_await head->done.wait());
  // The finished file goes to the disk now, while the next one is fetched: the output step's
  // flush before its journal then finds only the last file's data left to write.
  static_cast<void>(co_await core::flushToDisk({path}));
}

}  // namespace

YtDlpMediaExtras ytdlpMediaExtrasOf(const downloads::VideoInfo& info) {
  return {info.thumbnail && !info.thumbnail->isEmpty(), info.hasChapters()};
}

std::optional<YtDlpMediaExtras> ytdlpMediaExtrasOf(const QByteArray& infoJson) {
  const nlohmann::json info = core::readOutsideJsonOverflowsAsNull(core::outsideJsonText(infoJson));
  if (info.is_discarded() || !info.is_object()) return std::nullopt;
  const auto named = [](const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
  };
  YtDlpMediaExtras media;
  media.thumbnail = named(info, "thumbnail");
  if (const auto list = info.find("thumbnails"); !media.thumbnail && list != info.end() && list->is_array()) {
    media.thumbnail = std::any_of(list->begin(), list->end(),
                                  [&](const nlohmann::json& entry) { return entry.is_object() && named(entry, "url"); });
  }
  const auto chapters = info.find("chapters");
  media.chapters = chapters != info.end() && chapters->is_array() && !chapters->empty();
  return media;
}

bool ytdlpRunMayRemuxInProcess(const YtDlpDownloadRequest& request, const std::optional<YtDlpMediaExtras>& media) {
  if (request.sectionStartTime || request.sectionEndTime || request.selectedChapterRanges || request.splitChapters ||
      request.extras.sponsorBlockEnabled) {
    return false;
  }
  media_output::MediaOutputRequest output = ytdlpOutputRequest(request);
  // Captions are embedded only where the run fetches them.
  if (!request.extras.subtitlesEnabled) output.subtitleDelivery = media_output::MediaSubtitleDelivery::sidecar;
  // The output embeds only what the media has: a cover from the thumbnail yt-dlp writes, the
  // media's own chapters.
  if (media && !media->thumbnail) output.cover = false;
  if (media && !media->chapters) output.chapters = false;
  return media_output::mediaOutputRequestMayRemuxMpegTs(output);
}

QCoro::Task<std::optional<media_output::MediaOutputSource>> ytdlpSourceFromIndex(QString path, QString mark) {
  if (mark.isEmpty()) co_return std::nullopt;
  std::optional<media_output::MediaOutputSource> read = co_await QtConcurrent::run([path] {
    if (std::optional<media_output::MediaOutputSource> indexed = media_output::mp4SourceFromIndex(path)) return indexed;
    if (std::optional<media_output::MediaOutputSource> sound = media_output::mpegTsAudioSourceFromPackets(path)) return sound;
    if (std::optional<media_output::MediaOutputSource> video = media_output::mpegTsVideoSourceFromPackets(path)) return video;
    return media_output::mpegTsVideoAndSoundSourceFromPackets(path);
  });
  if (!read || media_output::mediaSourceMark(path) != mark) co_return std::nullopt;
  co_return read;
}

void YtDlpEarlyProbes::followFile(const QString& workspace, const QString& named) {
  if (state_->cancellation.isCompleted() || state_->stopped->load()) return;
  // Only a file of the workspace itself, under the name yt-dlp printed.
  const QString name = QFileInfo(named.trimmed()).fileName();
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return;
  const QString path = QDir::cleanPath(QDir(workspace).filePath(name));
  if (state_->follows.contains(path) || state_->entries.contains(path)) return;
  state_->sweepHeads(workspace);
  auto follow = std::make_shared<EarlyFollow>();
  state_->follows.insert(path, follow);
  core::runDetached(followEarly(path, follow, state_->stopped, state_->writesHeads, State::headWanted(state_)),
                    QStringLiteral("[yt-dlp]"));
}

YtDlpEarlyProbes::YtDlpEarlyProbes(QString ffprobePath, bool writesVideoHeads) : state_(std::make_shared<State>()) {
  state_->writesHeads.complete(writesVideoHeads);
  state_->prober = std::make_shared<media_output::MediaProbe>(std::move(ffprobePath), state_->cancellation);
}

YtDlpEarlyProbes::YtDlpEarlyProbes(QString ffprobePath, const YtDlpDownloadRequest& request, bool describedByRun)
    : state_(std::make_shared<State>()) {
  state_->prober = std::make_shared<media_output::MediaProbe>(std::move(ffprobePath), state_->cancellation);
  if (ytdlpRunMayRemuxInProcess(request)) {
    state_->writesHeads.complete(true);
    return;
  }
  // What the media has cannot make it the remux: nothing to wait for.
  if (!ytdlpRunMayRemuxInProcess(request, YtDlpMediaExtras{})) {
    state_->writesHeads.complete(false);
    return;
  }
  state_->decidedByMedia = request;
  if (describedByRun) return;
  const std::optional<QString>& info = request.resolvedMediaInfoJson;
  if (!info || info->trimmed().isEmpty()) {
    state_->settleHeads(std::nullopt);
    return;
  }
  // A document that names neither tells at once, with no parse; one that does is read later.
  if (!info->contains(QLatin1String("\"thumbnail")) && !info->contains(QLatin1String("\"chapters\""))) {
    state_->settleHeads(YtDlpMediaExtras{});
    return;
  }
  state_->decidesFromCarriedInfo = true;
}

YtDlpEarlyProbes::~YtDlpEarlyProbes() {
  state_->stopped->store(true);
  state_->stopFollows();
  // Heads still waiting for the decision end without one.
  state_->settleHeads(std::nullopt);
}

void YtDlpEarlyProbes::mediaDescribed(const std::optional<YtDlpMediaExtras>& media) { state_->settleHeads(media); }

void YtDlpEarlyProbes::probeFinishedFiles(const QString& workspace) {
  if (state_->cancellation.isCompleted()) return;
  const QDir folder(workspace);
  state_->sweepHeads(workspace);
  for (const QString& name : ytdlpWorkspaceFiles(workspace).media) {
    const QString path = QDir::cleanPath(folder.filePath(name));
    const QString mark = media_output::mediaSourceMark(path);
    if (mark.isEmpty()) continue;
    const auto known = state_->entries.constFind(path);
    if (known != state_->entries.constEnd() && known->mark == mark) continue;
    State::Entry entry{mark, {}, std::make_shared<EarlyHead>()};
    state_->entries.insert(path, entry);
    core::runDetached(earlyProbe(state_->prober, path, mark, entry.answer, entry.head, state_->stopped,
                                 state_->writesHeads, State::headWanted(state_), state_->follows.take(path)),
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
  state_->stopFollows();
  state_->settleHeads(std::nullopt);
  // The heads written already go with their files.
  for (const State::Entry& entry : std::as_const(state_->entries)) entry.head->head.reset();
  if (!state_->cancellation.isCompleted()) state_->cancellation.cancel();
}

}  // namespace app::engines
