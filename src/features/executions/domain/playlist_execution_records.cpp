/*
 * Turns database rows into typed execution sessions and items, writes sessions back to rows, and
 * defines the text forms of their enums. Reading goes through fromWire, which gives unknown text a
 * fixed fallback, and writing goes through wireValue, so both rest on one spelling per value;
 * toString produces a separate, type-prefixed form. The isTerminal functions decide which states
 * are final, and the session's retry and control-failure answers build on them. JSON columns are
 * read leniently: absent or unparsable text becomes an empty value, not an error.
 */
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/domain/execution_common.h"
#include "core/utils/outside_json.h"

#include "core/database/sql_functions.h"

#include "database/playlist_execution_items_table.h"
#include "database/playlist_execution_sessions_table.h"

#include <nlohmann/json.hpp>

#include <QtCore/QSet>

namespace app::executions {

namespace {

using ExecutionJson = nlohmann::ordered_json;

// Missing, empty and unparsable text all give nullopt, so callers need a single check. A
// successful parse may still be any JSON type, which is why each caller tests for an object or
// array next.
std::optional<ExecutionJson> executionRecordsParse(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  ExecutionJson parsed = core::readOutsideOrderedJson(text->toStdString());
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// A member that is absent, not a string, or blank after trimming is reported the same way, as
// nullopt.
std::optional<QString> executionRecordsTrimmedMember(const ExecutionJson& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(found->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Builds the list by casting 0 to count - 1, so the enum's values must run from zero without gaps
// and count must equal the number of enumerators. With a count that is too small, the last values
// never appear in the list and fromWire cannot recognise their text.
template <typename E>
QList<E> executionRecordsValues(int count) {
  QList<E> out;
  for (int i = 0; i < count; ++i) out.append(static_cast<E>(i));
  return out;
}

// The value whose stored text is exactly `text` (case-sensitive), else the fallback.
template <typename E>
E executionRecordsFromWire(const QList<E>& values, const QString& text, E fallback) {
  for (E value : values) {
    if (wireValue(value) == text) return value;
  }
  return fallback;
}

}  // namespace

const QList<PlaylistExecutionState>& PlaylistExecutionStates::values() {
  // The 10 matches the ten cases in executionStateName and has to grow with the enum. The list is
  // built once, on first use, and returned by reference afterwards.
  static const QList<PlaylistExecutionState> values = executionRecordsValues<PlaylistExecutionState>(10);
  return values;
}

PlaylistExecutionState PlaylistExecutionStates::fromWire(const QString& text) {
  // Unknown text reads as failed, which is a terminal state, so a session with an unrecognised
  // state is treated as finished.
  return executionRecordsFromWire(values(), text, PlaylistExecutionState::failed);
}

QStringList PlaylistExecutionStates::terminalWireValues() {
  QStringList out;
  // Filters through isTerminal, so this list follows that function by itself. It currently yields
  // the stored texts of completed, completedWithErrors, needsAttention, cancelled and failed, in
  // enum order.
  for (PlaylistExecutionState state : values()) {
    if (isTerminal(state)) out.append(wireValue(state));
  }
  return out;
}

const QList<PlaylistExecutionItemState>& PlaylistExecutionItemStates::values() {
  // The 13 matches the thirteen cases in executionItemStateName and must change together with the
  // enum.
  static const QList<PlaylistExecutionItemState> values = executionRecordsValues<PlaylistExecutionItemState>(13);
  return values;
}

PlaylistExecutionItemState PlaylistExecutionItemStates::fromWire(const QString& text) {
  return executionRecordsFromWire(values(), text, PlaylistExecutionItemState::failed);
}

PlaylistExecutionSelectionMode PlaylistExecutionSelectionModes::fromWire(const QString& text) {
  // The comparison is exact and case-sensitive; any other text, including an empty one, selects
  // explicit mode.
  return text == QLatin1String("entire_playlist") ? PlaylistExecutionSelectionMode::entirePlaylist
                                                  : PlaylistExecutionSelectionMode::explicit_;
}

PlaylistExecutionControlIntent PlaylistExecutionControlIntents::fromWire(const QString& text) {
  if (text == QLatin1String("pause")) return PlaylistExecutionControlIntent::pause;
  if (text == QLatin1String("cancel")) return PlaylistExecutionControlIntent::cancel;
  // Unknown text means run, so an unrecognised intent neither pauses nor cancels an execution.
  return PlaylistExecutionControlIntent::run;
}

namespace {

// These camelCase names serve toString directly and wireValue through its default branch. Renaming
// one here therefore also changes the stored text of every state that wireValue does not override.
QString executionStateName(PlaylistExecutionState state) {
  switch (state) {
    case PlaylistExecutionState::enumerating: return QStringLiteral("enumerating");
    case PlaylistExecutionState::preparing: return QStringLiteral("preparing");
    case PlaylistExecutionState::queueing: return QStringLiteral("queueing");
    case PlaylistExecutionState::active: return QStringLiteral("active");
    case PlaylistExecutionState::completed: return QStringLiteral("completed");
    case PlaylistExecutionState::completedWithErrors: return QStringLiteral("completedWithErrors");
    case PlaylistExecutionState::needsAttention: return QStringLiteral("needsAttention");
    case PlaylistExecutionState::awaitingChoice: return QStringLiteral("awaitingChoice");
    case PlaylistExecutionState::cancelled: return QStringLiteral("cancelled");
    case PlaylistExecutionState::failed: return QStringLiteral("failed");
  }
  // Reached only for a number outside the listed enumerators, for example one produced by a cast.
  return QStringLiteral("failed");
}

QString executionItemStateName(PlaylistExecutionItemState state) {
  switch (state) {
    case PlaylistExecutionItemState::skeleton: return QStringLiteral("skeleton");
    case PlaylistExecutionItemState::enriching: return QStringLiteral("enriching");
    case PlaylistExecutionItemState::extracting: return QStringLiteral("extracting");
    case PlaylistExecutionItemState::queued: return QStringLiteral("queued");
    case PlaylistExecutionItemState::downloading: return QStringLiteral("downloading");
    case PlaylistExecutionItemState::postProcessing: return QStringLiteral("postProcessing");
    case PlaylistExecutionItemState::completed: return QStringLiteral("completed");
    case PlaylistExecutionItemState::failed: return QStringLiteral("failed");
    case PlaylistExecutionItemState::needsAttention: return QStringLiteral("needsAttention");
    case PlaylistExecutionItemState::awaitingChoice: return QStringLiteral("awaitingChoice");
    case PlaylistExecutionItemState::missed: return QStringLiteral("missed");
    case PlaylistExecutionItemState::skipped: return QStringLiteral("skipped");
    case PlaylistExecutionItemState::cancelled: return QStringLiteral("cancelled");
  }
  return QStringLiteral("failed");
}

}  // namespace

// Stored text is snake_case only for the two states listed here. The others reuse the enumerator
// name, so awaitingChoice is stored as "awaitingChoice", not "awaiting_choice". Changing a
// spelling makes rows already stored with the old one read back as failed.
QString wireValue(PlaylistExecutionState state) {
  switch (state) {
    case PlaylistExecutionState::completedWithErrors: return QStringLiteral("completed_with_errors");
    case PlaylistExecutionState::needsAttention: return QStringLiteral("needs_attention");
    default: return executionStateName(state);
  }
}

// Follows the same scheme as the session states: two snake_case exceptions, with awaitingChoice
// again stored in camelCase.
QString wireValue(PlaylistExecutionItemState state) {
  switch (state) {
    case PlaylistExecutionItemState::postProcessing: return QStringLiteral("post_processing");
    case PlaylistExecutionItemState::needsAttention: return QStringLiteral("needs_attention");
    default: return executionItemStateName(state);
  }
}

QString wireValue(PlaylistExecutionSelectionMode mode) {
  return mode == PlaylistExecutionSelectionMode::entirePlaylist ? QStringLiteral("entire_playlist")
                                                                : QStringLiteral("explicit");
}

QString wireValue(PlaylistExecutionControlIntent intent) {
  switch (intent) {
    case PlaylistExecutionControlIntent::run: return QStringLiteral("run");
    case PlaylistExecutionControlIntent::pause: return QStringLiteral("pause");
    case PlaylistExecutionControlIntent::cancel: return QStringLiteral("cancel");
  }
  return QStringLiteral("run");
}

QString toString(PlaylistExecutionState state) {
  return QStringLiteral("PlaylistExecutionState.") + executionStateName(state);
}

QString toString(PlaylistExecutionItemState state) {
  return QStringLiteral("PlaylistExecutionItemState.") + executionItemStateName(state);
}

QString toString(PlaylistExecutionSelectionMode mode) {
  // This form differs from the stored one: entirePlaylist here, but "entire_playlist" in the
  // database. The explicit_ enumerator prints without its trailing underscore, and its word is the
  // same in both forms.
  return QStringLiteral("PlaylistExecutionSelectionMode.") +
         (mode == PlaylistExecutionSelectionMode::entirePlaylist ? QStringLiteral("entirePlaylist")
                                                                 : QStringLiteral("explicit"));
}

QString toString(PlaylistExecutionControlIntent intent) {
  return QStringLiteral("PlaylistExecutionControlIntent.") + wireValue(intent);
}

// needsAttention is final here, while awaitingChoice is not. A state added to the enum counts as
// unfinished until it is listed, and the listing also feeds terminalWireValues, controlFailure and
// shouldOfferRetry.
bool isTerminal(PlaylistExecutionState state) {
  switch (state) {
    case PlaylistExecutionState::completed:
    case PlaylistExecutionState::completedWithErrors:
    case PlaylistExecutionState::needsAttention:
    case PlaylistExecutionState::cancelled:
    case PlaylistExecutionState::failed:
      return true;
    default:
      return false;
  }
}

// Besides the outcomes that sessions also have, missed and skipped are final for an item. As with
// sessions, awaitingChoice still counts as open.
bool isTerminal(PlaylistExecutionItemState state) {
  switch (state) {
    case PlaylistExecutionItemState::completed:
    case PlaylistExecutionItemState::failed:
    case PlaylistExecutionItemState::needsAttention:
    case PlaylistExecutionItemState::missed:
    case PlaylistExecutionItemState::skipped:
    case PlaylistExecutionItemState::cancelled:
      return true;
    default:
      return false;
  }
}

// Recognises a partial control failure stored as JSON in a session's error summary. That column
// can also hold other text, so anything without the exact localizationKey gives nullopt rather
// than an error.
std::optional<PlaylistExecutionControlFailure> PlaylistExecutionControlFailure::fromStoredSummary(
    const std::optional<QString>& text) {
  const std::optional<ExecutionJson> parsed = executionRecordsParse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const ExecutionJson& object = *parsed;
  const auto key = object.find("localizationKey");
  if (key == object.end() || !key->is_string() || key->get<std::string>() != "batchOps.partialFailure") {
    return std::nullopt;
  }
  const auto succeeded = object.find("succeeded");
  const auto failed = object.find("failed");
  // Both counts must be JSON integers: 3 is accepted, while 3.0 and "3" are not.
  if (succeeded == object.end() || failed == object.end() || !succeeded->is_number_integer() ||
      !failed->is_number_integer()) {
    return std::nullopt;
  }
  PlaylistExecutionControlFailure out;
  out.succeeded = succeeded->get<qint64>();
  out.failed = failed->get<qint64>();
  // At least one operation must have failed for this to be a partial failure. Counts of 0
  // succeeded and 1 failed are accepted; 3 succeeded and 0 failed are rejected.
  if (out.succeeded < 0 || out.failed < 1) return std::nullopt;
  const auto previous = object.find("previousErrorSummary");
  // An absent or null previous summary simply leaves the field unset, but a value of another type
  // rejects the whole record.
  if (previous != object.end() && !previous->is_null()) {
    if (!previous->is_string()) return std::nullopt;
    out.previousErrorSummary = QString::fromStdString(previous->get<std::string>());
  }
  return out;
}

// Writes the shape that fromStoredSummary accepts, so the key names and the localizationKey value
// must stay equal in both. Two successes and one failure give
// {"localizationKey":"batchOps.partialFailure","succeeded":2,"failed":1}; previousErrorSummary is
// added only when it is set.
QString PlaylistExecutionControlFailure::toStoredSummary() const {
  ExecutionJson object = ExecutionJson::object();
  object["localizationKey"] = "batchOps.partialFailure";
  object["succeeded"] = succeeded;
  object["failed"] = failed;
  if (previousErrorSummary) object["previousErrorSummary"] = previousErrorSummary->toStdString();
  return QString::fromStdString(object.dump());
}

// Copies the columns one by one, decoding just the three enums and the two video id lists. The
// preset columns stay as raw JSON text, so a broken preset does not stop a session from loading. A
// new column must be added here and in toRow, or it is lost when the session is saved.
PlaylistExecutionSession PlaylistExecutionSession::fromRow(const database::PlaylistExecutionSessionRow& row) {
  PlaylistExecutionSession out;
  out.id = row.id;
  out.sourcePlaylistId = row.sourcePlaylistId;
  out.sourceUrl = row.sourceUrl;
  out.title = row.title;
  out.thumbnail = row.thumbnail;
  out.uploader = row.uploader;
  out.reportedTotal = row.reportedTotal;
  out.resolvedTotal = row.resolvedTotal;
  out.state = PlaylistExecutionStates::fromWire(row.state);
  out.selectionMode = PlaylistExecutionSelectionModes::fromWire(row.selectionMode);
  out.selectedVideoIds = decodeVideoIdList(row.selectedVideoIdsJson);
  out.excludedVideoIds = decodeVideoIdList(row.excludedVideoIdsJson);
  out.defaultPresetJson = row.defaultPresetJson;
  out.presetByVideoIdJson = row.presetByVideoIdJson;
  out.createFolder = row.createFolder;
  out.createPlayerPlaylist = row.createPlayerPlaylist;
  out.resolvedCollectionId = row.resolvedCollectionId;
  out.resolvedCollectionPath = row.resolvedCollectionPath;
  out.resolvedPlayerPlaylistId = row.resolvedPlayerPlaylistId;
  out.destinationPath = row.destinationPath;
  out.requestedCollectionName = row.requestedCollectionName;
  out.requestedPlayerPlaylistName = row.requestedPlayerPlaylistName;
  out.organizationState = row.organizationState;
  out.controlIntent = PlaylistExecutionControlIntents::fromWire(row.controlIntent);
  out.sourceKind = row.sourceKind;
  out.sourcePlatform = row.sourcePlatform;
  out.canonicalSourceUrl = row.canonicalSourceUrl;
  out.historyProjection = row.historyProjection;
  out.errorSummary = row.errorSummary;
  out.createdAt = row.createdAt;
  out.updatedAt = row.updatedAt;
  return out;
}

// Mirrors fromRow, but the round trip is not always exact: an unknown state was read as failed and
// is written back as "failed", and a list column that held unreadable JSON is written back as
// null.
database::PlaylistExecutionSessionRow PlaylistExecutionSession::toRow() const {
  database::PlaylistExecutionSessionRow row;
  row.id = id;
  row.sourcePlaylistId = sourcePlaylistId;
  row.sourceUrl = sourceUrl;
  row.title = title;
  row.thumbnail = thumbnail;
  row.uploader = uploader;
  row.reportedTotal = reportedTotal;
  row.resolvedTotal = resolvedTotal;
  row.state = wireValue(state);
  row.selectionMode = wireValue(selectionMode);
  // An empty list becomes a null column, which decodeVideoIdList turns into an empty list again.
  row.selectedVideoIdsJson = encodeVideoIdList(selectedVideoIds);
  row.excludedVideoIdsJson = encodeVideoIdList(excludedVideoIds);
  row.defaultPresetJson = defaultPresetJson;
  row.presetByVideoIdJson = presetByVideoIdJson;
  row.createFolder = createFolder;
  row.createPlayerPlaylist = createPlayerPlaylist;
  row.resolvedCollectionId = resolvedCollectionId;
  row.resolvedCollectionPath = resolvedCollectionPath;
  row.resolvedPlayerPlaylistId = resolvedPlayerPlaylistId;
  row.destinationPath = destinationPath;
  row.requestedCollectionName = requestedCollectionName;
  row.requestedPlayerPlaylistName = requestedPlayerPlaylistName;
  row.organizationState = organizationState;
  row.controlIntent = wireValue(controlIntent);
  row.sourceKind = sourceKind;
  row.sourcePlatform = sourcePlatform;
  row.canonicalSourceUrl = canonicalSourceUrl;
  row.historyProjection = historyProjection;
  row.errorSummary = errorSummary;
  row.createdAt = createdAt;
  row.updatedAt = updatedAt;
  return row;
}

// Both parts are required: a single_media session with another id prefix does not count, nor does
// a "hero-" id with another source kind.
bool PlaylistExecutionSession::isHeroSingleRequest() const {
  return sourceKind == QLatin1String("single_media") && id.startsWith(QLatin1String("hero-"));
}

QString PlaylistExecutionSession::downloadGroupId() const {
  // The history's SQL groups with the same function, so both always agree.
  return database::executionDownloadGroupId(sourceKind, id, sourcePlaylistId);
}

// Only a session that is still open can report a control failure. Once it is terminal, the stored
// summary is not interpreted here, even if it has the partial-failure shape.
std::optional<PlaylistExecutionControlFailure> PlaylistExecutionSession::controlFailure() const {
  if (isTerminal(state)) return std::nullopt;
  return PlaylistExecutionControlFailure::fromStoredSummary(errorSummary);
}

bool PlaylistExecutionSession::shouldOfferRetry(bool hasItemsToRetry) const {
  // Comes before the terminal test, so unfinished organization work offers a retry even while the
  // session itself is still running.
  if (organizationState == QLatin1String("needs_attention")) return true;
  if (!isTerminal(state)) return false;
  // In effect only a completed session depends on hasItemsToRetry, since the other four terminal
  // states are listed and always offer a retry. Completed with no items to retry gives false.
  return hasItemsToRetry || state == PlaylistExecutionState::cancelled ||
         state == PlaylistExecutionState::completedWithErrors || state == PlaylistExecutionState::needsAttention ||
         state == PlaylistExecutionState::failed;
}

PlaylistExecutionItem PlaylistExecutionItem::fromRow(const database::PlaylistExecutionItemRow& row) {
  PlaylistExecutionItem out;
  out.executionId = row.executionId;
  out.videoId = row.videoId;
  out.canonicalUrl = row.canonicalUrl;
  out.position = row.position;
  out.state = PlaylistExecutionItemStates::fromWire(row.state);
  out.title = row.title;
  out.author = row.author;
  out.thumbnail = row.thumbnail;
  out.flatMetadataJson = row.flatMetadataJson;
  out.downloadId = row.downloadId;
  // Combines two columns, the single download id and the JSON list, into one list; downloadId
  // itself is still kept as it was stored.
  out.downloadIds = decodeDownloadIds(row.downloadId, row.downloadIdsJson);
  out.sourcePlatform = row.sourcePlatform;
  out.canonicalMediaId = row.canonicalMediaId;
  out.rawUrl = row.rawUrl;
  out.requestedPresetJson = row.requestedPresetJson;
  out.triggerKind = row.triggerKind;
  out.liveStatus = row.liveStatus;
  out.scheduledStartAt = row.scheduledStartAt;
  out.probeLeaseOwnerId = row.probeLeaseOwnerId;
  out.archiveFallbackState = row.archiveFallbackState;
  out.runtimeOwnerId = row.runtimeOwnerId;
  out.runtimeAttemptId = row.runtimeAttemptId;
  return out;
}

// Never fails: text that is not a JSON object gives a result with all three fields unset, and each
// field is judged by itself, so a bad title does not hide a good author.
PlaylistExecutionFlatMetadata decodeFlatMetadata(const std::optional<QString>& json) {
  const std::optional<ExecutionJson> parsed = executionRecordsParse(json);
  if (!parsed || !parsed->is_object()) return {};
  return {executionRecordsTrimmedMember(*parsed, "title"), executionRecordsTrimmedMember(*parsed, "author"),
          executionRecordsTrimmedMember(*parsed, "thumbnail")};
}

QStringList decodeVideoIdList(const std::optional<QString>& json) {
  const std::optional<ExecutionJson> parsed = executionRecordsParse(json);
  QStringList out;
  if (!parsed || !parsed->is_array()) return out;
  for (const ExecutionJson& element : *parsed) {
    // Elements that are not strings are dropped one by one without rejecting the list: ["a", 7,
    // "b"] gives a and b. Order and duplicates are kept.
    if (element.is_string()) out.append(QString::fromStdString(element.get<std::string>()));
  }
  return out;
}

// Callers must expect nullopt for an empty list; the text "[]" is never produced.
std::optional<QString> encodeVideoIdList(const QStringList& ids) {
  if (ids.isEmpty()) return std::nullopt;
  ExecutionJson array = ExecutionJson::array();
  for (const QString& id : ids) array.push_back(id.toStdString());
  return QString::fromStdString(array.dump());
}

QList<qint64> decodeDownloadIds(std::optional<qint64> downloadId, const std::optional<QString>& json) {
  return linkedDownloadIds(downloadId, json);
}

QString toString(PlaylistMaterializationOutcome outcome) {
  // Indexed by the enum's numeric value, so the names must stay in declaration order and cover
  // every enumerator.
  static const char* const names[] = {"queued", "deferred", "awaitingChoice", "paused", "skipped", "failed", "cancelled"};
  return QStringLiteral("PlaylistMaterializationOutcome.") + QLatin1String(names[static_cast<int>(outcome)]);
}

// The list wins whenever it has entries, and the single id is used only as a fallback. With ids 4
// and 5 in the list and downloadId 4, the result is 4 and 5.
QList<qint64> PlaylistMaterializationResult::linkedDownloadIds() const {
  if (!downloadIds.isEmpty()) return downloadIds;
  if (downloadId) return {*downloadId};
  return {};
}

}  // namespace app::executions
