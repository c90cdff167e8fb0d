#pragma once

// The built host executable and its libraries as an install tree, as an installed copy holds them:
// "bin/<brand>" and "lib/". The copied host's run path names its tree's own library folder, so each
// tree of a prefix loads its own libraries. The window tests install updates between two such
// trees; the install bench times the same hand-off.

#include "support/update_trees.h"

#include <QtCore/QHash>

namespace app::testing {

class BuiltHostFiles {
 public:
  // The host executable of a build; its libraries are read from the build's library folder.
  explicit BuiltHostFiles(QString hostExecutable);

  // The tree of `version` for `bundle`, its executable "bin/<brandWord>". Empty entries and the
  // reason in `error` when the host's run path is not where it is looked for.
  InstallTree tree(const QString& bundle, const QString& brandWord, const QString& version, QString* error = nullptr);

  // Drops what was read, for the memory of a long test.
  void release() { files_.clear(); }

 private:
  QByteArray read(const QString& path);

  QString host_;
  QHash<QString, QByteArray> files_;
};

}  // namespace app::testing
