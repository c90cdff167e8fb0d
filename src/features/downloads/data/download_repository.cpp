#include "features/downloads/public/data/download_repository.h"

namespace app::downloads {

DownloadListWatch::DownloadListWatch(std::unique_ptr<database::WatchedQuery> query, Mapper mapper, QObject* parent)
    : QObject(parent), query_(std::move(query)), mapper_(std::move(mapper)) {
  // The records made from the rows are kept here; the rows themselves are not.
  query_->setKeepsLatest(false);
  connect(query_.get(), &database::WatchedQuery::emitted, this,
          [this](const core::Result<database::QueryResult>& result) {
            latest_ = mapper_(result);
            Q_EMIT emitted(*latest_);
          });
}

DownloadListWatch::~DownloadListWatch() = default;

void DownloadListWatch::start() { query_->start(); }

QCoro::Task<std::optional<DownloadEntity>> readDownloadRow(std::shared_ptr<DownloadRowRepository> rows, qint64 id) {
  try {
    core::Result<DownloadEntity> row = co_await rows->getDownloadById(id);
    if (row.isSuccess()) co_return row.dataOrThrow();
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace app::downloads
