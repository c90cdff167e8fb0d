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

namespace app::engines {

using EarlyAnswer = std::optional<media_output::MediaOutputSource>;

struct YtDlpEarlyProbes::State {
  struct Entry {
    QString mark;
    core::OneShot<EarlyAnswer> answer;
  };
  core::CancellationSignal cancellation;
  std::shared_ptr<media_output::MediaProbe> prober;
  QHash<QString, Entry> entries;  // by clean path
};

namespace {

QCoro::Task<void> earlyProbe(std::shared_ptr<media_output::MediaProbe> prober, QString path, QString mark,
                             core::OneShot<EarlyAnswer> answer) {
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
  // The finished file goes to the disk now, while the next one is fetched: the output step's
  // flush before its journal then finds only the last file's data left to write.
  static_cast<void>(co_await core::flushToDisk({path}));
}

}  // namespace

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

YtDlpEarlyProbes::YtDlpEarlyProbes(QString ffprobePath) : state_(std::make_shared<State>()) {
  state_->prober = std::make_shared<media_output::MediaProbe>(std::move(ffprobePath), state_->cancellation);
}

YtDlpEarlyProbes::~YtDlpEarlyProbes() = default;

void YtDlpEarlyProbes::probeFinishedFiles(const QString& workspace) {
  if (state_->cancellation.isCompleted()) return;
  const QDir folder(workspace);
  for (const QString& name : ytdlpWorkspaceFiles(workspace).media) {
    const QString path = QDir::cleanPath(folder.filePath(name));
    const QString mark = media_output::mediaSourceMark(path);
    if (mark.isEmpty()) continue;
    const auto known = state_->entries.constFind(path);
    if (known != state_->entries.constEnd() && known->mark == mark) continue;
    State::Entry entry{mark, {}};
    state_->entries.insert(path, entry);
    core::runDetached(earlyProbe(state_->prober, path, mark, entry.answer), QStringLiteral("[yt-dlp]"));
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

void YtDlpEarlyProbes::cancel() {
  if (!state_->cancellation.isCompleted()) state_->cancellation.cancel();
}

}  // namespace app::engines
