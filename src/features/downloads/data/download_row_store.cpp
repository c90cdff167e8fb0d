/*
 * Reads download rows from the local data source and hands them on as domain records, applies
 * single-field updates to them, and manages the user's playlists. Operations with checks of their
 * own run as a lambda under runCatching: a failed inner Result is rethrown by dataOrThrow, a
 * refused input throws AppException, and both reach the caller as one failed Result. Plain updates
 * pass the data source's Result straight through. The live list works differently: its mapper runs
 * on every emission and carries a memo from one to the next, so that unchanged rows keep their
 * records. Checks come before the write they protect, so a refusal leaves the stored row
 * untouched.
 */
#include "features/downloads/data/download_row_store.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/daemon_download_ownership_service.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/public/domain/retry_download_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

using repository_shared::kDaemonUnavailable;

// Marks the playlist ids that may be renamed, deleted, reordered or emptied through this class; an
// id without it is refused before the data source is asked.
constexpr QLatin1String kUserPlaylistIdPrefix{"user_"};

// The list's records outlive the read's result, whose texts the database's read thread allocated
// in its own heap. A record that shared them would keep that heap's pages, shot through with the
// result's freed values, resident for as long as the list lives; copies made here (on the thread
// the list lives on) let the whole result go back once it is released.
void ownText(QString& text) {
  // Building from pointer and length forces a deep copy, where a plain assignment would only raise
  // the reference count of the same buffer. The null check keeps null and empty apart: a copy made
  // from a null text would come out empty but no longer null.
  if (!text.isNull()) text = QString(text.constData(), text.size());
}
template <typename Text>
void ownText(Text& text) {
  // Serves the optional and the boxed fields alike; an absent value stays absent, a present one is
  // replaced in place.
  if (text) ownText(*text);
}
// Texts that many rows hold alike (the folder, the platform, the channel, the quality, the
// playlist, the error) are held once per read: a row takes the copy an earlier row made.
void shareText(QString& text, QSet<QString>& seen) {
  // Empty texts have nothing worth sharing, so they stay out of the set.
  if (text.isEmpty()) return ownText(text);
  const auto held = seen.constFind(text);
  // With a thousand rows saved to one folder, the first row makes the copy and the other 999 point
  // at that same buffer.
  if (held != seen.constEnd()) {
    text = *held;
    return;
  }
  // The copy must come before the insert. Inserted first, the set would hold the result's own
  // buffer and give it to every later row with an equal text.
  ownText(text);
  seen.insert(text);
}
template <typename Text>
void shareText(Text& text, QSet<QString>& seen) {
  if (text) shareText(*text, seen);
}
// Sorts the fields by how often their value repeats across rows: those that tend to be unique are
// copied outright, without the cost of a set lookup, the others go through the shared set. A text
// field added to the entity needs a place in one of these lists, as nothing else here copies it.
void ownTexts(DownloadEntity& download, QSet<QString>& seen) {
  for (QString* text : {&download.url, &download.filename, &download.userNote, &download.sourceUrl}) ownText(*text);
  for (QString* text : {&download.savePath, &download.platform}) shareText(*text, seen);
  for (core::OptionalText* text : {&download.thumbnail, &download.title, &download.tempDirPath}) ownText(*text);
  for (core::BoxedText* text :
       {&download.localThumbnailPath, &download.description, &download.chaptersJson, &download.recurrenceRuleJson,
        &download.browserIntentId, &download.executionPlanJson, &download.sourceId, &download.sourceSelectionId}) {
    ownText(*text);
  }
  for (core::OptionalText* text : {&download.uploader, &download.qualityLabel}) shareText(*text, seen);
  for (core::BoxedText* text : {&download.errorMessage, &download.uploadDate, &download.playlistId,
                                &download.playlistTitle, &download.sourceKind, &download.sourceCollectionUrl}) {
    shareText(*text, seen);
  }
}

