/*
 * Turns a description of downloaded source files, their selected tracks and the wanted output into
 * JSON and back, and refuses any description that breaks its rules. Reading goes through the
 * strict handoffRead functions, then handoffValidateBundle, and only then is a MediaSourceBundle
 * made; build joins the same path at validation. Errors are raised inside the helpers and handed
 * out as failed Results by the public entry points that return one. The schema version decides
 * which keys a document must, may or must not have, so reader, writer and validator have to change
 * together. Checking the files on disk is a separate later step, validateFiles, and
 * independentItem cuts one media item out of a collection as a bundle of its own.
 */
#include "features/media_output/public/plan/media_source_bundle.h"

#include "core/database/database_errors.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

namespace app::media_output {

namespace {

using HandoffJson = nlohmann::ordered_json;

// Ends the current read, write or validation by raising a FormatException. The noreturn mark lets
// callers go on as if the tested condition holds.
[[noreturn]] void refuseHandoff(const char* message) {
  core::raise(std::make_shared<const database::FormatException>(QString::fromLatin1(message)));
}

// In these name tables the position is the enum value: toName indexes them by the enumerator and
// handoffEnumFromJson casts the index back. A new or moved enumerator needs the same change here,
// or names silently map to the wrong value. The texts are also the stored format, so renaming one
// makes existing documents unreadable.
constexpr std::array kHandoffLayoutNames{"merged", "separate", "independent"};
constexpr std::array kHandoffRoleNames{"media", "cover", "subtitle"};
constexpr std::array kHandoffTrackTypeNames{"video", "audio", "subtitle"};
constexpr std::array kHandoffDeliveryNames{"embedded", "sidecar"};
constexpr std::array kHandoffFallbackNames{"unknownCodec", "unsupportedStreams", "unknownCompatibility",
                                           "noCompatibleOutput"};
constexpr std::array kHandoffTargetNames{"windows", "macos", "ios", "android"};

// Finds the text by exact, case-sensitive comparison and casts its position to the enum. With the
// layout table, "separate" is at index 1 and becomes the enumerator with value 1, while "Separate"
// is raised as an unknown name.
template <typename E, std::size_t N>
E handoffEnumFromJson(const HandoffJson& json, const std::array<const char*, N>& names, const char* what) {
  const std::string& text = json.get_ref<const std::string&>();  // type error for a non-text
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<E>(i);
  }
  core::raise(std::make_shared<const database::ArgumentError>(QString::fromLatin1(what), QStringLiteral("unknown name"),
                                                              QString::fromStdString(text)));
}

QString handoffText(const HandoffJson& json) { return QString::fromStdString(json.get_ref<const std::string&>()); }

// Null means unset. A missing key is a different case, refused earlier by requireHandoffKeys.
std::optional<QString> handoffOptionalText(const HandoffJson& json) {
  if (json.is_null()) return std::nullopt;
  return handoffText(json);
}

// The integer kind only: 12.5 or 1e3 is a type error, never rounded.
qint64 handoffInteger(const HandoffJson& json, const char* what) {
  // The parser stores non-negative integers as unsigned, so they are compared in that type first.
  // 9223372036854775808 is one above the qint64 maximum and would turn negative if it were cast
  // without this test.
  if (json.is_number_unsigned()) {
    if (json.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      core::raise(std::make_shared<const database::ArgumentError>(QString::fromLatin1(what), QStringLiteral("out of range")));
    }
    return static_cast<qint64>(json.get<std::uint64_t>());
  }
  // What remains is a negative integer, a signed integer set by code, or something that is no
  // integer at all.
  if (!json.is_number_integer()) {
    core::raise(std::make_shared<const database::ArgumentError>(QString::fromLatin1(what), QStringLiteral("not an integer")));
  }
  return json.get<qint64>();
}

// Reads at 64 bits first, so a value such as 3000000000 is reported as out of range instead of
// being cut down to 32 bits.
int handoffInt32(const HandoffJson& json, const char* what) {
  const qint64 value = handoffInteger(json, what);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    core::raise(std::make_shared<const database::ArgumentError>(QString::fromLatin1(what), QStringLiteral("out of range")));
  }
  return static_cast<int>(value);
}

std::optional<int> handoffOptionalInt32(const HandoffJson& json, const char* what) {
  if (json.is_null()) return std::nullopt;
  return handoffInt32(json, what);
}

bool handoffBool(const HandoffJson& json) { return json.get<bool>(); }  // type error for a non-boolean

// Returns the same reference it was given, so callers can check and use a value in one expression,
// and iterators taken from the result belong to the original object.
const HandoffJson& handoffObject(const HandoffJson& json) {
  if (!json.is_object()) {
    core::raise(std::make_shared<const database::ArgumentError>(QStringLiteral("json"), QStringLiteral("not an object")));
  }
  return json;
}

const HandoffJson& handoffArray(const HandoffJson& json) {
  if (!json.is_array()) {
    core::raise(std::make_shared<const database::ArgumentError>(QStringLiteral("json"), QStringLiteral("not an array")));
  }
  return json;
}

