#pragma once

// The small schema operations the create and upgrade sequences are built from. Every one of them
// runs on the scope of the open and may run a second time over its own earlier result.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QSet>
#include <QtCore/QString>

namespace app::database {

class GeneratedAppDatabase;

// One raw schema or data statement without bound values and without declared changes: nothing
// can watch while the database opens.
QCoro::Task<core::Result<void>> runSchemaStatement(GeneratedAppDatabase& db, QueryScope scope, QString sql);

// The column names of a table of the schema ("PRAGMA table_info('<table>')"); empty for a table
// that does not exist. `table` must be one of the schema's own names.
QCoro::Task<core::Result<QSet<QString>>> columnNamesOf(GeneratedAppDatabase& db, QueryScope scope, QString table);

// True when the table exists and holds every one of `columns`.
QCoro::Task<core::Result<bool>> hasColumns(GeneratedAppDatabase& db, QueryScope scope, QString table,
                                           QStringList columns);

// "ALTER TABLE <table> ADD COLUMN <definition>" from the column's present definition, through the
// safe wrapper: an already present column costs a warning line with `label`.
QCoro::Task<core::Result<void>> addColumnFromDefinition(GeneratedAppDatabase& db, QueryScope scope, QString label,
                                                        QString table, QString column);

// "CREATE TABLE IF NOT EXISTS" of the table's present definition, through the safe wrapper.
QCoro::Task<core::Result<void>> createWholeTable(GeneratedAppDatabase& db, QueryScope scope, QString label,
                                                 QString table);

// "sourcePlatform" -> "source_platform": an underscore before every capital that follows a
// lower-case letter or a digit, then everything lower-cased.
QString camelToSnake(const QString& name);

}  // namespace app::database