// A row's values in one buffer that equals another row's exactly when the values do: each value
// is its storage class, then its bytes, texts and blobs after their length.
QByteArray packedRowValues(const database::SqlValues& values) {
  QByteArray packed;
  // Nine bytes are the type byte plus an eight-byte number or length; the 256 are headroom for
  // text. Thirty columns reserve 526 bytes. It is only a hint, as the buffer grows when the texts
  // need more.
  packed.reserve(static_cast<qsizetype>(values.size()) * 9 + 256);
  const auto appendNumber = [&packed](qint64 number) {
    packed.append(reinterpret_cast<const char*>(&number), sizeof number);
  };
  for (const database::SqlValue& value : values) {
    // The type byte keeps values of different kinds apart, so a null cannot pack to the same bytes
    // as a number or an empty text.
    packed.append(static_cast<char>(value.type()));
    switch (value.type()) {
      case database::SqlValue::Type::null:
        break;
      case database::SqlValue::Type::integer:
        // Written in the machine's own byte order, which is enough because the packed bytes are
        // hashed and compared within one run and not stored here.
        appendNumber(*value.integer());
        break;
      case database::SqlValue::Type::real: {
        const double real = *value.real();
        // Compares bits, not numbers: 0.0 and -0.0 count as different, which costs no more than
        // mapping the row once again.
        packed.append(reinterpret_cast<const char*>(&real), sizeof real);
        break;
      }
      case database::SqlValue::Type::text: {
        const QString text = *value.text();
        // The length prefix marks where a text ends. Without it the neighbours "ab", "c" and "a",
        // "bc" would pack alike. The length counts UTF-16 units and the bytes are twice that, so
        // "ab" takes 1 + 8 + 4 = 13 bytes.
        appendNumber(text.size());
        packed.append(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype{sizeof(char16_t)});
        break;
      }
      case database::SqlValue::Type::blob: {
        const QByteArray blob = *value.blob();
        appendNumber(blob.size());
        packed.append(blob);
        break;
      }
    }
  }
  return packed;
}

// A row's packed values in 128 bits, two hashes under independent seeds: what the list keeps of a
// row to tell whether it changed, instead of the values themselves.
struct RowDigest {
  // Equal digests are taken as equal rows with no second look at the values, so a collision would
  // keep an outdated record in the list. Requiring both hashes to match makes that vanishingly
  // unlikely.
  std::size_t first = 0;
  std::size_t second = 0;
  bool operator==(const RowDigest&) const = default;
};

RowDigest rowDigestOf(const database::SqlValues& values) {
  const QByteArray packed = packedRowValues(values);
  // Both hashes run over the same bytes and differ only in the seed. The seeds are fixed, because
  // a digest has to stay comparable with one taken at an earlier emission.
  return RowDigest{qHashBits(packed.constData(), static_cast<std::size_t>(packed.size()), 0x9e3779b97f4a7c15U),
                   qHashBits(packed.constData(), static_cast<std::size_t>(packed.size()), 0xc2b2ae3d27d4eb4fU)};
}

// The daemon's scale for a stored priority.
quint32 daemonPriorityOf(qint64 priority) {
  // Only the sign counts: -3 becomes 10, 0 becomes 50, and 1 and 7 both become 90. The row itself
  // keeps the exact number.
  if (priority < 0) return 10;
  if (priority > 0) return 90;
  return 50;
}

void requireUserPlaylistId(const QString& playlistId) {
  if (!playlistId.startsWith(kUserPlaylistIdPrefix)) {
    throw AppException::validation(QStringLiteral("Expected user playlist id, got %1").arg(playlistId));
  }
}

void requireStorableUserPlaylistTitle(const QString& trimmed) {
  // Turns the problem text into a validation error, so that creating and renaming refuse a title
  // with the same words the public check returns.
  if (const std::optional<QString> problem = userPlaylistTitleProblem(trimmed)) throw AppException::validation(*problem);
}

}  // namespace

