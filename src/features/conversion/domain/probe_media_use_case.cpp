/*
 * Probes a file through the repository; dataOrThrow unwraps the answer inside runCatching, which
 * hands back a single Result.
 */
#include "features/conversion/public/domain/conversion_repository.h"

#include <QCoro/QCoroTask>

namespace app::conversion {

QCoro::Task<core::Result<MediaInfo>> ProbeMediaUseCase::call(QString path) {
  co_return co_await core::runCatching([this, path]() -> QCoro::Task<MediaInfo> {
    co_return (co_await repository_.probeFile(path)).dataOrThrow();
  });
}

}  // namespace app::conversion
