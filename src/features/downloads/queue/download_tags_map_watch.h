#pragma once

// Every download's tags as one live map (download id -> tag names in row order), emitted when
// started and again after every change of the download tags; the filtered download lists read it.
// Downloads without tags have no entry.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"
#endif

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::database {
class GeneratedAppDatabase;
class WatchedQuery;
}  // namespace app::database

namespace app::downloads {

using DownloadTagsMap = QHash<qint64, QStringList>;

class DownloadTagsMapWatch final : public QObject {
  Q_OBJECT

public:
  using Emission = core::Result<DownloadTagsMap>;

  explicit DownloadTagsMapWatch(database::GeneratedAppDatabase& database, QObject* parent = nullptr);
  ~DownloadTagsMapWatch() override;
  Q_DISABLE_COPY_MOVE(DownloadTagsMapWatch)

  void start();
  // The last emission; nothing before the first.
  const std::optional<Emission>& latest() const { return latest_; }

Q_SIGNALS:
  void emitted(const app::core::Result<app::downloads::DownloadTagsMap>& tags);

private:
  std::unique_ptr<database::WatchedQuery> query_;
  std::optional<Emission> latest_;
};

}  // namespace app::downloads
