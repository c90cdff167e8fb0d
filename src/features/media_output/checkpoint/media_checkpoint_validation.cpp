// The checks every revision passes on each read, and the fingerprints of the files a journal names.

#include "core/database/database_errors.h"
#include "core/files/file_digest.h"
#include "core/files/file_system_exception.h"
#include "features/media_output/checkpoint/media_checkpoint_journal.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace app::media_output {

namespace {

using media_checkpoint::Json;
using media_checkpoint::formatError;
using media_checkpoint::stateError;

// Caps a fingerprint list in both directions: `validFingerprintList` refuses a longer one read
// from a journal, and `validationFingerprint` refuses to build one. Both must use the same limit,
// or a list could be written that the next read rejects.
constexpr int kFingerprintListMax = 256;
// Each local edit restart appends one list to `supersededEdits`, so this also limits how often an
// edit can be restarted: a revision holding a 33rd list fails check 5.
constexpr int kSupersededEditsMax = 32;
// The number of delays sets the number of tries. With two entries, `validationStableEntry` tries,
// waits 250 ms, tries, waits 750 ms, tries a third time and then throws.
constexpr std::array<std::chrono::milliseconds, 2> kRehashDelays{std::chrono::milliseconds(250), std::chrono::milliseconds(750)};

// ---- digest cache: resolved path -> (identity, SHA-256), oldest remembered evicted first ----

struct ValidationDigestEntry {
  QString identity;
  QString sha256;
  // Value of the cache's counter when the entry was stored; the smallest one is evicted first.
  // Lookups don't change it, so an entry that is read often still ages.
  quint64 order = 0;
};

struct ValidationDigestCache {
  QHash<QString, ValidationDigestEntry> entries;
  quint64 counter = 0;

  // Removing the old entry comes first for two reasons: an unknown identity must leave no stale
  // digest behind, and replacing a path in a full cache must not evict some other path. A path
  // stored again gets a fresh `order` and becomes the youngest.
  void remember(const QString& path, const std::optional<QString>& identity, const QString& sha256) {
    entries.remove(path);
    if (!identity) return;
    if (entries.size() >= MediaOutputCheckpoint::kDigestCacheEntries) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->order < oldest->order) oldest = it;
      }
      entries.erase(oldest);
    }
    entries.insert(path, {*identity, sha256, ++counter});
  }

  // A digest counts only for the exact identity it was stored with. An unknown identity, an
  // unknown path and a changed identity all give nothing. An outdated entry stays in place until
  // `remember` replaces or evicts it.
  std::optional<QString> lookup(const QString& path, const std::optional<QString>& identity) const {
    if (!identity) return std::nullopt;
    const auto it = entries.constFind(path);
    if (it == entries.constEnd() || it->identity != *identity) return std::nullopt;
    return it->sha256;
  }
};

// Touched on the event loop only.
ValidationDigestCache& validationDigestCache() {
  // One instance serves the fingerprinting code here and the `MediaCheckpointFileIdentities`
  // methods, so a digest remembered through those spares a later fingerprint the hashing. There is
  // no lock, which is why access has to stay on one thread.
  static ValidationDigestCache cache;
  return cache;
}

struct ValidationDigest {
  std::optional<QString> sha256;  // nothing when the file's identity changed while it was hashed
};

// Gives the SHA-256 of a file, from the cache when its identity still matches. The path string is
// the cache key, so callers pass a resolved path; two spellings of one file would be hashed and
// stored separately. A failed hash throws.
QCoro::Task<ValidationDigest> validationDigestOf(QString path) {
  const std::optional<QString> identity = co_await core::FileDigest::identityOf(path);
  if (const std::optional<QString> cached = validationDigestCache().lookup(path, identity)) co_return ValidationDigest{cached};
  core::Result<QString> hashed = co_await core::FileDigest::sha256Of(path);
  QString sha256 = std::move(hashed).dataOrThrow();
  const std::optional<QString> again = co_await core::FileDigest::identityOf(path);
  // The identity is read on both sides of the hashing because the file may change during the
  // `co_await`. If it moved, the digest could mix old and new bytes, so it is neither returned nor
  // cached. If no identity could be had either time, the two compare equal: the digest is
  // returned, but `remember` stores nothing.
  if (again != identity) co_return ValidationDigest{};
  validationDigestCache().remember(path, again, sha256);
  co_return ValidationDigest{std::move(sha256)};
}

// Follows symbolic links, as `stat` does. The errno travels in the exception, and `mismatch`
// relies on it to tell a missing file from an unreadable one.
struct stat validationStat(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
    throw core::FileSystemException(QStringLiteral("Cannot read file status"), path, core::OsError::fromErrno(errno));
  }
  return status;
}

// Size and digest of a file that may still be written by someone else: the size and time around
// the digest must not move, at most three tries.
QCoro::Task<Json> validationStableEntry(QString path, QString name) {
  QString kind;
  for (int attempt = 0;; ++attempt) {
    // This status and the one after the digest bracket the whole step, including the case where
    // the digest comes from the cache. An empty file fails at once instead of being retried, since
    // a valid entry needs at least one byte.
    const struct stat before = validationStat(path);
    if (before.st_size < 1) stateError("Checkpoint asset is empty");
    const ValidationDigest digest = co_await validationDigestOf(path);
    const struct stat after = validationStat(path);
    // Nanoseconds are compared as well as seconds, so a rewrite to the same size within one second
    // is still noticed when the finer part of the time moved.
    const bool still = before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                       before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
    if (still && digest.sha256) {
      Json entry = Json::object();
      entry["name"] = name.toStdString();
      entry["bytes"] = static_cast<qint64>(after.st_size);
      entry["sha256"] = digest.sha256->toStdString();
      co_return entry;
    }
    // Kept for the error text only. "identity" means that size and time held still around the
    // digest but `validationDigestOf` saw the file's identity change between its own two readings.
    kind = still ? QStringLiteral("identity") : QStringLiteral("size or time");
    // Attempts 0 and 1 go on to a sleep and attempt 2 throws. This test must stay ahead of the
    // sleep, because `attempt` is the index into `kRehashDelays`, which has no entry 2.
    if (attempt >= static_cast<int>(kRehashDelays.size())) {
      throw database::StateError(QStringLiteral("Checkpoint asset changed while hashing (") + kind + QLatin1Char(')'));
    }
    co_await QCoro::sleepFor(kRehashDelays[static_cast<std::size_t>(attempt)]);
  }
}

