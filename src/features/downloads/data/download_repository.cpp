#include "features/downloads/public/data/download_repository.h"

#include "features/downloads/data/unannounced_row_changes.h"

#include <algorithm>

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

void DownloadListWatch::followUnannounced(const std::shared_ptr<UnannouncedRowChanges>& changes) {
  if (!changes) {
    following_.reset();
    return;
  }
  following_ = changes->follow([this](qint64 id, const UnannouncedRowChanges::Patch& patch) {
    // Written on another thread, it is applied on the list's own.
    QMetaObject::invokeMethod(this, [this, id, patch] { applyUnannounced(id, patch); });
  });
}

void DownloadListWatch::applyUnannounced(qint64 id, const std::function<void(DownloadEntity& row)>& patch) {
  if (!query_->isStarted()) return;
  // A read under way may have begun before the write: the list is read again after it.
  if (query_->isRunning() || !latest_ || latest_->isFailure()) {
    query_->runAgain();
    return;
  }
  QList<DownloadEntity> rows = latest_->dataOrThrow();
  const auto listed = std::find_if(rows.begin(), rows.end(), [id](const DownloadEntity& row) { return row.id == id; });
  if (listed == rows.end()) return;
  patch(*listed);
  const DownloadEntity row = *listed;
  latest_ = Emission::success(std::move(rows));
  Q_EMIT quietlyChanged(row);
}

QCoro::Task<std::optional<DownloadEntity>> readDownloadRow(std::shared_ptr<DownloadRowRepository> rows, qint64 id) {
  try {
    core::Result<DownloadEntity> row = co_await rows->getDownloadById(id);
    if (row.isSuccess()) co_return row.dataOrThrow();
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace app::downloads
