/*
 * Chooses a hardware video encoder that works on this machine and rewrites a software encoding
 * command to use it. resolve() walks the candidates for a software encoder and returns the first
 * that canEncode() proves with a short test run; rewrite() then adapts the argument list. What is
 * known about encoders sits in the shared H264HardwareEncoder instance, not in the probe, so
 * recordFailure() reports there too.
 */
#include "features/conversion/data/hw_encoder_probe.h"

#include "core/logging/app_logger.h"
#include "features/media_output/public/plan/hardware_video_encoders.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"

#include <QCoro/QCoroTask>

namespace app::conversion {

namespace {

QString encoderFamily(const QString& encoder) { return media_output::hardware_video_encoders::familyOf(encoder); }

}  // namespace

HwEncoderProbe::HwEncoderProbe(QString ffmpegPath, DeviceCheck deviceExists)
    : ffmpegPath_(std::move(ffmpegPath)), deviceExists_(std::move(deviceExists)) {}

QStringList HwEncoderProbe::candidates(const QString& softwareEncoder) {
  return media_output::hardware_video_encoders::candidatesFor(softwareEncoder);
}

// A device check given to the constructor replaces the shared holder's answer.
bool HwEncoderProbe::deviceFor(const QString& encoder) const {
  if (deviceExists_) return deviceExists_(media_output::hardware_video_encoders::deviceOf(encoder));
  return media_output::H264HardwareEncoder::instance().hasDevice(encoder);
}

// Encodes one second of a generated 320x240 picture at 10 frames a second, so 10 frames, and
// discards the result. VA-API encoders take frames in device memory, hence the render node and the
// upload filter.
QStringList HwEncoderProbe::testArguments(const QString& encoder, const QString& renderNode) {
  QStringList list{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin")};
  const bool vaapi = encoderFamily(encoder) == QLatin1String("vaapi");
  if (vaapi) list << QStringLiteral("-vaapi_device") << renderNode;
  list << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
       << QStringLiteral("testsrc=size=320x240:rate=10:duration=1");
  if (vaapi) list << QStringLiteral("-vf") << QStringLiteral("format=nv12,hwupload");
  list << QStringLiteral("-c:v") << encoder << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("/dev/null");
  return list;
}

QCoro::Task<std::optional<QString>> HwEncoderProbe::resolve(QString softwareEncoder) {
  const QStringList list = candidates(softwareEncoder);
  if (list.isEmpty()) co_return std::nullopt;
  media_output::H264HardwareEncoder& holder = media_output::H264HardwareEncoder::instance();
  if (!co_await holder.hardwareAllowed()) co_return std::nullopt;
  // Order is preference: candidates are tried one after another, and those behind the first
  // success are not tested.
  for (const QString& candidate : list) {
    if (co_await canEncode(candidate)) co_return candidate;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> HwEncoderProbe::canEncode(QString encoder) {
  media_output::H264HardwareEncoder& holder = media_output::H264HardwareEncoder::instance();
  if (holder.isRetired(encoder)) co_return false;
  // Without its device an encoder cannot work; no test encode is spent on it.
  if (!deviceFor(encoder)) co_return false;
  co_return co_await holder.proveEncoder(ffmpegPath_, encoder, testArguments(encoder));
}

// Works only on a list with "-c:v libx264" or "-c:v libx265" and a "-crf" value; anything else
// gives none. For an nvenc encoder, "-c:v libx264 -crf 23" becomes "-c:v", the encoder's name and
// "-cq 23": the number is carried over unchanged.
std::optional<QStringList> HwEncoderProbe::rewrite(const QStringList& arguments, const QString& hwEncoder,
                                                   const QString& renderNode) {
  const qsizetype codec = arguments.indexOf(QStringLiteral("-c:v"));
  if (codec < 0 || codec + 1 >= arguments.size()) return std::nullopt;
  if (arguments[codec + 1] != QLatin1String("libx264") && arguments[codec + 1] != QLatin1String("libx265")) return std::nullopt;
  const qsizetype crf = arguments.indexOf(QStringLiteral("-crf"));
  if (crf < 0 || crf + 1 >= arguments.size()) return std::nullopt;
  const QString family = encoderFamily(hwEncoder);
  QString quality;
  if (family == QLatin1String("nvenc")) quality = QStringLiteral("-cq");
  else if (family == QLatin1String("qsv")) quality = QStringLiteral("-global_quality");
  else if (family == QLatin1String("vaapi")) quality = QStringLiteral("-qp");
  else return std::nullopt;
  const bool vaapi = family == QLatin1String("vaapi");
  // VA-API needs the frames uploaded to the device at the end of the picture chain; a graph of
  // several inputs has no single place for it.
  if (vaapi && arguments.contains(QStringLiteral("-filter_complex"))) return std::nullopt;

  QStringList list;
  // Four extra places cover the most VA-API can add: the device option with its node, and "-vf"
  // with its filter.
  list.reserve(arguments.size() + 4);
  bool uploaded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    // The pair goes right behind the first argument, so that argument must stand alone and not be
    // an option waiting for its value.
    if (vaapi && i == 1) list << QStringLiteral("-vaapi_device") << renderNode;
    if (i == codec + 1) {
      list << hwEncoder;
    } else if (i == crf) {
      // Only the option's name is replaced; its value follows in the next round through the last
      // branch.
      list << quality;
    } else if (arguments[i] == QLatin1String("-b:v") && i + 1 < arguments.size() && arguments[i + 1] == QLatin1String("0")) {
      ++i;
    } else if (vaapi && arguments[i] == QLatin1String("-vf") && i + 1 < arguments.size()) {
      // The upload is appended to the existing chain, so "scale=1280:-2" becomes
      // "scale=1280:-2,format=nv12,hwupload" and the earlier filters still work on frames in main
      // memory.
      list << arguments[i] << arguments[i + 1] + QStringLiteral(",format=nv12,hwupload");
      uploaded = true;
      ++i;
    } else if (vaapi && arguments[i] == QLatin1String("-pix_fmt") && i + 1 < arguments.size()) {
      // The upload fixes the frames' format.
      ++i;
    } else {
      list << arguments[i];
    }
  }
  if (vaapi && !uploaded) {
    // The position is looked up again because insertions and dropped pairs have shifted it. Both
    // inserts use the same index, so the filter goes in first and "-vf" then pushes it one place
    // on.
    const qsizetype at = list.indexOf(QStringLiteral("-c:v"));
    list.insert(at, QStringLiteral("format=nv12,hwupload"));
    list.insert(at, QStringLiteral("-vf"));
  }
  return list;
}

void HwEncoderProbe::recordFailure(const QString& encoder) { media_output::H264HardwareEncoder::instance().recordFailure(encoder); }

}  // namespace app::conversion