// Returns the first problem found, in the order empty, too long, slash, control character, or
// nothing when the title can be stored. It trims for itself, so a caller may pass the text just as
// the user typed it; storing the trimmed form is left to the caller.
std::optional<QString> userPlaylistTitleProblem(const QString& title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Playlist title cannot be empty");
  // Characters as the user counts them: a pair of surrogates is one.
  qsizetype characters = 0;
  // Only noted during the loop and reported last, so a title that is both too long and holds a
  // control character gets the message about its length.
  bool control = false;
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    const QChar c = trimmed.at(i);
    // Skips the second half of a pair. An emoji outside the basic plane followed by "a" is three
    // UTF-16 units but counts as two characters. A lone surrogate still counts as one, and the
    // bounds check covers a high surrogate at the very end.
    if (c.isHighSurrogate() && i + 1 < trimmed.size() && trimmed.at(i + 1).isLowSurrogate()) ++i;
    ++characters;
    if (c.category() == QChar::Other_Control) control = true;
  }
  if (characters > kUserPlaylistTitleMaxLength) {
    return QStringLiteral("Playlist title cannot be longer than %1 characters").arg(kUserPlaylistTitleMaxLength);
  }
  if (trimmed.contains(QLatin1Char('/'))) return QStringLiteral("Playlist title cannot contain \"/\"");
  if (control) return QStringLiteral("Playlist title cannot contain control characters");
  return std::nullopt;
}

DownloadRowStore::DownloadRowStore(std::shared_ptr<DownloadLocalDataSource> localDataSource,
                                   std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission,
                                   std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership)
    : localDataSource_(std::move(localDataSource)),
      vaultAdmission_(std::move(vaultAdmission)),
      daemonOwnership_(std::move(daemonOwnership)) {}

// Throws both when the read fails and when no row has the id, so callers inside a runCatching body
// can go on with a row that exists.
QCoro::Task<DownloadEntity> DownloadRowStore::requireDownload(qint64 id) {
  std::optional<database::Download> row = (co_await localDataSource_->getDownloadById(id)).dataOrThrow();
  if (!row) throw AppException::download(QStringLiteral("Download not found"));
  co_return DownloadMapper::toDomain(*row);
}