// ---- revision checks ----

bool validationEarly(const QString& stage) {
  // In these stages no verified output exists yet: `outputs` must be empty and the outcome null,
  // and a collection may still lack items.
  return stage == QLatin1String(media_checkpoint::kSourceReady) || stage == QLatin1String(media_checkpoint::kProcessing) ||
         stage == QLatin1String(media_checkpoint::kEditReady);
}

bool validationDeliveryStage(const QString& stage) {
  return stage == QLatin1String(media_checkpoint::kDeliveryPending) || stage == QLatin1String(media_checkpoint::kDelivered);
}

bool validationStageChangeAllowed(const QString& from, const QString& to) {
  using namespace media_checkpoint;
  // Lists the ordinary steps from one stage to the next. Staying in a stage is allowed here only
  // for processing and delivery pending; other revisions that keep their stage must qualify as
  // `retirement` or `settlesBase` in check 19. Nothing leads out of the delivered stage.
  if (from == QLatin1String(kSourceReady)) return to == QLatin1String(kProcessing);
  if (from == QLatin1String(kProcessing)) {
    return to == QLatin1String(kProcessing) || to == QLatin1String(kOutputVerified) || to == QLatin1String(kEditReady);
  }
  if (from == QLatin1String(kEditReady)) return to == QLatin1String(kProcessing);
  // A delivery by link is recorded once its files are in place: a redo finds them by their bytes.
  if (from == QLatin1String(kOutputVerified)) {
    return to == QLatin1String(kDeliveryPending) || to == QLatin1String(kProcessing) || to == QLatin1String(kDelivered);
  }
  if (from == QLatin1String(kDeliveryPending)) return to == QLatin1String(kDeliveryPending) || to == QLatin1String(kDelivered);
  return false;
}

// A null pointer, meaning an absent key, is simply false. The type test keeps a floating-point
// number such as 3.0 from passing as revision 3.
bool validationIntegerIs(const Json* value, qint64 expected) {
  return value && value->is_number_integer() && value->get<qint64>() == expected;
}

// The value of an optional key with "absent" read as null.
const Json& validationOr(const Json& document, const char* key, const Json& fallback) {
  // Returns a reference either into the document or to `fallback` itself, so both must outlive the
  // result. Passing a temporary as fallback would leave it dangling; `validationNull` and
  // `validationEmptyArray` exist to provide values with static lifetime.
  const auto it = document.find(key);
  return it == document.end() ? fallback : *it;
}

const Json& validationNull() {
  static const Json null;
  return null;
}

const Json& validationEmptyArray() {
  static const Json empty = Json::array();
  return empty;
}

// The result points into `list` and holds only as long as that list is alive and unmodified. A
// value that is no array gives null, so callers may pass the null read for an absent key.
const Json* validationEntryNamed(const Json& list, const QString& name) {
  if (!list.is_array()) return nullptr;
  const std::string wanted = name.toStdString();
  for (const Json& entry : list) {
    if (entry.is_object() && entry.contains("name") && entry.at("name").is_string() &&
        entry.at("name").get_ref<const std::string&>() == wanted) {
      return &entry;
    }
  }
  return nullptr;
}

// A list with one entry per asset, position by position by name and declared size.
bool validationListMatchesAssets(const Json& list, const QList<MediaSourceAsset>& assets) {
  // The format check has to run first: it settles that `name` is a string and `bytes` an integer,
  // which the loop then reads without looking. Order counts: for assets a, b a list holding b, a
  // is refused even though its entries are right.
  if (!media_checkpoint::validFingerprintList(list) || list.size() != static_cast<std::size_t>(assets.size())) return false;
  for (qsizetype i = 0; i < assets.size(); ++i) {
    const Json& entry = list.at(static_cast<std::size_t>(i));
    if (media_checkpoint::textOf(entry.at("name")) != assets.at(i).name || entry.at("bytes").get<qint64>() != assets.at(i).bytes) {
      return false;
    }
  }
  return true;
}

QSet<QString> validationMediaNames(const MediaSourceBundle& bundle) {
  QSet<QString> names;
  for (const MediaSourceAsset& asset : bundle.assets()) {
    if (asset.role == MediaAssetRole::media) names.insert(asset.name);
  }
  return names;
}