// Equal size plus every listed key present means exactly these keys, provided the list has no
// repeats. The answer is a bool so that the range and window readers can refuse with their own
// message.
bool handoffKeysAre(const HandoffJson& object, std::initializer_list<const char*> keys) {
  if (object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// Strict in both directions: a missing key and an extra key are both refused, while key order does
// not matter. After this call the readers may use at() on the listed keys without testing for
// them.
void requireHandoffKeys(const HandoffJson& object, const std::vector<const char*>& keys) {
  handoffObject(object);
  bool same = object.size() == keys.size();
  for (const char* key : keys) same = same && object.contains(key);
  if (!same) refuseHandoff("Missing or unknown media handoff field");
}

// Writes null for an unset value rather than leaving the key out, because the readers demand the
// key. This overload is chosen over the template below for QString, which has to go through
// std::string first.
HandoffJson handoffOptionalJson(const std::optional<QString>& text) {
  return text ? HandoffJson(text->toStdString()) : HandoffJson(nullptr);
}

template <typename T>
HandoffJson handoffOptionalJson(const std::optional<T>& value) {
  return value ? HandoffJson(*value) : HandoffJson(nullptr);
}

bool handoffVersionKnown(int version) { return version >= 1 && version <= kMediaHandoffLatestVersion; }

// "clip.mp4.part", "tmp.m4a", "a.TMP.webm": leftovers of unfinished transfers.
bool handoffLooksLikeTransferLeftover(const QString& name) {
  // The word must fill a whole dot-separated piece of the name. "clip.part.mp4" matches, but
  // "partial.mp4" and "clip.part1.mp4" do not, since a dot or the end has to follow the word.
  static const QRegularExpression leftover(QStringLiteral("(^|\\.)(part|ytdl|tmp)(\\.|$)"),
                                        QRegularExpression::CaseInsensitiveOption);
  return leftover.match(name).hasMatch();
}

// Accepts a relative path with forward slashes, such as "subs/en.vtt". The other separators and
// the colon are refused so that a name reads the same on every platform, and a zero character
// because it would end the path early in system calls.
bool handoffAssetNameValid(const QString& name) {
  if (name.isEmpty()) return false;
  if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name.contains(QChar(0))) return false;
  if (name.startsWith(QLatin1Char('/'))) return false;
  // Equal to its own normal form: no empty, "." or ".." segment anywhere.
  for (const QString& segment : name.split(QLatin1Char('/'))) {
    // "a//b" and "a/" both split into a list with an empty segment, so they fail here too.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
  }
  return !handoffLooksLikeTransferLeftover(name);
}

// Zero bytes counts as not completed. An unknown duration is fine, but a known one must be finite
// and above zero.
bool handoffAssetValid(const MediaSourceAsset& asset) {
  return handoffAssetNameValid(asset.name) && asset.bytes > 0 &&
         (!asset.durationSeconds || (std::isfinite(*asset.durationSeconds) && *asset.durationSeconds > 0));
}



// The start, end and title of a chapter read from whatever stands there; NaN when unreadable.
double handoffChapterSeconds(const HandoffJson& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::numeric_limits<double>::quiet_NaN();
  // A number and a text holding a number are both accepted: 12.5 and " 12.5 " give the same
  // result. An unreadable value does not fail here; the NaN is caught later by
  // MediaOutputChapter::valid.
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    bool ok = false;
    const double value = handoffText(*it).trimmed().toDouble(&ok);
    if (ok) return value;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Expects text that is already trimmed; the comparison ignores case, so "N/A" and "Unknown" count
// as no title.
bool handoffIsJunkTitle(const QString& trimmed) {
  const QString lower = trimmed.toLower();
  return lower.isEmpty() || lower == QLatin1String("unknown") || lower == QLatin1String("n/a") ||
         lower == QLatin1String("[0][0][0][0]");
}

MediaOutputRequest handoffReadRequest(const HandoffJson& json, int version) {
  // Tested before the key list is built, because the list depends on the version.
  if (!handoffVersionKnown(version)) refuseHandoff("Unsupported media handoff version");
  std::vector<const char*> keys{"container", "audioOnly", "playbackProfile", "videoCodec", "audioCodec", "videoCrf",
                                "videoHeight", "audioBitrateKbps", "audioSampleRate", "chapters", "cover",
                                "subtitleDelivery"};
  // Version 1 has exactly 12 request keys and later versions have 14. A version 1 request that
  // carries playbackTarget is therefore refused as having an unknown field.
  if (version >= 2) {
    keys.push_back("playbackTarget");
    keys.push_back("coverSidecar");
  }
  requireHandoffKeys(json, keys);
  MediaOutputRequest request;
  request.container = handoffText(json.at("container"));
  request.audioOnly = handoffBool(json.at("audioOnly"));
  request.playbackProfile = handoffBool(json.at("playbackProfile"));
  // The version test has to come first: in version 1 the key does not exist and at() would throw.
  if (version >= 2 && !json.at("playbackTarget").is_null()) {
    request.playbackTarget = handoffEnumFromJson<settings::PlaybackPlatformTarget>(json.at("playbackTarget"),
                                                                                   kHandoffTargetNames, "playbackTarget");
  }
  request.videoCodec = handoffOptionalText(json.at("videoCodec"));
  request.audioCodec = handoffOptionalText(json.at("audioCodec"));
  request.videoCrf = handoffOptionalInt32(json.at("videoCrf"), "videoCrf");
  request.videoHeight = handoffOptionalInt32(json.at("videoHeight"), "videoHeight");
  request.audioBitrateKbps = handoffOptionalInt32(json.at("audioBitrateKbps"), "audioBitrateKbps");
  request.audioSampleRate = handoffOptionalInt32(json.at("audioSampleRate"), "audioSampleRate");
  request.chapters = handoffBool(json.at("chapters"));
  request.cover = handoffBool(json.at("cover"));
  if (version >= 2) request.coverSidecar = handoffBool(json.at("coverSidecar"));
  request.subtitleDelivery =
      handoffEnumFromJson<MediaSubtitleDelivery>(json.at("subtitleDelivery"), kHandoffDeliveryNames, "subtitleDelivery");
  // The single fields have the right types by now; this tests how they combine, such as audioOnly
  // together with a video codec.
  if (!request.valid()) refuseHandoff("Invalid output request");
  return request;
}

HandoffJson handoffWriteRequest(const MediaOutputRequest& request, int version) {
  if (!request.valid()) refuseHandoff("Invalid output request");
  if (!handoffVersionKnown(version)) refuseHandoff("Unsupported media handoff version");
  // Version 1 has no keys for these two settings. Refusing is preferred to writing a document that
  // would lose them without notice.
  if (version == 1 && (request.playbackTarget || request.coverSidecar)) refuseHandoff("Output intent cannot be downgraded");
  // The JSON type keeps insertion order, so the order of the assignments below is the order of the
  // keys in the output.
  HandoffJson json = HandoffJson::object();
  json["container"] = request.container.toStdString();
  json["audioOnly"] = request.audioOnly;
  json["playbackProfile"] = request.playbackProfile;
  if (version >= 2) {
    // The key is written even when there is no target, since the reader requires it from version 2
    // on.
    json["playbackTarget"] = request.playbackTarget
                                 ? HandoffJson(kHandoffTargetNames[static_cast<std::size_t>(*request.playbackTarget)])
                                 : HandoffJson(nullptr);
  }
  json["videoCodec"] = handoffOptionalJson(request.videoCodec);
  json["audioCodec"] = handoffOptionalJson(request.audioCodec);
  json["videoCrf"] = handoffOptionalJson(request.videoCrf);
  json["videoHeight"] = handoffOptionalJson(request.videoHeight);
  json["audioBitrateKbps"] = handoffOptionalJson(request.audioBitrateKbps);
  json["audioSampleRate"] = handoffOptionalJson(request.audioSampleRate);
  json["chapters"] = request.chapters;
  json["cover"] = request.cover;
  if (version >= 2) json["coverSidecar"] = request.coverSidecar;
  json["subtitleDelivery"] = toName(request.subtitleDelivery).toStdString();
  return json;
}

// Wrong keys and non-integer values share one message, and the tests short-circuit so that at()
// runs only once both keys are known to exist. Limits on the values themselves are left to
// MediaContentRange::create.
MediaContentRange handoffReadRange(const HandoffJson& json) {
  if (!json.is_object() || !handoffKeysAre(json, {"startUs", "endUs"}) || !json.at("startUs").is_number_integer() ||
      !json.at("endUs").is_number_integer()) {
    refuseHandoff("Invalid content range fields");
  }
  return MediaContentRange::create(handoffInteger(json.at("startUs"), "startUs"), handoffInteger(json.at("endUs"), "endUs"))
      .dataOrThrow();
}

MediaSubtitleWindow handoffReadWindow(const HandoffJson& json) {
  if (!json.is_object() || !handoffKeysAre(json, {"startUs", "endUs"}) || !json.at("startUs").is_number_integer() ||
      !json.at("endUs").is_number_integer()) {
    refuseHandoff("Invalid subtitle window fields");
  }
  return MediaSubtitleWindow::create(handoffInteger(json.at("startUs"), "startUs"), handoffInteger(json.at("endUs"), "endUs"))
      .dataOrThrow();
}

MediaSourceAsset handoffReadAsset(const HandoffJson& json) {
  requireHandoffKeys(json, {"name", "role", "bytes", "durationSeconds"});
  std::optional<double> duration;
  if (const HandoffJson& value = json.at("durationSeconds"); !value.is_null()) {
    // Whole numbers are accepted as well, so 12 is read as 12.0. Text is refused here, unlike in
    // chapter times.
    if (!value.is_number()) {
      core::raise(std::make_shared<const database::ArgumentError>(QStringLiteral("durationSeconds"),
                                                                  QStringLiteral("not a number")));
    }
    duration = value.get<double>();
  }
  return MediaSourceAsset::create(handoffText(json.at("name")),
                                  handoffEnumFromJson<MediaAssetRole>(json.at("role"), kHandoffRoleNames, "role"),
                                  handoffInteger(json.at("bytes"), "bytes"), duration)
      .dataOrThrow();
}

// Checks the shape and types only. A negative index, a blank identity or an asset name that
// matches nothing gets through and is refused by handoffValidateBundle, which can see the whole
// bundle.
MediaSelectedTrack handoffReadTrack(const HandoffJson& json) {
  requireHandoffKeys(json, {"asset", "index", "type", "identity", "language"});
  MediaSelectedTrack track;
  track.asset = handoffText(json.at("asset"));
  track.index = handoffInt32(json.at("index"), "index");
  track.type = handoffEnumFromJson<MediaTrackType>(json.at("type"), kHandoffTrackTypeNames, "type");
  track.identity = handoffText(json.at("identity"));
  track.language = handoffOptionalText(json.at("language"));
  return track;
}

// The tests of a document, in the order whose first failure names the message.
void handoffValidateBundle(const MediaSourceBundleFields& f) {
  // build() takes fields that a caller filled in directly, so the assets are tested here even
  // though handoffReadAsset has already tested those read from JSON.
  for (const MediaSourceAsset& asset : f.assets) {
    if (!handoffAssetValid(asset)) refuseHandoff("Invalid completed source asset");
  }
  // Ranges and windows are valid by construction: they are only made through their checks.

  const int version = f.schemaVersion;
  // Either a kept range or at least one excluded range makes this an edit of the content; several
  // rules below depend on it.
  const bool contentEdit = f.contentRange.has_value() || !f.excludedRanges.isEmpty();
  // The track type the output cannot do without. It must agree with primaryTrackType().
  const MediaTrackType primary = f.request.audioOnly ? MediaTrackType::audio : MediaTrackType::video;
  // Gives the first asset of that name, or null. Duplicate names are not refused until further
  // down, so tests that run earlier may still see them.
  const auto assetNamed = [&f](const QString& name) -> const MediaSourceAsset* {
    for (const MediaSourceAsset& asset : f.assets) {
      if (asset.name == name) return &asset;
    }
    return nullptr;
  };

  if (!handoffVersionKnown(version)) refuseHandoff("Unsupported media handoff version");
  // Splitting by chapter after an edit needs something to have been edited, a single merged output
  // and version 6, where the flag exists.
  if (f.splitChaptersAfterEdit && (version != 6 || !contentEdit || f.layout != MediaSourceLayout::merged)) {
    refuseHandoff("Invalid post-edit chapter split");
  }
  // Content edits exist from version 4 on. Too many excluded ranges is refused with the same
  // message, whatever the version.
  if ((contentEdit && version < 4) || f.excludedRanges.size() > kMaxExcludedRanges) {
    refuseHandoff("Content edit cannot be downgraded");
  }
  if (!f.request.valid()) refuseHandoff("Invalid output request");
  // Chapters can be stored from version 3 on; in an older document they would be lost when
  // written.
  if (!f.chapters.isEmpty() && version < 3) refuseHandoff("Invalid frozen chapters");
  for (const MediaOutputChapter& chapter : f.chapters) {
    if (!chapter.valid()) refuseHandoff("Invalid frozen chapters");
  }
  if (version == 1 && (f.request.playbackTarget || f.request.coverSidecar)) refuseHandoff("Output intent cannot be downgraded");

  // Windows need version 6, embedded subtitles and no content edit. Each must name a media asset,
  // and no asset may have two; the list holds pairs, so repeats are possible.
  if (!f.subtitleWindows.empty()) {
    bool ok = version == 6 && !contentEdit && f.request.subtitleDelivery == MediaSubtitleDelivery::embedded;
    QSet<QString> seen;
    for (const auto& [name, window] : f.subtitleWindows) {
      const MediaSourceAsset* asset = assetNamed(name);
      // The pointer test stands before the role test, so an unknown name makes the result false
      // instead of dereferencing null.
      ok = ok && asset && asset->role == MediaAssetRole::media && !seen.contains(name);
      seen.insert(name);
    }
    if (!ok) refuseHandoff("Invalid frozen subtitle windows");
  }

  qsizetype mediaCount = 0;
  bool anySubtitleAsset = false;
  for (const MediaSourceAsset& asset : f.assets) {
    if (asset.role == MediaAssetRole::media) ++mediaCount;
    if (asset.role == MediaAssetRole::subtitle) anySubtitleAsset = true;
  }

  if (f.layout == MediaSourceLayout::independent) {
    // The first asset must be media because independentItem treats it as the lead item. The
    // isEmpty test has to stay ahead of first().
    bool ok = version >= 5 && !contentEdit && mediaCount <= kMaxIndependentMediaAssets &&
              f.assets.size() <= kMaxIndependentAssets && !f.assets.isEmpty() &&
              f.assets.first().role == MediaAssetRole::media;
    // In version 5 an independent collection with subtitle files must deliver them as sidecars.
    // Embedding them is allowed from version 6.
    if (version < 6 && anySubtitleAsset && f.request.subtitleDelivery != MediaSubtitleDelivery::sidecar) ok = false;
    for (const MediaSourceAsset& asset : f.assets) {
      if (!ok) break;
      if (asset.role != MediaAssetRole::media) continue;
      // Each media asset becomes an output of its own, so each needs a track of the primary type.
      // With two videos and a video track for just one of them, the collection is refused.
      ok = std::any_of(f.tracks.begin(), f.tracks.end(), [&](const MediaSelectedTrack& track) {
        return track.asset == asset.name && track.type == primary;
      });
    }
    if (!ok) refuseHandoff("Invalid independent media collection");
  }

  {
    // A merged bundle has exactly one media asset; the other layouts need one or more. Two media
    // assets thus pass as "separate" but fail as "merged".
    bool ok = mediaCount >= 1 && (f.layout != MediaSourceLayout::merged || mediaCount == 1) && !f.tracks.isEmpty();
    QSet<QString> names;
    for (const MediaSourceAsset& asset : f.assets) {
      ok = ok && !names.contains(asset.name);
      names.insert(asset.name);
    }
    QSet<QString> tagKeys;
    // Tags are kept as pairs, so repeated keys are looked for here. Keys must match mediaTagKeys()
    // exactly; the values are not tested.
    for (const auto& [key, value] : f.tags) {
      ok = ok && mediaTagKeys().contains(key) && !tagKeys.contains(key);
      tagKeys.insert(key);
    }
    // In version 1 asking for a cover requires a cover file in the bundle. Later versions accept
    // the request without one.
    if (version == 1 && f.request.cover) {
      ok = ok && std::any_of(f.assets.begin(), f.assets.end(),
                             [](const MediaSourceAsset& asset) { return asset.role == MediaAssetRole::cover; });
    }
    if (!ok) refuseHandoff("Invalid source bundle");
  }

  {
    // A stream is known by its asset and index together, so index 0 may occur once in each asset.
    // The identity has to be unique across the whole bundle.
    QSet<QPair<QString, int>> streams;
    QSet<QString> identities;
    for (const MediaSelectedTrack& track : f.tracks) {
      const MediaSourceAsset* asset = assetNamed(track.asset);
      // Covers offer no selectable tracks, and a subtitle file offers only subtitle tracks. A
      // media asset may offer any type, except video when the output is audio only.
      const bool ok = asset && asset->role != MediaAssetRole::cover &&
                      (asset->role != MediaAssetRole::subtitle || track.type == MediaTrackType::subtitle) &&
                      track.index >= 0 && !track.identity.trimmed().isEmpty() &&
                      !streams.contains({track.asset, track.index}) && !identities.contains(track.identity) &&
                      !(f.request.audioOnly && track.type == MediaTrackType::video);
      if (!ok) refuseHandoff("Invalid selected stream reference");
      streams.insert({track.asset, track.index});
      identities.insert(track.identity);
    }
  }

  // At least one track of the primary type must exist, whatever the layout.
  bool ok = std::any_of(f.tracks.begin(), f.tracks.end(),
                        [primary](const MediaSelectedTrack& track) { return track.type == primary; });
  for (const MediaSourceAsset& asset : f.assets) {
    if (asset.role == MediaAssetRole::cover) continue;
    // From version 3 on a subtitle file may stand without a selected track. independentItem
    // depends on this, as it keeps subtitle files but not their tracks.
    if (asset.role == MediaAssetRole::subtitle && version >= 3) continue;
    ok = ok && std::any_of(f.tracks.begin(), f.tracks.end(),
                           [&asset](const MediaSelectedTrack& track) { return track.asset == asset.name; });
  }
  if (!ok) refuseHandoff("Source bundle has unselected or missing media");
}

MediaSourceBundleFields handoffReadBundle(const HandoffJson& json) {
  handoffObject(json);
  std::vector<const char*> keys{"version", "owner", "layout", "assets", "tracks", "request", "tags"};
  // Version-dependent keys are admitted only for an integer version.
  std::optional<qint64> version;
  if (const auto it = json.find("version"); it != json.end() && it->is_number_integer()) {
    // A version above the qint64 maximum is clamped instead of cast, so it stays a large number
    // and does not wrap to a negative one. The range test below then refuses it.
    const bool huge = it->is_number_unsigned() &&
                      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    version = huge ? std::numeric_limits<qint64>::max() : it->get<qint64>();
  }
  if (version) {
    // Two kinds of key are added here. splitChaptersAfterEdit and excludedRanges are allowed only
    // if present, since toJson leaves them out when unset or empty; the others are mandatory from
    // their version on.
    if (*version > 5 && json.contains("splitChaptersAfterEdit")) keys.push_back("splitChaptersAfterEdit");
    if (*version > 5) keys.push_back("subtitleWindows");
    if (*version > 3) keys.push_back("contentRange");
    if (*version > 3 && json.contains("excludedRanges")) keys.push_back("excludedRanges");
    if (*version > 2) keys.push_back("chapters");
  }
  // Runs before the version and owner are judged, so a document with wrong fields gets the field
  // message even if its version is unsupported too.
  requireHandoffKeys(json, keys);

  const HandoffJson& owner = json.at("owner");
  if (!version || *version < 1 || *version > kMediaHandoffLatestVersion || !owner.is_string() ||
      owner.get_ref<const std::string&>() != kMediaHandoffOwner) {
    refuseHandoff("Unsupported media handoff version or owner");
  }

  MediaSourceBundleFields f;
  // The cast loses nothing, as the version was just limited to 1 up to the latest.
  f.schemaVersion = static_cast<int>(*version);
  // Looked up with find because the key may be absent; null is treated the same way and leaves the
  // default.
  if (const auto it = json.find("splitChaptersAfterEdit"); it != json.end() && !it->is_null()) {
    f.splitChaptersAfterEdit = handoffBool(*it);
  }
  f.layout = handoffEnumFromJson<MediaSourceLayout>(json.at("layout"), kHandoffLayoutNames, "layout");
  for (const HandoffJson& asset : handoffArray(json.at("assets"))) f.assets.append(handoffReadAsset(asset));
  for (const HandoffJson& track : handoffArray(json.at("tracks"))) f.tracks.append(handoffReadTrack(track));
  f.request = handoffReadRequest(json.at("request"), f.schemaVersion);
  // items() refers to the object it is called on. That is fine here because handoffObject passes
  // through a reference into json, which outlives the loop.
  for (const auto& [key, value] : handoffObject(json.at("tags")).items()) {
    f.tags.emplace_back(QString::fromStdString(key), handoffText(value));
  }
  if (f.schemaVersion >= 6) {
    for (const auto& [key, value] : handoffObject(json.at("subtitleWindows")).items()) {
      f.subtitleWindows.emplace_back(QString::fromStdString(key), handoffReadWindow(value));
    }
  }
  if (const auto it = json.find("excludedRanges"); it != json.end() && !it->is_null()) {
    for (const HandoffJson& range : handoffArray(*it)) f.excludedRanges.append(handoffReadRange(range));
  }
  // The version is tested first because at() would throw on older documents, which have no such
  // key.
  if (f.schemaVersion >= 4 && !json.at("contentRange").is_null()) f.contentRange = handoffReadRange(json.at("contentRange"));
  if (f.schemaVersion >= 3) {
    for (const HandoffJson& chapter : handoffArray(json.at("chapters"))) {
      // A chapter with an unreadable time is still appended, holding NaN, and the validation that
      // follows refuses the bundle for it.
      f.chapters.append(MediaOutputChapter::fromJson(chapter).dataOrThrow());
    }
  }
  return f;
}

// Returns the real paths in the order of the assets, or a failure at the first asset that does not
// fit; there is no partial result. "Unavailable" means the file system reported an error,
// "refused" means the file exists but does not match the bundle.
core::Result<QStringList> handoffResolveWorkspaceFiles(const QString& workspace, const QList<MediaSourceAsset>& assets) {
  namespace fs = std::filesystem;
  const auto unavailable = [] {
    return core::Result<QStringList>::failure(
        database::StateError(QStringLiteral("Source workspace or asset is unavailable")));
  };
  const auto refused = [] {
    return core::Result<QStringList>::failure(
        database::StateError(QStringLiteral("Source is outside workspace, duplicated or incomplete")));
  };
  std::error_code error;
  // The root is resolved through its symbolic links as well; otherwise the resolved asset paths
  // below would not start with it.
  const fs::path root = fs::canonical(fs::path(workspace.toStdString()), error);
  if (error) return unavailable();
  // The closing slash keeps siblings apart: without it "/work/ab/x.mp4" would count as inside
  // "/work/a". A root of "/" already ends in one.
  const std::string rootPrefix = root.string() == "/" ? root.string() : root.string() + "/";
  QStringList resolved;
  std::set<std::string> seen;
  for (const MediaSourceAsset& asset : assets) {
    fs::path joined = root;
    for (const QString& segment : asset.name.split(QLatin1Char('/'))) joined /= segment.toStdString();
    // Name rules alone cannot show where a symbolic link leads, so the path is resolved first and
    // the containment test looks at the result. A missing file is an error here.
    const fs::path file = fs::canonical(joined, error);
    if (error) return unavailable();
    const std::string text = file.string();
    // Comparing resolved paths also catches two different asset names that lead to the same file
    // through links.
    if (!text.starts_with(rootPrefix) || text.size() == rootPrefix.size() || seen.contains(text)) return refused();
    // Comes before the size query, which is only well defined for regular files; a directory is
    // thereby refused rather than reported as unavailable.
    const bool regular = fs::is_regular_file(file, error);
    if (error) return unavailable();
    if (!regular) return refused();
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) return unavailable();
    // The size must match to the byte: an asset recorded with 1000 bytes and found with 800 is
    // refused as incomplete.
    if (size != static_cast<std::uintmax_t>(asset.bytes)) return refused();
    seen.insert(text);
    resolved.append(QString::fromStdString(text));
  }
  return core::Result<QStringList>::success(resolved);
}

}  // namespace

