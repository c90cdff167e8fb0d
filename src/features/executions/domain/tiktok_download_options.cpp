/*
 * Stores a choice of TikTok outputs as JSON, reads it back and turns it into the qualities to
 * download from an analysed link. Reading gives options only when at least one output is on, and
 * copyWith never switches the last one off. Selection first takes the entries whose keys match the
 * wanted outputs, then fills each kind still lacking through the ranking helpers. Each fallback
 * looks at what the earlier steps chose, so their order matters.
 */
#include "features/executions/public/domain/tiktok_download_options.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "core/utils/resolution_labels.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app::executions {

namespace {

using OptionsJson = nlohmann::ordered_json;

// These keys are compared with Quality::encryptedUrl, which selection also uses as the identity of
// an entry when it drops duplicates.
constexpr QLatin1StringView kTikTokHdKey("gallerydl:tiktok:video:hd");
constexpr QLatin1StringView kTikTokSdKey("gallerydl:tiktok:video:sd");
constexpr QLatin1StringView kTikTokWatermarkKey("gallerydl:tiktok:video:watermark");
constexpr QLatin1StringView kTikTokAudioKey("gallerydl:tiktok:audio");
constexpr QLatin1StringView kTikTokPhotoPrefix("gallerydl:tiktok:photo:");
constexpr QLatin1StringView kYtdlpBestMp4Key("ytdlp:best:mp4");
constexpr QLatin1StringView kYtdlpRawKey("ytdlp:raw:download");
constexpr QLatin1StringView kYtdlpMp3Key("ytdlp:audio:mp3");
constexpr QLatin1StringView kGalleryBundlePrefix("gallerydl:all:");
constexpr QLatin1StringView kSplitChaptersMarker(":split_chapters");

// The rule tryFromJson and copyWith share: a choice with no output on does not count. saveLocation
// and createLibraryFolder are not outputs.
bool tiktokOutputsOn(const TikTokDownloadOptions& options) {
  return options.hdVideo || options.sdVideo || options.watermarkedVideo || options.mp3Audio || options.photos;
}

bool isTikTokOptionsObject(const OptionsJson& value) {
  if (!value.is_object()) return false;
  const auto kind = value.find("kind");
  return kind != value.end() && kind->is_string() && *kind == kTikTokOutputsKind;
}

// The number of a numbered gallery item ("gallerydl:7"), or none.
std::optional<QString> galleryItemNumber(const QString& key) {
  // Both anchors matter: "gallerydl:7" gives "7", while "gallerydl:tiktok:photo:1" must not pass
  // as a numbered item. Being static, the pattern is built once rather than for each quality.
  static const QRegularExpression pattern(QStringLiteral("^gallerydl:(\\d+)$"));
  const QRegularExpressionMatch match = pattern.match(key);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

bool isTikTokWatermarked(const downloads::Quality& quality) {
  if (quality.encryptedUrl == kTikTokWatermarkKey || quality.encryptedUrl == kYtdlpRawKey) return true;
  // The label decides when the key does not. "No watermark" also contains "watermark", so the
  // second test is what keeps such an entry from counting as watermarked.
  const QString label = quality.qualityText.toLower();
  return label.contains(QLatin1String("watermark")) && !label.contains(QLatin1String("no watermark"));
}

// The three known keys are ranked before the label is looked at; any other video gets 1, or 0 when
// watermarked. A watermarked entry of rank 0 thus wins only when no better candidate is left.
int tiktokVideoRank(const downloads::Quality& quality) {
  if (quality.encryptedUrl == kTikTokHdKey) return 4;
  if (quality.encryptedUrl == kTikTokSdKey) return 3;
  if (quality.encryptedUrl == kYtdlpBestMp4Key) return 2;
  return isTikTokWatermarked(quality) ? 0 : 1;
}

std::optional<downloads::Quality> bestTikTokVideo(const QList<downloads::Quality>& qualities, bool unwatermarkedOnly) {
  // Pointers into the caller's list, so sorting moves no Quality objects; the winner is copied out
  // on return.
  QList<const downloads::Quality*> candidates;
  for (const downloads::Quality& quality : qualities) {
    if (quality.mediaType != downloads::MediaType::video) continue;
    // Split-chapter variants and numbered gallery items are passed over even when their type is
    // video.
    if (quality.encryptedUrl.contains(kSplitChaptersMarker) || galleryItemNumber(quality.encryptedUrl)) continue;
    if (unwatermarkedOnly && isTikTokWatermarked(quality)) continue;
    candidates.append(&quality);
  }
  if (candidates.isEmpty()) return std::nullopt;
  const auto height = [](const downloads::Quality* quality) {
    return core::sourceResolutionTierHeight(quality->qualityText).value_or(0);
  };
  // Rank decides first, then height, then file size, each descending. A rank 4 entry whose label
  // gives no height (counted as 0) still beats a rank 3 entry at 1080. The stable sort leaves full
  // ties in source order.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const downloads::Quality* a, const downloads::Quality* b) {
    const int rankA = tiktokVideoRank(*a);
    const int rankB = tiktokVideoRank(*b);
    if (rankA != rankB) return rankA > rankB;
    const int heightA = height(a);
    const int heightB = height(b);
    if (heightA != heightB) return heightA > heightB;
    return a->filesizeBytes.value_or(0) > b->filesizeBytes.value_or(0);
  });
  return *candidates.first();
}

