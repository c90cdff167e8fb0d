#pragma once

// Which hardware encoder may take a software H.264 or H.265 encode. A face over the process-wide
// encoder holder of the download pipeline: the same proofs (one test encode per encoder and ffmpeg
// program), the same remote switch and the same retirement after two failed encodes.

#include "core/utils/task_forward.h"
#include "features/media_output/public/plan/hardware_video_encoders.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::conversion {

class HwEncoderProbe final {
 public:
  // Whether a device file exists; without one the download pipeline's holder answers, so both
  // users see the same devices.
  using DeviceCheck = std::function<bool(const QString& path)>;

  explicit HwEncoderProbe(QString ffmpegPath, DeviceCheck deviceExists = {});

  const QString& ffmpegPath() const { return ffmpegPath_; }

  // Candidates of a software encoder, in order ("libx264": NVIDIA, Intel, VA-API); others none.
  // The same list as the download pipeline's.
  static QStringList candidates(const QString& softwareEncoder);
  // The first candidate whose device exists and whose test encode passed; nothing otherwise.
  QCoro::Task<std::optional<QString>> resolve(QString softwareEncoder);
  QCoro::Task<bool> canEncode(QString encoder);
  // The software list with the hardware encoder and its quality option; nothing when the list
  // cannot be rewritten (no "-crf", another codec, a filter graph VA-API cannot join).
  static std::optional<QStringList> rewrite(const QStringList& arguments, const QString& hwEncoder,
                                            const QString& renderNode = QString::fromLatin1(kRenderNode));
  static QStringList testArguments(const QString& encoder, const QString& renderNode = QString::fromLatin1(kRenderNode));
  // Both users record a real encode's failure: two retire the encoder for the process.
  static void recordFailure(const QString& encoder);

  static constexpr const char* kRenderNode = media_output::hardware_video_encoders::kRenderNode;
  static constexpr const char* kNvidiaDevice = media_output::hardware_video_encoders::kNvidiaDevice;

 private:
  bool deviceFor(const QString& encoder) const;

  QString ffmpegPath_;
  DeviceCheck deviceExists_;
};

}  // namespace app::conversion