// The toName functions index the tables without a range test, so the value must be a real
// enumerator with an entry in its table.
QString toName(MediaSourceLayout value) { return QString::fromLatin1(kHandoffLayoutNames[static_cast<std::size_t>(value)]); }
QString toName(MediaAssetRole value) { return QString::fromLatin1(kHandoffRoleNames[static_cast<std::size_t>(value)]); }
QString toName(MediaTrackType value) { return QString::fromLatin1(kHandoffTrackTypeNames[static_cast<std::size_t>(value)]); }
QString toName(MediaSubtitleDelivery value) {
  return QString::fromLatin1(kHandoffDeliveryNames[static_cast<std::size_t>(value)]);
}
QString toName(MediaSourceFallbackReason value) {
  return QString::fromLatin1(kHandoffFallbackNames[static_cast<std::size_t>(value)]);
}

// The complete set of tag keys a bundle may carry. The list is built once and returned by
// reference.
const QStringList& mediaTagKeys() {
  static const QStringList keys{QStringLiteral("title"),        QStringLiteral("artist"), QStringLiteral("album"),
                                QStringLiteral("album_artist"), QStringLiteral("date"),   QStringLiteral("genre"),
                                QStringLiteral("track"),        QStringLiteral("disc"),   QStringLiteral("comment")};
  return keys;
}

