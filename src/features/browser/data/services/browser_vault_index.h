#pragma once

// The index item both browser vaults keep beside their entries: entry id to the time it was stored,
// in milliseconds, in the order written. It is how expired entries are found and the oldest is
// chosen for eviction.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::browser {

class BrowserSecretStorage;

using BrowserVaultIndex = QList<QPair<QString, qint64>>;

struct BrowserVaultIndexRules {
  QString key;
  // The id as written back, or none when a member name is not an id of the vault.
  std::function<std::optional<QString>(const QString& name)> acceptId;
};

// Missing, over 32 KiB or not an object: empty. Members with a malformed name or a non-integer
// time are dropped, and reading stops after 256. Text that is not JSON throws a format error.
BrowserVaultIndex parseBrowserVaultIndex(const std::optional<QString>& text, const BrowserVaultIndexRules& rules);
QString browserVaultIndexText(const BrowserVaultIndex& index);

qsizetype browserVaultIndexOf(const BrowserVaultIndex& index, const QString& id);
void browserVaultIndexSet(BrowserVaultIndex& index, const QString& id, qint64 time);
bool browserVaultIndexRemove(BrowserVaultIndex& index, const QString& id);
// The id with the smallest time, the earlier one on equal times.
QString browserVaultIndexOldest(const BrowserVaultIndex& index);

// Reading, writing and removing through storage: a failure throws the storage's error, so that the
// surrounding change fails as one step.
QCoro::Task<std::optional<QString>> browserVaultRead(BrowserSecretStorage& storage, QString key);
QCoro::Task<void> browserVaultWrite(BrowserSecretStorage& storage, QString key, QString value);
QCoro::Task<void> browserVaultRemove(BrowserSecretStorage& storage, QString key);
QCoro::Task<BrowserVaultIndex> browserVaultReadIndex(BrowserSecretStorage& storage, BrowserVaultIndexRules rules);

// The purge step: deletes the entries whose index time is below `nowMs` minus a day (keys are
// `entryPrefix` and the id) and drops them from the index; true when anything was dropped.
QCoro::Task<bool> browserVaultPurgeIndex(BrowserSecretStorage& storage, BrowserVaultIndex& index, QString entryPrefix,
                                         qint64 nowMs);

// The entries of `entryPrefix` that the index does not list, left behind by a lost or corrupt index:
// those whose own "createdAt" is a day old, or unreadable, are deleted.
QCoro::Task<void> browserVaultPurgeUnlisted(BrowserSecretStorage& storage, const BrowserVaultIndex& index,
                                            QString entryPrefix, BrowserVaultIndexRules rules, qint64 nowMs);

}  // namespace app::browser