// The checks of independent collections (versions 5 and 6, and the refusal of items elsewhere).
void validationCheckCollection(const Json& d, const Json* previous, const MediaSourceBundle& frozen, int version,
                               const QString& stage) {
  // Null when the key is absent. For versions 5 and 6 this must be an object that maps the name of
  // a media asset to that item's output and outcome.
  const Json* items = media_checkpoint::valueOf(d, "items");
  std::optional<MediaSourceBundle> collection;
  // A version 6 journal counts the items of the edited bundle, not of the frozen one. While there
  // is no edited bundle, there is nothing to count against, so only an empty `items` object and no
  // active item are accepted and the remaining checks are skipped.
  if (version == 6) {
    if (!frozen.splitChaptersAfterEdit() || !items || !items->is_object()) formatError("Invalid edited collection intent");
    if (media_checkpoint::isNullOrAbsent(d, "editedBundle")) {
      if (!items->empty() || !media_checkpoint::isNullOrAbsent(d, "activeItem")) formatError("Premature edited collection items");
      return;
    }
    core::Result<MediaSourceBundle> edited = MediaSourceBundle::fromJson(d.at("editedBundle"));
    if (edited.isFailure()) formatError("Invalid edited bundle");
    collection = *edited.dataOrNull();
  } else if (version != 5) {
    // Other versions pass only if the layout is not independent and neither key is present. Even a
    // null `items` is refused, because `contains` looks at the key and not its value.
    if (frozen.layout() != MediaSourceLayout::independent && !d.contains("items") && !d.contains("activeItem")) return;
    formatError("Independent items require journal v5");
  } else {
    collection = frozen;
  }

  if (collection->layout() != MediaSourceLayout::independent ||
      (version == 5 && (d.contains("editedBundle") || d.contains("editedSources"))) || !items || !items->is_object()) {
    formatError("Invalid independent journal");
  }

  // Only assets with the media role are items. Both the active item and every key in `items` must
  // name one of them; a null or absent `activeItem` means that no item is being worked on.
  const QSet<QString> mediaNames = validationMediaNames(*collection);
  const Json& active = validationOr(d, "activeItem", validationNull());
  bool known = active.is_null() || (active.is_string() && mediaNames.contains(media_checkpoint::textOf(active)));
  for (const auto& [key, value] : items->items()) known = known && mediaNames.contains(QString::fromStdString(key));
  if (!known) formatError("Unknown independent item");

  const Json& collectionSources =
      version == 6 ? validationOr(d, "editedSources", validationNull()) : validationOr(d, "sources", validationNull());
  QSet<QString> assetNames;
  for (const MediaSourceAsset& asset : collection->assets()) assetNames.insert(asset.name);
  QSet<QString> primaries;
  for (const auto& [key, entry] : items->items()) {
    const QString item = QString::fromStdString(key);
    // The two keys are checked by position, `outputs` and then `outcome`, so the order in which a
    // writer adds them is part of the format. The size test comes before `std::next`, which needs
    // a second element to exist.
    bool ok = entry.is_object() && entry.size() == 2 && entry.begin().key() == "outputs" &&
              std::next(entry.begin()).key() == "outcome" && entry.at("outputs").is_array() &&
              entry.at("outputs").size() == 1 && media_checkpoint::validFingerprintList(entry.at("outputs"));
    std::optional<MediaCheckpointOutcome> outcome;
    if (ok) {
      core::Result<MediaCheckpointOutcome> read = MediaCheckpointOutcome::fromJson(entry.at("outcome"));
      if (read.isSuccess()) outcome = *read.dataOrNull();
    }
    // An item's output may not reuse the name of another item's output, nor of another asset. With
    // assets a.mp4 and b.mp4, item a.mp4 may produce a.mp4 or a new name, but not b.mp4.
    ok = ok && outcome && media_checkpoint::textOf(entry.at("outputs").at(0).at("name")) == outcome->primaryOutput &&
         !primaries.contains(outcome->primaryOutput) &&
         (!assetNames.contains(outcome->primaryOutput) || outcome->primaryOutput == item);
    if (!ok) formatError("Invalid independent output");
    primaries.insert(outcome->primaryOutput);
    // A normal outcome has to match the request of the collection. A fallback instead has to hand
    // over the source untouched, so its entry must equal the item's source entry in name, size and
    // mark.
    if (!outcome->sourceFallbackReason) {
      if (!outcome->matchesIntent(collection->request())) formatError("Independent outcome differs from frozen intent");
    } else {
      const Json* source = validationEntryNamed(collectionSources, item);
      if (!source || !media_checkpoint::sameJson(*source, entry.at("outputs").at(0))) {
        formatError("Independent fallback must preserve its source");
      }
    }
  }

  if (!validationEarly(stage)) {
    // Once past the early stages, the top-level `outputs` must equal a list rebuilt here: the
    // output of each media asset in asset order, followed by the source entries of the other
    // required assets. For media a and b and a required non-media c that is output of a, output of
    // b, source of c.
    Json manifest = Json::array();
    for (const MediaSourceAsset& asset : collection->assets()) {
      if (asset.role != MediaAssetRole::media) continue;
      const auto it = items->find(asset.name.toStdString());
      if (it == items->end()) formatError("Incomplete independent output set");
      manifest.push_back(it->at("outputs").at(0));
    }
    for (qsizetype i = 0; i < collection->assets().size(); ++i) {
      const MediaSourceAsset& asset = collection->assets().at(i);
      if (asset.role == MediaAssetRole::media || !collection->requiresAsset(asset)) continue;
      const Json* source = validationEntryNamed(collectionSources, asset.name);
      if (!source) formatError("Independent final manifest differs from items");
      manifest.push_back(*source);
    }
    // The outcome of the journal as a whole is that of the first asset's item. By now no item may
    // be active any more.
    const Json& first = items->at(collection->assets().first().name.toStdString()).at("outcome");
    if (!active.is_null() || !media_checkpoint::sameJson(validationOr(d, "outputs", validationNull()), manifest) ||
        !media_checkpoint::sameJson(validationOr(d, "outcome", validationNull()), first)) {
      formatError("Independent final manifest differs from items");
    }
  }

  // In version 6 a previous revision without an edited bundle had no items to compare with, so it
  // is treated like no previous revision. The revision that brings in the edited bundle must
  // therefore start with empty `items` and no active item.
  const bool previousCounts = previous && (version != 6 || !media_checkpoint::isNullOrAbsent(*previous, "editedBundle"));
  if (!previousCounts) {
    if (!items->empty() || !active.is_null()) formatError("Premature independent result");
    return;
  }
  const Json& previousItemsValue = validationOr(*previous, "items", validationNull());
  const Json previousItems = previousItemsValue.is_object() ? previousItemsValue : Json::object();
  // Items are only added or replaced from one revision to the next; a key that was recorded once
  // must stay.
  for (const auto& [key, value] : previousItems.items()) {
    if (!items->contains(key)) formatError("Independent evidence removed");
  }
  // Holds both new and altered items. At most one may differ per revision, and it must be the one
  // that was active before and still is, so each result can be traced to a single writer.
  QStringList changed;
  for (const auto& [key, value] : items->items()) {
    const auto before = previousItems.find(key);
    if (before == previousItems.end() || !media_checkpoint::sameJson(*before, value)) changed.append(QString::fromStdString(key));
  }
  const Json& previousActive = validationOr(*previous, "activeItem", validationNull());
  if (changed.size() > 1) formatError("Independent evidence changed outside its writer");
  if (changed.size() == 1) {
    const std::string item = changed.first().toStdString();
    // Both revisions must be in processing. The last condition concerns an item that already had a
    // result: it may be replaced only while the previous revision did not have `writersStopped`
    // set. A first result for the item is accepted either way.
    const bool ok = stage == QLatin1String(media_checkpoint::kProcessing) &&
                    media_checkpoint::stageOf(*previous) == QLatin1String(media_checkpoint::kProcessing) &&
                    previousActive == Json(item) && active == Json(item) &&
                    (!media_checkpoint::flag(*previous, "writersStopped") || !previousItems.contains(item));
    if (!ok) formatError("Independent evidence changed outside its writer");
  }
  // Picking an item, also when none was active before, needs the previous revision to say that its
  // writers have stopped. Clearing the active item to null does not.
  if (active.is_string() && active != previousActive && !media_checkpoint::flag(*previous, "writersStopped")) {
    formatError("Previous independent writer is unsettled");
  }
}

