#include "core/tools/binary_downloader.h"

#include <QCoro/QCoroTask>

namespace app::core {

BinaryDownloader::BinaryDownloader(Options options, std::shared_ptr<ToolHttpClient> client)
    : options_(std::move(options)), client_(std::move(client)) {}

BinaryDownloader::~BinaryDownloader() = default;

QCoro::Task<void> BinaryDownloader::download(BinaryInfo info, QString installDir, Validator validator,
                                             BinaryDownloadSink sink, CancellationSignal cancel) {
  (void)info, (void)installDir, (void)validator, (void)cancel;
  sink(BinaryDownloadProgress::starting());
  sink(BinaryDownloadProgress::failed(QStringLiteral("Unknown binary download error.")));
  co_return;
}

}  // namespace app::core