// This and the other fromJson wrappers let the readers raise freely and turn the outcome into a
// Result at the public boundary.
core::Result<MediaContentRange> mediaContentRangeFromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] { return handoffReadRange(json); });
}

HandoffJson mediaContentRangeToJson(const MediaContentRange& range) {
  return HandoffJson{{"startUs", range.startUs()}, {"endUs", range.endUs()}};
}

core::Result<MediaSubtitleWindow> mediaSubtitleWindowFromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] { return handoffReadWindow(json); });
}

HandoffJson mediaSubtitleWindowToJson(const MediaSubtitleWindow& window) {
  return HandoffJson{{"startUs", window.startUs()}, {"endUs", window.endUs()}};
}

// A chapter of zero length is accepted, since end may equal start. The finite tests are what turn
// the NaN of an unreadable time into a refusal.
bool MediaOutputChapter::valid() const { return std::isfinite(start) && std::isfinite(end) && start >= 0 && end >= start; }

// More lenient than the other readers: unknown keys are ignored and bad times become NaN. A
// successful Result therefore does not mean a usable chapter; valid() has to be asked as well.
core::Result<MediaOutputChapter> MediaOutputChapter::fromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] {
    handoffObject(json);
    MediaOutputChapter chapter;
    chapter.start = handoffChapterSeconds(json, "start_time");
    chapter.end = handoffChapterSeconds(json, "end_time");
    if (const auto tags = json.find("tags"); tags != json.end() && !tags->is_null()) {
      // The found iterator can be compared with tags->end() because handoffObject returns the very
      // same object. A title that is not text is ignored, whereas tags that are neither null nor
      // an object are an error.
      if (const auto title = handoffObject(*tags).find("title"); title != tags->end() && title->is_string()) {
        const QString trimmed = handoffText(*title).trimmed();
        if (!handoffIsJunkTitle(trimmed)) chapter.title = trimmed;
      }
    }
    return chapter;
  });
}

