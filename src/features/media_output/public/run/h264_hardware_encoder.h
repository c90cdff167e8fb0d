#pragma once

// Whether an H.264 encode may run on a hardware encoder instead of libx264. An encoder is proved
// once per ffmpeg program by a short test encode; two failed real encodes or one stall retire it
// for the rest of the process. The remote switch "engine_gpu_encode_off" turns it off entirely and
// is kept in the preference store so the next start honours it before any flag arrives.

#include "core/errors/result.h"

#include "core/utils/task_forward.h"

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::preferences {
class PreferenceStore;
}

namespace app::media_output {

class H264HardwareEncoder final {
 public:
  using StoreOpener = std::function<QCoro::Task<core::Result<std::shared_ptr<preferences::PreferenceStore>>>()>;

  static constexpr const char* kSwitchKey = "engine_gpu_encode_off";

  // The application's default preference store unless given.
  explicit H264HardwareEncoder(StoreOpener openStore = {});
  ~H264HardwareEncoder();
  Q_DISABLE_COPY_MOVE(H264HardwareEncoder)

  // The process-wide holder.
  static H264HardwareEncoder& instance();
  // Start-up points the process-wide holder at the application's one store: two stores on the same
  // file would overwrite each other's writes.
  // A new opener also forgets the store opened before, so later writes go to the new one.
  void setStoreOpener(StoreOpener openStore) {
    openStore_ = std::move(openStore);
    store_.reset();
  }

  // Whether a device file exists; tests stand in for the machine's devices.
  using DeviceCheck = std::function<bool(const QString& path)>;
  void setDeviceCheck(DeviceCheck deviceExists) { deviceExists_ = std::move(deviceExists); }
  // Whether the device the encoder needs is there (the NVIDIA device, or the GPU's render node).
  bool hasDevice(const QString& encoder) const;

  // Hardware encoders tried in order, each only where its device exists.
  static QStringList candidates();
  // A one-second 720p test encode to the null muxer.
  static QStringList probeArguments(const QString& encoder);

  // The encoder for the next H.264 encode, or nothing for libx264. Never fails.
  QCoro::Task<std::optional<QString>> resolve(QString ffmpegPath);
  void recordFailure(const QString& encoder);
  // For the other users of the holder (the conversions' encoders): the switch, the retirement and
  // the one proof per encoder and ffmpeg program, run with the caller's test encode.
  QCoro::Task<bool> hardwareAllowed();
  bool isRetired(const QString& encoder) const { return failures_.value(encoder) >= 2; }
  QCoro::Task<bool> proveEncoder(QString ffmpegPath, QString encoder, QStringList testArguments);
  // The encoder stalled: never again in this process.
  void retire(const QString& encoder);
  // The remote switch; wins over the stored value even when that is read later.
  void applySwitch(bool off);
  // Whether a switch value is still on its way to the store.
  bool writesPending() const { return *pendingWrites_ > 0; }
  bool gpuEncodeOff() const { return gpuEncodeOff_; }

 private:
  QCoro::Task<void> loadSwitch();
  QCoro::Task<void> readStoredSwitch();
  QCoro::Task<bool> canEncode(QString ffmpegPath, QString encoder);

  StoreOpener openStore_;
  DeviceCheck deviceExists_;
  // Shared with the detached writes, which must not touch the holder after a suspension.
  std::shared_ptr<int> pendingWrites_ = std::make_shared<int>(0);
  std::shared_ptr<preferences::PreferenceStore> store_;
  QHash<QString, int> failures_;
  QHash<QString, bool> probeResults_;
  bool gpuEncodeOff_ = false;
  bool switchAppliedRemotely_ = false;
  std::optional<QFuture<void>> switchLoad_;
};

}  // namespace app::media_output
