#pragma once

// The upgrade steps that rewrite data rather than only adding schema. Each runs only inside the
// upgrade hook, guards itself with table and column checks, and can run again over its own
// earlier result without changing it further.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

namespace app::database {

class GeneratedAppDatabase;

// v27: source kind, id and selection of older downloads, derived from their playlist id.
QCoro::Task<core::Result<void>> backfillV27SourceIdentity(GeneratedAppDatabase& db, QueryScope scope);
// v28: a media identity for every download outside the vault, an asset for the completed ones,
// and playlist items and collection assignments re-keyed by media item.
QCoro::Task<core::Result<void>> migrateV28(GeneratedAppDatabase& db, QueryScope scope);
// v30: vaulted downloads lose their media identity and source identity.
QCoro::Task<core::Result<void>> migrateV30VaultPrivacy(GeneratedAppDatabase& db, QueryScope scope);
// v31: notes and tags of downloads copied onto their media items.
QCoro::Task<core::Result<void>> migrateV31MediaAnnotations(GeneratedAppDatabase& db, QueryScope scope);
// v34: text timestamps of the library tables become Unix seconds.
QCoro::Task<core::Result<void>> migrateV34LibraryTimestampStorage(GeneratedAppDatabase& db, QueryScope scope);
// v35: missing execution columns added, the new ones filled from older ones.
QCoro::Task<core::Result<void>> migrateV35SourceExecutions(GeneratedAppDatabase& db, QueryScope scope);
// v37: finished executions from before notifications count as already notified.
QCoro::Task<core::Result<void>> baselineV37SourceExecutionNotifications(GeneratedAppDatabase& db, QueryScope scope);

}  // namespace app::database