HandoffJson MediaOutputChapter::toJson() const {
  HandoffJson json = HandoffJson::object();
  json["start_time"] = start;
  json["end_time"] = end;
  // A missing title is written as null, which fromJson reads back as no title.
  json["tags"] = HandoffJson{{"title", handoffOptionalJson(title)}};
  return json;
}

core::Result<MediaSourceAsset> MediaSourceAsset::create(QString name, MediaAssetRole role, qint64 bytes,
                                                         std::optional<double> durationSeconds) {
  // The asset is filled in first and then tested as a whole, so the same rule serves here and in
  // handoffValidateBundle.
  MediaSourceAsset asset{std::move(name), role, bytes, durationSeconds};
  if (!handoffAssetValid(asset)) {
    return core::Result<MediaSourceAsset>::failure(database::FormatException(QStringLiteral("Invalid completed source asset")));
  }
  return core::Result<MediaSourceAsset>::success(std::move(asset));
}

core::Result<MediaSourceAsset> MediaSourceAsset::fromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] { return handoffReadAsset(json); });
}

HandoffJson MediaSourceAsset::toJson() const {
  HandoffJson json = HandoffJson::object();
  json["name"] = name.toStdString();
  json["role"] = toName(role).toStdString();
  json["bytes"] = bytes;
  // An unknown duration is written as null, since handoffReadAsset requires all four keys.
  json["durationSeconds"] = handoffOptionalJson(durationSeconds);
  return json;
}

