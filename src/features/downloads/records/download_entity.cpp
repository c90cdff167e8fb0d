/*
 * Gives a download record its value semantics and answers questions about it from its stored
 * fields. One macro list of fields expands into equality, hash, diagnostic text and copyWith, with
 * small overload sets hiding the differences between field types. The derived properties below it
 * read status and engine to decide which actions apply, or decode the JSON texts held in the
 * record. Nothing is cached, so a property that needs JSON parses it again on each call. None of
 * these methods changes the record.
 */
#include "features/downloads/records/download_entity.h"
#include "core/utils/outside_json.h"

#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/value_text.h"

#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace app::downloads {

namespace {

using Json = nlohmann::ordered_json;

// Every field in declaration order; equality, hash, text and copyWith walk this one list.
#define APP_DOWNLOAD_ENTITY_FIELDS(X)                                                                        \
  X(id) X(url) X(filename) X(savePath) X(status) X(totalBytes) X(downloadedBytes) X(speed) X(thumbnail)      \
  X(localThumbnailPath) X(platform) X(createdAt) X(updatedAt) X(errorMessage) X(retryCount) X(title)         \
  X(description) X(uploader) X(duration) X(viewCount) X(uploadDate) X(engine) X(qualityLabel)        \
  X(chaptersJson) X(userNote) X(isWatched) X(scheduledAt) X(queuePosition) X(sourceUrl) X(priority)          \
  X(recurrenceRuleJson) X(tempDirPath) X(playlistId) X(playlistTitle) X(playlistIndex) X(sectionStartMs)     \
  X(sectionEndMs) X(browserIntentId) X(executionPlanJson) X(sourceKind) X(sourceId) X(sourceSelectionId)    \
  X(sourceCollectionUrl)

// The date-time overloads below are plain functions, so overload resolution prefers them to this
// template on an exact match and the field macro needs no special case.
template <typename T>
bool same(const T& a, const T& b) {
  return a == b;
}
// QDateTime's own == looks at the instant alone: 12:00 UTC and 13:00 at UTC+1 would be equal. The
// helper keeps the zone in the comparison, as the header promises.
bool same(const QDateTime& a, const QDateTime& b) { return detail::sameDateTime(a, b); }
bool same(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) { return detail::sameDateTime(a, b); }

template <typename T>
std::size_t fieldHash(const T& value) {
  return core::hashOf(value);
}
// Has to agree with same(): two dates that compare equal must also hash equal, so both go through
// the matching detail helpers.
std::size_t fieldHash(const QDateTime& value) { return detail::dateTimeHash(value); }
std::size_t fieldHash(const std::optional<QDateTime>& value) { return detail::dateTimeHash(value); }
std::size_t fieldHash(DownloadEngine value) { return core::hashOf(static_cast<int>(value)); }

template <typename T>
void applyChange(T& field, const std::optional<T>& change) {
  if (change) field = *change;
}
// A plain std::optional has a single empty state. This needs two, "leave alone" and "set to
// nothing", so given() is asked first and the value, possibly empty, is assigned as it is.
template <typename T>
void applyChange(std::optional<T>& field, const settings::Clearable<T>& change) {
  if (change.given()) field = change.value();
}
// The template above deduces only from std::optional fields. The compact text and integer holders
// are types of their own and need an overload each.
void applyChange(core::OptionalText& field, const settings::Clearable<QString>& change) {
  if (change.given()) field = change.value();
}
void applyChange(core::BoxedText& field, const settings::Clearable<QString>& change) {
  if (change.given()) field = change.value();
}
void applyChange(core::OptionalInt64& field, const settings::Clearable<qint64>& change) {
  if (change.given()) field = change.value();
}

bool isOneOf(DownloadStatus status, std::initializer_list<DownloadStatus> statuses) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// The stored plan as a JSON object; nothing for an absent, unreadable or non-object plan.
std::optional<Json> planObject(const std::optional<QString>& planJson) {
  const Json json = core::readOutsideOrderedJson(planJson.value_or(QString()).toStdString());
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// An integer that fits a qint64, else nothing.
std::optional<qint64> entityIntegerOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // nlohmann reports unsigned values as integers too. 9223372036854775808 would turn negative in
  // the conversion below, so it is refused here; a float such as 2.0 has already been refused
  // above.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

// Checks the shape only: "browser-items:3,5" passes, "browser-items:" and "browser-items:3," do
// not. The order and the bounds of the numbers are left to the caller.
const QRegularExpression& browserItemsRange() {
  // \z, not $: "$" would also accept a trailing newline.
  static const QRegularExpression pattern(QStringLiteral("^browser-items:\\d+(?:,\\d+)*\\z"));
  return pattern;
}

// Compares case-sensitively, so the host must arrive in lower case. The dot put before the suffix
// admits real subdomains but not a longer name that merely ends in the same letters.
bool isYouTubeHost(const QString& host) {
  return host == core::PlatformHosts::youTubeShort || host == core::PlatformHosts::youTube ||
         host.endsWith(QLatin1Char('.') + QString(core::PlatformHosts::youTube));
}

}  // namespace

bool operator==(const DownloadEntity& a, const DownloadEntity& b) {
// Each field adds "&& same(...)", and the leading true gives the first && its left operand. The
// comparison stops at the first field that differs.
#define APP_FIELD_SAME(field) &&same(a.field, b.field)
  return true APP_DOWNLOAD_ENTITY_FIELDS(APP_FIELD_SAME);
#undef APP_FIELD_SAME
}

std::size_t DownloadEntity::hash() const {
  std::size_t seed = 0xd0e7;
// Each step feeds on the seed of the one before. A field type that gets its own same() needs a
// matching fieldHash(), or equal records could hash apart.
#define APP_FIELD_HASH(field) seed = core::hashCombine(seed, fieldHash(field));
  APP_DOWNLOAD_ENTITY_FIELDS(APP_FIELD_HASH)
#undef APP_FIELD_HASH
  return seed;
}

QString DownloadEntity::toString() const {
  detail::FieldPrinter printer("DownloadEntity");
#define APP_FIELD_TEXT(field) printer.add(#field, field);
  APP_DOWNLOAD_ENTITY_FIELDS(APP_FIELD_TEXT)
#undef APP_FIELD_TEXT
  return printer.finish();
}

DownloadEntity DownloadEntity::copyWith(const DownloadEntityChanges& changes) const {
  DownloadEntity copy = *this;
// The field must bear the same name in both structs, or this does not compile. A member left out
// of the list does compile, but equality, hash, text and changes then pass over it.
#define APP_FIELD_APPLY(field) applyChange(copy.field, changes.field);
  APP_DOWNLOAD_ENTITY_FIELDS(APP_FIELD_APPLY)
#undef APP_FIELD_APPLY
  return copy;
}

#undef APP_DOWNLOAD_ENTITY_FIELDS

bool DownloadEntity::isActive() const {
  return isOneOf(status, {DownloadStatus::downloading, DownloadStatus::pending, DownloadStatus::postProcessing,
                          DownloadStatus::merging, DownloadStatus::remuxing, DownloadStatus::converting});
}

// Only the transfer itself can be paused: a merging or converting record is active and still
// answers false.
bool DownloadEntity::canPause() const { return status == DownloadStatus::downloading && !isOneShotBrowserPost(); }

// The two one-shot engines part ways here: ytdlpPostOnce cannot resume in any status,
// nativePostOnce only while pending, so not after a pause or a failure.
bool DownloadEntity::canResume() const {
  if (engine == DownloadEngine::ytdlpPostOnce) return false;
  if (engine == DownloadEngine::nativePostOnce) return status == DownloadStatus::pending;
  return isOneOf(status, {DownloadStatus::paused, DownloadStatus::failed, DownloadStatus::pending});
}

// The statuses of isActive() plus queued, paused and waitingForNetwork.
bool DownloadEntity::canCancel() const {
  return isOneOf(status, {DownloadStatus::pending, DownloadStatus::queued, DownloadStatus::downloading,
                          DownloadStatus::postProcessing, DownloadStatus::merging, DownloadStatus::remuxing,
                          DownloadStatus::converting, DownloadStatus::paused, DownloadStatus::waitingForNetwork});
}

bool DownloadEntity::canRetry() const {
  return !isOneShotBrowserPost() &&
         isOneOf(status, {DownloadStatus::failed, DownloadStatus::waitingForNetwork, DownloadStatus::cancelled});
}

// Lists the statuses that forbid deletion, so a status added to the enum later is deletable until
// it is named here. Pending, queued and waitingForNetwork records can be both cancelled and
// deleted.
bool DownloadEntity::canDelete() const {
  return !isOneOf(status, {DownloadStatus::downloading, DownloadStatus::paused, DownloadStatus::postProcessing,
                           DownloadStatus::merging, DownloadStatus::remuxing, DownloadStatus::converting});
}

bool DownloadEntity::canStopAndSaveLiveRecording() const {
  if (!isYtdlpDownload()) return false;
  if (!isOneOf(status, {DownloadStatus::downloading, DownloadStatus::paused, DownloadStatus::failed,
                        DownloadStatus::waitingForNetwork})) {
    return false;
  }
  // When the plan has an "isLiveStream" key, that key alone decides: false, null or the text
  // "true" all end in a no, without a look at the address.
  if (const std::optional<Json> plan = planObject(executionPlanJson)) {
    if (const auto live = plan->find("isLiveStream"); live != plan->end()) {
      return live->is_boolean() && live->get<bool>();
    }
  }
  // Without that key the answer is inferred: a YouTube address whose size was not reported. With
  // totalBytes 0 it counts as live, with 5000000 it does not.
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed || !isYouTubeHost(parsed->host().toLower())) return false;
  return totalBytes < 1;
}

