#pragma once

// Moves and renames the files of many downloads at once, for the batch operations bar. Each
// download is handled on its own and ends counted in the result with its messages; one failure
// never stops the batch. A file is never placed over another: every placement is a publish
// without replacement, and a name taken meanwhile moves on to the next counter. When the stored
// location cannot be written after a move, the file goes back.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::database {
class AppDatabase;
struct Download;
}

namespace app::downloads {

// Messages take no part in equality: two batches with the same counts are the same outcome.
struct BatchResult {
  int succeeded = 0;
  int failed = 0;
  QStringList messages;

  bool operator==(const BatchResult& other) const {
    return succeeded == other.succeeded && failed == other.failed;
  }
  // "BatchResult(succeeded: <n>, failed: <n>)"
  QString toString() const;
};

std::size_t qHash(const BatchResult& result, std::size_t seed = 0);

class BatchFileOperationsService final {
public:
  struct Options {
    // Whether a folder is the vault's download inbox; none: no vault.
    std::function<bool(const QString& folder)> looksLikeVaultInbox;
    // Stores a row's new file name and folder; none: the download row and its media asset together.
    std::function<QCoro::Task<core::Result<void>>(qint64 id, QString fileName, QString folder)> storeLocation;
    // Called with the chosen target right before a file is placed there (tests take the name).
    std::function<void(const QString& target)> beforePlacing;
  };

  explicit BatchFileOperationsService(database::AppDatabase& database, Options options = {});

  QCoro::Task<BatchResult> moveFiles(QList<qint64> ids, QString folder);
  QCoro::Task<BatchResult> renameFiles(QList<qint64> ids, QString pattern);

  // The tokens {title}, {uploader}, {date} and {index}, replaced in that order; nothing cleaned.
  static QString applyPattern(const QString& pattern, const QString& fileName, int index,
                              const std::optional<QString>& title, const std::optional<QString>& uploadDate,
                              const std::optional<QString>& uploader);
  // Split at the last ".": "a.b.mp4" -> ("a.b", ".mp4"), ".mp4" -> ("", ".mp4"), "a" -> ("a", "").
  static QString stemOf(const QString& fileName);
  static QString extensionOf(const QString& fileName);
  // A stem that can only name an entry of its own folder: no separators, NUL or control
  // characters, white space runs folded, no leading "-" or "."; empty when nothing is left.
  static QString bareStem(const QString& stem);
  // "<stem><ext>" or "<stem> (<n>)<ext>", the stem shortened so the name keeps the byte limit.
  static QString candidateName(const QString& stem, const QString& extension, int counter);

private:
  QCoro::Task<bool> isVaultBound(qint64 id, QString saveFolder);
  // The row of `id` when a batch operation may touch it; otherwise none and the message its
  // operation (named by `label`) fails with.
  QCoro::Task<std::pair<std::optional<database::Download>, QString>> operableRow(qint64 id, QString label);
  QCoro::Task<core::Result<void>> storeLocation(qint64 id, QString fileName, QString folder);

  database::AppDatabase& database_;
  Options options_;
};

}  // namespace app::downloads
