/*
 * Turns each result of a watched tags query into a hash from download id to tag names, or into a
 * failure carrying the query's error, and emits it. The value is stored before the signal goes
 * out, so a slot that reads latest() finds the emission it is being told about.
 */
#include "features/downloads/queue/download_tags_map_watch.h"

#include "core/database/queries/media_queries.h"
#include "core/database/watched_query.h"

namespace app::downloads {

DownloadTagsMapWatch::DownloadTagsMapWatch(database::GeneratedAppDatabase& database, QObject* parent)
    : QObject(parent), query_(database::MediaQueries(database).watchAllTagsMap()) {
  connect(query_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            const core::Result<std::map<qint64, QStringList>> read = database::MediaQueries::tagsMapOf(result);
            if (read.isFailure()) {
              latest_ = Emission::failure(read.exceptionOrNull());
            } else {
              DownloadTagsMap tags;
              for (const auto& [id, names] : read.dataOrThrow()) tags.insert(id, names);
              latest_ = Emission::success(std::move(tags));
            }
            Q_EMIT emitted(*latest_);
          });
}

DownloadTagsMapWatch::~DownloadTagsMapWatch() = default;

void DownloadTagsMapWatch::start() { query_->start(); }

}  // namespace app::downloads
