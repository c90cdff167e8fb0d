/*
 * Turns the preferences for quality, codec, container and language into the selector, sort and
 * merge texts that yt-dlp takes. Codec wishes are first narrowed to what the container is to hold,
 * then become filters on bestvideo, bestaudio and best. The alternatives are joined with "/", and
 * yt-dlp takes the first that matches, so their order is the order of preference, from strict to
 * loose. Two further helpers read a height from a quality label and compare language tags.
 */
#include "features/downloads/public/domain/services/format_selector_service.h"

#include "features/downloads/records/video_info.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace app::downloads {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::FpsPreference;
using settings::VideoCodecPreference;

// The patterns are tied to the start only, because codec names carry a profile after them, as in
// "avc1.640028". No preference gives empty text, which can be appended without effect.
QString selectorVideoCodecFilter(VideoCodecPreference codec) {
  switch (codec) {
    case VideoCodecPreference::h264: return QStringLiteral("[vcodec~='^(?:avc1|avc3|h264)']");
    case VideoCodecPreference::h265: return QStringLiteral("[vcodec~='^(?:hvc1|hev1|hevc|h265)']");
    // yt-dlp reports VP9 as "vp9" or "vp09.<profile>...".
    case VideoCodecPreference::vp9: return QStringLiteral("[vcodec~='^(?:vp0?9)']");
    case VideoCodecPreference::av1: return QStringLiteral("[vcodec~='^(?:av01|av1)']");
    case VideoCodecPreference::auto_: break;
  }
  return QString();
}

QString selectorAudioCodecFilter(AudioCodecPreference codec) {
  switch (codec) {
    // AAC needs a pattern because it appears under two names, "mp4a.40.2" and "aac"; the others
    // get by with a prefix test.
    case AudioCodecPreference::aac: return QStringLiteral("[acodec~='^(?:mp4a|aac)']");
    case AudioCodecPreference::opus: return QStringLiteral("[acodec^=opus]");
    case AudioCodecPreference::mp3: return QStringLiteral("[acodec^=mp3]");
    case AudioCodecPreference::auto_: break;
  }
  return QString();
}

// Blank or absent gives no filter, and " de " gives "[language=de]". The comparison is exact, so
// "en" does not select a format tagged "en-US".
QString selectorLanguageFilter(const std::optional<QString>& language) {
  const QString trimmed = language ? language->trimmed() : QString();
  return trimmed.isEmpty() ? QString() : QStringLiteral("[language=") + trimmed + QLatin1Char(']');
}

// Splits a joined text so that repeats are found piece by piece. The first occurrence stays, which
// keeps the higher priority. It relies on no filter containing a slash, since that would be cut in
// two.
void selectorAppendUnique(QStringList& alternatives, const QString& alternative) {
  for (const QString& part : alternative.split(QLatin1Char('/'))) {
    if (!alternatives.contains(part)) alternatives << part;
  }
}

// Stream pairs from the wanted codecs to any codecs, then single files; the language filter
// falls away last among the pairs and singles.
void selectorLadder(QStringList& alternatives, const QString& vf, const QString& af, const QString& lf,
                    std::optional<int> height, bool exact) {
  const QString video = QStringLiteral("bestvideo");
  const QString audio = QStringLiteral("bestaudio");
  // These four steps give up the audio codec first, then the video codec, then both, and keep the
  // language throughout. With no codec preference all four produce the same text, which the unique
  // append reduces to one.
  selectorAppendUnique(alternatives, ResolutionFilterUtils::joinVideoAudioVariants(audio + af + lf, height, video + vf, exact));
  selectorAppendUnique(alternatives, ResolutionFilterUtils::joinVideoAudioVariants(audio + lf, height, video + vf, exact));
  selectorAppendUnique(alternatives, ResolutionFilterUtils::joinVideoAudioVariants(audio + af + lf, height, video, exact));
  selectorAppendUnique(alternatives, ResolutionFilterUtils::joinVideoAudioVariants(audio + lf, height, video, exact));
  // Single files are asked for by size and language only; the codec filters are not applied to
  // them.
  selectorAppendUnique(alternatives, ResolutionFilterUtils::joinSingleFileVariants(height, QStringLiteral("best") + lf, exact));
  // Without a language these two would only repeat the steps above.
  if (!lf.isEmpty()) {
    selectorAppendUnique(alternatives, ResolutionFilterUtils::joinVideoAudioVariants(audio, height, video, exact));
    selectorAppendUnique(alternatives, ResolutionFilterUtils::joinSingleFileVariants(height, QStringLiteral("best"), exact));
  }
}

}  // namespace