// Throws at the first check that fails and returns quietly otherwise. The order matters: early
// checks settle types that later ones read directly. `previous` is null for a first revision;
// otherwise it is expected to have the shape of a checked revision, since its fields are read with
// `at` too.
void validationCheckRevision(const Json& d, qint64 expected, const Json* previous, const media_checkpoint::RevisionContext& context) {
  using namespace media_checkpoint;
  // 1: whose journal this is
  const Json* versionValue = valueOf(d, "version");
  // The `&&` chain tests the type before each read. It also fixes the version to 1 through 6,
  // which makes the narrowing to `int` harmless and gives the later version comparisons a closed
  // range.
  const bool own = versionValue && versionValue->is_number_integer() && versionValue->get<qint64>() >= 1 &&
                   versionValue->get<qint64>() <= 6 && validationIntegerIs(valueOf(d, "downloadId"), context.downloadId) &&
                   valueOf(d, "workspace") && valueOf(d, "workspace")->is_string() &&
                   textOf(d.at("workspace")) == context.workspace && validationIntegerIs(valueOf(d, "revision"), expected);
  if (!own) formatError("Foreign checkpoint");
  const int version = static_cast<int>(versionValue->get<qint64>());
  const QString stage = stageOf(d);
  const bool early = validationEarly(stage);

  // 2: the frozen document
  if (!valueOf(d, "bundle") || !d.at("bundle").is_object() || !valueOf(d, "sources") || !d.at("sources").is_array() ||
      !valueOf(d, "outputs") || !d.at("outputs").is_array()) {
    formatError("Invalid checkpoint document");
  }
  const MediaSourceBundle frozen = MediaSourceBundle::fromJson(d.at("bundle")).dataOrThrow();

  // 3
  validationCheckCollection(d, previous, frozen, version, stage);

  // 4
  if (!validationListMatchesAssets(d.at("sources"), frozen.assets())) formatError("Invalid source fingerprints");

  // 5
  const Json& superseded = validationOr(d, "supersededEdits", validationEmptyArray());
  {
    bool ok = superseded.is_array() && superseded.size() <= kSupersededEditsMax;
    if (ok) {
      for (const Json& list : superseded) ok = ok && list.is_array() && validFingerprintList(list);
    }
    // Only versions 4 and 6 can carry an edit, so only they can have a history of replaced ones.
    // An empty list is accepted in any version.
    if (ok && !superseded.empty() && version != 4 && version != 6) ok = false;
    if (!ok) formatError("Invalid superseded edit history");
  }

  // 6, 7, 8
  const bool hasEdited = !isNullOrAbsent(d, "editedBundle");
  // When the frozen bundle asks for a content edit, only the source-ready and processing stages
  // can be without its result. An output verified straight from the unedited sources is refused
  // here.
  if (frozen.hasContentEdit() && !hasEdited && stage != QLatin1String(kSourceReady) && stage != QLatin1String(kProcessing)) {
    formatError("Required content edit is missing");
  }
  if (stage == QLatin1String(kEditReady) && version != 4 && version != 6) formatError("Missing edit-ready evidence");
  // Tests for the keys themselves, so even null values are refused in versions 1 to 3. Version 5
  // is covered in `validationCheckCollection`.
  if (version < 4 && (d.contains("editedBundle") || d.contains("editedSources"))) {
    formatError("Legacy journal cannot contain an edit");
  }

  // 9, 10
  std::optional<MediaSourceBundle> edited;
  if ((version == 4 || version == 6) && hasEdited) {
    if (!d.at("editedBundle").is_object()) formatError("Missing edited bundle");
    core::Result<MediaSourceBundle> read = MediaSourceBundle::fromJson(d.at("editedBundle"));
    if (read.isFailure()) formatError("Invalid edited bundle");
    edited = *read.dataOrNull();
    const bool independent = edited->layout() == MediaSourceLayout::independent;
    const Json& editedSources = validationOr(d, "editedSources", validationNull());
    // The edited bundle must need no further content edit and keep the frozen request. Its layout
    // decides the version: split chapters give an independent layout and version 6, anything else
    // stays in version 4.
    const bool ok = editedSources.is_array() && frozen.hasContentEdit() && !edited->hasContentEdit() &&
                    independent == frozen.splitChaptersAfterEdit() && independent == (version == 6) &&
                    sameJson(d.at("bundle").at("request"), d.at("editedBundle").at("request")) &&
                    validationListMatchesAssets(editedSources, edited->assets());
    if (!ok) formatError("Invalid edited bundle");
  }
  // These versions begin with the edit, so losing it is legal only after a local restart: the
  // stage is back to processing, `editedSources` is gone, and the dropped list shows up in
  // `supersededEdits`. Check 21 verifies that step against the previous revision.
  if ((version == 4 || version == 6) && !hasEdited) {
    if (stage != QLatin1String(kProcessing) || superseded.empty() || !isNullOrAbsent(d, "editedSources") ||
        !frozen.hasContentEdit()) {
      formatError("Missing edited bundle without a local restart");
    }
  }

  // 11, 12
  if (version == 1 && d.contains("outcome")) formatError("Legacy checkpoint cannot carry an outcome");
  if (version > 1) {
    const Json& outcomeJson = validationOr(d, "outcome", validationNull());
    if (early) {
      if (!outcomeJson.is_null()) formatError("Premature media outcome");
    } else {
      if (!outcomeJson.is_object()) formatError("Missing verified outcome");
      const MediaCheckpointOutcome outcome = MediaCheckpointOutcome::fromJson(outcomeJson).dataOrThrow();
      const Json* primary = validationEntryNamed(d.at("outputs"), outcome.primaryOutput);
      // The primary output must be one of the recorded outputs in any case. Matching the frozen
      // request is asked only without a fallback, because an untouched source need not be what was
      // requested.
      if (!primary || (!outcome.sourceFallbackReason && !outcome.matchesIntent(frozen.request()))) {
        formatError("Outcome does not match frozen intent or output");
      }
      if (outcome.sourceFallbackReason) {
        // A fallback after an edit returns to the edited files, not to the files before the edit,
        // so both the source list and the bundle switch together.
        const Json& sources = hasEdited ? validationOr(d, "editedSources", validationNull()) : d.at("sources");
        const Json* source = validationEntryNamed(sources, outcome.primaryOutput);
        const MediaSourceBundle& acquired = edited ? *edited : frozen;
        const bool media = std::any_of(acquired.assets().begin(), acquired.assets().end(), [&](const MediaSourceAsset& asset) {
          return asset.role == MediaAssetRole::media && asset.name == outcome.primaryOutput;
        });
        // The output is the acquired file itself: same size and the same mark of either kind.
        const auto sameMark = [&](const char* key) {
          return primary->contains(key) && source->contains(key) && primary->at(key) == source->at(key);
        };
        // The null test on `source` must stay in front, since `sameMark` dereferences it. Marks
        // are compared kind by kind: an output marked by identity does not match a source marked
        // by SHA-256, even if the bytes are equal.
        if (!source || !media || !primary->contains("bytes") || !source->contains("bytes") ||
            primary->at("bytes") != source->at("bytes") || !(sameMark("sha256") || sameMark("identity"))) {
          formatError("Source fallback must retain exact acquired media");
        }
      }
    }
  }

  // 13
  for (const char* key : {"retired", "writersStopped"}) {
    // `flag` reads a value of another type as false. Without this check a malformed `retired` or
    // `writersStopped` would pass unnoticed as "not set".
    if (const Json* value = valueOf(d, key); value && !value->is_boolean()) formatError("Invalid cleanup authority");
  }

  // 14
  {
    const Json& scratch = validationOr(d, "scratch", validationEmptyArray());
    const std::size_t cap = version == 5 || version == 6 ? 64 : 32;
    bool ok = scratch.is_array() && scratch.size() <= cap;
    QSet<QString> seen;
    if (ok) {
      for (const Json& entry : scratch) {
        if (!entry.is_string()) {
          ok = false;
          break;
        }
        const QString name = textOf(entry);
        // The prefix is required of the last path segment only, so sub/.media-output-1 is a valid
        // scratch name while .media-output-1/sub is not.
        ok = ok && !seen.contains(name) && isSafeName(name) &&
             name.section(QLatin1Char('/'), -1).startsWith(QLatin1String(".media-output-"));
        seen.insert(name);
        // A scratch entry must be neither a source nor a directory holding one. With scratch
        // a/.media-output-1, a source a/.media-output-1/clip is refused, while a source
        // a/.media-output-10 does not clash because the slash is part of the comparison.
        for (const QString& source : namesOf(d.at("sources"))) {
          ok = ok && source != name && !source.startsWith(name + QLatin1Char('/'));
        }
      }
    }
    if (!ok) formatError("Invalid scratch ownership");
  }

  // 15
  if (early) {
    if (!d.at("outputs").empty()) formatError("Premature output");
  } else if (!validFingerprintList(d.at("outputs"))) {
    formatError("Missing verified outputs");
  }

  // 16
  {
    const Json& names = validationOr(d, "names", validationNull());
    const Json& destination = validationOr(d, "destination", validationNull());
    // `names` must be present in every stage: an absent key reads as null, which is no array.
    // Before delivery it has to be empty and `destination` null or absent.
    bool namesOk = names.is_array();
    if (namesOk) {
      for (const Json& name : names) namesOk = namesOk && name.is_string();
    }
    if (validationDeliveryStage(stage)) {
      // `names` runs parallel to `outputs`: the name at position i is the one output i gets at the
      // destination. `deliveredMismatch` depends on the equal lengths. The names must also be
      // distinct, or two outputs would share one file.
      bool ok = namesOk && destination.is_string() && textOf(destination).startsWith(QLatin1Char('/')) &&
                names.size() == d.at("outputs").size();
      QSet<QString> seen;
      if (ok) {
        for (const Json& name : names) {
          ok = ok && isSafeName(textOf(name)) && !seen.contains(textOf(name));
          seen.insert(textOf(name));
        }
      }
      if (!ok) formatError("Invalid delivery intent");
    } else if (!namesOk || !destination.is_null() || !names.empty()) {
      formatError("Premature delivery");
    }
  }

  // 17
  if (!previous) {
    // A pass may begin in the journal's first revision (its writers about to start); a collection
    // goes item by item from ready sources.
    const bool begun = stage == QLatin1String(kProcessing) && version == 1 && !flag(d, "writersStopped");
    // With no history to compare, a first revision may contain no trace of an edit. Starting
    // directly in processing is open to version 1 only, so a version 5 collection always begins
    // with ready sources.
    if ((stage != QLatin1String(kSourceReady) && !begun) || hasEdited || !superseded.empty()) {
      formatError("Missing source-ready state");
    }
    return;
  }
  const Json& p = *previous;
  const int previousVersion = versionOf(p);
  const QString previousStage = stageOf(p);

  // 18
  {
    // The version never falls and rises only when processing ends. A journal in version 1 can move
    // to 2 or 3 with verified output, or to 4 or 6 when an edit is ready. No rise leads to 5, so
    // such a journal must have that version from its first revision.
    bool ok = version >= previousVersion;
    if (ok && version != previousVersion) {
      const bool toVerified = previousStage == QLatin1String(kProcessing) && stage == QLatin1String(kOutputVerified);
      const bool toEdit = previousStage == QLatin1String(kProcessing) && stage == QLatin1String(kEditReady);
      ok = (previousVersion == 1 && version == 2 && toVerified) || (version == 3 && toVerified) ||
           ((version == 4 || version == 6) && toEdit);
    }
    if (!ok) formatError("Invalid checkpoint version transition");
  }

  // 19, 20
  const bool retirement = stage == previousStage && stage != QLatin1String(kDeliveryPending) && !flag(p, "retired") &&
                          flag(d, "retired");
  // Lets a verified revision follow a verified one while the earlier one had writers not yet
  // stopped. `verifiedKept` leaves this case out, so outputs and outcome may still change in this
  // step.
  const bool settlesBase = previousVersion > 2 && previousStage == QLatin1String(kOutputVerified) &&
                           stage == QLatin1String(kOutputVerified) && !flag(p, "writersStopped");
  if (!validationStageChangeAllowed(previousStage, stage) && !retirement && !settlesBase) formatError("Invalid checkpoint history");
  // `retired` can be set but not taken back, and the bundle and its sources stay the same through
  // the whole history.
  if ((flag(p, "retired") && !flag(d, "retired")) || !sameJson(d.at("bundle"), p.at("bundle")) ||
      !sameJson(d.at("sources"), p.at("sources"))) {
    formatError("Invalid checkpoint history");
  }

  // 21
  const bool previousEdited = !isNullOrAbsent(p, "editedBundle");
  const Json& previousSuperseded = validationOr(p, "supersededEdits", validationEmptyArray());
  if (previousEdited && !hasEdited) {
    // Dropping an edit must record what was dropped: if the history was A and the edited sources
    // were B, it must now be A, B. Both revisions need `writersStopped`, so no writer of the old
    // edit is still at work. In any other step the history may not change.
    Json expectedList = previousSuperseded;
    expectedList.push_back(validationOr(p, "editedSources", validationNull()));
    if (!sameJson(superseded, expectedList) || stage != QLatin1String(kProcessing) || !flag(d, "writersStopped") ||
        !flag(p, "writersStopped") || !isNullOrAbsent(d, "editedSources")) {
      formatError("Invalid local edit restart");
    }
  } else if (!sameJson(superseded, previousSuperseded)) {
    formatError("Invalid local edit restart");
  }

  // 22, 23
  if (previousEdited && hasEdited &&
      (!sameJson(d.at("editedBundle"), p.at("editedBundle")) ||
       !sameJson(validationOr(d, "editedSources", validationNull()), validationOr(p, "editedSources", validationNull())))) {
    formatError("Edited sources changed");
  }
  // An edit may first appear only on the step from processing to edit ready, with its writers
  // stopped.
  if (!previousEdited && hasEdited &&
      (previousStage != QLatin1String(kProcessing) || stage != QLatin1String(kEditReady) || !flag(d, "writersStopped"))) {
    formatError("Premature edit handoff");
  }

  // 24, 25
  const bool verifiedKept = validationDeliveryStage(previousStage) ||
                            (previousStage == QLatin1String(kOutputVerified) && stage != QLatin1String(kProcessing) && !settlesBase);
  // Outputs and outcome are fixed from verification on. The exceptions start from the verified
  // stage: going back to processing, which clears them, and settling the base. From delivery
  // pending there is no exception.
  if (verifiedKept) {
    if (!sameJson(d.at("outputs"), p.at("outputs"))) formatError("Verified outputs changed");
    if (!sameJson(validationOr(d, "outcome", validationNull()), validationOr(p, "outcome", validationNull()))) {
      formatError("Verified outcome changed");
    }
  }
  // The destination is fixed as soon as delivery is pending. The names may still change between
  // two pending revisions, for instance to avoid a clash, but the delivered revision must carry
  // exactly the names of the last pending one.
  if (previousStage == QLatin1String(kDeliveryPending) &&
      (!sameJson(validationOr(d, "destination", validationNull()), validationOr(p, "destination", validationNull())) ||
       (stage == QLatin1String(kDelivered) &&
        !sameJson(validationOr(d, "names", validationNull()), validationOr(p, "names", validationNull()))))) {
    formatError("Delivery intent changed");
  }
}

}  // namespace