core::Result<MediaSelectedTrack> MediaSelectedTrack::fromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] { return handoffReadTrack(json); });
}

HandoffJson MediaSelectedTrack::toJson() const {
  HandoffJson json = HandoffJson::object();
  json["asset"] = asset.toStdString();
  json["index"] = index;
  json["type"] = toName(type).toStdString();
  json["identity"] = identity.toStdString();
  json["language"] = handoffOptionalJson(language);
  return json;
}

// Tests how the settings fit together; handoffReadRequest, handoffWriteRequest and the bundle
// validation all rely on it.
bool MediaOutputRequest::valid() const {
  // Lower-case letters and digits only: "mp4" passes, while "MP4", ".mp4" and an empty container
  // fail.
  static const QRegularExpression containerPattern(QStringLiteral("^[a-z0-9]+$"));
  if (!containerPattern.match(container).hasMatch()) return false;
  // A playback profile without a target platform is accepted for mp4 with video only. Once a
  // target is set, this line no longer limits the container.
  if (playbackProfile && !playbackTarget && (container != QLatin1String("mp4") || audioOnly)) return false;
  // Audio-only output cannot carry a playback target or any video setting, not even one that would
  // have no effect.
  if (audioOnly && (playbackTarget || videoCodec || videoCrf || videoHeight)) return false;
  // Unset is fine, but a value that is set must be at least 1; zero does not stand for "default".
  for (const std::optional<int>& positive : {videoHeight, audioBitrateKbps, audioSampleRate}) {
    if (positive && *positive < 1) return false;
  }
  // Both ends are included: 0 and 63 pass, 64 is refused.
  return !videoCrf || (*videoCrf >= 0 && *videoCrf <= 63);
}

