#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace app::core {

// The system calls that publishing relies on, behind one small interface so that a test can make
// any single step fail with a chosen errno and watch the fall-through. Paths are encoded file
// names (QFile::encodeName). Every call answers 0 or the errno of the failed call; none throws.
class FsOps {
 public:
  virtual ~FsOps() = default;

  // renameat2(RENAME_NOREPLACE): fails with EEXIST instead of replacing the destination.
  virtual int renameNoReplace(const QByteArray& from, const QByteArray& to) = 0;
  // link(2); EEXIST when the new name is taken.
  virtual int link(const QByteArray& existing, const QByteArray& newPath) = 0;
  virtual int unlink(const QByteArray& path) = 0;
  // rename(2), which replaces the destination.
  virtual int rename(const QByteArray& from, const QByteArray& to) = 0;
  // Creates a new empty regular file; EEXIST when anything exists under that name.
  virtual int createExclusive(const QByteArray& path) = 0;
  // Copy-on-write clone (FICLONE) of a regular file into a new file; a link as source is refused
  // rather than followed. On failure nothing is left at `destination`.
  virtual int cloneFile(const QByteArray& source, const QByteArray& destination) = 0;
  // Size of the entry itself (links not followed); ENOENT when nothing is there.
  virtual int entrySize(const QByteArray& path, qint64& size) = 0;

  // The real calls; shared and stateless.
  static FsOps& system();
};

// The real calls. Not final: a test double derives from it and overrides the step it breaks.
class SystemFsOps : public FsOps {
 public:
  int renameNoReplace(const QByteArray& from, const QByteArray& to) override;
  int link(const QByteArray& existing, const QByteArray& newPath) override;
  int unlink(const QByteArray& path) override;
  int rename(const QByteArray& from, const QByteArray& to) override;
  int createExclusive(const QByteArray& path) override;
  int cloneFile(const QByteArray& source, const QByteArray& destination) override;
  int entrySize(const QByteArray& path, qint64& size) override;
};

}  // namespace app::core