namespace media_checkpoint {

bool isSafeName(const QString& name) {
  // Names go through the same creation as bundle assets, so both follow one rule. The state
  // directories are excluded only as the first segment; a directory of that name further down is
  // not affected.
  const QString top = name.section(QLatin1Char('/'), 0, 0);
  return MediaSourceAsset::create(name, MediaAssetRole::media, 1).isSuccess() &&
         top != QLatin1String(MediaOutputCheckpoint::kStateDirectoryName) &&
         top != QLatin1String(MediaOutputCheckpoint::kLegacyStateDirectoryName);
}

// Needs a JSON string: `get_ref` throws a type error for anything else. Within a revision check
// that error becomes an invalid document in `checkRevision`; other callers have to know the type
// beforehand.
QString textOf(const Json& json) { return QString::fromStdString(json.get_ref<const std::string&>()); }

QStringList namesOf(const Json& entries) {
  QStringList names;
  for (const Json& entry : entries) names.append(textOf(entry.at("name")));
  return names;
}

// Tells an absent key, null pointer, from a key whose value is null. The pointer refers into
// `document` and must not outlive it.
const Json* valueOf(const Json& document, const char* key) {
  const auto it = document.find(key);
  return it == document.end() ? nullptr : &*it;
}

bool isNullOrAbsent(const Json& document, const char* key) {
  const Json* value = valueOf(document, key);
  return !value || value->is_null();
}

bool flag(const Json& document, const char* key) {
  const Json* value = valueOf(document, key);
  return value && value->is_boolean() && value->get<bool>();
}

QString stageOf(const Json& document) {
  const Json* value = valueOf(document, "stage");
  return value && value->is_string() ? textOf(*value) : QString();
}

// Gives 0 when the version is missing or no integer. No accepted revision has that number, as the
// check takes 1 to 6.
int versionOf(const Json& document) {
  const Json* value = valueOf(document, "version");
  return value && value->is_number_integer() ? static_cast<int>(value->get<qint64>()) : 0;
}

MediaSourceBundle frozenBundle(const Json& document) { return MediaSourceBundle::fromJson(document.at("bundle")).dataOrThrow(); }

// An absent or null bundle is a normal answer, but one that is present and cannot be read throws.
std::optional<MediaSourceBundle> editedBundle(const Json& document) {
  if (isNullOrAbsent(document, "editedBundle")) return std::nullopt;
  return MediaSourceBundle::fromJson(document.at("editedBundle")).dataOrThrow();
}

MediaSourceBundle bundleForProcessing(const Json& document) {
  std::optional<MediaSourceBundle> edited = editedBundle(document);
  return edited ? *edited : frozenBundle(document);
}

// Returns a reference into `document`, which must therefore stay alive. The choice hangs on
// `editedSources` while `bundleForProcessing` looks at `editedBundle`; the two agree on a checked
// revision because checks 9 and 10 demand both or neither.
const Json& sourcesForProcessing(const Json& document) {
  return isNullOrAbsent(document, "editedSources") ? document.at("sources") : document.at("editedSources");
}

bool validFingerprintList(const Json& list) {
  // An empty list is invalid, so callers that allow "no files yet" must test for that themselves,
  // as the early stages do.
  if (!list.is_array() || list.empty() || list.size() > kFingerprintListMax) return false;
  QSet<QString> names;
  for (const Json& entry : list) {
    // A file is marked either by the digest of its bytes or by its identity, never both.
    if (!entry.is_object() || !entry.contains("name") || !entry.contains("bytes") ||
        entry.contains("sha256") == entry.contains("identity") || entry.size() != 3) {
      return false;
    }
    const Json& name = entry.at("name");
    const Json& bytes = entry.at("bytes");
    // `isSafeName` and the duplicate test work on the text, so the type test must come before
    // both.
    if (!name.is_string() || !isSafeName(textOf(name)) || names.contains(textOf(name))) return false;
    if (!bytes.is_number_integer() || bytes.get<qint64>() < 1) return false;
    if (entry.contains("identity")) {
      const Json& identity = entry.at("identity");
      if (!identity.is_string() || identity.get_ref<const std::string&>().empty() ||
          identity.get_ref<const std::string&>().size() > 128) {
        return false;
      }
    } else {
      const Json& sha = entry.at("sha256");
      if (!sha.is_string()) return false;
      const std::string& digest = sha.get_ref<const std::string&>();
      // A SHA-256 has 32 bytes, hence 64 hex digits. Uppercase is refused because digests are
      // compared as text, where AB and ab would count as different content.
      if (digest.size() != 64) return false;
      for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
      }
    }
    names.insert(textOf(name));
  }
  return true;
}