core::Result<MediaOutputRequest> MediaOutputRequest::fromJson(const HandoffJson& json, int schemaVersion) {
  return core::runCatchingSync([&] { return handoffReadRequest(json, schemaVersion); });
}

// Can fail for a valid request: one with coverSidecar set is written at version 2 but refused at
// version 1.
core::Result<HandoffJson> MediaOutputRequest::toJson(int schemaVersion) const {
  return core::runCatchingSync([&] { return handoffWriteRequest(*this, schemaVersion); });
}

// Validation runs before the constructor here and in fromJson. toJson and independentItem rely on
// bundles having passed it, so a new way to create one must validate too.
core::Result<MediaSourceBundle> MediaSourceBundle::build(MediaSourceBundleFields fields) {
  return core::runCatchingSync([&] {
    handoffValidateBundle(fields);
    return MediaSourceBundle(std::move(fields));
  });
}

core::Result<MediaSourceBundle> MediaSourceBundle::fromJson(const HandoffJson& json) {
  return core::runCatchingSync([&] {
    MediaSourceBundleFields fields = handoffReadBundle(json);
    handoffValidateBundle(fields);
    return MediaSourceBundle(std::move(fields));
  });
}

// Has to write exactly the keys that handoffReadBundle expects for the same version, or the
// document cannot be read back.
HandoffJson MediaSourceBundle::toJson() const {
  const MediaSourceBundleFields& f = fields_;
  HandoffJson json = HandoffJson::object();
  json["version"] = f.schemaVersion;
  json["owner"] = kMediaHandoffOwner;
  json["layout"] = toName(f.layout).toStdString();
  json["assets"] = HandoffJson::array();
  for (const MediaSourceAsset& asset : f.assets) json["assets"].push_back(asset.toJson());
  json["tracks"] = HandoffJson::array();
  for (const MediaSelectedTrack& track : f.tracks) json["tracks"].push_back(track.toJson());
  // A built document has a request that writes at its version.
  json["request"] = handoffWriteRequest(f.request, f.schemaVersion);
  json["tags"] = HandoffJson::object();
  for (const auto& [key, value] : f.tags) json["tags"][key.toStdString()] = value.toStdString();
  // Written even when empty, because the reader requires the key from version 6 on.
  if (f.schemaVersion >= 6) {
    json["subtitleWindows"] = HandoffJson::object();
    for (const auto& [name, window] : f.subtitleWindows) json["subtitleWindows"][name.toStdString()] = mediaSubtitleWindowToJson(window);
  }
  if (f.schemaVersion >= 4) json["contentRange"] = f.contentRange ? mediaContentRangeToJson(*f.contentRange) : HandoffJson(nullptr);
  // Left out when false, as is excludedRanges when empty; the reader treats both keys as optional.
  // Validation has already made sure that the version allows them.
  if (f.splitChaptersAfterEdit) json["splitChaptersAfterEdit"] = true;
  if (!f.excludedRanges.isEmpty()) {
    json["excludedRanges"] = HandoffJson::array();
    for (const MediaContentRange& range : f.excludedRanges) json["excludedRanges"].push_back(mediaContentRangeToJson(range));
  }
  if (f.schemaVersion >= 3) {
    json["chapters"] = HandoffJson::array();
    for (const MediaOutputChapter& chapter : f.chapters) json["chapters"].push_back(chapter.toJson());
  }
  return json;
}

