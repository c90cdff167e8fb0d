/*
 * Looks up yt-dlp, its capabilities and version, and ffmpeg in the tool registry through one
 * coroutine, and keeps the answers in the object's fields. The first caller does the lookup while
 * callers that arrive meanwhile wait on its one-shot, so the getters are to be read after awaiting
 * resolve(). The registry's change signal raises a counter that decides whether a finished lookup
 * still counts as resolved.
 */
#include "features/engines/ytdlp/ytdlp_tools.h"

#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/tools/binary_manager.h"

#include <QCoro/QCoroTask>

namespace app::engines {

YtDlpTools::YtDlpTools(QPointer<core::BinaryManager> binaryManager, QObject* parent)
    : QObject(parent), binaryManager_(std::move(binaryManager)) {
  if (binaryManager_) {
    connect(binaryManager_.data(), &core::BinaryManager::availabilityChanged, this, [this] {
      ++generation_;
      resolved_ = false;
    });
  }
}

YtDlpTools::~YtDlpTools() = default;

QCoro::Task<void> YtDlpTools::resolve() {
  if (resolved_) co_return;
  // The pointer is copied before waiting, because the lookup resets resolving_ before it completes
  // the one-shot.
  if (resolving_) {
    const std::shared_ptr<core::OneShot<core::Unit>> pending = resolving_;
    QCoro::Task<core::Unit> waiting = pending->wait();
    co_await std::move(waiting);
    co_return;
  }
  resolving_ = std::make_shared<core::OneShot<core::Unit>>();
  const std::shared_ptr<core::OneShot<core::Unit>> resolving = resolving_;
  // This object may go during a co_await, so the lookup works on locals and guarded pointers and
  // writes fields only after checking self.
  QPointer<YtDlpTools> self(this);
  QPointer<core::BinaryManager> tools = binaryManager_;
  // A change during the lookup raises generation_ from, say, 3 to 4; the 3 kept here then no
  // longer matches and resolved_ stays false.
  const quint64 generation = generation_;
  if (tools) {
    QCoro::Task<core::Result<void>> initializing = tools->initialize();
    const core::Result<void> initialized = co_await std::move(initializing);
    if (initialized.isFailure()) {
      core::appLogger.warning(QStringLiteral("[yt-dlp] Tool registry could not initialise"),
                              initialized.exceptionOrNull());
    }
  }
  std::optional<QString> ytDlp;
  std::optional<QString> version;
  std::optional<QString> ffmpeg;
  core::YtDlpCapabilities capabilities;
  if (tools) {
    QCoro::Task<std::optional<QString>> ytDlpLookup = tools->getBinaryPath(core::BinaryType::ytDlp);
    ytDlp = co_await std::move(ytDlpLookup);
  }
  if (tools) {
    QCoro::Task<std::optional<QString>> ffmpegLookup = tools->getBinaryPath(core::BinaryType::ffmpeg);
    ffmpeg = co_await std::move(ffmpegLookup);
  }
  // The capabilities first: their note also answers the version, so neither runs the program.
  if (tools && ytDlp) {
    QCoro::Task<core::YtDlpCapabilities> capabilityLookup = tools->ytDlpCapabilities();
    capabilities = co_await std::move(capabilityLookup);
  }
  if (tools && ytDlp) {
    QCoro::Task<std::optional<QString>> versionLookup = tools->getVersion(core::BinaryType::ytDlp);
    version = co_await std::move(versionLookup);
  }
  if (self) {
    ytDlpPath_ = ytDlp;
    ytDlpVersion_ = version;
    ffmpegPath_ = ffmpeg;
    capabilities_ = capabilities;
    // Tools that changed meanwhile are looked up again by the next run.
    resolved_ = generation == self->generation_;
    resolving_.reset();
  }
  // Completed even when the object is gone or nothing was found, or the waiting callers would
  // never go on.
  resolving->complete(core::Unit{});
}

}  // namespace app::engines
