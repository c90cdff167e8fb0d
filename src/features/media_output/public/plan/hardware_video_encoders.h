#pragma once

// The hardware video encoders Linux builds of ffmpeg offer in place of libx264 and libx265, in the
// order they are tried, and the device file each one needs. The download pipeline and the
// conversions read the same list, so both try the same encoders on the same devices.

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::media_output::hardware_video_encoders {

inline constexpr const char* kRenderNode = "/dev/dri/renderD128";
inline constexpr const char* kNvidiaDevice = "/dev/nvidiactl";

// NVIDIA, Intel, VA-API for "libx264" and "libx265"; nothing for any other encoder.
QStringList candidatesFor(const QString& softwareEncoder);
// The part after the last "_": "nvenc", "qsv", "vaapi".
QString familyOf(const QString& encoder);
// The device that must exist before a test encode is worth running.
QString deviceOf(const QString& encoder);

}  // namespace app::media_output::hardware_video_encoders