// Callers get one kind of error for a malformed document, whether a check refused it or a JSON
// access inside a check failed. Other exceptions pass through unchanged.
void checkRevision(const Json& document, qint64 expectedRevision, const Json* previous, const RevisionContext& context) {
  try {
    validationCheckRevision(document, expectedRevision, previous, context);
  } catch (const nlohmann::json::exception&) {
    // A value of the wrong kind where a check reads it.
    formatError("Invalid checkpoint document");
  }
}

QString joinedPath(const QString& root, const QString& name) {
  // The slash is added only when missing, so root "/" with "a/b" gives "/a/b" and root "/r" gives
  // "/r/a/b". Nothing is resolved here: whether the result stays under the root is for
  // `resolvedPath` and `liesInside` to decide.
  QString path = root;
  for (const QString& segment : name.split(QLatin1Char('/'))) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    path += segment;
  }
  return path;
}

QString resolvedPath(const QString& path) {
  char buffer[PATH_MAX];
  // `realpath` follows every link and fails if the path does not exist, so this also serves as an
  // existence test. The errno goes into the exception for `mismatch` to read.
  if (!::realpath(QFile::encodeName(path).constData(), buffer)) {
    throw core::FileSystemException(QStringLiteral("Cannot resolve path"), path, core::OsError::fromErrno(errno));
  }
  return QFile::decodeName(buffer);
}