std::optional<downloads::Quality> bestTikTokAudio(const QList<downloads::Quality>& qualities) {
  // The yt-dlp MP3 entry wins wherever it stands in the list, without a look at bitrate, size or
  // media type.
  for (const downloads::Quality& quality : qualities) {
    if (quality.encryptedUrl == kYtdlpMp3Key) return quality;
  }
  const downloads::Quality* best = nullptr;
  for (const downloads::Quality& quality : qualities) {
    if (quality.mediaType != downloads::MediaType::audio) continue;
    if (!best) {
      best = &quality;
      continue;
    }
    const double bitrate = quality.tbr.value_or(0);
    const double bestBitrate = best->tbr.value_or(0);
    // Bitrate first, size as the tie-break, missing values as 0. At 128 each, the larger file
    // wins; on a full tie the strict comparisons keep the earlier entry.
    if (bitrate > bestBitrate ||
        (bitrate == bestBitrate && quality.filesizeBytes.value_or(0) > best->filesizeBytes.value_or(0))) {
      best = &quality;
    }
  }
  if (!best) return std::nullopt;
  downloads::Quality chosen = *best;
  // A numbered item such as "gallerydl:3" is handed on under the general audio key instead of its
  // number. The change is made on a copy, as the source list is const.
  if (galleryItemNumber(chosen.encryptedUrl)) chosen.encryptedUrl = kTikTokAudioKey;
  return chosen;
}

