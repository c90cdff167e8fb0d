/*
 * Follows yt-dlp's output lines to tell whether a 403 hit the media transfer itself or some other
 * step. Each line given to observe() may move the current phase, while an error line leaves it
 * alone and is stored with the phase it arrived in. mediaHttp403() then judges the last error from
 * that pair and from its wording, so lines have to be observed in the order they were printed. The
 * free functions at the end sort a 403 by whether bytes had already been stored.
 */
#include "features/engines/public/youtube/youtube_failure_phase.h"

#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QLatin1StringView>
#include <QtCore/QMetaType>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>

namespace app::engines {

namespace {

using namespace Qt::StringLiterals;

// yt-dlp's post-processor tags (lower-cased); "[embed" and "[fixup" stand for their families.
constexpr std::array<QLatin1StringView, 10> kPostprocessorTags{
    "[merger]"_L1,        "[videoremuxer]"_L1, "[videoconvertor]"_L1, "[extractaudio]"_L1,  "[embed"_L1,
    "[metadata]"_L1,      "[fixup"_L1,         "[modifychapters]"_L1, "[splitchapters]"_L1, "[thumbnailsconvertor]"_L1,
};

// An error line that names one of these is about something other than the media transfer.
constexpr std::array<QLatin1StringView, 4> kNonMediaErrorWords{
    "postprocessing"_L1, "conversion failed"_L1, "subtitle"_L1, "thumbnail"_L1};

// Words of yt-dlp's own messages for a failed media transfer.
constexpr std::array<QLatin1StringView, 3> kMediaErrorWords{"video data"_L1, "audio data"_L1, "fragment"_L1};

// Expects lower-cased text. "clip.en.vtt" and "clip.webp.part" match, "clip.mp4.part" does not.
const QRegularExpression& auxiliaryDestination() {
  static const QRegularExpression pattern(
      uR"(\.(?:vtt|srt|ass|ssa|ttml|srv[123]|json3|lrc|jpg|jpeg|png|webp)(?:\.part)?$)"_s);
  return pattern;
}

// Also expects lower-cased text. "http error 403", "http:403" and "403 forbidden" match, but a
// bare 403 inside a title or file name does not.
const QRegularExpression& http403() {
  static const QRegularExpression pattern(uR"(\b(?:http(?: error)?\s*:?\s*403|403\s+forbidden)\b)"_s);
  return pattern;
}

template <std::size_t N>
bool containsAny(const QString& text, const std::array<QLatin1StringView, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return text.contains(word); });
}

}  // namespace

YouTubeFailurePhase::YouTubeFailurePhase() : phase_(QString::fromLatin1(kExtraction)) {}

void YouTubeFailurePhase::observe(const QString& line) {
  const QString text = line.trimmed().toLower();
  // Tested first, so that an error which mentions a subtitle or a post-processor tag cannot move
  // phase_. A later error replaces an earlier one.
  if (text.startsWith("error:"_L1)) {
    lastErrorLine_ = text;
    errorPhase_ = phase_;
    return;
  }
  if (containsAny(text, kPostprocessorTags)) {
    phase_ = QString::fromLatin1(kPostprocessing);
    return;
  }
  if (text.contains("downloading"_L1) && (text.contains("subtitle"_L1) || text.contains("thumbnail"_L1))) {
    phase_ = QString::fromLatin1(kAuxiliary);
    return;
  }
  if (text.startsWith("[download] destination:"_L1)) {
    phase_ = QString::fromLatin1(auxiliaryDestination().match(text).hasMatch() ? kAuxiliary : kMedia);
    return;
  }
  if (text.startsWith("[download]"_L1)) {
    // Progress of a subtitle or thumbnail stays auxiliary until a media destination appears.
    if (phase_ != QLatin1StringView(kAuxiliary)) phase_ = QString::fromLatin1(kMedia);
    return;
  }
  // A line such as "[info] abc: Downloading 1 format(s): 137" opens the media phase before any
  // destination is printed, so a 403 on the very first media request is already counted as media.
  if (text.startsWith("[info]"_L1) && text.contains("format(s)"_L1)) {
    phase_ = QString::fromLatin1(kMedia);
  }
}

bool YouTubeFailurePhase::mediaHttp403() const {
  if (!lastErrorLine_ || !errorPhase_) return false;
  const QString& text = *lastErrorLine_;
  if (!http403().match(text).hasMatch()) return false;
  // Both phases are checked because post-processing may begin after the error line was stored.
  if (phase_ == QLatin1StringView(kPostprocessing) || *errorPhase_ == QLatin1StringView(kPostprocessing)) return false;
  if (containsAny(text, kNonMediaErrorWords)) return false;
  // The wording outranks the phase here: "unable to download video data: http error 403" is a
  // media failure even if it arrived during extraction. The excluded words were tested before, so
  // an error naming both a subtitle and a fragment is not one.
  if (containsAny(text, kMediaErrorWords)) return true;
  return *errorPhase_ == QLatin1StringView(kMedia);
}

QString name(YouTubeHttp403Phase phase) {
  switch (phase) {
    case YouTubeHttp403Phase::beforeTransfer:
      return u"beforeTransfer"_s;
    case YouTubeHttp403Phase::midTransfer:
      return u"midTransfer"_s;
    case YouTubeHttp403Phase::notApplicable:
      break;
  }
  return u"notApplicable"_s;
}

YouTubeHttp403Phase classifyYouTubeHttp403Phase(bool ranUnderYouTubeAttempt, bool looksLikeHttp403, qint64 partialBytes,
                                                qint64 intermediateBytes) {
  if (!ranUnderYouTubeAttempt || !looksLikeHttp403) return YouTubeHttp403Phase::notApplicable;
  // The larger count decides: 0 and 500 give midTransfer, 0 and 0 give beforeTransfer.
  return std::max(partialBytes, intermediateBytes) < 1 ? YouTubeHttp403Phase::beforeTransfer
                                                       : YouTubeHttp403Phase::midTransfer;
}

YouTubeHttp403Phase classifyYouTubeHttp403Phase(bool ranUnderYouTubeAttempt, const YtDlpException& failure,
                                                qint64 partialBytes, qint64 intermediateBytes) {
  return classifyYouTubeHttp403Phase(ranUnderYouTubeAttempt, isTrueDetail(failure.details, kYtDlpDetailLooksLikeHttp403),
                                     partialBytes, intermediateBytes);
}

}  // namespace app::engines