bool liesInside(const QString& path, const QString& root) {
  // The comparison is purely textual, so both paths should be resolved first. The closing slash
  // keeps "/work2/a" from counting as inside "/work", and the size test keeps the root from lying
  // inside itself.
  const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
  return path.startsWith(prefix) && path.size() > prefix.size();
}

namespace {

// The mark a file keeps while its bytes stay as written: device, inode, size and modification time.
QString validationIdentityOf(const struct stat& status) {
  // Device 5, inode 42, 100 bytes and a time of 7 s and 9 ns give "5:42:100:7.9". The nanoseconds
  // are not padded, so the text serves for comparing and not as a decimal time. Journals store it,
  // so a changed format would make recorded identities stop matching.
  return QStringLiteral("%1:%2:%3:%4.%5")
      .arg(quint64(status.st_dev))
      .arg(quint64(status.st_ino))
      .arg(qint64(status.st_size))
      .arg(qint64(status.st_mtim.tv_sec))
      .arg(qint64(status.st_mtim.tv_nsec));
}

// Whether two files hold the same bytes (read in 1 MiB blocks).
bool validationSameBytes(const QString& a, const QString& b) {
  QFile left(a);
  QFile right(b);
  // A file that cannot be opened counts as different, not as an error. Comparing sizes first
  // avoids reading large files that cannot be equal.
  if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size()) return false;
  while (!left.atEnd()) {
    if (left.read(1 << 20) != right.read(1 << 20)) return false;
  }
  return right.atEnd();
}

// Entries of the named files; `byIdentity[i]` says whether the i-th is marked by its identity
// (no read) or by the SHA-256 of its bytes.
QCoro::Task<Json> validationFingerprint(QString directory, QStringList names, QList<bool> byIdentity) {
  {
    // All names are checked before the first file is touched, so a bad list fails without any
    // hashing.
    bool ok = !names.isEmpty() && names.size() <= kFingerprintListMax;
    QSet<QString> distinct;
    for (const QString& name : names) {
      ok = ok && isSafeName(name) && !distinct.contains(name);
      distinct.insert(name);
    }
    if (!ok) stateError("Invalid checkpoint assets");
  }
  const QString root = resolvedPath(directory);
  QSet<QString> seen;
  Json entries = Json::array();
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    // The path is resolved after joining, so a link inside the directory that leads out of it is
    // caught by `liesInside`. `seen` holds resolved paths: if b is a link to a, listing both is
    // refused although the names differ.
    const QString file = resolvedPath(joinedPath(root, name));
    if (!liesInside(file, root) || seen.contains(file)) stateError("Invalid checkpoint asset path");
    const struct stat status = validationStat(file);
    if (!S_ISREG(status.st_mode)) stateError("Invalid checkpoint asset path");
    seen.insert(file);
    // `value` gives false for an index beyond the list, so a file without a setting is hashed.
    if (byIdentity.value(i)) {
      if (status.st_size < 1) stateError("Checkpoint asset is empty");
      Json entry = Json::object();
      entry["name"] = name.toStdString();
      entry["bytes"] = static_cast<qint64>(status.st_size);
      entry["identity"] = validationIdentityOf(status).toStdString();
      entries.push_back(std::move(entry));
      continue;
    }
    Json entry = co_await validationStableEntry(file, name);
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

}  // namespace

