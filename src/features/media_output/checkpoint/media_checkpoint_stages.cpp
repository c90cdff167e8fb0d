// The operations that move a journal from stage to stage, its queries, recovery after a restart,
// and the item-by-item records of independent collections.

#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "features/media_output/checkpoint/media_checkpoint_journal.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <type_traits>

#include <dirent.h>
#include <sys/stat.h>

namespace app::media_output {

namespace mc = media_checkpoint;

namespace {

using mc::Json;
using mc::stateError;

// Runs one operation; a stored value of the wrong kind reads as a damaged journal. The body is a
// std::function so that the catching coroutines exist once per result type, not once per operation.
template <typename T>
QCoro::Task<core::Result<T>> stagesRun(std::function<QCoro::Task<T>()> body) {
  // The closure owns `body`, and runCatching receives the closure, so what the operation captured
  // stays alive while it is suspended.
  auto guarded = [body = std::move(body)]() -> QCoro::Task<T> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await body();
      } else {
        T value = co_await body();
        co_return value;
      }
    } catch (const nlohmann::json::exception&) {
      // Missing keys and wrong types make the JSON library throw, which lets the operations use
      // at() and get() without checking first. formatError throws in turn, and runCatching makes
      // that a failed result.
      mc::formatError("Invalid checkpoint document");
    }
  };
  co_return co_await core::runCatching(std::move(guarded));
}

// Version 6 counts only while an edited bundle is recorded. After restartDamagedEdit has set it to
// null, the same journal is not a collection until a new edit is recorded.
bool stagesIsCollection(const Json& document) {
  const int version = mc::versionOf(document);
  return version == 5 || (version == 6 && !mc::isNullOrAbsent(document, "editedBundle"));
}

// The returned pointer refers into `list` and holds only as long as that list is neither changed
// nor destroyed; null means no entry has the name.
const Json* stagesEntryNamed(const Json& list, const QString& name) {
  for (const Json& entry : list) {
    if (mc::textOf(entry.at("name")) == name) return &entry;
  }
  return nullptr;
}

QCoro::Task<bool> stagesMatches(QString directory, Json entries) {
  // Nothing to compare counts as intact, so a caller whose list of needed files came out empty
  // gets true without a look at the disk.
  if (entries.empty()) co_return true;
  const std::optional<QString> reason = co_await mc::mismatch(std::move(directory), std::move(entries));
  co_return !reason;
}

// The recorded output of an item, when it is still intact in the workspace.
QCoro::Task<bool> stagesItemIntact(QString workspace, Json document, QString item) {
  // A journal without an items object, or without this item, answers false instead of failing: the
  // item simply is not done yet.
  const Json* items = mc::valueOf(document, "items");
  if (!items || !items->is_object()) co_return false;
  const auto it = items->find(item.toStdString());
  if (it == items->end()) co_return false;
  const bool intact = co_await stagesMatches(workspace, it->at("outputs"));
  co_return intact;
}

QCoro::Task<bool> stagesOutputsIntact(QString workspace, Json document) {
  const bool intact = co_await stagesMatches(workspace, document.at("outputs"));
  co_return intact;
}

bool stagesIsCollectionMedia(const MediaSourceBundle& collection, const QString& name) {
  return std::any_of(collection.assets().begin(), collection.assets().end(),
                     [&](const MediaSourceAsset& asset) { return asset.role == MediaAssetRole::media && asset.name == name; });
}

// Stores one item's output and outcome under the item's name in "items" while the journal stays in
// the processing stage. finishIndependentOutputs later gathers these entries into the common
// output list, and relies on each holding exactly one output.
QCoro::Task<> stagesRecordIndependent(mc::LeasePtr lease, Json current, QStringList names, MediaCheckpointOutcome outcome) {
  const Json* active = mc::valueOf(current, "activeItem");
  if (mc::stageOf(current) != QLatin1String(mc::kProcessing) || !active || !active->is_string() || names.size() != 1) {
    stateError("Independent verification needs an active item");
  }
  const QString item = mc::textOf(*active);
  Json entry = Json::object();
  entry["outputs"] = co_await mc::fingerprint(lease->workspace, names, lease->identityFingerprints);
  entry["outcome"] = outcome.toJson().dataOrThrow();
  const Json& items = current.at("items");
  const auto recorded = items.find(item.toStdString());
  // Recording the same result again writes nothing. A different result may replace the earlier one
  // only while writers are still marked as running; once they have settled, the recorded output is
  // final.
  if (recorded != items.end()) {
    if (mc::sameJson(*recorded, entry)) co_return;
    if (mc::flag(current, "writersStopped")) stateError("Settled independent output cannot be replaced");
  }
  const Json* source = stagesEntryNamed(mc::sourcesForProcessing(current), item);
  // The item's source must still match its recorded entry at this moment, or the output could stem
  // from a file that changed during processing.
  Json sourceList = Json::array();
  if (source) sourceList.push_back(*source);
  if (!source) stateError("Independent source changed");
  const bool sourceIntact = co_await stagesMatches(lease->workspace, sourceList);
  if (!sourceIntact) stateError("Independent source changed");
  // The overlay replaces the whole "items" value, so the entries of the other items have to be
  // copied along.
  Json updated = items;
  updated[item.toStdString()] = std::move(entry);
  co_await mc::advance(lease, current, Json{{"items", std::move(updated)}}, mc::kProcessing);
}

