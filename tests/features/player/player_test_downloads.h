#pragma once

// Completed downloads of the player tests' clips, stored in a real downloads table.

#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_status.h"
#include "support/await_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <optional>

namespace app::player::fixtures {

// A completed download of a copy of `clip` named `name` in `folder` (no copy for an empty clip).
inline downloads::DownloadEntity storeCompletedClip(downloads::DownloadLocalDataSource& source, const QString& folder,
                                                    const QString& clip, const QString& name,
                                                    std::optional<QString> chaptersJson = std::nullopt) {
  QDir().mkpath(folder);
  if (!clip.isEmpty()) {
    QFile::remove(QDir(folder).filePath(name));
    EXPECT_TRUE(QFile::copy(clip, QDir(folder).filePath(name)));
  }
  downloads::NewDownloadRow row;
  row.url = QStringLiteral("https://media.test/") + name;
  row.filename = name;
  row.savePath = folder;
  row.initialStatus = downloads::DownloadStatus::completed;
  row.chaptersJson = std::move(chaptersJson);
  const qint64 id = app::testing::awaitTask(source.insertDownload(row)).dataOrThrow();
  return downloads::DownloadMapper::toDomain(*app::testing::awaitTask(source.getDownloadById(id)).dataOrThrow());
}

}  // namespace app::player::fixtures
