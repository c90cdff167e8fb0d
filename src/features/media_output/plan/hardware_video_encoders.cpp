/*
 * Maps a software video encoder to its hardware counterparts and an encoder name to the device it
 * needs. An encoder without counterparts gets an empty list.
 */
#include "features/media_output/public/plan/hardware_video_encoders.h"

namespace app::media_output::hardware_video_encoders {

QStringList candidatesFor(const QString& softwareEncoder) {
  if (softwareEncoder == QLatin1String("libx264")) {
    return {QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv"), QStringLiteral("h264_vaapi")};
  }
  if (softwareEncoder == QLatin1String("libx265")) {
    return {QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"), QStringLiteral("hevc_vaapi")};
  }
  return {};
}

// The part after the last underscore: "h264_nvenc" gives "nvenc". A name without an underscore
// comes back whole.
QString familyOf(const QString& encoder) { return encoder.section(QLatin1Char('_'), -1); }

QString deviceOf(const QString& encoder) {
  // Quick Sync runs through the Intel GPU's render node like VA-API.
  return QString::fromLatin1(familyOf(encoder) == QLatin1String("nvenc") ? kNvidiaDevice : kRenderNode);
}

}  // namespace app::media_output::hardware_video_encoders