// The one media source was made the output in place (tags written into the file itself): the
// primary output is that very file (the same device and inode, no smaller than it was) and every
// other required source is intact. Only files marked by identity, the run's own, are edited so.
QCoro::Task<bool> stagesEditedInPlace(mc::LeasePtr lease, Json current, QStringList names) {
  if (!lease->identityFingerprints || names.isEmpty()) co_return false;
  const MediaSourceBundle bundle = mc::bundleForProcessing(current);
  const Json& sources = mc::sourcesForProcessing(current);
  const Json output = co_await mc::fingerprint(lease->workspace, {names.first()}, true);
  // Reduces an entry to the first two parts of its identity, plus its size. An identity
  // "66:1201:9000:17" with 9000 bytes gives {"66:1201", 9000}. An entry recorded by content hash
  // has no identity and gives nothing.
  const auto fileOf = [](const Json& entry) -> std::optional<std::pair<std::string, qint64>> {
    const Json* identity = mc::valueOf(entry, "identity");
    const Json* bytes = mc::valueOf(entry, "bytes");
    if (!identity || !identity->is_string() || !bytes || !bytes->is_number_integer()) return std::nullopt;
    const std::string text = identity->get<std::string>();
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    return std::pair{text.substr(0, second), bytes->get<qint64>()};
  };
  const auto edited = fileOf(output.at(0));
  if (!edited) co_return false;
  Json others = Json::array();
  int inPlace = 0;
  for (qsizetype i = 0; i < bundle.assets().size(); ++i) {
    const MediaSourceAsset& asset = bundle.assets().at(i);
    if (!bundle.requiresAsset(asset)) continue;
    // Sources and assets are parallel lists: entry i was recorded for asset i. The order of either
    // must not change alone.
    const Json& entry = sources.at(static_cast<std::size_t>(i));
    const auto source = fileOf(entry);
    // With a source "66:1201" of 9000 bytes, an output "66:1201" of 9400 bytes counts as edited in
    // place. At 8800 bytes the entry goes to `others` instead, where the full comparison decides.
    if (asset.role == MediaAssetRole::media && source && source->first == edited->first && edited->second >= source->second) {
      ++inPlace;
    } else {
      others.push_back(entry);
    }
  }
  // None means that the output is a separate file, so a changed source has no excuse; more than
  // one means that several required media entries point at the same file.
  if (inPlace != 1) co_return false;
  const bool intact = co_await stagesMatches(lease->workspace, std::move(others));
  co_return intact;
}

// Serves both the base record (`base` true, writers may go on) and the final one (writers
// stopped). Versions 5 and 6 branch off to the item-by-item record, where `base` plays no part.
QCoro::Task<> stagesRecordVerified(mc::LeasePtr lease, QStringList names, MediaCheckpointOutcome outcome, bool base) {
  const Json current = co_await mc::requireStage(lease, {mc::kProcessing, mc::kOutputVerified});
  const int version = mc::versionOf(current);
  if (version == 5 || version == 6) {
    co_await stagesRecordIndependent(lease, current, std::move(names), std::move(outcome));
    co_return;
  }
  // The output of a bundle that asks for a content edit may be recorded only after
  // recordEditedBundle has stored the edit's result.
  if (mc::frozenBundle(current).hasContentEdit() && mc::isNullOrAbsent(current, "editedBundle")) {
    stateError("Content editing has not completed");
  }
  const Json outcomeJson = outcome.toJson().dataOrThrow();
  const bool verified = mc::stageOf(current) == QLatin1String(mc::kOutputVerified);
  // A repeated final record is accepted without a write when the outcome, the names in their order
  // and the files on disk all equal what is stored. The fingerprints are taken only if the outcome
  // already agrees.
  if (!base && verified) {
    bool same = mc::flag(current, "writersStopped") && mc::sameJson(current.at("outcome"), outcomeJson);
    if (same) {
      // Recomputes each entry in the kind it was stored in; a content hash set against an identity
      // would never compare equal.
      const Json now = co_await mc::fingerprintLike(lease->workspace, current.at("outputs"));
      same = mc::namesOf(current.at("outputs")) == names && mc::sameJson(now, current.at("outputs"));
    }
    if (!same) stateError("Verified output cannot be replaced");
    co_return;
  }
  // A base may replace an earlier base, but not an output whose writers have stopped, nor one in a
  // journal below version 3.
  if (base && verified && (version < 3 || mc::flag(current, "writersStopped"))) stateError("Verified output is already finalized");
  bool sourcesIntact = co_await mc::requiredSourcesMatch(lease->workspace, current);
  // Only the final record may excuse a changed source, and only when the source itself became the
  // output.
  if (!sourcesIntact && !base) sourcesIntact = co_await stagesEditedInPlace(lease, current, names);
  if (!sourcesIntact) stateError("Source changed during processing");
  Json overlay = Json::object();
  // A base raises versions 1 to 3 to version 3 and leaves 4 alone; a final record raises only 1 to
  // 2. A version 1 journal that gets a base and then a final record thus goes to 3 and stays
  // there.
  if (base) {
    if (version < 4) overlay["version"] = 3;
  } else if (version == 1) {
    overlay["version"] = 2;
  }
  overlay["outputs"] = co_await mc::fingerprint(lease->workspace, names, lease->identityFingerprints);
  overlay["outcome"] = outcomeJson;
  // A base leaves the flag false. As its version is above 2, beginDelivery refuses it until a
  // final record or confirmWritersStopped sets the flag.
  overlay["writersStopped"] = !base;
  co_await mc::advance(lease, current, overlay, mc::kOutputVerified);
}

}  // namespace

