#pragma once

// The key-value records of the app_settings table: a few small values kept next to the rows they
// concern (library root journals, followed-channel scan state). Each call runs in the given scope,
// inside the caller's transaction when there is one; none opens a transaction of its own.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QString>

#include <optional>

namespace app::database {

class GeneratedAppDatabase;

// The stored value of `key`, or nothing when the key has no row. The empty text is a value.
QCoro::Task<core::Result<std::optional<QString>>> getSetting(GeneratedAppDatabase& db, QString key,
                                                             QueryScope scope = {});

// Stores `value` under `key`, replacing the value of an existing row (one insert with an
// on-conflict update on the key).
QCoro::Task<core::Result<void>> setSetting(GeneratedAppDatabase& db, QString key, QString value,
                                           QueryScope scope = {});

// Deletes the row of `key`; the number of rows deleted (0 or 1).
QCoro::Task<core::Result<qint64>> deleteSetting(GeneratedAppDatabase& db, QString key, QueryScope scope = {});

}  // namespace app::database
