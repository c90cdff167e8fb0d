/*
 * Awaits the providers' recovery and turns a thrown std::exception into a failed Result, so thrown
 * and returned failures share one branch that logs and answers false.
 */
#include "features/library/ui/library_startup_recovery.h"

#include "features/library/ui/library_providers.h"

#include <QCoro/QCoroTask>

namespace app::library {

// `providers` is held by reference across the await and must outlive the task; `log` is kept by
// value.
QCoro::Task<bool> runLibraryStartupRecovery(LibraryProviders& providers, LibraryStartupRecoveryLog log) {
  core::Result<LibraryRecoveryReport> report = core::Result<LibraryRecoveryReport>::success({});
  try {
    report = co_await providers.recovery();
  } catch (const std::exception& thrown) {
    report = core::Result<LibraryRecoveryReport>::failure(core::PlainException(QString::fromUtf8(thrown.what())));
  }
  if (report.isFailure()) {
    if (log.error) log.error(QStringLiteral("Library recovery failed: ") + report.exceptionOrNull()->toString());
    co_return false;
  }
  const LibraryRecoveryReport counts = report.dataOrThrow();
  // Counts of 2, 0 and 1 are logged; all zeros log nothing and still answer true.
  if ((counts.recovered > 0 || counts.discarded > 0 || counts.unresolved > 0) && log.info) {
    log.info(QStringLiteral("Library recovery: %1 recovered, %2 discarded, %3 unresolved")
                 .arg(counts.recovered)
                 .arg(counts.discarded)
                 .arg(counts.unresolved));
  }
  co_return true;
}

}  // namespace app::library