// Gathers the entries that are still needed and compares them in one go. It looks at the edited
// sources once an edit is recorded and at the original ones before that. If nothing is needed, for
// example when every item is finished and no sidecar is required, the answer is true.
QCoro::Task<bool> mc::requiredSourcesMatch(QString workspace, Json document) {
  const MediaSourceBundle bundle = bundleForProcessing(document);
  const Json& sources = sourcesForProcessing(document);
  const bool collection = stagesIsCollection(document);
  Json needed = Json::array();
  for (qsizetype i = 0; i < bundle.assets().size(); ++i) {
    const MediaSourceAsset& asset = bundle.assets().at(i);
    if (!bundle.requiresAsset(asset)) continue;
    if (collection && asset.role == MediaAssetRole::media) {
      // A finished item no longer needs its source.
      const bool done = co_await stagesItemIntact(workspace, document, asset.name);
      if (done) continue;
    }
    needed.push_back(sources.at(static_cast<std::size_t>(i)));
  }
  const bool intact = co_await stagesMatches(workspace, std::move(needed));
  co_return intact;
}

QCoro::Task<core::Result<MediaSourceBundle>> MediaCheckpointProcessing::processingBundle() {
  return stagesRun<MediaSourceBundle>([lease = lease_]() -> QCoro::Task<MediaSourceBundle> {
    const Json current =
        co_await mc::requireStage(lease, {mc::kSourceReady, mc::kEditReady, mc::kProcessing, mc::kOutputVerified});
    // Works out a reduced copy of the bundle for processing; the journal is not written.
    const MediaSourceBundle bundle = mc::bundleForProcessing(current);
    const Json& sources = mc::sourcesForProcessing(current);
    MediaSourceBundleFields fields = bundle.fields();
    fields.assets.clear();
    QSet<QString> kept;
    for (qsizetype i = 0; i < bundle.assets().size(); ++i) {
      const MediaSourceAsset& asset = bundle.assets().at(i);
      // Required assets are kept without a check here; beginProcessing is what fails when one of
      // them is damaged.
      bool keep = bundle.requiresAsset(asset);
      if (!keep) {
        // An optional asset that is gone or changed is dropped rather than trusted.
        keep = co_await stagesMatches(lease->workspace, Json::array({sources.at(static_cast<std::size_t>(i))}));
      }
      if (!keep) continue;
      fields.assets.append(asset);
      kept.insert(asset.name);
    }
    // Tracks name their asset, so a track of a dropped asset has to go too, or it would refer to
    // something the new bundle lacks.
    fields.tracks.clear();
    for (const MediaSelectedTrack& track : bundle.tracks()) {
      if (kept.contains(track.asset)) fields.tracks.append(track);
    }
    co_return MediaSourceBundle::build(std::move(fields)).dataOrThrow();
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::beginProcessing() {
  return stagesRun<void>([lease = lease_]() -> QCoro::Task<> {
    // Processing may be entered again from the processing stage itself, which lets an interrupted
    // run start over.
    const Json current =
        co_await mc::requireStage(lease, {mc::kSourceReady, mc::kEditReady, mc::kProcessing, mc::kOutputVerified});
    // A verified output blocks a new run only while its files are intact; if they were damaged,
    // processing can be repeated from the sources.
    if (mc::stageOf(current) == QLatin1String(mc::kOutputVerified)) {
      const bool reusable = co_await stagesOutputsIntact(lease->workspace, current);
      if (reusable) stateError("Reuse the already verified output");
    }
    const bool sourcesIntact = co_await mc::requiredSourcesMatch(lease->workspace, current);
    if (!sourcesIntact) stateError("Source checkpoint is invalid");
    Json overlay = Json::object();
    overlay["outputs"] = Json::array();
    // Version 1 is left without this reset; recording a verified output raises such a journal's
    // version and sets the outcome in the same step.
    if (mc::versionOf(current) > 1) overlay["outcome"] = nullptr;
    // Stored as part of entering the stage, so after an interruption the journal still says that
    // writers may have been active.
    overlay["writersStopped"] = false;
    co_await mc::advance(lease, current, overlay, mc::kProcessing);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::registerScratch(QString directory) {
  return stagesRun<void>([lease = lease_, directory = std::move(directory)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kProcessing});
    // `resolved` follows every link, `expected` follows links only in the parent and adds the last
    // name back. They differ when the directory itself is a link: with /w/tmp linking to /w/other,
    // the first is /w/other and the second /w/tmp, and it is refused.
    const QString resolved = mc::resolvedPath(directory);
    const QFileInfo info(QDir::cleanPath(directory));
    const QString expected = mc::resolvedPath(info.path()) + QLatin1Char('/') + info.fileName();
    if (resolved != expected || !mc::liesInside(resolved, lease->workspace)) stateError("Unowned scratch directory");
    // Hidden and system entries are counted as well, so a directory with nothing but a dotfile in
    // it is not accepted as empty.
    if (!QDir(resolved).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      stateError("Scratch must be newly created and empty");
    }
    Json scratch = Json::array();
    // Entries whose directory is gone are dropped, so the list does not grow with every run. lstat
    // does not follow links, so a dangling link still counts as present.
    if (const Json* recorded = mc::valueOf(current, "scratch")) {
      for (const Json& entry : *recorded) {
        struct stat status {};
        const QString path = mc::joinedPath(lease->workspace, mc::textOf(entry));
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0) scratch.push_back(entry);
      }
    }
    // Stored relative to the workspace; the 1 skips the slash. For the workspace "/w", the
    // directory "/w/tmp/a" becomes "tmp/a", which joinedPath turns back into a full path above.
    scratch.push_back(resolved.mid(lease->workspace.size() + 1).toStdString());
    co_await mc::advance(lease, current, Json{{"scratch", std::move(scratch)}, {"writersStopped", false}}, mc::kProcessing);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::confirmWritersStopped() {
  return stagesRun<void>([lease = lease_]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(
        lease, {mc::kSourceReady, mc::kEditReady, mc::kProcessing, mc::kOutputVerified, mc::kDeliveryPending, mc::kDelivered});
    // Confirming twice is harmless: the second call adds no revision.
    if (mc::flag(current, "writersStopped")) co_return;
    static const std::array<const char*, 6> stages{mc::kSourceReady,     mc::kEditReady,       mc::kProcessing,
                                                   mc::kOutputVerified, mc::kDeliveryPending, mc::kDelivered};
    const QString stage = mc::stageOf(current);
    // advance wants the stage as a constant, and the stage must not change here. The search turns
    // the stored text back into its constant; it cannot run off the end, because requireStage let
    // through just these six stages.
    const char* same = *std::find_if(stages.begin(), stages.end(), [&stage](const char* name) { return stage == QLatin1String(name); });
    co_await mc::advance(lease, current, Json{{"writersStopped", true}}, same);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::recordEditedBundle(MediaSourceBundle editedBundle) {
  return stagesRun<void>([lease = lease_, edited = std::move(editedBundle)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kProcessing});
    const MediaSourceBundle frozen = mc::frozenBundle(current);
    const bool independent = edited.layout() == MediaSourceLayout::independent;
    // The edit is accepted once, for a bundle that asked for one, after its writers have stopped.
    // The edited bundle must carry the same request, ask for no further edit, and have the
    // independent layout exactly when chapters are split after the edit.
    bool ok = mc::isNullOrAbsent(current, "editedBundle") && frozen.hasContentEdit() && !edited.hasContentEdit() &&
              frozen.splitChaptersAfterEdit() == independent && mc::flag(current, "writersStopped") &&
              mc::sameJson(current.at("bundle").at("request"), edited.toJson().at("request"));
    // No edited bundle is recorded yet at this point, so this checks the original sources, not the
    // new files.
    if (ok) ok = co_await mc::requiredSourcesMatch(lease->workspace, current);
    if (!ok) stateError("Invalid content edit handoff");

    core::Result<QStringList> files = co_await edited.validateFiles(lease->workspace);
    // Called for its exception: a failed validation ends the operation here, and the file list
    // itself is not used.
    files.dataOrThrow();
    QStringList names;
    for (const MediaSourceAsset& asset : edited.assets()) names.append(asset.name);
    Json editedSources = co_await mc::fingerprint(lease->workspace, names, lease->identityFingerprints);

    // Collects the names that edited media may not take: those of the original assets and those of
    // earlier edits that restartDamagedEdit set aside.
    QSet<QString> acquired;
    for (const MediaSourceAsset& asset : frozen.assets()) acquired.insert(asset.name);
    if (const Json* superseded = mc::valueOf(current, "supersededEdits")) {
      for (const Json& list : *superseded) {
        for (const QString& name : mc::namesOf(list)) acquired.insert(name);
      }
    }
    for (const MediaSourceAsset& asset : edited.assets()) {
      // Only media is held to this. With an original "clip.mp4", an edited media asset "clip.mp4"
      // is refused, while a sidecar may keep the name it had.
      if (asset.role == MediaAssetRole::media && acquired.contains(asset.name)) stateError("Edit must not overwrite acquired media");
    }

    Json overlay = Json::object();
    // Version 6 marks an edit that yields independent items and therefore needs the item table;
    // version 4 marks one that yields an ordinary bundle.
    overlay["version"] = independent ? 6 : 4;
    if (independent) {
      overlay["items"] = Json::object();
      overlay["activeItem"] = nullptr;
    }
    overlay["outcome"] = nullptr;
    overlay["editedBundle"] = edited.toJson();
    overlay["editedSources"] = std::move(editedSources);
    overlay["writersStopped"] = true;
    co_await mc::advance(lease, current, overlay, mc::kEditReady);
  });
}

QCoro::Task<core::Result<bool>> MediaCheckpointProcessing::restartDamagedEdit() {
  return stagesRun<bool>([lease = lease_]() -> QCoro::Task<bool> {
    // Reads the state directly because a missing journal is an ordinary "nothing to restart" here,
    // where requireStage insists on certain stages. The result is true only when the edit was
    // really dropped and the journal went back to processing.
    const std::optional<Json> state = co_await mc::readState(lease);
    if (!state) co_return false;
    const Json& current = *state;
    const QString stage = mc::stageOf(current);
    if (mc::flag(current, "retired") || mc::isNullOrAbsent(current, "editedBundle") ||
        (stage != QLatin1String(mc::kEditReady) && stage != QLatin1String(mc::kProcessing) &&
         stage != QLatin1String(mc::kOutputVerified))) {
      co_return false;
    }
    // Fails instead of answering false: while writers may be active, a difference in the edited
    // files does not prove damage.
    if (!mc::flag(current, "writersStopped")) stateError("Content edit writers have not settled");
    // An edited bundle is recorded, so this compares the edited sources.
    const bool editedIntact = co_await mc::requiredSourcesMatch(lease->workspace, current);
    if (editedIntact) co_return false;
    // Intact verified outputs no longer need the edited sources, so the edit is kept even though
    // its files were damaged.
    if (stage == QLatin1String(mc::kOutputVerified)) {
      const bool outputsIntact = co_await stagesOutputsIntact(lease->workspace, current);
      if (outputsIntact) co_return false;
    }
    // requiredSourcesMatch would look at the edited files, so the original sources are checked by
    // hand. If they are damaged too, a repeated edit has nothing to start from and the journal is
    // left alone.
    const MediaSourceBundle frozen = mc::frozenBundle(current);
    Json frozenNeeded = Json::array();
    for (qsizetype i = 0; i < frozen.assets().size(); ++i) {
      if (frozen.requiresAsset(frozen.assets().at(i))) frozenNeeded.push_back(current.at("sources").at(static_cast<std::size_t>(i)));
    }
    const bool frozenIntact = co_await stagesMatches(lease->workspace, frozenNeeded);
    if (!frozenIntact) co_return false;

    // The dropped edit's entries are kept so that recordEditedBundle can refuse their media names
    // for the next edit.
    Json superseded = mc::isNullOrAbsent(current, "supersededEdits") ? Json::array() : current.at("supersededEdits");
    superseded.push_back(current.at("editedSources"));
    Json overlay = Json::object();
    overlay["editedBundle"] = nullptr;
    overlay["editedSources"] = nullptr;
    // The version stays 6, so the item table has to be emptied here; otherwise results made from
    // the dropped edit would count for the new one.
    if (mc::versionOf(current) == 6) {
      overlay["items"] = Json::object();
      overlay["activeItem"] = nullptr;
    }
    overlay["supersededEdits"] = std::move(superseded);
    overlay["outputs"] = Json::array();
    overlay["outcome"] = nullptr;
    // recordEditedBundle accepts a new edit only in the processing stage with this flag set, so
    // both are written together.
    overlay["writersStopped"] = true;
    co_await mc::advance(lease, current, overlay, mc::kProcessing);
    co_return true;
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::recordVerifiedBase(QStringList outputNames,
                                                                              MediaCheckpointOutcome outcome) {
  return stagesRun<void>([lease = lease_, names = std::move(outputNames), outcome = std::move(outcome)]() -> QCoro::Task<> {
    co_await stagesRecordVerified(lease, names, outcome, true);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::recordVerifiedOutputs(QStringList outputNames,
                                                                                 MediaCheckpointOutcome outcome) {
  return stagesRun<void>([lease = lease_, names = std::move(outputNames), outcome = std::move(outcome)]() -> QCoro::Task<> {
    co_await stagesRecordVerified(lease, names, outcome, false);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointPublication::beginDelivery(QString destination, QStringList finalNames) {
  return stagesRun<void>([lease = lease_, destination = std::move(destination), names = std::move(finalNames)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kOutputVerified, mc::kDeliveryPending});
    // Versions 1 and 2 are exempt. From version 3 on, an output may be a base that is still being
    // changed.
    if (mc::versionOf(current) > 2 && !mc::flag(current, "writersStopped")) stateError("Media writers must stop before delivery");
    const QString resolved = mc::resolvedPath(destination);
    // A pending delivery may be started again, even with other names, but only to the same
    // resolved directory.
    if (mc::stageOf(current) == QLatin1String(mc::kDeliveryPending) && mc::textOf(current.at("destination")) != resolved) {
      stateError("Pending delivery cannot change its destination authority");
    }
    // Names belong to outputs by position, so the counts must agree, and two outputs must not
    // share a name: for two outputs, {"x", "y"} passes and {"x", "x"} does not.
    bool ok = static_cast<std::size_t>(names.size()) == current.at("outputs").size();
    QSet<QString> seen;
    for (const QString& name : names) {
      ok = ok && mc::isSafeName(name) && !seen.contains(name);
      seen.insert(name);
    }
    if (!ok) stateError("Invalid delivery manifest");
    // The files may have changed since they were verified, so they are compared once more before
    // the pending stage is written.
    const bool intact = co_await stagesOutputsIntact(lease->workspace, current);
    if (!intact) stateError("Verified output changed");
    Json finalNames = Json::array();
    for (const QString& name : names) finalNames.push_back(name.toStdString());
    co_await mc::advance(lease, current, Json{{"destination", resolved.toStdString()}, {"names", std::move(finalNames)}},
                         mc::kDeliveryPending);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointPublication::recordDelivered(QString destination,
                                                                            QStringList finalNames) {
  return stagesRun<void>([lease = lease_, destination = std::move(destination), names = std::move(finalNames)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kOutputVerified});
    // Here the flag is required for every version, while beginDelivery spares versions 1 and 2.
    if (!mc::flag(current, "writersStopped")) stateError("Media writers must stop before delivery");
    const QString resolved = mc::resolvedPath(destination);
    bool ok = static_cast<std::size_t>(names.size()) == current.at("outputs").size();
    QSet<QString> seen;
    for (const QString& name : names) {
      ok = ok && mc::isSafeName(name) && !seen.contains(name);
      seen.insert(name);
    }
    if (!ok) stateError("Invalid delivery manifest");
    Json finalNames = Json::array();
    for (const QString& name : names) finalNames.push_back(name.toStdString());
    // Goes from verified straight to delivered, without a pending revision. The draft gets the
    // destination and names that deliveredMismatch reads, and the journal is written only after
    // the delivered files have passed.
    Json delivered = current;
    delivered["destination"] = resolved.toStdString();
    delivered["names"] = finalNames;
    const std::optional<QString> reason = co_await mc::deliveredMismatch(delivered, destination);
    if (reason) throw database::StateError(QStringLiteral("Delivered files are missing or changed (") + *reason + QLatin1Char(')'));
    co_await mc::advance(lease, current, Json{{"destination", resolved.toStdString()}, {"names", std::move(finalNames)}},
                         mc::kDelivered);
  });
}

QCoro::Task<core::Result<void>> MediaCheckpointPublication::confirmDelivered(QString destination) {
  return stagesRun<void>([lease = lease_, destination = std::move(destination)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kDeliveryPending});
    const std::optional<QString> reason = co_await mc::deliveredMismatch(current, destination);
    if (reason) throw database::StateError(QStringLiteral("Delivered files are missing or changed (") + *reason + QLatin1Char(')'));
    // Destination and names were stored by beginDelivery, so the empty overlay changes the stage
    // and nothing else of the content.
    co_await mc::advance(lease, current, Json::object(), mc::kDelivered);
  });
}

QCoro::Task<core::Result<QList<MediaCheckpointOutput>>> MediaCheckpointPublication::outputs(QString destination) {
  return stagesRun<QList<MediaCheckpointOutput>>(
      [lease = lease_, destination = std::move(destination)]() -> QCoro::Task<QList<MediaCheckpointOutput>> {
        const Json current = co_await mc::requireStage(lease, {mc::kOutputVerified, mc::kDeliveryPending, mc::kDelivered});
        if (!mc::isNullOrAbsent(current, "destination")) {
          QString resolved;
          // A destination that cannot be resolved, for instance because the directory is gone, is
          // reported as a mismatch below and not as a file system error.
          try {
            resolved = mc::resolvedPath(destination);
          } catch (const core::FileSystemException&) {
          }
          if (resolved != mc::textOf(current.at("destination"))) stateError("Destination authority does not match checkpoint");
        }
        QList<MediaCheckpointOutput> list;
        const Json& names = current.at("names");
        const Json& outputs = current.at("outputs");
        for (std::size_t i = 0; i < outputs.size(); ++i) {
          std::optional<QString> finalName;
          // Before a delivery is recorded there may be fewer names than outputs; with two outputs
          // and no names, both are listed without a final name.
          if (i < names.size()) finalName = mc::textOf(names.at(i));
          list.append({mc::textOf(outputs.at(i).at("name")), finalName, outputs.at(i).at("bytes").get<qint64>()});
        }
        co_return list;
      });
}

QCoro::Task<core::Result<std::optional<MediaCheckpointOutcome>>> MediaCheckpointPublication::outcome() {
  return stagesRun<std::optional<MediaCheckpointOutcome>>([lease = lease_]() -> QCoro::Task<std::optional<MediaCheckpointOutcome>> {
    const Json current = co_await mc::requireStage(lease, {mc::kOutputVerified, mc::kDeliveryPending, mc::kDelivered});
    // A stage that allows an outcome need not have one; its absence is a successful empty answer,
    // not an error.
    if (mc::isNullOrAbsent(current, "outcome")) co_return std::nullopt;
    co_return MediaCheckpointOutcome::fromJson(current.at("outcome")).dataOrThrow();
  });
}

QCoro::Task<bool> MediaCheckpointProcessing::writersConfirmedStopped() {
  const core::Result<bool> answer = co_await stagesRun<bool>([lease = lease_]() -> QCoro::Task<bool> {
    const std::optional<Json> current = co_await mc::readState(lease);
    co_return current && mc::flag(*current, "writersStopped");
  });
  // A journal that is missing or cannot be read answers false, so callers take writers as possibly
  // active unless the journal clearly says otherwise.
  co_return answer.dataOrNull().value_or(false);
}

QCoro::Task<bool> MediaCheckpointProcessing::recordsRetiredSources() {
  const core::Result<bool> answer = co_await stagesRun<bool>([lease = lease_]() -> QCoro::Task<bool> {
    const std::optional<Json> current = co_await mc::readState(lease);
    // A retired journal counts only before delivery; once delivered, it no longer needs its
    // sources.
    co_return current && mc::flag(*current, "retired") && mc::stageOf(*current) != QLatin1String(mc::kDelivered);
  });
  co_return answer.dataOrNull().value_or(false);
}

QCoro::Task<bool> MediaCheckpointPublication::recordsFinishedDelivery() {
  const core::Result<bool> answer = co_await stagesRun<bool>([lease = lease_]() -> QCoro::Task<bool> {
    const std::optional<Json> current = co_await mc::readState(lease);
    // The delivery is finished when the writers have stopped and the journal is either delivered
    // or retired. An unreadable journal answers false.
    co_return current && mc::flag(*current, "writersStopped") &&
        (mc::stageOf(*current) == QLatin1String(mc::kDelivered) || mc::flag(*current, "retired"));
  });
  co_return answer.dataOrNull().value_or(false);
}

QCoro::Task<core::Result<MediaRecovery>> MediaCheckpointRecovery::recover(QString destination) {
  core::Result<MediaRecovery> answer =
      co_await stagesRun<MediaRecovery>([lease = lease_, destination = std::move(destination)]() -> QCoro::Task<MediaRecovery> {
        const std::optional<Json> state = co_await mc::readState(lease);
        if (!state) co_return MediaRecovery::absent;
        const Json& current = *state;
        const QString stage = mc::stageOf(current);
        // Comes before the stage branches: a retired journal that was not delivered needs its
        // sources again, whatever stage it had reached.
        if (mc::flag(current, "retired") && stage != QLatin1String(mc::kDelivered)) co_return MediaRecovery::reacquireSources;
        if (stage == QLatin1String(mc::kSourceReady) || stage == QLatin1String(mc::kEditReady) ||
            stage == QLatin1String(mc::kProcessing)) {
          const bool intact = co_await mc::requiredSourcesMatch(lease->workspace, current);
          co_return intact ? MediaRecovery::processSources : MediaRecovery::reacquireSources;
        }
        if (stage == QLatin1String(mc::kOutputVerified)) {
          // Outputs are tried first, because intact ones can be delivered even when the sources
          // are gone. The sources matter only once the outputs have failed.
          const bool outputsIntact = co_await stagesOutputsIntact(lease->workspace, current);
          if (outputsIntact) co_return MediaRecovery::deliverVerifiedOutput;
          const bool sourcesIntact = co_await mc::requiredSourcesMatch(lease->workspace, current);
          co_return sourcesIntact ? MediaRecovery::processSources : MediaRecovery::reacquireSources;
        }
        if (stage == QLatin1String(mc::kDeliveryPending)) {
          // Only the destination is compared; whether the files arrived is left to the
          // reconciliation. If the path cannot be resolved, the exception becomes `invalid` below.
          co_return mc::resolvedPath(destination) == mc::textOf(current.at("destination")) ? MediaRecovery::reconcileDelivery
                                                                                           : MediaRecovery::invalid;
        }
        if (stage == QLatin1String(mc::kDelivered)) {
          const std::optional<QString> reason = co_await mc::deliveredMismatch(current, destination);
          co_return reason ? MediaRecovery::invalid : MediaRecovery::delivered;
        }
        co_return MediaRecovery::invalid;
      });
  if (answer.isFailure()) {
    const core::ExceptionPtr error = answer.exceptionOrNull();
    // A journal that cannot be read, checked or matched is not trusted.
    if (dynamic_cast<const core::FileSystemException*>(error.get()) ||
        dynamic_cast<const database::FormatException*>(error.get()) ||
        dynamic_cast<const database::StateError*>(error.get()) || dynamic_cast<const database::ArgumentError*>(error.get())) {
      // Only these four kinds turn into `invalid`; any other failure is passed on, so the caller
      // does not mistake it for a bad journal.
      co_return core::Result<MediaRecovery>::success(MediaRecovery::invalid);
    }
  }
  co_return answer;
}

// ---- independent collections ----

QCoro::Task<core::Result<void>> MediaCheckpointProcessing::beginIndependentItem(QString item) {
  return stagesRun<void>([lease = lease_, item = std::move(item)]() -> QCoro::Task<> {
    const Json current = co_await mc::requireStage(lease, {mc::kSourceReady, mc::kProcessing, mc::kOutputVerified});
    const MediaSourceBundle collection = mc::bundleForProcessing(current);
    // One item runs at a time: the writers of the previous item must be confirmed as stopped
    // before the next begins. The item must be a media asset of the collection, not a sidecar.
    if (!stagesIsCollection(current) || !mc::flag(current, "writersStopped") ||
        collection.layout() != MediaSourceLayout::independent || !stagesIsCollectionMedia(collection, item)) {
      stateError("Invalid independent item or unsettled writers");
    }
    const bool done = co_await stagesItemIntact(lease->workspace, current, item);
    if (done) stateError("Reuse the already verified independent item");
    // Finished items are left out of this check, so their sources may already be gone, while every
    // unfinished item still needs its own.
    const bool sourcesIntact = co_await mc::requiredSourcesMatch(lease->workspace, current);
    if (!sourcesIntact) stateError("Independent sources unavailable");
    Json overlay = Json::object();
    // stagesRecordIndependent files the result under this name. "items" is not in the overlay, so
    // the results of earlier items stay.
    overlay["activeItem"] = item.toStdString();
    overlay["writersStopped"] = false;
    overlay["outputs"] = Json::array();
    overlay["outcome"] = nullptr;
    co_await mc::advance(lease, current, overlay, mc::kProcessing);
  });
}

QCoro::Task<core::Result<std::optional<MediaCheckpointOutcome>>> MediaCheckpointProcessing::independentOutcome(
    QString item) {
  return stagesRun<std::optional<MediaCheckpointOutcome>>(
      [lease = lease_, item = std::move(item)]() -> QCoro::Task<std::optional<MediaCheckpointOutcome>> {
        const Json current = co_await mc::requireStage(lease, {mc::kSourceReady, mc::kProcessing});
        const int version = mc::versionOf(current);
        // Tests the bare version, so a version 6 journal whose edit was dropped is accepted too;
        // its item table is empty and the answer is then empty.
        if (version != 5 && version != 6) stateError("Not an independent collection");
        const bool done = co_await stagesItemIntact(lease->workspace, current, item);
        // No outcome means that the item was not recorded or that its output no longer matches,
        // and in both cases it has to be processed.
        if (!done) co_return std::nullopt;
        co_return MediaCheckpointOutcome::fromJson(current.at("items").at(item.toStdString()).at("outcome")).dataOrThrow();
      });
}

QCoro::Task<core::Result<MediaCheckpointOutcome>> MediaCheckpointProcessing::finishIndependentOutputs() {
  return stagesRun<MediaCheckpointOutcome>([lease = lease_]() -> QCoro::Task<MediaCheckpointOutcome> {
    const Json current = co_await mc::requireStage(lease, {mc::kSourceReady, mc::kProcessing});
    if (!stagesIsCollection(current) || !mc::flag(current, "writersStopped")) {
      stateError("Independent writers must settle before finalizing");
    }
    const MediaSourceBundle collection = mc::bundleForProcessing(current);
    const Json& sources = mc::sourcesForProcessing(current);
    Json outputs = Json::array();
    // Goes by the collection's order, not by that of the item table, so the outputs keep the order
    // of the assets. One unfinished or damaged item stops the whole step.
    for (const MediaSourceAsset& asset : collection.assets()) {
      if (asset.role != MediaAssetRole::media) continue;
      const bool done = co_await stagesItemIntact(lease->workspace, current, asset.name);
      if (!done) stateError("Independent output set is incomplete");
      outputs.push_back(current.at("items").at(asset.name.toStdString()).at("outputs").at(0));
    }
    // Required sidecars are delivered as they were acquired, so their source entries serve as
    // output entries. Two media items and one required subtitle give three outputs, the subtitle
    // last.
    Json sidecars = Json::array();
    for (qsizetype i = 0; i < collection.assets().size(); ++i) {
      const MediaSourceAsset& asset = collection.assets().at(i);
      if (asset.role != MediaAssetRole::media && collection.requiresAsset(asset)) {
        sidecars.push_back(sources.at(static_cast<std::size_t>(i)));
      }
    }
    const bool sidecarsIntact = co_await stagesMatches(lease->workspace, sidecars);
    if (!sidecarsIntact) stateError("Required sidecar changed or disappeared");
    for (const Json& entry : sidecars) outputs.push_back(entry);
    // The first asset's outcome stands for the whole set. Only media assets get an entry in
    // "items", so the first asset has to be one; otherwise at() throws and the journal reads as
    // damaged.
    const Json first = current.at("items").at(collection.assets().first().name.toStdString()).at("outcome");
    MediaCheckpointOutcome outcome = MediaCheckpointOutcome::fromJson(first).dataOrThrow();
    // writersStopped is not touched: it was required to be true above and carries over, which is
    // what beginDelivery asks for.
    Json overlay = Json::object();
    overlay["activeItem"] = nullptr;
    overlay["outputs"] = std::move(outputs);
    overlay["outcome"] = first;
    co_await mc::advance(lease, current, overlay, mc::kOutputVerified);
    co_return outcome;
  });
}

}  // namespace app::media_output
