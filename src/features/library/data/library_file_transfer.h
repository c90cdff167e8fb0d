#pragma once

// The copy step shared by the library's media moves and imports: bytes go through the file layer
// into a new work file, and the copy only counts when it holds exactly what the source held
// before and still holds after. Paths go as the file system's bytes (QFile::encodeName), so a
// name that is not UTF-8 is reached under its own name; the text forms encode theirs. Blocking:
// run on a worker.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <type_traits>

namespace app::library {

// Copies `source` into a new file `target`; the file layer's copyFileNow unless a test puts a
// failing or slow one in its place. A step written over text paths is given the names decoded
// (a name that is not UTF-8 then reads as U+FFFD).
class LibraryCopyStep {
 public:
  using Native = std::function<core::Result<void>(const QByteArray& source, const QByteArray& target)>;

  LibraryCopyStep() = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, LibraryCopyStep> &&
             std::is_invocable_r_v<core::Result<void>, const F&, const QString&, const QString&>)
  LibraryCopyStep(F step)  // NOLINT: implicit on purpose, a plain callable stands for a step
      : native_([step = std::move(step)](const QByteArray& source, const QByteArray& target) {
          return step(QFile::decodeName(source), QFile::decodeName(target));
        }) {}
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, LibraryCopyStep> &&
             !std::is_invocable_v<const F&, const QString&, const QString&> &&
             std::is_invocable_r_v<core::Result<void>, const F&, const QByteArray&, const QByteArray&>)
  LibraryCopyStep(F step)  // NOLINT: implicit on purpose
      : native_(std::move(step)) {}

  explicit operator bool() const { return static_cast<bool>(native_); }
  core::Result<void> operator()(const QByteArray& source, const QByteArray& target) const {
    return native_(source, target);
  }
  core::Result<void> operator()(const QString& source, const QString& target) const {
    return native_(QFile::encodeName(source), QFile::encodeName(target));
  }

 private:
  Native native_;
};

LibraryCopyStep defaultLibraryCopyStep();
// The same copy without its flush, for a batch that is flushed by flushCopiesNow before any of its
// copies is published.
LibraryCopyStep unflushedLibraryCopyStep();

// Makes the data of every file durable, in order: the write-out of all is started first, so the
// disk takes them together and one journal commit serves many. Answers how many were flushed
// before the first failure, and that failure ("Cannot flush file").
struct LibraryFlushOutcome {
  qsizetype flushed = 0;
  core::Result<void> result = core::Result<void>::success();
};
LibraryFlushOutcome flushCopiesNow(const QStringList& paths);

// The copy, then the checks: `target` exists with the size `source` had before the copy began, and
// `source` still has that size. Any failure removes `target`; a failed check is the storage failure
// `incompleteMessage` with `target` as its path.
core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QByteArray& source, const QByteArray& target,
                                   const QString& incompleteMessage);
core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QString& source, const QString& target,
                                   const QString& incompleteMessage);

// One file brought to `target`'s folder under the first free numbered form of its name
// ("clip.mp4", "clip (1).mp4", …), never replacing anything there.
struct LibraryTransfer {
  // Absolute, in the file system's bytes.
  QByteArray source;
  QByteArray target;
  // Moved: within one volume a rename that never replaces, else a copy after which the source goes.
  bool move = false;
  LibraryCopyStep copy;
  // Appended to `target`'s name for the work file the copy is made in; the name is shortened
  // where both together would pass 255 bytes.
  QByteArray workSuffix;
  // The storage failure of a copy that did not hold what its source held.
  QString incompleteMessage;
  // The storage failure (with the folder as its path) when every numbered name is taken.
  QString noNameMessage;
};

// The path the file was published at; `target` itself when `source` already is that file.
core::Result<QByteArray> transferFileNow(const LibraryTransfer& transfer);

}  // namespace app::library