// A boolean member; `fallback` when it may be absent and is; none for any other value.
std::optional<bool> tiktokFlag(const OptionsJson& value, const char* key, std::optional<bool> fallback) {
  const auto found = value.find(key);
  // JSON null counts as absent. Passing nullopt as the fallback makes a member required, since
  // absence and a wrong type then both give none.
  if (found == value.end() || found->is_null()) return fallback;
  if (!found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace

OptionsJson TikTokDownloadOptions::toJson(const OptionsJson* advancedPreset) const {
  OptionsJson object = OptionsJson::object();
  object["kind"] = kTikTokOutputsKind;
  object["version"] = kTikTokOutputsVersion;
  object["hdVideo"] = hdVideo;
  object["sdVideo"] = sdVideo;
  object["watermarkedVideo"] = watermarkedVideo;
  object["mp3Audio"] = mp3Audio;
  object["photos"] = photos;
  // An unset location is written as null, which tryFromJson skips because it accepts only a
  // string.
  object["saveLocation"] = saveLocation ? OptionsJson(saveLocation->toStdString()) : OptionsJson(nullptr);
  object["createLibraryFolder"] = createLibraryFolder;
  if (advancedPreset) object["advancedPreset"] = *advancedPreset;
  return object;
}

core::Result<std::optional<TikTokDownloadOptions>> TikTokDownloadOptions::tryFromJson(const OptionsJson& value) {
  using R = core::Result<std::optional<TikTokDownloadOptions>>;
  if (!isTikTokOptionsObject(value)) return R::success(std::nullopt);
  // hdVideo, mp3Audio and photos must be present; sdVideo and watermarkedVideo read as off when
  // absent. An object with the right kind and hdVideo true, but no photos member, therefore gives
  // none.
  const std::optional<bool> hd = tiktokFlag(value, "hdVideo", std::nullopt);
  const std::optional<bool> sd = tiktokFlag(value, "sdVideo", false);
  const std::optional<bool> watermarked = tiktokFlag(value, "watermarkedVideo", false);
  const std::optional<bool> mp3 = tiktokFlag(value, "mp3Audio", std::nullopt);
  const std::optional<bool> photos = tiktokFlag(value, "photos", std::nullopt);
  if (!hd || !sd || !watermarked || !mp3 || !photos) return R::success(std::nullopt);
  TikTokDownloadOptions options;
  options.hdVideo = *hd;
  options.sdVideo = *sd;
  options.watermarkedVideo = *watermarked;
  options.mp3Audio = *mp3;
  options.photos = *photos;
  if (!tiktokOutputsOn(options)) return R::success(std::nullopt);
  // A location of another type or only blanks is ignored and the rest of the options still count.
  if (const auto location = value.find("saveLocation"); location != value.end() && location->is_string()) {
    const QString trimmed = QString::fromStdString(location->get<std::string>()).trimmed();
    if (!trimmed.isEmpty()) options.saveLocation = trimmed;
  }
  const auto folder = value.find("createLibraryFolder");
  if (folder != value.end() && !folder->is_null()) {
    // Unlike a bad output flag, this is reported as a failure; TikTokExecutionOptionsResolver
    // turns the FormatException back into none.
    if (!folder->is_boolean()) {
      return R::failure(database::FormatException(QStringLiteral("createLibraryFolder must be a boolean")));
    }
    options.createLibraryFolder = folder->get<bool>();
  }
  return R::success(options);
}

std::optional<OptionsJson> TikTokDownloadOptions::advancedPresetFromJson(const OptionsJson& value) {
  if (!isTikTokOptionsObject(value)) return std::nullopt;
  const auto advanced = value.find("advancedPreset");
  if (advanced == value.end() || !advanced->is_object()) return std::nullopt;
  return *advanced;
}

TikTokDownloadOptions TikTokDownloadOptions::copyWith(const TikTokDownloadOptionsChanges& changes) const {
  TikTokDownloadOptions next = *this;
  next.hdVideo = changes.hdVideo.value_or(hdVideo);
  next.sdVideo = changes.sdVideo.value_or(sdVideo);
  next.watermarkedVideo = changes.watermarkedVideo.value_or(watermarkedVideo);
  next.mp3Audio = changes.mp3Audio.value_or(mp3Audio);
  next.photos = changes.photos.value_or(photos);
  // A change that would leave no output on is refused whole: a new saveLocation or
  // createLibraryFolder in the same call is dropped with it.
  if (!tiktokOutputsOn(next)) return *this;
  if (changes.saveLocation) next.saveLocation = *changes.saveLocation;
  next.createLibraryFolder = changes.createLibraryFolder.value_or(createLibraryFolder);
  return next;
}

QList<downloads::Quality> selectTikTokProfileQualities(const downloads::VideoInfo& info,
                                                       const TikTokDownloadOptions& options) {
  const QList<downloads::Quality>& qualities = info.availableQualities;
  QList<downloads::Quality> chosen;
  QSet<QString> keys;
  // The first entry with a given key wins, so a fallback may offer one that is already chosen
  // without doubling it.
  const auto choose = [&](const downloads::Quality& quality) {
    if (keys.contains(quality.encryptedUrl)) return;
    keys.insert(quality.encryptedUrl);
    chosen.append(quality);
  };
  for (const downloads::Quality& quality : qualities) {
    const QString& key = quality.encryptedUrl;
    if ((options.hdVideo && key == kTikTokHdKey) || (options.sdVideo && key == kTikTokSdKey) ||
        (options.watermarkedVideo && key == kTikTokWatermarkKey) || (options.mp3Audio && key == kTikTokAudioKey) ||
        (options.photos && key.startsWith(kTikTokPhotoPrefix))) {
      choose(quality);
    }
  }
  const auto anyChosen = [&](auto predicate) { return std::any_of(chosen.begin(), chosen.end(), predicate); };
  const auto isVideo = [](const downloads::Quality& q) { return q.mediaType == downloads::MediaType::video; };
  // A watermarked video chosen above does not satisfy a wish for HD or SD. With only hdVideo on
  // and only the SD key on offer, this step picks the SD entry.
  if ((options.hdVideo || options.sdVideo) &&
      !anyChosen([&](const downloads::Quality& q) { return isVideo(q) && !isTikTokWatermarked(q); })) {
    if (const std::optional<downloads::Quality> clean = bestTikTokVideo(qualities, true)) choose(*clean);
  }
  // Last resort for video, watermarked or not. After a wish for HD or SD only watermarked
  // candidates can remain here; with watermarkedVideo alone, a clean video may be taken, since it
  // ranks higher.
  if ((options.hdVideo || options.sdVideo || options.watermarkedVideo) && !anyChosen(isVideo)) {
    if (const std::optional<downloads::Quality> any = bestTikTokVideo(qualities, false)) choose(*any);
  }
  if (options.mp3Audio &&
      !anyChosen([](const downloads::Quality& q) { return q.mediaType == downloads::MediaType::audio; })) {
    if (const std::optional<downloads::Quality> audio = bestTikTokAudio(qualities)) choose(*audio);
  }
  if (options.photos &&
      !anyChosen([](const downloads::Quality& q) { return q.encryptedUrl.startsWith(kTikTokPhotoPrefix); })) {
    int number = 0;
    for (const downloads::Quality& quality : qualities) {
      if (quality.mediaType != downloads::MediaType::image || quality.encryptedUrl.startsWith(kGalleryBundlePrefix)) {
        continue;
      }
      // Counts every image outside the bundles, including those that keep their own key. For
      // "gallerydl:4", a direct link and "gallerydl:6" the keys become photo 1, the unchanged link
      // and photo 3: the position counts, not the gallery number.
      ++number;
      if (galleryItemNumber(quality.encryptedUrl)) {
        downloads::Quality photo = quality;
        photo.encryptedUrl = kTikTokPhotoPrefix + QString::number(number);
        choose(photo);
      } else {
        choose(quality);
      }
    }
  }
  return chosen;
}

}  // namespace app::executions
