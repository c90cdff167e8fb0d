/*
 * Gives the values that describe a found video their hashes, diagnostic texts and display names,
 * and makes the choices that depend on them. Audio formats are reduced to one track per language,
 * from which a default track is then picked. The whole video is compared, hashed and printed field
 * by field, with dates and the extraction receipt going through helpers of their own. Two further
 * methods derive the address to download from and a key that identifies the media on its site.
 */
#include "features/downloads/records/video_info.h"

#include "core/links/uri.h"
#include "features/downloads/records/value_text.h"

#include <QtCore/QHash>

#include <algorithm>
#include <cmath>
#include <functional>

namespace app::downloads {

namespace {

using core::hashCombine;
using core::hashOf;
using detail::FieldPrinter;

// Language names in their own language, by the code a source reports.
const QHash<QString, QString>& languageNames() {
  // Built once, on the first call. Keys are matched exactly and with case, so "zh-Hans" and "zh"
  // are separate entries and "EN" finds nothing.
  static const QHash<QString, QString> names = {
      {QStringLiteral("ar"), QStringLiteral(u"العربية")},
      {QStringLiteral("bn"), QStringLiteral(u"বাংলা")},
      {QStringLiteral("cs"), QStringLiteral(u"Čeština")},
      {QStringLiteral("da"), QStringLiteral(u"Dansk")},
      {QStringLiteral("de"), QStringLiteral(u"Deutsch")},
      {QStringLiteral("el"), QStringLiteral(u"Ελληνικά")},
      {QStringLiteral("en"), QStringLiteral(u"English")},
      {QStringLiteral("es"), QStringLiteral(u"Español")},
      {QStringLiteral("fa"), QStringLiteral(u"فارسی")},
      {QStringLiteral("fi"), QStringLiteral(u"Suomi")},
      {QStringLiteral("fil"), QStringLiteral(u"Filipino")},
      {QStringLiteral("fr"), QStringLiteral(u"Français")},
      {QStringLiteral("he"), QStringLiteral(u"עברית")},
      {QStringLiteral("hi"), QStringLiteral(u"हिन्दी")},
      {QStringLiteral("hu"), QStringLiteral(u"Magyar")},
      {QStringLiteral("id"), QStringLiteral(u"Bahasa Indonesia")},
      {QStringLiteral("it"), QStringLiteral(u"Italiano")},
      {QStringLiteral("ja"), QStringLiteral(u"日本語")},
      {QStringLiteral("kn"), QStringLiteral(u"ಕನ್ನಡ")},
      {QStringLiteral("ko"), QStringLiteral(u"한국어")},
      {QStringLiteral("ml"), QStringLiteral(u"മലയാളം")},
      {QStringLiteral("mr"), QStringLiteral(u"मराठी")},
      {QStringLiteral("ms"), QStringLiteral(u"Bahasa Melayu")},
      {QStringLiteral("nl"), QStringLiteral(u"Nederlands")},
      {QStringLiteral("no"), QStringLiteral(u"Norsk")},
      {QStringLiteral("pl"), QStringLiteral(u"Polski")},
      {QStringLiteral("pt"), QStringLiteral(u"Português")},
      {QStringLiteral("ro"), QStringLiteral(u"Română")},
      {QStringLiteral("ru"), QStringLiteral(u"Русский")},
      {QStringLiteral("sv"), QStringLiteral(u"Svenska")},
      {QStringLiteral("ta"), QStringLiteral(u"தமிழ்")},
      {QStringLiteral("te"), QStringLiteral(u"తెలుగు")},
      {QStringLiteral("th"), QStringLiteral(u"ไทย")},
      {QStringLiteral("tr"), QStringLiteral(u"Türkçe")},
      {QStringLiteral("uk"), QStringLiteral(u"Українська")},
      {QStringLiteral("ur"), QStringLiteral(u"اردو")},
      {QStringLiteral("vi"), QStringLiteral(u"Tiếng Việt")},
      {QStringLiteral("zh"), QStringLiteral(u"中文")},
      {QStringLiteral("zh-Hans"), QStringLiteral(u"简体中文")},
      {QStringLiteral("zh-Hant"), QStringLiteral(u"繁體中文")},
  };
  return names;
}

// Pads to at least two digits and does not cut longer values: 7 gives "07" and 123 gives "123".
QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Hashes the address, not the content, because shared_ptr equality compares addresses too. Two
// receipts with the same content in separate objects therefore count as different.
std::size_t receiptHash(const std::shared_ptr<const engines::YouTubeExtractionReceipt>& receipt) {
  return std::hash<const void*>{}(receipt.get());
}

// Prints only whether a receipt is present; its content stays out of the diagnostic text.
QString receiptText(const std::shared_ptr<const engines::YouTubeExtractionReceipt>& receipt) {
  return receipt ? QStringLiteral("Instance of 'YouTubeExtractionReceipt'") : QStringLiteral("null");
}

}  // namespace

std::size_t Quality::hash() const {
  std::size_t seed = 0x5175;
  // The part hashes are all computed first and then folded in one by one. Only fields that
  // equality compares may appear here, since equal values must have equal hashes.
  for (const std::size_t part :
       {hashOf(qualityText), hashOf(size), hashOf(encryptedUrl), hashOf(mediaType), hashOf(conversionKey),
        hashOf(isYouTube), hashOf(vcodec), hashOf(acodec), hashOf(fps), hashOf(isVideoOnly), hashOf(isAudioOnly),
        hashOf(tbr), hashOf(filesizeBytes)}) {
    seed = hashCombine(seed, part);
  }
  return seed;
}

// Each add returns the same printer, so the fields appear in call order with commas between them,
// and finish closes the bracket. An empty optional prints as null.
QString Quality::toString() const {
  return FieldPrinter("Quality")
      .add("qualityText", qualityText)
      .add("size", size)
      .add("encryptedUrl", encryptedUrl)
      .add("mediaType", mediaType)
      .add("conversionKey", conversionKey)
      .add("isYouTube", isYouTube)
      .add("vcodec", vcodec)
      .add("acodec", acodec)
      .add("fps", fps)
      .add("isVideoOnly", isVideoOnly)
      .add("isAudioOnly", isAudioOnly)
      .add("tbr", tbr)
      .add("filesizeBytes", filesizeBytes)
      .finish();
}

std::size_t ChapterInfo::hash() const {
  return hashCombine(hashCombine(hashCombine(0xc4a9, hashOf(title)), hashOf(startTime)), hashOf(endTime));
}

QString ChapterInfo::toString() const {
  return FieldPrinter("ChapterInfo").add("title", title).add("startTime", startTime).add("endTime", endTime).finish();
}

QString ChapterInfo::formattedStartTime() const {
  // std::round rounds halves away from zero.
  const qint64 total = static_cast<qint64>(std::round(startTime));
  // The split works on seconds that are already rounded, so a part cannot show 60: 59.6 becomes 60
  // and prints "01:00", not "00:60".
  const qint64 hours = total / 3600;
  const qint64 minutes = (total % 3600) / 60;
  const qint64 seconds = total % 60;
  // The hour part appears only when needed: 65.5 seconds rounds to 66 and gives "01:06", while
  // 3725 gives "01:02:05".
  if (hours == 0) return twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
  return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

std::size_t Resource::hash() const { return hashCombine(hashCombine(0x7e50, hashOf(resolution)), hashOf(encryptedUrl)); }

QString Resource::toString() const {
  return FieldPrinter("Resource").add("resolution", resolution).add("encryptedUrl", encryptedUrl).finish();
}

std::size_t GalleryItem::hash() const {
  std::size_t seed = 0x6a11;
  // The resources enter as one part, the hash of the whole list, so a change in a single resource
  // reaches the item's hash.
  for (const std::size_t part : {hashOf(id), hashOf(mediaType), hashOf(thumbnail), hashOf(label), hashOf(resources)}) {
    seed = hashCombine(seed, part);
  }
  return seed;
}

QString GalleryItem::toString() const {
  return FieldPrinter("GalleryItem")
      .add("id", id)
      .add("mediaType", mediaType)
      .add("thumbnail", thumbnail)
      .add("label", label)
      .add("resources", resources)
      .finish();
}

std::size_t Author::hash() const {
  return hashCombine(hashCombine(hashCombine(0xa07, hashOf(username)), hashOf(fullName)), hashOf(avatar));
}

QString Author::toString() const {
  return FieldPrinter("Author").add("username", username).add("fullName", fullName).add("avatar", avatar).finish();
}

std::size_t SubtitleTrackInfo::hash() const {
  return hashCombine(hashCombine(hashCombine(0x5b7, hashOf(lang)), hashOf(langName)), hashOf(isAutoGenerated));
}

QString SubtitleTrackInfo::toString() const {
  return FieldPrinter("SubtitleTrackInfo")
      .add("lang", lang)
      .add("langName", langName)
      .add("isAutoGenerated", isAutoGenerated)
      .finish();
}

QString SubtitleTrackInfo::displayName() const {
  // A track without a name shows its bare code, which avoids a label that starts with an empty
  // name; otherwise "English" and "en" give "English (en)".
  if (langName.isEmpty()) return lang;
  return langName + QLatin1String(" (") + lang + QLatin1Char(')');
}

std::size_t AudioTrack::hash() const { return hashCombine(hashCombine(0xa7d, hashOf(code)), hashOf(isOriginal)); }

// Written by hand instead of with FieldPrinter, so parts that do not apply are left out. Code
// "en", original, with a bitrate of 128.6 gives "AudioTrack(en, original, 129kbps)".
QString AudioTrack::toString() const {
  QString text = QStringLiteral("AudioTrack(") + code;
  if (isOriginal) text += QLatin1String(", original");
  if (bestAbr) text += QLatin1String(", ") + QString::number(std::llround(*bestAbr)) + QLatin1String("kbps");
  return text + QLatin1Char(')');
}

QString AudioTrack::displayName() const {
  const QHash<QString, QString>& names = languageNames();
  // The full code is tried before its base, so "zh-Hant" gets its own name and not the general one
  // for "zh".
  if (const auto found = names.constFind(code); found != names.constEnd()) return *found;
  // Keeps what stands before the first hyphen: "pt-BR" is looked up as "pt" and shows "Português".
  // A code whose base is unknown as well is returned unchanged.
  const QString base = code.section(QLatin1Char('-'), 0, 0);
  if (const auto found = names.constFind(base); found != names.constEnd()) return *found;
  return code;
}

// Makes one pass over the formats, merging those that share a language code into one track, then
// sorts the result. The list is either empty or holds at least two tracks with distinct codes.
QList<AudioTrack> AudioTrack::collect(const QList<AudioFormatEntry>& formats) {
  // First-insertion order of the codes, with the current track of each.
  QList<AudioTrack> tracks;
  QHash<QString, qsizetype> trackIndexByCode;  // keeps many languages linear
  for (const AudioFormatEntry& format : formats) {
    const QString code = format.language.value_or(QString()).trimmed();
    // Formats with a missing or blank language add no track, so a source that reports no languages
    // yields an empty list.
    if (code.isEmpty()) continue;
    // Only a preference above zero marks the original language; an absent, zero or negative one
    // does not.
    const bool original = format.languagePreference && *format.languagePreference > 0;
    const auto known = trackIndexByCode.constFind(code);
    if (known == trackIndexByCode.constEnd()) {
      // The size is read before the append below, so it is the index the new track is about to
      // get: 0 for the first code. Swapping the two lines would point every entry one place too
      // far.
      trackIndexByCode.insert(code, tracks.size());
      tracks.append({code, original, format.bitrateKbps});
      continue;
    }
    // The reference stays valid because nothing is appended to the list during the rest of this
    // pass.
    AudioTrack& existing = tracks[*known];
    // One format marked as original is enough for the whole language, and later formats cannot
    // clear the mark.
    existing.isOriginal = existing.isOriginal || original;
    // Keeps the highest bitrate, with an absent one counted as 0. After 128 and 160 the track
    // holds 160, and a later 64 or a missing value leaves it alone.
    if (format.bitrateKbps.value_or(0) > existing.bestAbr.value_or(0)) existing.bestAbr = format.bitrateKbps;
  }
  // A single language leaves nothing to choose between, so it is reported as no tracks at all.
  if (tracks.size() < 2) return {};
  // Original tracks come first, and within each group the codes ascend: "fr", "en" and an original
  // "ja" end up as "ja", "en", "fr".
  std::stable_sort(tracks.begin(), tracks.end(), [](const AudioTrack& a, const AudioTrack& b) {
    if (a.isOriginal != b.isOriginal) return a.isOriginal;
    return a.code < b.code;
  });
  return tracks;
}

// Tries the wanted language, then the original track, then the first in the list; it returns
// nothing only for an empty list. Codes are compared in lower case, and a blank wish skips
// straight to the original.
std::optional<AudioTrack> AudioTrack::pickDefault(const QList<AudioTrack>& tracks, const QString& wantedCode) {
  if (tracks.isEmpty()) return std::nullopt;
  const QString wanted = wantedCode.trimmed().toLower();
  if (!wanted.isEmpty()) {
    // The exact search covers the whole list before any base code is tried, so "en" picks a track
    // "en" even when "en-US" stands before it.
    for (const AudioTrack& track : tracks) {
      if (track.code.toLower() == wanted) return track;
    }
    // Only the track's code is shortened, not the wish: "pt" accepts a track "pt-BR", but a wish
    // for "pt-BR" does not accept a track "pt".
    for (const AudioTrack& track : tracks) {
      if (track.code.toLower().section(QLatin1Char('-'), 0, 0) == wanted) return track;
    }
  }
  for (const AudioTrack& track : tracks) {
    if (track.isOriginal) return track;
  }
  return tracks.first();
}

bool operator==(const VideoInfo& a, const VideoInfo& b) {
  // Written out by hand because the two dates need sameDateTime, which also tells zone kinds
  // apart. A new field has to be added here explicitly, or videos that differ only in it compare
  // equal.
  return a.url == b.url && a.resolvedMediaUrl == b.resolvedMediaUrl && a.title == b.title &&
         a.thumbnail == b.thumbnail && a.extractor == b.extractor && a.author == b.author &&
         a.availableQualities == b.availableQualities && a.galleryItems == b.galleryItems &&
         a.description == b.description && a.duration == b.duration && a.platform == b.platform &&
         a.uploader == b.uploader && a.viewCount == b.viewCount && detail::sameDateTime(a.uploadDate, b.uploadDate) &&
         a.downloadMethod == b.downloadMethod && a.chapters == b.chapters && a.isLive == b.isLive &&
         a.liveStatus == b.liveStatus && detail::sameDateTime(a.releaseTimestamp, b.releaseTimestamp) &&
         a.availability == b.availability && a.mediaId == b.mediaId && a.youtubeExtractionReceipt == b.youtubeExtractionReceipt &&
         a.availableSubtitles == b.availableSubtitles && a.availableAutoSubtitles == b.availableAutoSubtitles &&
         a.availableAudioTracks == b.availableAudioTracks;
}

std::size_t VideoInfo::hash() const {
  // The duration is hashed as its plain count, and an absent duration stays an empty optional, so
  // it is not turned into a length of zero.
  const std::optional<qint64> durationMicros = duration ? std::optional<qint64>(duration->count()) : std::nullopt;
  std::size_t seed = 0x71d0;
  // The dates and the receipt go through the helpers that match their comparison in operator==.
  // Hashing them in another way could give equal videos different hashes.
  for (const std::size_t part :
       {hashOf(url), hashOf(resolvedMediaUrl), hashOf(title), hashOf(thumbnail), hashOf(extractor), hashOf(author),
        hashOf(availableQualities), hashOf(galleryItems), hashOf(description), hashOf(durationMicros), hashOf(platform),
        hashOf(uploader), hashOf(viewCount), detail::dateTimeHash(uploadDate), hashOf(downloadMethod), hashOf(chapters),
        hashOf(isLive), hashOf(liveStatus), detail::dateTimeHash(releaseTimestamp), hashOf(availability),
        hashOf(mediaId), receiptHash(youtubeExtractionReceipt), hashOf(availableSubtitles), hashOf(availableAutoSubtitles),
        hashOf(availableAudioTracks)}) {
    seed = hashCombine(seed, part);
  }
  return seed;
}

QString VideoInfo::toString() const {
  return FieldPrinter("VideoInfo")
      .add("url", url)
      .add("resolvedMediaUrl", resolvedMediaUrl)
      .add("title", title)
      .add("thumbnail", thumbnail)
      .add("extractor", extractor)
      .add("author", author)
      .add("availableQualities", availableQualities)
      .add("galleryItems", galleryItems)
      .add("description", description)
      .add("duration", duration)
      .add("platform", platform)
      .add("uploader", uploader)
      .add("viewCount", viewCount)
      .add("uploadDate", uploadDate)
      .add("downloadMethod", downloadMethod)
      .add("chapters", chapters)
      .add("isLive", isLive)
      .add("liveStatus", liveStatus)
      .add("releaseTimestamp", releaseTimestamp)
      .add("availability", availability)
      .add("youtubeExtractionReceipt", receiptText(youtubeExtractionReceipt))
      .add("availableSubtitles", availableSubtitles)
      .add("availableAutoSubtitles", availableAutoSubtitles)
      .add("availableAudioTracks", availableAudioTracks)
      .finish();
}

// Prefers the resolved media address and falls back to the page's url when that address is blank,
// cannot be parsed, has no host or is neither http nor https. A relative path or a "mailto:" text
// therefore gives url. On success the parsed form is returned, not the raw text.
QString VideoInfo::downloadTargetUrl() const {
  const QString resolved = resolvedMediaUrl.value_or(QString()).trimmed();
  if (resolved.isEmpty()) return url;
  const std::optional<core::Uri> parsed = core::Uri::parse(resolved);
  if (!parsed || !parsed->hasAuthority() || parsed->host().isEmpty()) return url;
  const QString scheme = parsed->scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return url;
  return parsed->toString();
}

// Builds "site:id", or nothing when either half is blank. The site is lowercased but the id keeps
// its case, since ids may differ by case alone: " YouTube " with "aB3" gives "youtube:aB3".
std::optional<QString> VideoInfo::mediaKey() const {
  const QString site = extractor.value_or(QString()).trimmed().toLower();
  const QString id = mediaId.value_or(QString()).trimmed();
  // "generic" does not name one particular site, so equal ids under it could belong to unrelated
  // media.
  if (site.isEmpty() || id.isEmpty() || site == QLatin1String("generic")) return std::nullopt;
  return site + QLatin1Char(':') + id;
}

}  // namespace app::downloads
