#pragma once

// Hands the finished files of a run to the save folder. This is the one place the media output
// pipeline replaces: until it runs the output step, the files yt-dlp finished are published as
// they are, and a file already in the save folder is never replaced (the new one takes the first
// free " (n)" name instead).

#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace app::engines {

struct YtDlpDelivery {
  // Where the main file (the first one given) ended up.
  QString outputPath;
  QStringList deliveredPaths;

  bool operator==(const YtDlpDelivery&) const = default;
};

// "name.ext", "name (1).ext", "name (2).ext", ...: the name for the `index`-th clash.
QString numberedFileName(const QString& fileName, int index);

// Told before the file at `index` moves under `fileName` instead of its planned name (which was
// taken meanwhile); false stops the delivery before that file moves.
using RenameBeforeDelivery = std::function<QCoro::Task<bool>(int index, QString fileName)>;

// Publishes each file into `saveFolder` under its planned name (`plannedNames`, one per file; its
// own name when none are given); the first file is the main output. A name found taken is replaced
// by the first free numbered one that no other file plans, after `renamed` agreed. Fails on the
// first file that cannot be published; files moved before stay delivered.
QCoro::Task<core::Result<YtDlpDelivery>> deliverFinishedFiles(QStringList files, QString saveFolder,
                                                              QStringList plannedNames = {},
                                                              RenameBeforeDelivery renamed = {});

}  // namespace app::engines