MediaTrackType MediaSourceBundle::primaryTrackType() const {
  return fields_.request.audioOnly ? MediaTrackType::audio : MediaTrackType::video;
}

// Up to version 2 each asset is required. Later a cover or subtitle file is required only if it is
// to be delivered as a sidecar, while media is required in any case.
bool MediaSourceBundle::requiresAsset(const MediaSourceAsset& asset) const {
  if (fields_.schemaVersion <= 2) return true;
  switch (asset.role) {
    case MediaAssetRole::media:
      return true;
    case MediaAssetRole::cover:
      return fields_.request.coverSidecar;
    case MediaAssetRole::subtitle:
      return fields_.request.subtitleDelivery == MediaSubtitleDelivery::sidecar;
  }
  // Reached only by a value that is none of the listed roles; it counts as required.
  return true;
}

// The directory is taken by value because a coroutine may outlive the caller's string once it is
// suspended.
QCoro::Task<core::Result<QStringList>> MediaSourceBundle::validateFiles(QString workspaceDirectory) const {
  // Disk work stays off the event loop.
  QList<MediaSourceAsset> assets = fields_.assets;
  auto future = QtConcurrent::run(
      [workspace = std::move(workspaceDirectory), assets = std::move(assets)] { return handoffResolveWorkspaceFiles(workspace, assets); });
  core::Result<QStringList> result = co_await future;
  co_return result;
}

// Builds a merged bundle around one media asset of an independent collection, with the covers and,
// where they apply, the subtitle files. Content edits need no copying, as an independent
// collection cannot have them.
core::Result<MediaSourceBundle> MediaSourceBundle::independentItem(const QString& mediaAssetName) const {
  const MediaSourceBundleFields& f = fields_;
  if (f.layout != MediaSourceLayout::independent) {
    return core::Result<MediaSourceBundle>::failure(
        database::StateError(QStringLiteral("Only an independent collection has media items")));
  }
  const auto media = std::find_if(f.assets.begin(), f.assets.end(), [&](const MediaSourceAsset& asset) {
    return asset.role == MediaAssetRole::media && asset.name == mediaAssetName;
  });
  if (media == f.assets.end()) return core::Result<MediaSourceBundle>::failure(database::StateError(QStringLiteral("No element")));

  // Validation guarantees that the list is not empty and starts with a media asset, so first() can
  // be used and exactly one item is the lead.
  const bool lead = f.assets.first().name == mediaAssetName;
  const auto window = std::find_if(f.subtitleWindows.begin(), f.subtitleWindows.end(),
                                   [&](const auto& entry) { return entry.first == mediaAssetName; });
  MediaSourceBundleFields item;
  item.layout = MediaSourceLayout::merged;
  // The item takes the latest version, not that of the collection, so that it is judged by the
  // newest rules.
  item.schemaVersion = kMediaHandoffLatestVersion;
  item.assets.append(*media);
  for (const MediaSourceAsset& asset : f.assets) {
    if (asset.role == MediaAssetRole::cover) item.assets.append(asset);
    // Embedded subtitle files go to the lead item and to items with a window. With media A, B and
    // C and a window for B only, A and B get them and C does not. Sidecar subtitles are left out
    // of the items.
    if (asset.role == MediaAssetRole::subtitle && f.request.subtitleDelivery == MediaSubtitleDelivery::embedded &&
        (lead || window != f.subtitleWindows.end())) {
      item.assets.append(asset);
    }
  }
  for (const MediaSelectedTrack& track : f.tracks) {
    // Tracks of the separate subtitle files are not carried over, since their asset name differs
    // from the media name.
    if (track.asset == mediaAssetName) item.tracks.append(track);
  }
  item.request = f.request;
  // Sidecar delivery of subtitles and cover is switched off for the single item. Embedded delivery
  // is also what validation demands when a window is copied below.
  item.request.subtitleDelivery = MediaSubtitleDelivery::embedded;
  item.request.coverSidecar = false;
  // The collection has one chapter list, and it goes to the lead item; the others neither ask for
  // chapters nor carry any.
  item.request.chapters = f.request.chapters && lead;
  item.tags = f.tags;
  if (lead) item.chapters = f.chapters;
  if (window != f.subtitleWindows.end()) item.subtitleWindows.push_back(*window);
  // The item goes through full validation again, so a combination that does not hold together
  // comes back as a failure and not as a broken bundle.
  return build(std::move(item));
}

}  // namespace app::media_output