QString ResolutionFilterUtils::joinSingleFileVariants(std::optional<int> height, const QString& selector,
                                                      bool exactOnly, bool widthAxis) {
  // With no height there is nothing to limit, and the selector stands alone.
  if (!height) return selector;
  const QString h = QString::number(*height);
  if (!widthAxis && !exactOnly) {
    // For 720 this gives best[width<=720][height>=720]/best[height<=?720]. The first part finds
    // upright video: a 720x1280 clip has the height 1280, which a plain height limit would refuse.
    // The question mark in the second lets formats of unknown height through.
    return selector + QStringLiteral("[width<=") + h + QStringLiteral("][height>=") + h + QStringLiteral("]/") +
           selector + QStringLiteral("[height<=?") + h + QLatin1Char(']');
  }
  // Here the same comparison is made on height first and on width second. An exact 720 gives
  // best[height=720]/best[width=720], so landscape and upright video are both found.
  const QString op = exactOnly ? QStringLiteral("=") : QStringLiteral("<=");
  return selector + QStringLiteral("[height") + op + h + QStringLiteral("]/") + selector + QStringLiteral("[width") +
         op + h + QLatin1Char(']');
}

// In yt-dlp's syntax "+" binds tighter than "/", so each video variant needs its own audio part.
// Appending the audio once at the end would leave the first variant without sound.
QString ResolutionFilterUtils::joinVideoAudioVariants(const QString& audioSelector, std::optional<int> height,
                                                      const QString& videoSelector, bool exactOnly) {
  if (!height) return videoSelector + QLatin1Char('+') + audioSelector;
  QStringList variants;
  for (const QString& video : joinSingleFileVariants(height, videoSelector, exactOnly).split(QLatin1Char('/'))) {
    variants << video + QLatin1Char('+') + audioSelector;
  }
  return variants.join(QLatin1Char('/'));
}

