/*
 * Decides whether downloaded streams can be remuxed into the wanted container or must be
 * re-encoded, and writes the yt-dlp format selectors for fetching them. Codec names are first
 * trimmed and lower-cased, then mostly reduced to a family such as "h264" or "vp9", and the
 * container rules compare those families. The planner keeps no state, so its methods can be called
 * in any order. The selectors are lists separated by "/", of which yt-dlp takes the first that
 * matches, so the order of the alternatives is the order of preference.
 */
#include "features/downloads/domain/services/container_planner.h"

#include <QtCore/QStringList>

#include <initializer_list>

namespace app::downloads {
namespace {

// Trimmed and lower-cased; empty text and "none" count as no codec.
std::optional<QString> plannerCleanCodec(const std::optional<QString>& codec) {
  if (!codec) return std::nullopt;
  QString text = codec->trimmed().toLower();
  if (text.isEmpty() || text == QLatin1String("none")) return std::nullopt;
  return text;
}

// Codec strings often carry a profile after the family, as in "avc1.640028", hence prefixes. The
// comparison minds case, so `text` must already be in lower case.
bool plannerStartsWithAny(const QString& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

bool plannerIsContainer(const std::optional<QString>& value, const char* container) {
  return value && value->compare(QLatin1String(container), Qt::CaseInsensitive) == 0;
}

// True as soon as one of the three settings names the container; absent ones do not count.
bool plannerAnyIsContainer(const std::optional<QString>& videoFormat, const std::optional<QString>& recodeVideo,
                           const std::optional<QString>& remuxVideo, const char* container) {
  return plannerIsContainer(videoFormat, container) || plannerIsContainer(recodeVideo, container) ||
         plannerIsContainer(remuxVideo, container);
}

// Portrait sources carry the wanted size in the width, so each height filter has a width twin.
QStringList plannerVideoAudioVariants(const QString& video, const QString& audio, int height, bool exact) {
  const QString op = exact ? QStringLiteral("=") : QStringLiteral("<=");
  const QString h = QString::number(height);
  // For "bestvideo", "bestaudio", 720 and a bounded size this gives
  // "bestvideo[height<=720]+bestaudio", then the same with width. The filter applies to the video
  // half alone, as audio has no size.
  return {video + QStringLiteral("[height") + op + h + QStringLiteral("]+") + audio,
          video + QStringLiteral("[width") + op + h + QStringLiteral("]+") + audio};
}

// The same height and width pair for files that already hold both picture and sound, so there is
// no "+" part.
QStringList plannerSingleFileVariants(const QString& single, int height, bool exact) {
  const QString op = exact ? QStringLiteral("=") : QStringLiteral("<=");
  const QString h = QString::number(height);
  return {single + QStringLiteral("[height") + op + h + QLatin1Char(']'),
          single + QStringLiteral("[width") + op + h + QLatin1Char(']')};
}

}  // namespace

QString recodeReasonText(RecodeReason reason) {
  switch (reason) {
    case RecodeReason::recodedContainer: return QStringLiteral("RecodeReason.recodedContainer");
    case RecodeReason::h264InWebm: return QStringLiteral("RecodeReason.h264InWebm");
    case RecodeReason::hevcInWebm: return QStringLiteral("RecodeReason.hevcInWebm");
    case RecodeReason::aacInWebm: return QStringLiteral("RecodeReason.aacInWebm");
    case RecodeReason::vp9InMp4: return QStringLiteral("RecodeReason.vp9InMp4");
  }
  // Reached just for a value outside the enum. The switch has no default, so compilers can warn
  // when a new reason is left out.
  return QString();
}

// Leads to one of two outcomes: a re-encode with a reason and no remux target, or a remux with no
// recode target. Fixed-list containers are re-encoded whatever the codecs; webm and mp4 depend on
// them; mkv is remuxed.
ContainerPlan ContainerPlanner::plan(settings::ContainerFormatPreference container, const std::optional<QString>& audioCodec,
                                     const std::optional<QString>& videoCodec) const {
  const QString extension = settings::name(container);
  switch (container) {
    case settings::ContainerFormatPreference::avi:
    case settings::ContainerFormatPreference::mov:
    case settings::ContainerFormatPreference::m4v:
    case settings::ContainerFormatPreference::flv:
      return ContainerPlan{
          .mergeFormatPriority = QStringLiteral("mkv/mp4/webm"),
          .remuxVideo = std::nullopt,
          // An m4v file is an MP4 file under another extension.
          .recodeVideo = container == settings::ContainerFormatPreference::m4v ? QStringLiteral("mp4") : extension,
          .videoFormat = extension,
          .requiresRecode = true,
          .recodeReason = RecodeReason::recodedContainer,
      };
    case settings::ContainerFormatPreference::webm:
      // H.264 video ("avc1…") gives h264InWebm and a re-encode to webm, while "vp09…" with "opus"
      // gives no reason and falls through to the remux below.
      if (const auto reason = webmIncompatibilityReason(audioCodec, videoCodec)) {
        return ContainerPlan{QStringLiteral("webm/mkv/mp4"), std::nullopt, QStringLiteral("webm"),
                             QStringLiteral("webm"), true, reason};
      }
      break;
    case settings::ContainerFormatPreference::mp4:
      // Audio is not consulted for mp4; the video codec alone decides.
      if (const auto reason = mp4IncompatibilityReason(videoCodec)) {
        return ContainerPlan{QStringLiteral("mp4/mkv/webm"), std::nullopt, QStringLiteral("mp4"),
                             QStringLiteral("mp4"), true, reason};
      }
      break;
    case settings::ContainerFormatPreference::mkv: break;
  }
  // Also taken when a codec is unknown: absence counts as no conflict, so webm and mp4 are then
  // remuxed.
  return ContainerPlan{extension, extension, std::nullopt, extension, false, std::nullopt};
}

bool ContainerPlanner::shouldForceWebmOutputRecode(core::VideoPlatform platform,
                                                   const std::optional<QString>& recodeVideo,
                                                   const std::optional<QString>& remuxVideo,
                                                   const std::optional<QString>& audioCodec,
                                                   const std::optional<QString>& videoCodec,
                                                   const std::optional<QString>& videoFormat) const {
  if (!plannerAnyIsContainer(videoFormat, recodeVideo, remuxVideo, "webm")) return false;
  // A recode to webm that was already requested stands for every platform, so it is tested before
  // the YouTube exception.
  if (plannerIsContainer(recodeVideo, "webm")) return true;
  // YouTube's WebM formats are VP9 or AV1 with Opus, so its remux needs no re-encode.
  if (platform == core::VideoPlatform::youtube) return false;
  // Both codecs must be known and fit. A missing one therefore forces the re-encode here, unlike
  // in plan(), where it counts as no conflict.
  return !looksWebmNative(audioCodec, videoCodec);
}

bool ContainerPlanner::shouldForceMp4OutputRecode(core::VideoPlatform platform,
                                                  const std::optional<QString>& recodeVideo,
                                                  const std::optional<QString>& remuxVideo,
                                                  const std::optional<QString>& videoCodec,
                                                  const std::optional<QString>& videoFormat) const {
  if (!plannerAnyIsContainer(videoFormat, recodeVideo, remuxVideo, "mp4")) return false;
  if (plannerIsContainer(recodeVideo, "mp4")) return true;
  // A known H.264, HEVC or AV1 stream can be remuxed as it is, on YouTube too. What remains is
  // another codec or none reported, and the platform decides.
  if (looksMp4Native(videoCodec)) return false;
  // YouTube's best streams are often VP9, which a remux would carry into the MP4 file; an
  // unknown codec is assumed to be one of them.
  return platform == core::VideoPlatform::youtube;
}

QString ContainerPlanner::buildWebmRecodeSourceSelector(std::optional<int> targetHeight) const {
  if (!targetHeight) return QStringLiteral("bestvideo+bestaudio/best");
  // For 1080 the order is: separate streams by height, separate streams by width, single file by
  // height, single file by width, all with "<=1080".
  return (plannerVideoAudioVariants(QStringLiteral("bestvideo"), QStringLiteral("bestaudio"), *targetHeight, false) +
          plannerSingleFileVariants(QStringLiteral("best"), *targetHeight, false))
      .join(QLatin1Char('/'));
}

// Builds the selector for the playback profile. Without a height only the language narrows the
// choice. With one, streams in H.264 and AAC are tried ahead of other codecs at the same kind of
// size match, and the language filter goes on the audio half or on the single file.
QString ContainerPlanner::buildPlaybackProfileSourceSelector(const std::optional<QString>& audioLanguage,
                                                             bool isYoutube, std::optional<int> targetHeight) const {
  // "~=" is yt-dlp's regular expression match; the "^" ties it to the start of the codec name, so
  // profile suffixes do not matter.
  const QString vf = QStringLiteral("[vcodec~='^(?:avc1|avc|h264)']");
  const QString af = QStringLiteral("[acodec~='^(?:mp4a|aac)']");
  const QString sf = QStringLiteral("best[ext=mp4]") + vf + af;

  if (!targetHeight) {
    const QString language = audioLanguage ? audioLanguage->trimmed() : QString();
    if (language.isEmpty()) return QStringLiteral("bestvideo+bestaudio/best");
    return QStringLiteral("bestvideo+bestaudio[language=") + language + QStringLiteral("]/best[language=") + language +
           QLatin1Char(']');
  }

  const int height = *targetHeight;
  const QString lf = audioLanguage && !audioLanguage->isEmpty()
                         ? QStringLiteral("[language=") + *audioLanguage + QLatin1Char(']')
                         : QString();
  // "*=" means "contains", so for 720 a note such as "720p60" matches as well.
  const QString nf = QStringLiteral("[format_note*=") + QString::number(height) + QStringLiteral("p]");

  QStringList alternatives;
  if (isYoutube) {
    // YouTube's quality label is tried before the pixel sizes: compatible pair, compatible single
    // file, then a pair and a single file of whatever codec.
    alternatives << QStringLiteral("bestvideo") + vf + nf + QStringLiteral("+bestaudio") + af + lf << sf + nf + lf
                 << QStringLiteral("bestvideo") + nf + QStringLiteral("+bestaudio") + lf
                 << QStringLiteral("best") + nf + lf;
  }

  const QString compatibleVideo = QStringLiteral("bestvideo") + vf;
  const QString compatibleAudio = QStringLiteral("bestaudio") + af + lf;
  const QString compatibleSingle = sf + lf;
  const QString anyVideo = QStringLiteral("bestvideo");
  const QString anyAudio = QStringLiteral("bestaudio") + lf;
  const QString anySingle = QStringLiteral("best") + lf;

  // Exact sizes of both ladders before any bounded size, so a compatible stream never wins over
  // the requested height.
  for (const bool exact : {true, false}) {
    // Eight alternatives per pass, two from each call, so 16 in total and 20 with the YouTube
    // group in front.
    alternatives << plannerVideoAudioVariants(compatibleVideo, compatibleAudio, height, exact)
                 << plannerSingleFileVariants(compatibleSingle, height, exact)
                 << plannerVideoAudioVariants(anyVideo, anyAudio, height, exact)
                 << plannerSingleFileVariants(anySingle, height, exact);
  }
  return alternatives.join(QLatin1Char('/'));
}

bool ContainerPlanner::isPlaybackCompatibleVideoCodec(const std::optional<QString>& codec) const {
  const auto text = plannerCleanCodec(codec);
  // An absent codec, empty text or "none" gives false. The prefix "avc" also covers "avc3".
  return text && plannerStartsWithAny(*text, {"avc1", "avc", "h264"});
}

bool ContainerPlanner::isPlaybackCompatibleAudioCodec(const std::optional<QString>& codec) const {
  const auto text = plannerCleanCodec(codec);
  return text && plannerStartsWithAny(*text, {"mp4a", "aac"});
}

ContainerTargets ContainerPlanner::promoteWebMRemuxToRecodeForPlatformFallback(
    const std::optional<QString>& recodeVideo, const std::optional<QString>& remuxVideo,
    const std::optional<QString>& videoFormat) const {
  // An existing recode target is kept, whichever container it names, and without webm in the
  // settings there is nothing to promote. Otherwise webm becomes the recode target and the remux
  // target is cleared, so the two are not set together.
  if (!plannerAnyIsContainer(videoFormat, recodeVideo, remuxVideo, "webm") || recodeVideo) {
    return ContainerTargets{recodeVideo, remuxVideo};
  }
  // The fallback's HLS streams are H.264/AAC, which a WebM remux cannot hold.
  return ContainerTargets{QStringLiteral("webm"), std::nullopt};
}

// Maps the spellings of a codec to one family name. An unfamiliar codec comes back cleaned but
// otherwise unchanged, and null means that no codec is known; the incompatibility checks treat
// these two cases differently.
std::optional<QString> ContainerPlanner::normalizeVideoCodec(const std::optional<QString>& codec) {
  const auto text = plannerCleanCodec(codec);
  if (!text) return std::nullopt;
  if (plannerStartsWithAny(*text, {"avc1", "avc3", "h264"})) return QStringLiteral("h264");
  if (plannerStartsWithAny(*text, {"hvc1", "hev1", "hevc", "h265"})) return QStringLiteral("hevc");
  if (text->startsWith(QLatin1String("vp8"))) return QStringLiteral("vp8");
  // yt-dlp reports VP9 as "vp09.…"; left unmapped, VP9 in WebM would be re-encoded to VP9.
  if (plannerStartsWithAny(*text, {"vp9", "vp09"})) return QStringLiteral("vp9");
  if (plannerStartsWithAny(*text, {"av01", "av1"})) return QStringLiteral("av1");
  return text;
}

std::optional<QString> ContainerPlanner::normalizeAudioCodec(const std::optional<QString>& codec) {
  const auto text = plannerCleanCodec(codec);
  if (!text) return std::nullopt;
  if (plannerStartsWithAny(*text, {"mp4a", "aac"})) return QStringLiteral("aac");
  // The bare name is returned without what follows it, so "opus" and a longer spelling that starts
  // with it compare equal.
  for (const char* name : {"opus", "vorbis", "mp3", "flac", "eac3", "ac3"}) {
    if (text->startsWith(QLatin1String(name))) return QString::fromLatin1(name);
  }
  return text;
}

bool ContainerPlanner::looksMp4Native(const std::optional<QString>& videoCodec) {
  const auto video = normalizeVideoCodec(videoCodec);
  return video && (*video == QLatin1String("h264") || *video == QLatin1String("hevc") ||
                   *video == QLatin1String("av1"));
}

// Tests the cleaned names against prefixes directly and needs both streams: a missing audio or
// video codec gives false.
bool ContainerPlanner::looksWebmNative(const std::optional<QString>& audioCodec,
                                       const std::optional<QString>& videoCodec) {
  const auto video = plannerCleanCodec(videoCodec);
  const auto audio = plannerCleanCodec(audioCodec);
  return video && audio && plannerStartsWithAny(*video, {"vp8", "vp9", "vp09", "av01", "av1"}) &&
         plannerStartsWithAny(*audio, {"opus", "vorbis"});
}

std::optional<RecodeReason> ContainerPlanner::mp4IncompatibilityReason(const std::optional<QString>& videoCodec) {
  const auto video = normalizeVideoCodec(videoCodec);
  // VP8 is reported under the VP9 reason too. Other codecs, known or not, raise no objection.
  if (video && (*video == QLatin1String("vp8") || *video == QLatin1String("vp9"))) return RecodeReason::vp9InMp4;
  return std::nullopt;
}

std::optional<RecodeReason> ContainerPlanner::webmIncompatibilityReason(const std::optional<QString>& audioCodec,
                                                                        const std::optional<QString>& videoCodec) {
  const auto video = normalizeVideoCodec(videoCodec);
  // Video is judged before audio, so H.264 with AAC reports h264InWebm. That value also stands for
  // other video codecs outside the WebM set, apart from HEVC, which has its own.
  if (video && *video != QLatin1String("vp8") && *video != QLatin1String("vp9") && *video != QLatin1String("av1")) {
    return *video == QLatin1String("hevc") ? RecodeReason::hevcInWebm : RecodeReason::h264InWebm;
  }
  const auto audio = normalizeAudioCodec(audioCodec);
  // Reached when the video fits or is unknown. Audio other than Opus or Vorbis, MP3 for instance,
  // is reported as aacInWebm.
  if (audio && *audio != QLatin1String("opus") && *audio != QLatin1String("vorbis")) return RecodeReason::aacInWebm;
  return std::nullopt;
}

}  // namespace app::downloads