QCoro::Task<Json> fingerprint(QString directory, QStringList names, bool byIdentity) {
  Json entries = co_await validationFingerprint(std::move(directory), names, QList<bool>(names.size(), byIdentity));
  co_return entries;
}

QCoro::Task<Json> fingerprintLike(QString directory, Json recorded) {
  QList<bool> byIdentity;
  // Each file is marked the way its recorded entry is. With the other kind of mark, an unchanged
  // file would still compare as different.
  for (const Json& entry : recorded) byIdentity.append(entry.is_object() && entry.contains("identity"));
  Json entries = co_await validationFingerprint(std::move(directory), namesOf(recorded), byIdentity);
  co_return entries;
}

// Gives nothing when the files match their entries, otherwise a short reason. File system and
// state errors become reasons as well; any other exception is raised again.
QCoro::Task<std::optional<QString>> mismatch(QString directory, Json entries) {
  std::optional<Json> actual;
  core::ExceptionPtr failure;
  try {
    actual = co_await fingerprintLike(directory, entries);
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (failure) {
    if (const auto* fs = dynamic_cast<const core::FileSystemException*>(failure.get())) {
      const int code = fs->errorCode();
      if (code == ENOENT || code == ENOTDIR) co_return QStringLiteral("missing");
      if (code != 0) co_return QStringLiteral("unreadable, os error %1").arg(code);
      co_return QStringLiteral("unreadable");
    }
    if (const auto* state = dynamic_cast<const database::StateError*>(failure.get())) {
      // Depends on the exact text thrown in `validationFingerprint`. If that message is reworded
      // there, this branch no longer matches and the raw message is returned instead.
      if (state->message() == QLatin1String("Invalid checkpoint asset path")) co_return QStringLiteral("not a file");
      co_return state->message();
    }
    core::raise(failure);
  }
  if (sameJson(*actual, entries)) co_return std::nullopt;
  // The lists are known to differ, so this only looks for the first difference to name it. Size is
  // compared before the rest, so a file that changed in both is reported as "size changed".
  // Running off either list means that the entries they share agree.
  for (std::size_t i = 0;; ++i) {
    if (i >= actual->size() || i >= entries.size()) co_return QStringLiteral("manifest changed");
    const Json& now = actual->at(i);
    const Json& recorded = entries.at(i);
    if (now.at("bytes") != recorded.at("bytes")) co_return QStringLiteral("size changed");
    if (!sameJson(now, recorded)) co_return QStringLiteral("content changed");
  }
}

QCoro::Task<std::optional<QString>> deliveredMismatch(Json document, QString destination) {
  QString resolved;
  try {
    resolved = resolvedPath(destination);
  } catch (const core::FileSystemException&) {
    co_return QStringLiteral("destination missing");
  }
  const Json& recorded = validationOr(document, "destination", validationNull());
  // Compared with the resolved path, so the journal has to record the destination in its resolved
  // form. If a link in the path now leads elsewhere, that shows up as moved.
  if (!recorded.is_string() || textOf(recorded) != resolved) co_return QStringLiteral("destination moved");
  Json delivered = Json::array();
  const Json& outputs = document.at("outputs");
  const Json& names = document.at("names");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Json entry = outputs.at(i);
    // Starts from the verified entry and only swaps in the delivered name, so `mismatch` expects
    // the original's size and mark at the destination. A hard link passes this way without further
    // work, having the same device, inode, size and time as the output.
    entry["name"] = names.at(i);
    if (entry.contains("identity")) {
      // A copy (another file system) has an identity of its own: it stands for the verified
      // output when it holds the same bytes as the output, itself unchanged in the workspace.
      const QString copy = joinedPath(resolved, textOf(names.at(i)));
      const QString output = joinedPath(document.at("workspace").is_string() ? textOf(document.at("workspace")) : QString(),
                                        textOf(outputs.at(i).at("name")));
      struct stat copied {};
      struct stat original {};
      // `lstat` keeps a symbolic link at the destination from being taken for a copy. The
      // conditions go from cheap to costly, with the byte comparison last. The original must still
      // have its recorded identity, or equal bytes would prove nothing about the verified output.
      if (::lstat(QFile::encodeName(copy).constData(), &copied) == 0 && S_ISREG(copied.st_mode) &&
          ::stat(QFile::encodeName(output).constData(), &original) == 0 && S_ISREG(original.st_mode) &&
          (copied.st_dev != original.st_dev || copied.st_ino != original.st_ino) &&
          validationIdentityOf(original) == textOf(entry.at("identity")) && validationSameBytes(output, copy)) {
        // Expecting the copy's own identity lets `mismatch` accept it. If any condition failed,
        // the output's identity stays in the entry and the separate file is reported as changed.
        entry["identity"] = validationIdentityOf(copied).toStdString();
      }
    }
    delivered.push_back(std::move(entry));
  }
  std::optional<QString> reason = co_await mismatch(resolved, std::move(delivered));
  co_return reason;
}

}  // namespace media_checkpoint

// Answers from the cache only and never hashes. Nothing comes back when the path cannot be
// resolved, the file was not remembered, or its identity has changed since.
QCoro::Task<std::optional<QString>> MediaCheckpointFileIdentities::provenDigestOf(QString path) {
  QString resolved;
  try {
    resolved = media_checkpoint::resolvedPath(path);
  } catch (const core::FileSystemException&) {
    co_return std::nullopt;
  }
  const std::optional<QString> identity = co_await core::FileDigest::identityOf(resolved);
  co_return validationDigestCache().lookup(resolved, identity);
}

// Stores the digest under each file's present identity without reading the bytes, so the caller
// must already know that it belongs to all these files. Paths that cannot be resolved are skipped
// and the rest are still stored. Resolving matters, as lookups use the resolved path as key.
QCoro::Task<> MediaCheckpointFileIdentities::rememberProvenDigest(QStringList paths, QString sha256) {
  for (const QString& path : paths) {
    QString resolved;
    try {
      resolved = media_checkpoint::resolvedPath(path);
    } catch (const core::FileSystemException&) {
      continue;
    }
    const std::optional<QString> identity = co_await core::FileDigest::identityOf(resolved);
    validationDigestCache().remember(resolved, identity, sha256);
  }
}

void MediaCheckpointFileIdentities::clearDigestCacheForTesting() { validationDigestCache() = ValidationDigestCache(); }

}  // namespace app::media_output