// Reads the height from a label in three tries: a "1080p" form, then dimensions, then a name such
// as 4K. The first that matches decides, so in "4K 1080p" the result is 1080.
std::optional<int> QualityResolutionParser::parseHeight(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  // An optional frame rate may follow the p, so "1080p60" gives 1080. The word boundary keeps
  // "720px" out.
  static const QRegularExpression pLabel(QStringLiteral("(\\d{3,4})\\s*p(?:\\d{2,3})?\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression dimensions(QStringLiteral("(\\d{3,5})\\s*[x\u00d7]\\s*(\\d{3,5})"));
  if (const QRegularExpressionMatch match = pLabel.match(text); match.hasMatch()) {
    return match.captured(1).toInt();
  }
  if (const QRegularExpressionMatch match = dimensions.match(text); match.hasMatch()) {
    // The shorter side counts as the height, so 1920x1080 and 1080x1920 both give 1080.
    return std::min(match.captured(1).toInt(), match.captured(2).toInt());
  }
  static const QRegularExpression tiers[] = {
      QRegularExpression(QStringLiteral("(?<![a-z0-9])8k(?:\\d{2,3})?(?![a-z0-9])")),
      QRegularExpression(QStringLiteral("(?<![a-z0-9])4k(?:\\d{2,3})?(?![a-z0-9])")),
      QRegularExpression(QStringLiteral("(?<![a-z0-9])2k(?:\\d{2,3})?(?![a-z0-9])")),
      QRegularExpression(QStringLiteral("(?<![a-z0-9])uhd(?:\\d{2,3})?(?![a-z0-9])")),
      QRegularExpression(QStringLiteral("(?<![a-z0-9])qhd(?:\\d{2,3})?(?![a-z0-9])")),
  };
  // Paired with the patterns above by index, so both arrays and the loop's bound of 5 must change
  // together. The patterns allow no letter or digit next to the name: "4k60" matches, "14k" does
  // not.
  static const int heights[] = {4320, 2160, 1440, 2160, 1440};
  const QString lower = text.toLower();
  for (int i = 0; i < 5; ++i) {
    // Array order settles a text with several names: "8K UHD" gives 4320 because 8k is tested
    // before uhd.
    if (tiers[i].match(lower).hasMatch()) return heights[i];
  }
  return std::nullopt;
}

// Asks the visible label first and the key second; anything other than video has no height.
std::optional<int> QualityResolutionParser::heightForQuality(const Quality& quality) {
  if (quality.mediaType != MediaType::video) return std::nullopt;
  if (const auto height = parseHeight(quality.qualityText)) return height;
  // A height kind of the key ("ytdlp:1080p60"); raw format ids are no heights.
  const QStringList parts = quality.encryptedUrl.split(QLatin1Char(':'));
  static const QRegularExpression heightKind(QStringLiteral("^(\\d+)p"));
  // "ytdlp:1080p60" splits into two parts and the second gives 1080. A raw id such as "137" has no
  // p after its digits and gives nothing.
  if (parts.size() >= 2) {
    if (const QRegularExpressionMatch match = heightKind.match(parts[1].toLower()); match.hasMatch()) {
      return match.captured(1).toInt();
    }
  }
  return std::nullopt;
}

// Compares without regard to case or outer blanks. A wish that is absent or blank matches nothing.
bool LanguageTagMatcher::matches(const QString& code, const std::optional<QString>& wanted) {
  if (!wanted) return false;
  const QString b = wanted->trimmed().toLower();
  if (b.isEmpty()) return false;
  const QString a = code.trimmed().toLower();
  if (a == b) return true;
  const qsizetype aDash = a.indexOf(QLatin1Char('-'));
  const qsizetype bDash = b.indexOf(QLatin1Char('-'));
  // Two tags that both have a suffix must be equal in full: "en-US" does not match "en-GB".
  if (aDash >= 0 && bDash >= 0) return false;
  // Here at most one side has a suffix, so "en" matches "en-US". For a tag without a dash the
  // index is -1, and left(-1) returns the whole text. An empty code never matches.
  return a.left(aDash) == b.left(bDash) && !a.isEmpty();
}

// With no preferences and no height bound the result is "bestvideo+bestaudio/best".
QString FormatSelectorService::buildBestFormatSelector(AudioCodecPreference audioCodec,
                                                       ContainerFormatPreference container,
                                                       std::optional<int> heightBound, VideoCodecPreference videoCodec,
                                                       const std::optional<QString>& audioLanguage) {
  // Narrowing comes before the filters are built: VP9 wanted in MP4 turns into no preference, and
  // so into no filter.
  const QString vf = selectorVideoCodecFilter(normalizeVideoCodecForContainer(videoCodec, container));
  const QString af = selectorAudioCodecFilter(normalizeAudioCodecForContainer(audioCodec, container));
  QStringList alternatives;
  selectorLadder(alternatives, vf, af, selectorLanguageFilter(audioLanguage), heightBound, false);
  // A source that states no sizes still downloads.
  selectorAppendUnique(alternatives, QStringLiteral("best"));
  return alternatives.join(QLatin1Char('/'));
}

QString FormatSelectorService::buildResolutionFormatSelector(AudioCodecPreference audioCodec,
                                                             ContainerFormatPreference container, int height,
                                                             bool preferFormatNote, VideoCodecPreference videoCodec,
                                                             const std::optional<QString>& audioLanguage) {
  const QString vf = selectorVideoCodecFilter(normalizeVideoCodecForContainer(videoCodec, container));
  const QString af = selectorAudioCodecFilter(normalizeAudioCodecForContainer(audioCodec, container));
  const QString lf = selectorLanguageFilter(audioLanguage);
  QStringList alternatives;
  if (preferFormatNote) {
    // The note names the rung the site shows ("720p"), also for odd frame sizes.
    const QString nf = QStringLiteral("[format_note*=") + QString::number(height) + QStringLiteral("p]");
    // "*=" looks for a part of the note, so 720 also accepts "720p60". These alternatives come
    // ahead of both ladders and loosen in the same way: first with codecs, then without, then as a
    // single file.
    selectorAppendUnique(alternatives, QStringLiteral("bestvideo") + vf + nf + QStringLiteral("+bestaudio") + af + lf);
    selectorAppendUnique(alternatives, QStringLiteral("bestvideo") + nf + QStringLiteral("+bestaudio") + lf);
    selectorAppendUnique(alternatives, QStringLiteral("best") + nf + lf);
  }
  // The whole exact ladder comes before the bounded one, so the wanted size in any codec beats a
  // smaller size in the wanted codec.
  selectorLadder(alternatives, vf, af, lf, height, true);
  selectorLadder(alternatives, vf, af, lf, height, false);
  // Keeps a last resort for sources where no size or language filter matches.
  selectorAppendUnique(alternatives, QStringLiteral("best"));
  return alternatives.join(QLatin1Char('/'));
}

// Builds yt-dlp's sort list, in which earlier fields outweigh later ones: resolution, then frame
// rate, codecs and file type.
QString FormatSelectorService::buildSortOptions(AudioCodecPreference audioCodec, ContainerFormatPreference container,
                                                FpsPreference fps, std::optional<int> height,
                                                VideoCodecPreference videoCodec, bool preferKeptVp9) {
  QStringList fields;
  // "res:720" prefers the largest size up to 720, while a bare "res" prefers the largest there is.
  fields << (height ? QStringLiteral("res:") + QString::number(*height) : QStringLiteral("res"));
  if (fps == FpsPreference::prefer60) fields << QStringLiteral("fps");
  if (fps == FpsPreference::prefer30) fields << QStringLiteral("fps:30");
  // Uses the same narrowing as the selectors, so that sorting does not favour a codec they have
  // dropped.
  switch (normalizeVideoCodecForContainer(videoCodec, container)) {
    case VideoCodecPreference::h264: fields << QStringLiteral("vcodec:h264"); break;
    case VideoCodecPreference::h265: fields << QStringLiteral("vcodec:h265"); break;
    case VideoCodecPreference::vp9: fields << QStringLiteral("vcodec:vp9"); break;
    case VideoCodecPreference::av1: fields << QStringLiteral("vcodec:av01"); break;
    case VideoCodecPreference::auto_:
      // Applies only when no video codec preference is left after narrowing; an explicit choice
      // that survives takes precedence.
      if (preferKeptVp9) fields << QStringLiteral("vcodec:vp9");
      break;
  }
  switch (normalizeAudioCodecForContainer(audioCodec, container)) {
    case AudioCodecPreference::aac: fields << QStringLiteral("acodec:aac"); break;
    case AudioCodecPreference::opus: fields << QStringLiteral("acodec:opus"); break;
    case AudioCodecPreference::mp3: fields << QStringLiteral("acodec:mp3"); break;
    case AudioCodecPreference::auto_: break;
  }
  // The first name is the video file type and the second the audio one. Containers other than MP4
  // and WebM add no such field.
  if (container == ContainerFormatPreference::mp4) fields << QStringLiteral("ext:mp4:m4a");
  if (container == ContainerFormatPreference::webm) fields << QStringLiteral("ext:webm:webm");
  return fields.join(QLatin1Char(','));
}

// Returns the wish if the container is to hold it, else no preference. A conflict thus drops the
// codec and keeps the container.
VideoCodecPreference FormatSelectorService::normalizeVideoCodecForContainer(VideoCodecPreference codec,
                                                                            ContainerFormatPreference container) {
  switch (container) {
    case ContainerFormatPreference::mkv: return codec;
    case ContainerFormatPreference::mp4:
      // VP9 is the only wish dropped for MP4; H.264, H.265 and AV1 stay.
      return codec == VideoCodecPreference::vp9 ? VideoCodecPreference::auto_ : codec;
    case ContainerFormatPreference::webm:
      return codec == VideoCodecPreference::vp9 || codec == VideoCodecPreference::av1 ? codec
                                                                                       : VideoCodecPreference::auto_;
    case ContainerFormatPreference::mov:
    case ContainerFormatPreference::m4v:
      return codec == VideoCodecPreference::h264 || codec == VideoCodecPreference::h265 ? codec
                                                                                         : VideoCodecPreference::auto_;
    case ContainerFormatPreference::avi:
    case ContainerFormatPreference::flv:
      return codec == VideoCodecPreference::h264 ? codec : VideoCodecPreference::auto_;
  }
  return VideoCodecPreference::auto_;
}

// The audio counterpart, with the same rule: Opus stays for WebM and MKV but is dropped for MP4,
// where AAC and MP3 stay.
AudioCodecPreference FormatSelectorService::normalizeAudioCodecForContainer(AudioCodecPreference codec,
                                                                            ContainerFormatPreference container) {
  switch (container) {
    case ContainerFormatPreference::mkv: return codec;
    case ContainerFormatPreference::webm:
      return codec == AudioCodecPreference::opus ? codec : AudioCodecPreference::auto_;
    case ContainerFormatPreference::mp4:
    case ContainerFormatPreference::mov:
    case ContainerFormatPreference::m4v:
    case ContainerFormatPreference::avi:
    case ContainerFormatPreference::flv:
      return codec == AudioCodecPreference::aac || codec == AudioCodecPreference::mp3 ? codec
                                                                                      : AudioCodecPreference::auto_;
  }
  return AudioCodecPreference::auto_;
}

// A list in order of preference from which yt-dlp picks a container for the merged streams. MP4
// and WebM lead their own lists with MKV as the next choice; all other containers start with MKV.
QString FormatSelectorService::resolveMergeFormatPriority(ContainerFormatPreference container) {
  switch (container) {
    case ContainerFormatPreference::mp4: return QStringLiteral("mp4/mkv/webm");
    case ContainerFormatPreference::webm: return QStringLiteral("webm/mkv/mp4");
    default: return QStringLiteral("mkv/mp4/webm");
  }
}

}  // namespace app::downloads