QCoro::Task<Result<DownloadEntity>> DownloadRowStore::getDownloadById(qint64 id) {
  auto body = [this, id]() { return requireDownload(id); };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<QList<DownloadEntity>>> DownloadRowStore::getAllDownloads() {
  auto body = [this]() -> QCoro::Task<QList<DownloadEntity>> {
    co_return DownloadMapper::toDomainList((co_await localDataSource_->getAllDownloads()).dataOrThrow());
  };
  co_return co_await core::runCatching(std::move(body));
}

std::unique_ptr<DownloadListWatch> DownloadRowStore::watchAllDownloads() {
  // The mapper captures the data source and the memo rather than this store, so it does not rely
  // on the store still being there when an emission arrives.
  std::shared_ptr<DownloadLocalDataSource> source = localDataSource_;
  // Every change of the table reads the whole list again, and nearly all of its rows come back as
  // they were: a row whose stored values stayed keeps the record made from it last time. What is
  // kept per row is small, as a list holds tens of thousands: a digest of its values and where its
  // record sits in the list emitted last, which the list's readers hold anyway.
  struct Mapped {
    RowDigest digest;
    // A position in `listed` of the same memo. It means something only next to the list it was
    // taken from, so `byId` and `listed` must be replaced or cleared together.
    qsizetype index = 0;
  };
  struct Memo {
    QStringList columns;
    QHash<qint64, Mapped> byId;
    QList<DownloadEntity> listed;
  };
  // Held by shared pointer so that the state lives on between calls, and copies of the mapper
  // would work on one memo.
  auto memo = std::make_shared<Memo>();
  DownloadListWatch::Mapper mapper = [source, memo](const Result<database::QueryResult>& emitted) {
    // A failed read leaves the memo alone, so the next good one can still reuse the records from
    // before the failure.
    if (emitted.isFailure()) return DownloadListWatch::Emission::failure(emitted.exceptionOrNull());
    const database::QueryResult& result = emitted.dataOrThrow();
    // A digest covers the values but not the column names. After a change of columns, equal values
    // could stand for different fields, so nothing kept may be reused.
    if (result.columns != memo->columns) {
      memo->byId.clear();
      memo->listed.clear();
      memo->columns = result.columns;
    }
    // Is -1 when the result has no such column. Rows without an id are then mapped anew each time
    // and never enter the memo.
    const qsizetype idColumn = result.columns.indexOf(QStringLiteral("id"));
    QList<DownloadEntity> downloads;
    downloads.reserve(static_cast<qsizetype>(result.rows.size()));
    QHash<qint64, Mapped> next;
    next.reserve(static_cast<qsizetype>(result.rows.size()));
    // Starts empty at each read and is filled only by rows mapped in it. A changed row therefore
    // makes its own copy of a folder name even if a reused record already holds an equal one.
    QSet<QString> seenTexts;
    for (const database::SqlRow& row : result.rows) {
      const std::optional<qint64> id =
          idColumn >= 0 ? row.at(static_cast<std::size_t>(idColumn)).integer() : std::optional<qint64>();
      RowDigest digest;
      if (id) {
        digest = rowDigestOf(row.values());
        const auto kept = memo->byId.find(*id);
        if (kept != memo->byId.end() && kept->digest == digest) {
          // The old index reads from the previous list, while the new one is recorded for the list
          // being built. If row 7 stood at 0 and a new row now comes before it, its record is
          // taken from 0 and noted at 1.
          downloads.append(memo->listed.at(kept->index));
          next.insert(*id, Mapped{digest, downloads.size() - 1});
          continue;
        }
      }
      auto mapped = source->rowOf(row);
      // One unreadable row fails the whole emission instead of silently missing from the list. The
      // memo is dropped with it, so the next emission maps every row from its stored values.
      if (mapped.isFailure()) {
        memo->byId.clear();
        memo->listed.clear();
        return DownloadListWatch::Emission::failure(mapped.exceptionOrNull());
      }
      DownloadEntity download = DownloadMapper::toDomain(mapped.dataOrThrow());
      // Has to happen before the record joins the list, because the list and the memo keep it long
      // after the result is released.
      ownTexts(download, seenTexts);
      downloads.append(std::move(download));
      if (id) next.insert(*id, Mapped{digest, downloads.size() - 1});
    }
    // Replaces the old map instead of merging into it: `next` holds only rows of this read, so
    // deleted rows drop out by themselves.
    memo->byId = std::move(next);
    // Shares the list's buffer with the emission rather than copying the records. A reader that
    // modifies its list detaches from it, so the positions in the memo stay right.
    memo->listed = downloads;
    return DownloadListWatch::Emission::success(std::move(downloads));
  };
  auto watch = std::make_unique<DownloadListWatch>(localDataSource_->watchAllDownloads(), std::move(mapper));
  watch->followUnannounced(localDataSource_->unannouncedChanges());
  return watch;
}

QCoro::Task<Result<std::optional<DownloadEntity>>> DownloadRowStore::getDownloadByBrowserIntentId(
    QString intentId) {
  auto body = [this, intentId = std::move(intentId)]() -> QCoro::Task<std::optional<DownloadEntity>> {
    auto row = (co_await localDataSource_->links().getDownloadByBrowserIntentId(intentId)).dataOrThrow();
    // Unlike a lookup by id, finding no row is a success with an empty value here; only a failed
    // read becomes a failure.
    if (!row) co_return std::nullopt;
    co_return DownloadMapper::toDomain(*row);
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<QSet<qint64>>> DownloadRowStore::getDownloadIdsHeldByPausedExecutions() {
  auto body = [this]() -> QCoro::Task<QSet<qint64>> {
    co_return (co_await localDataSource_->getDownloadIdsHeldByPausedExecutions()).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

// ---- field updates ----

QCoro::Task<Result<void>> DownloadRowStore::updateDownloadStatus(qint64 id, DownloadStatus status,
                                                                       std::optional<QString> errorMessage) {
  auto body = [this, id, status, errorMessage = std::move(errorMessage)]() -> QCoro::Task<> {
    // Only a move to downloading depends on the current status. Every other status is written
    // whatever the row holds now.
    if (status == DownloadStatus::downloading) {
      // A start must not revive a row that was finished or cancelled meanwhile.
      const bool moved = (co_await localDataSource_->transitionDownloadStatusIfCurrent(
                              download_rules::startableStatuses(), id, DownloadStatus::downloading, errorMessage))
                             .dataOrThrow();
      // Thrown rather than ignored, so that the caller does not go on to start work for a row that
      // was never moved.
      if (!moved) throw AppException::download(QStringLiteral("The download changed state before it could start."));
      co_return;
    }
    (co_await localDataSource_->updateDownloadStatus(id, status, errorMessage)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<bool>> DownloadRowStore::transitionDownloadStatusIfCurrent(QList<DownloadStatus> expected,
                                                                              qint64 id, DownloadStatus status) {
  // Here a move that did not happen comes back as a successful Result holding false, not as an
  // error as in updateDownloadStatus; callers have to look at the value.
  co_return co_await localDataSource_->transitionDownloadStatusIfCurrent(std::move(expected), id, status);
}

QCoro::Task<Result<void>> DownloadRowStore::updateDownloadProgress(qint64 id, qint64 downloadedBytes,
                                                                         qint64 speed, qint64 totalBytes) {
  co_return co_await localDataSource_->updateDownloadProgressWithTotal(id, downloadedBytes, speed, totalBytes);
}

QCoro::Task<Result<void>> DownloadRowStore::updateDownloadMetadata(qint64 id, std::optional<QString> title,
                                                                         std::optional<QString> thumbnail,
                                                                         std::optional<QString> uploader,
                                                                         std::optional<QString> qualityLabel) {
  co_return co_await localDataSource_->fields().updateDownloadMetadata(id, std::move(title), std::move(thumbnail),
                                                              std::move(uploader), std::move(qualityLabel));
}

QCoro::Task<Result<void>> DownloadRowStore::updateTempDirPath(qint64 id, std::optional<QString> path) {
  co_return co_await localDataSource_->fields().updateTempDirPath(id, std::move(path));
}

QCoro::Task<Result<void>> DownloadRowStore::updateLocation(qint64 id, QString filename, QString savePath) {
  auto body = [this, id, filename = std::move(filename), savePath = std::move(savePath)]() -> QCoro::Task<> {
    // Called only for its exception: an unknown id ends here, before the folder is checked against
    // the vault and before anything is written.
    co_await requireDownload(id);
    (co_await vaultAdmission_->validateBound(id, savePath)).dataOrThrow();
    (co_await localDataSource_->fields().updateLocation(id, filename, savePath)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::recordMediaKey(qint64 id, QString mediaKey) {
  auto body = [this, id, mediaKey = std::move(mediaKey)]() -> QCoro::Task<> {
    const DownloadEntity row = co_await requireDownload(id);
    std::optional<RetryDownloadPlan> plan = RetryDownloadPlan::tryFromJsonString(row.executionPlanJson.value_or(QString()));
    // A row without a readable plan has nowhere to keep the key, which counts as success. An
    // unchanged key is not written again, which spares a needless write.
    if (!plan || plan->mediaKey == mediaKey) co_return;
    // The key is part of the plan's JSON, so the plan is parsed, changed in this one field and
    // written back as a whole.
    plan->mediaKey = mediaKey;
    (co_await localDataSource_->fields().notePlanMediaKey(id, plan->toJsonString())).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::updateScheduledAt(qint64 id, std::optional<QDateTime> time) {
  co_return co_await localDataSource_->fields().updateScheduledAt(id, std::move(time));
}

QCoro::Task<Result<void>> DownloadRowStore::updateRecurrenceRuleJson(qint64 id,
                                                                           std::optional<QString> ruleJson) {
  auto body = [this, id, ruleJson = std::move(ruleJson)]() -> QCoro::Task<> {
    // Clearing a schedule needs no check; a vault download never repeats.
    if (ruleJson && !ruleJson->isEmpty()) {
      const QString refused = QStringLiteral("vault_recurring_schedule_unsupported");
      // Two signs mark a vault download, a stored binding or a save path that looks like the
      // vault's inbox. Either one is enough to refuse, and the binding is asked first because it
      // needs no row.
      if ((co_await vaultAdmission_->hasDirectBinding(id)).dataOrThrow()) throw AppException::validation(refused);
      const DownloadEntity row = co_await requireDownload(id);
      if (vaultAdmission_->looksLikeInboxPath(row.savePath)) throw AppException::validation(refused);
    }
    (co_await localDataSource_->fields().updateRecurrenceRuleJson(id, ruleJson)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}


QCoro::Task<Result<void>> DownloadRowStore::updatePriority(qint64 id, qint64 priority) {
  auto body = [this, id, priority]() -> QCoro::Task<> {
    // Ownership is looked up at each call, as it decides whether the daemon has to agree before
    // the row is written.
    const bool daemonOwned = (co_await localDataSource_->links().getDaemonOwnership(id)).dataOrThrow().has_value();
    if (daemonOwned) {
      // The daemon orders its own queue; tell it first so a refusal leaves the row as it was.
      if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
      (co_await daemonOwnership_->setPriority(id, daemonPriorityOf(priority))).dataOrThrow();
    }
    (co_await localDataSource_->fields().updatePriority(id, priority)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::updateUrl(qint64 id, QString url) {
  co_return co_await localDataSource_->fields().updateUrl(id, std::move(url));
}

QCoro::Task<Result<void>> DownloadRowStore::updateIsWatched(qint64 id) {
  co_return co_await localDataSource_->fields().updateIsWatched(id);
}

QCoro::Task<Result<void>> DownloadRowStore::saveUserNote(qint64 id, QString note) {
  co_return co_await localDataSource_->fields().saveUserNote(id, std::move(note));
}

// ---- user playlists ----

QCoro::Task<Result<QList<UserPlaylistSummary>>> DownloadRowStore::getUserPlaylists() {
  auto body = [this]() -> QCoro::Task<QList<UserPlaylistSummary>> {
    const auto rows = (co_await localDataSource_->playlists().getUserPlaylistSummaries()).dataOrThrow();
    // Copies the data source's rows into the list type the callers expect; the order stays the
    // same.
    co_return QList<UserPlaylistSummary>(rows.begin(), rows.end());
  };
  co_return co_await core::runCatching(std::move(body));
}

std::unique_ptr<database::WatchedQuery> DownloadRowStore::watchUserPlaylistChanges() {
  return localDataSource_->playlists().watchUserPlaylistChanges();
}

QCoro::Task<Result<QList<UserPlaylistMembership>>> DownloadRowStore::getUserPlaylistMemberships() {
  auto body = [this]() -> QCoro::Task<QList<UserPlaylistMembership>> {
    const auto rows = (co_await localDataSource_->playlists().getUserPlaylistMemberships()).dataOrThrow();
    co_return QList<UserPlaylistMembership>(rows.begin(), rows.end());
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<UserPlaylistChange>> DownloadRowStore::createUserPlaylist(QString title) {
  auto body = [this, title = std::move(title)]() -> QCoro::Task<UserPlaylistChange> {
    // The trimmed form is what gets checked, stored, logged and returned, so "  Mix " is saved as
    // "Mix".
    const QString trimmed = title.trimmed();
    requireStorableUserPlaylistTitle(trimmed);
    const QString id = download_rules::newUserPlaylistId();
    (co_await localDataSource_->playlists().upsertUserPlaylist(id, trimmed)).dataOrThrow();
    core::appLogger.info(QStringLiteral("Created empty user playlist %1 (%2)").arg(id, trimmed));
    // The zero is the number of downloads added: the playlist starts out empty.
    co_return UserPlaylistChange{0, id, trimmed};
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<UserPlaylistChange>> DownloadRowStore::addToUserPlaylist(
    std::vector<qint64> downloadIds, std::optional<QString> playlistId, std::optional<QString> newPlaylistTitle) {
  auto body = [this, downloadIds = std::move(downloadIds), playlistId = std::move(playlistId),
               newPlaylistTitle = std::move(newPlaylistTitle)]() -> QCoro::Task<UserPlaylistChange> {
    // An empty selection is refused up front; otherwise the branch for a new playlist would go on
    // to create one with nothing to put in it.
    if (downloadIds.empty()) {
      throw AppException::validation(QStringLiteral("addToUserPlaylist called with no downloadIds"));
    }
    UserPlaylistChange change;
    // The playlist id chooses the path: without one a new playlist is created together with its
    // downloads, with one the downloads join an existing playlist and `newPlaylistTitle` is not
    // read.
    if (!playlistId) {
      const QString title = newPlaylistTitle.value_or(QString()).trimmed();
      // Checked separately from the general title rules to give a message that fits this call,
      // also when no title was passed at all.
      if (title.isEmpty()) throw AppException::validation(QStringLiteral("New playlist requires a non-empty title"));
      requireStorableUserPlaylistTitle(title);
      change.playlistId = download_rules::newUserPlaylistId();
      change.title = title;
      change.addedCount =
          (co_await localDataSource_->playlists().createUserPlaylistWithDownloads(downloadIds, change.playlistId, title))
              .dataOrThrow();
    } else {
      // The summaries serve two purposes: they prove that the playlist still exists and they
      // supply its title. This lookup stands in for the prefix check that the other playlist edits
      // make.
      const auto summaries = (co_await localDataSource_->playlists().getUserPlaylistSummaries()).dataOrThrow();
      const auto found = std::find_if(summaries.begin(), summaries.end(), [&](const UserPlaylistSummary& summary) {
        return summary.playlistId == *playlistId;
      });
      if (found == summaries.end()) {
        throw AppException::validation(QStringLiteral("Playlist %1 no longer exists").arg(*playlistId));
      }
      change.playlistId = *playlistId;
      // The stored title wins over whatever title the caller had in mind.
      change.title = found->title;
      change.addedCount = (co_await localDataSource_->playlists().addDownloadsToUserPlaylist(downloadIds, *playlistId)).dataOrThrow();
    }
    core::appLogger.info(QStringLiteral("Added %1 download(s) to user playlist %2 (%3)")
                             .arg(change.addedCount)
                             .arg(change.playlistId, change.title));
    co_return change;
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::renameUserPlaylist(QString playlistId, QString title) {
  auto body = [this, playlistId = std::move(playlistId), title = std::move(title)]() -> QCoro::Task<> {
    requireUserPlaylistId(playlistId);
    const QString trimmed = title.trimmed();
    requireStorableUserPlaylistTitle(trimmed);
    const qint64 changed = (co_await localDataSource_->playlists().renameUserPlaylist(playlistId, trimmed)).dataOrThrow();
    // The number of changed rows is the existence check, so no separate read is needed before the
    // write. The attached pair lets a caller recognise this case without parsing the message.
    if (changed == 0) {
      throw AppException::validation(QStringLiteral("Playlist %1 no longer exists").arg(playlistId),
                                     core::TextMap{{QStringLiteral("playlist"), QStringLiteral("notFound")}});
    }
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::deleteUserPlaylist(QString playlistId) {
  auto body = [this, playlistId = std::move(playlistId)]() -> QCoro::Task<> {
    // Only the form of the id is checked. In contrast to renaming, no count of changed rows is
    // looked at, so this method itself raises no error for a playlist that is already gone.
    requireUserPlaylistId(playlistId);
    (co_await localDataSource_->playlists().deleteUserPlaylist(playlistId)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::reorderUserPlaylist(std::vector<qint64> orderedDownloadIds,
                                                                      QString playlistId) {
  auto body = [this, orderedDownloadIds = std::move(orderedDownloadIds),
               playlistId = std::move(playlistId)]() -> QCoro::Task<> {
    requireUserPlaylistId(playlistId);
    // An empty order leaves nothing to arrange and counts as success, but only after the id has
    // passed its check.
    if (orderedDownloadIds.empty()) co_return;
    (co_await localDataSource_->playlists().reorderUserPlaylist(orderedDownloadIds, playlistId)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::removeFromUserPlaylist(qint64 downloadId, QString playlistId) {
  auto body = [this, downloadId, playlistId = std::move(playlistId)]() -> QCoro::Task<> {
    requireUserPlaylistId(playlistId);
    (co_await localDataSource_->playlists().removeDownloadFromUserPlaylist(downloadId, playlistId)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<void>> DownloadRowStore::removeMediaItemFromUserPlaylist(QString mediaItemId,
                                                                                  QString playlistId) {
  auto body = [this, mediaItemId = std::move(mediaItemId), playlistId = std::move(playlistId)]() -> QCoro::Task<> {
    // Same rule as for removing a download; here the entry is named by its media item id, a text,
    // instead of a download's number.
    requireUserPlaylistId(playlistId);
    (co_await localDataSource_->playlists().removeMediaItemFromUserPlaylist(mediaItemId, playlistId)).dataOrThrow();
  };
  co_return co_await core::runCatching(std::move(body));
}

}  // namespace app::downloads
