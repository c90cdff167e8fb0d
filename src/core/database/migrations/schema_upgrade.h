#pragma once

// The create and upgrade sequences of the schema. Neither runs in a transaction: each statement
// commits by itself, and every step is written to run again over its own earlier result, so an
// upgrade that stopped part-way is completed by the next open from the same stored version.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

namespace app::database {

class GeneratedAppDatabase;

// A new file: every table whole, every index set, the history revision row and triggers, the
// vault capacity lock row.
QCoro::Task<core::Result<void>> createSchema(GeneratedAppDatabase& db, QueryScope scope);

// A file written at version `from`: every step above `from` up to `to`, in order. The first
// failing step ends the upgrade with its failure.
QCoro::Task<core::Result<void>> upgradeSchema(GeneratedAppDatabase& db, QueryScope scope, int from, int to);

}  // namespace app::database
