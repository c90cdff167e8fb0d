#pragma once

// Which advanced codecs the device can play, and the remote switch
// "engine_keep_device_codec_off" that forbids keeping oversized streams in a device codec. No
// device detection runs on this platform: the support is what an earlier installation stored
// under "device_playback_last" for this system version, or nothing.

#include "core/errors/result.h"

#include "core/utils/task_forward.h"

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

struct DevicePlaybackSupport {
  bool mediaFoundation = false;
  bool vp9Player = false;
  bool av1Player = false;
  bool vp9GpuUhd = false;
  bool av1Gpu8k = false;

  bool operator==(const DevicePlaybackSupport&) const = default;
  QString toString() const;
  std::size_t hash() const;
};

class DevicePlayback final {
 public:
  using StoreOpener = std::function<QCoro::Task<Result<std::shared_ptr<preferences::PreferenceStore>>>()>;

  static constexpr const char* kSwitchKey = "engine_keep_device_codec_off";
  static constexpr const char* kLastSupportKey = "device_playback_last";

  // `osVersion` is compared with the stored record's "os"; the running system's by default.
  explicit DevicePlayback(StoreOpener openStore = {}, QString osVersion = {});
  ~DevicePlayback();
  Q_DISABLE_COPY_MOVE(DevicePlayback)

  static DevicePlayback& instance();
  // Start-up points the process-wide holder at the application's one store: two stores on the same
  // file would overwrite each other's writes.
  // A new opener also forgets the store opened before, so later writes go to the new one.
  void setStoreOpener(StoreOpener openStore) {
    openStore_ = std::move(openStore);
    store_.reset();
  }

  // Shares a refresh already under way.
  QCoro::Task<DevicePlaybackSupport> refresh();
  const DevicePlaybackSupport& current() const { return current_; }
  void applySwitch(bool off);
  // Whether a switch value is still on its way to the store.
  bool writesPending() const { return *pendingWrites_ > 0; }
  bool keepDeviceCodecOff() const { return keepDeviceCodecOff_; }

  // The stored record when it was written under `osVersion`.
  static std::optional<DevicePlaybackSupport> lastFrom(const std::optional<QString>& text, const QString& osVersion);

 private:
  QCoro::Task<void> loadSwitch();
  QCoro::Task<void> readStored();
  QCoro::Task<void> runRefresh();

  StoreOpener openStore_;
  // Shared with the detached writes, which must not touch the holder after a suspension.
  std::shared_ptr<int> pendingWrites_ = std::make_shared<int>(0);
  QString osVersion_;
  std::shared_ptr<preferences::PreferenceStore> store_;
  DevicePlaybackSupport current_;
  bool keepDeviceCodecOff_ = false;
  bool switchAppliedRemotely_ = false;
  std::optional<QFuture<void>> switchLoad_;
  std::optional<QFuture<void>> refreshing_;
};

}  // namespace app::core
