/*
 * Picks a hardware H.264 encoder by letting ffmpeg run a short test encode with each candidate and
 * keeping the outcome in memory per ffmpeg path and encoder. resolve() returns the first candidate
 * that has its device, has not failed too often and passes the test; an empty result leaves the
 * work to software encoding. A switch can rule hardware out as a whole. It is read from the
 * preference store once, before the first answer, and a value given through applySwitch() takes
 * precedence over the stored one.
 */
#include "features/media_output/public/run/h264_hardware_encoder.h"

#include "core/logging/app_logger.h"
#include "core/media/switch_persistence.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_helper.h"
#include "features/media_output/public/plan/hardware_video_encoders.h"
#include "features/media_output/public/plan/media_output_plan.h"

#include <QCoro/QCoroTask>

#include <QCoro/QCoroFuture>

#include <QtCore/QFileInfo>
#include <QtCore/QPromise>

#include <chrono>

namespace app::media_output {

namespace {

constexpr QLatin1String kEncoderLogTag{"[H264HardwareEncoder] "};

// Until start-up hands over the application's one store, the switch lives in memory only: a second
// store on the same file would overwrite what the application's store writes.
QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>> openDefaultStore() {
  co_return core::Result<std::shared_ptr<preferences::PreferenceStore>>::failure(
      std::make_shared<const core::PlainException>(QStringLiteral("No preference store was given")));
}

}  // namespace

H264HardwareEncoder::H264HardwareEncoder(StoreOpener openStore)
    : openStore_(openStore ? std::move(openStore) : StoreOpener(&openDefaultStore)) {}

H264HardwareEncoder::~H264HardwareEncoder() = default;

H264HardwareEncoder& H264HardwareEncoder::instance() {
  static H264HardwareEncoder holder;
  return holder;
}

QStringList H264HardwareEncoder::candidates() { return hardware_video_encoders::candidatesFor(QStringLiteral("libx264")); }

// Uses the injected deviceExists_ if one is set and the file system otherwise.
bool H264HardwareEncoder::hasDevice(const QString& encoder) const {
  const QString device = hardware_video_encoders::deviceOf(encoder);
  return deviceExists_ ? deviceExists_(device) : QFileInfo::exists(device);
}

// Encodes one generated second at 30 frames per second, so 30 frames of 1280x720, and discards the
// output through the null muxer. No input file is needed.
QStringList H264HardwareEncoder::probeArguments(const QString& encoder) {
  QStringList list{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=1280x720:rate=30:duration=1"), QStringLiteral("-map"),
                   QStringLiteral("0:v"), QStringLiteral("-c:0"), encoder};
  // The settings the real encodes give this encoder at level 4.1, default profile, no bit rate cap.
  const core::Result<QStringList> settings =
      MediaOutputPlan::hardwareH264Arguments(encoder, 0, QStringLiteral("4.1"), std::nullopt);
  // If no settings can be built for this encoder, the test runs with the encoder's own defaults.
  if (settings.isSuccess()) list << settings.dataOrThrow();
  list << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("/dev/null");
  return list;
}

QCoro::Task<std::optional<QString>> H264HardwareEncoder::resolve(QString ffmpegPath) {
  co_await loadSwitch();
  if (gpuEncodeOff_ || !QFileInfo(ffmpegPath).isFile()) co_return std::nullopt;
  // The order of candidates() is the order of preference, since the first that works is returned.
  // Two recorded failures, or one retire(), take a candidate out.
  for (const QString& candidate : candidates()) {
    // Without its device an encoder cannot work; no test encode is spent on it.
    if (failures_.value(candidate) >= 2 || !hasDevice(candidate)) continue;
    const bool works = co_await canEncode(ffmpegPath, candidate);
    if (works) co_return candidate;
  }
  co_return std::nullopt;
}

// Tests the encoder alone; neither the switch nor the failure count is consulted here, as
// resolve() does that.
QCoro::Task<bool> H264HardwareEncoder::canEncode(QString ffmpegPath, QString encoder) {
  QStringList arguments = probeArguments(encoder);
  co_return co_await proveEncoder(std::move(ffmpegPath), std::move(encoder), std::move(arguments));
}

QCoro::Task<bool> H264HardwareEncoder::hardwareAllowed() {
  co_await loadSwitch();
  co_return !gpuEncodeOff_;
}

QCoro::Task<bool> H264HardwareEncoder::proveEncoder(QString ffmpegPath, QString encoder, QStringList testArguments) {
  const QString key = ffmpegPath + QLatin1Char('|') + encoder;
  // The key joins path and encoder, as in "/usr/bin/ffmpeg|h264_vaapi", so another ffmpeg gets its
  // own test. The arguments are not part of it.
  if (const auto cached = probeResults_.constFind(key); cached != probeResults_.constEnd()) co_return *cached;
  const core::Result<core::ProcessResult> run =
      co_await core::ProcessHelper::runDirectWithTimeout(ffmpegPath, testArguments, std::chrono::seconds(20));
  bool works = false;
  if (run.isFailure()) {
    core::appLogger.debug(kEncoderLogTag + encoder + QStringLiteral(" probe threw: ") + run.exceptionOrNull()->toString());
  } else {
    works = run.dataOrThrow().exitCode == 0;
  }
  // A negative outcome is kept as well, including a run that hit the 20 second limit, so a hanging
  // encoder costs that wait once per key.
  probeResults_.insert(key, works);
  core::appLogger.info(kEncoderLogTag + encoder + (works ? QStringLiteral(" works") : QStringLiteral(" unavailable")));
  co_return works;
}

void H264HardwareEncoder::recordFailure(const QString& encoder) {
  // A missing entry starts at 0, so the first failure gives 1 and the second gives 2, the count at
  // which resolve() skips the encoder.
  const int count = ++failures_[encoder];
  core::appLogger.warning(kEncoderLogTag + encoder + QStringLiteral(" failed a download encode (%1); libx264 takes it").arg(count));
}

void H264HardwareEncoder::retire(const QString& encoder) {
  // Sets the limit that resolve() tests for directly, without waiting for a second failure.
  failures_[encoder] = 2;
  core::appLogger.warning(kEncoderLogTag + encoder + QStringLiteral(" stalled; libx264 takes every encode for the rest of this run"));
}

void H264HardwareEncoder::applySwitch(bool off) {
  // Set before the comparison below, so that even an unchanged value stops readStoredSwitch() from
  // replacing it with the stored one.
  switchAppliedRemotely_ = true;
  if (off == gpuEncodeOff_) return;
  gpuEncodeOff_ = off;
  core::persistSwitchInBackground(store_, openStore_, pendingWrites_, QString::fromLatin1(kSwitchKey), off);
}

// The first caller reads the store and later callers wait on the same future. switchLoad_ is set
// before the first suspension, so a call arriving in the meantime finds it and does not start a
// second read.
QCoro::Task<void> H264HardwareEncoder::loadSwitch() {
  if (switchLoad_) {
    co_await *switchLoad_;
    co_return;
  }
  auto promise = std::make_shared<QPromise<void>>();
  switchLoad_ = promise->future();
  promise->start();
  co_await readStoredSwitch();
  promise->finish();
}

QCoro::Task<void> H264HardwareEncoder::readStoredSwitch() {
  if (switchAppliedRemotely_) co_return;
  auto opened = co_await openStore_();
  if (opened.isFailure()) co_return;
  store_ = std::move(opened).dataOrThrow();
  // Tested again because applySwitch() may have run while the store was being opened. The store
  // itself is kept either way.
  if (switchAppliedRemotely_) co_return;
  const auto stored = store_->getBool(QString::fromLatin1(kSwitchKey));
  // A switch that was never stored counts as not set, which leaves hardware encoding allowed.
  if (stored.isSuccess()) gpuEncodeOff_ = stored.dataOrThrow().value_or(false);
}

}  // namespace app::media_output