bool DownloadEntity::isOneShotBrowserPost() const {
  return isOneShotPost(engine);
}

bool DownloadEntity::isYtdlpDownload() const {
  return engine == DownloadEngine::ytdlp || engine == DownloadEngine::ytdlpPostOnce;
}

bool DownloadEntity::isGalleryDlDownload() const { return engine == DownloadEngine::galleryDl; }

bool DownloadEntity::isPartialBrowserGalleryRetry() const {
  if (status != DownloadStatus::failed || engine != DownloadEngine::galleryDl) return false;
  const std::optional<Json> plan = planObject(executionPlanJson);
  if (!plan) return false;

  std::optional<qint64> expected;
  // Null is treated like a missing key, and a missing count or range is turned down further below.
  // A value of the wrong type ends the test at once.
  if (const auto found = plan->find("expectedItemCount"); found != plan->end() && !found->is_null()) {
    expected = entityIntegerOf(*found);
    if (!expected) return false;
  }
  std::optional<QString> range;
  if (const auto found = plan->find("range"); found != plan->end() && !found->is_null()) {
    if (!found->is_string()) return false;
    range = QString::fromStdString(found->get<std::string>());
  }
  const auto kind = plan->find("kind");
  if (kind == plan->end() || !kind->is_string() || kind->get<std::string>() != "gallerydl") return false;
  const auto version = plan->find("version");
  if (version == plan->end() || !version->is_number() || *version != 1) return false;
  if (!expected || *expected <= 1 || !range || !browserItemsRange().match(*range).hasMatch()) return false;

  // Items must rise strictly and stay within 1..expected. With expected 5, "2,4" passes, while
  // "4,2", "2,2", "0" and "6" fail; starting from 0 is what rules out item 0.
  qint64 previous = 0;
  for (const QString& part : range->mid(QStringLiteral("browser-items:").size()).split(QLatin1Char(','))) {
    // The pattern has ensured digits, so this can fail only on a number too large for 64 bits.
    bool ok = false;
    const qint64 item = part.toLongLong(&ok);
    if (!ok || item <= previous || item > *expected) return false;
    previous = item;
  }
  return true;
}

