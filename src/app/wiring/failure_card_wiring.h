#pragma once

// What the right panel's failed card gets from the container beyond the downloads: the failure
// advice (its hint, "show me how", the shown marker, the same-error line and the card's retries),
// the failure help section's try-again through the incident watcher, and whether cookies are
// stored for a site.

#include "features/download_views/item_view/right_panel_item_view.h"

#include <QtCore/QObject>
#include "core/utils/task_forward.h"

#include <QtCore/QStringList>

#include <functional>

namespace app::core {
class AppContainer;
}

namespace app::incidents {
struct FailureHelpServices;
}

namespace app::downloads {

// The failure section's "try again" once a fix is out: the incident watcher's retries of the failed
// downloads of that site and code, one after another, through the list's own retry.
std::function<void(const QString& site, const QString& code)> failureSectionTryAgain(core::AppContainer& container);

// The container's failure advice as the failed card asks for it.
download_views::FailedCardAdvicePort failedCardAdvice(core::AppContainer& container);

// The platforms with stored browser cookies, read in the background; empty until read. Each
// `refresh` reads them again and `changed` follows a read that found another list.
class PlatformCookiePresence final : public QObject {
  Q_OBJECT

 public:
  using Reader = std::function<QCoro::Task<QStringList>()>;
  explicit PlatformCookiePresence(Reader read, QObject* parent = nullptr);

  // Over the container's browser cookie snapshots.
  static Reader containerReader(core::AppContainer& container);

  bool has(const QString& site) const;
  const QStringList& platforms() const { return platforms_; }
  bool loaded() const { return loaded_; }
  void refresh();

 Q_SIGNALS:
  void changed();

 private:
  Reader read_;
  QStringList platforms_;
  bool loaded_ = false;
  bool reading_ = false;
  bool again_ = false;
};

// What lies under a failed card: the same-error line when the advice did not help, the advice's
// shown marker, and the failure help section over `help`.
QWidget* failedCardBelow(core::AppContainer& container, const incidents::FailureHelpServices& help,
                         const DownloadEntity& download, QWidget* parent);

}  // namespace app::downloads
