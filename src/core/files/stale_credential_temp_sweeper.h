#pragma once

// Removes private temporary folders that a crash or a forced quit left behind, conservatively:
// only folders whose name marks them as ours, that belong to this user, whose contents are exactly
// what their owner leaves, and that are old enough that no running work can still use them.

#include <QCoro/QCoroTask>
#include <QtCore/QString>

namespace app::core {

class StaleCredentialTempSweeper final {
 public:
  StaleCredentialTempSweeper() = delete;

  enum class Sweep { credentials, scratch, galleryCli, galleryDirect };

  // Credential folders (auth headers, cookies, proxy settings, web pages) in the private root,
  // older than 6 hours and holding nothing or only their one expected file.
  static QCoro::Task<int> run();
  // Scratch folders of conversions and transcriptions in the private root, untouched for 24 hours.
  static QCoro::Task<int> runScratch();
  // gallery-dl partial folders in `stagingRoot` holding only ".part" files, untouched for 24 hours.
  static QCoro::Task<int> runGalleryCli(const QString& stagingRoot);
  // Gallery transfer workspaces in `stagingRoot` holding only "transfer.*" files, untouched for
  // 24 hours.
  static QCoro::Task<int> runGalleryDirect(const QString& stagingRoot);

  // The same sweeps, blocking, over an explicit folder; each answers the number of folders deleted
  // and logs the summary line when it is above zero.
  static int sweep(Sweep sweep, const QString& folder);

  // "Reclaimed 2 stale credential temp directories" and its siblings.
  static QString summaryLine(Sweep sweep, int count);
};

}  // namespace app::core