double DownloadEntity::progress() const {
  // Keeps the division away from zero and covers negative sizes as well.
  if (totalBytes < 1) return 0;
  // More bytes than announced must not exceed the range: 150 of 100 gives 1.0, not 1.5.
  return std::clamp(static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

double DownloadEntity::progressPercentage() const { return progress() * 100; }

// 75 gives "1:15", 45 gives "0:45" and 3661 gives "1:01:01". Hours do not wrap into days: 90000
// gives "25:00:00".
std::optional<QString> DownloadEntity::formattedDuration() const {
  if (!duration || *duration <= 0) return std::nullopt;
  const qint64 hours = *duration / 3600;
  const qint64 minutes = (*duration % 3600) / 60;
  const qint64 seconds = *duration % 60;
  const QString paddedSeconds = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
  if (hours == 0) return QString::number(minutes) + QLatin1Char(':') + paddedSeconds;
  return QString::number(hours) + QLatin1Char(':') + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) +
         QLatin1Char(':') + paddedSeconds;
}

QString DownloadEntity::displayTitle() const { return title ? *title : filenameWithoutExtension(); }

// Cuts at the last dot only: "a.b.mp4" gives "a.b", and a name without a dot is returned whole.
QString DownloadEntity::filenameWithoutExtension() const {
  const QStringList parts = filename.split(QLatin1Char('.'));
  if (parts.size() < 2) return filename;
  return parts.mid(0, parts.size() - 1).join(QLatin1Char('.'));
}

QString DownloadEntity::fileExtension() const {
  const QStringList parts = filename.split(QLatin1Char('.'));
  if (parts.size() < 2) return QString();
  return QLatin1Char('.') + parts.last().toLower();
}

// A path or address of nothing but spaces counts as absent, and what is returned is trimmed.
// Whether the local file exists is not checked.
std::optional<QString> DownloadEntity::preferredThumbnail() const {
  const QString local = localThumbnailPath.value_or(QString()).trimmed();
  if (!local.isEmpty()) return local;
  const QString remote = thumbnail.value_or(QString()).trimmed();
  if (!remote.isEmpty()) return remote;
  return std::nullopt;
}

// All or nothing: one element that is not an object, or has a field of the wrong type, discards
// the whole list instead of leaving a gap in it.
QList<ChapterInfo> DownloadEntity::chapters() const {
  if (!chaptersJson || chaptersJson->isEmpty()) return {};
  const Json json = core::readOutsideOrderedJson(chaptersJson->toStdString());
  if (json.is_discarded() || !json.is_array()) return {};
  QList<ChapterInfo> result;
  // False means only "wrong type". A missing or null time is accepted and leaves the default of
  // ChapterInfo in place.
  const auto seconds = [](const Json& object, const char* key, double& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_number()) return false;
    out = found->get<double>();
    return true;
  };
  for (const Json& element : json) {
    if (!element.is_object()) return {};
    ChapterInfo chapter;
    if (const auto title = element.find("title"); title != element.end() && !title->is_null()) {
      if (!title->is_string()) return {};
      chapter.title = QString::fromStdString(title->get<std::string>());
    }
    if (!seconds(element, "startTime", chapter.startTime) || !seconds(element, "endTime", chapter.endTime)) return {};
    result.append(chapter);
  }
  return result;
}

// Looks at the stored text without parsing it, so it can be true while chapters() is empty, for
// instance with "[]".
bool DownloadEntity::hasChapters() const { return chaptersJson && !chaptersJson->isEmpty(); }

std::optional<QString> DownloadEntity::errorDetail() const {
  return DownloadErrorCodeX::detailFromStoredMessage(errorMessage);
}

std::optional<RecurrenceRule> DownloadEntity::recurrenceRule() const {
  if (!recurrenceRuleJson || recurrenceRuleJson->isEmpty()) return std::nullopt;
  return RecurrenceRule::fromJson(*recurrenceRuleJson);
}

QString DownloadEntity::browserUrl() const {
  const QString page = sourceUrl.trimmed();
  return page.isEmpty() ? url.trimmed() : page;
}

}  // namespace app::downloads
