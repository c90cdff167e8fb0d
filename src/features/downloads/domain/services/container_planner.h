#pragma once

// How downloaded yt-dlp streams become a file of the requested container: a plain merge and
// remux, or a re-encode when the container cannot hold the source codecs; plus the yt-dlp source
// selectors that go with a WebM re-encode and with the universal playback profile.

#include "core/platform/video_platform.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>

#include <optional>
#include <utility>

namespace app::downloads {

enum class RecodeReason { recodedContainer, h264InWebm, hevcInWebm, aacInWebm, vp9InMp4 };

// "RecodeReason." followed by the value name.
QString recodeReasonText(RecodeReason reason);

struct ContainerPlan {
  QString mergeFormatPriority;
  std::optional<QString> remuxVideo;   // only without re-encode
  std::optional<QString> recodeVideo;  // only with re-encode
  QString videoFormat;
  bool requiresRecode = false;
  std::optional<RecodeReason> recodeReason;

  bool operator==(const ContainerPlan&) const = default;
};

// Recode and remux targets after the platform fallback promotion.
struct ContainerTargets {
  std::optional<QString> recodeVideo;
  std::optional<QString> remuxVideo;

  bool operator==(const ContainerTargets&) const = default;
};

// Stateless; container names are compared without regard to case and absent values never match.
class ContainerPlanner final {
 public:
  ContainerPlan plan(settings::ContainerFormatPreference container, const std::optional<QString>& audioCodec,
                     const std::optional<QString>& videoCodec) const;

  bool shouldForceWebmOutputRecode(core::VideoPlatform platform, const std::optional<QString>& recodeVideo,
                                   const std::optional<QString>& remuxVideo, const std::optional<QString>& audioCodec,
                                   const std::optional<QString>& videoCodec,
                                   const std::optional<QString>& videoFormat) const;

  bool shouldForceMp4OutputRecode(core::VideoPlatform platform, const std::optional<QString>& recodeVideo,
                                  const std::optional<QString>& remuxVideo, const std::optional<QString>& videoCodec,
                                  const std::optional<QString>& videoFormat) const;

  QString buildWebmRecodeSourceSelector(std::optional<int> targetHeight) const;

  QString buildPlaybackProfileSourceSelector(const std::optional<QString>& audioLanguage, bool isYoutube,
                                             std::optional<int> targetHeight) const;

  bool isPlaybackCompatibleVideoCodec(const std::optional<QString>& codec) const;
  bool isPlaybackCompatibleAudioCodec(const std::optional<QString>& codec) const;

  ContainerTargets promoteWebMRemuxToRecodeForPlatformFallback(const std::optional<QString>& recodeVideo,
                                                               const std::optional<QString>& remuxVideo,
                                                               const std::optional<QString>& videoFormat) const;

 private:
  static std::optional<QString> normalizeVideoCodec(const std::optional<QString>& codec);
  static std::optional<QString> normalizeAudioCodec(const std::optional<QString>& codec);
  static bool looksMp4Native(const std::optional<QString>& videoCodec);
  static bool looksWebmNative(const std::optional<QString>& audioCodec, const std::optional<QString>& videoCodec);
  static std::optional<RecodeReason> mp4IncompatibilityReason(const std::optional<QString>& videoCodec);
  static std::optional<RecodeReason> webmIncompatibilityReason(const std::optional<QString>& audioCodec,
                                                               const std::optional<QString>& videoCodec);
};

inline constexpr ContainerPlanner kContainerPlanner{};

}  // namespace app::downloads
