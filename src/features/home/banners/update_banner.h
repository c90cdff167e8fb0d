#pragma once

// The strip under the home header that offers a newer version of the app and then follows the
// self-update through downloading, verifying, restart and failure, offering the one action that
// fits. It starts a mandatory download by itself once, reports when it is seen and dismissed, and
// sends the user to the brand's website when the offer cannot be downloaded in the app. It takes
// no space while there is no offer.

#include "core/config/brand_config.h"
#include "core/config/brand_website.h"
#include "features/home/banners/banner_strip.h"
#include "features/home/banners/update_banner_rules.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QPushButton;
class QToolButton;

namespace app::core {
class AppUpdateNotifier;
class AutoUpdateNotifier;
}  // namespace app::core

namespace app::backend {
class AnalyticsService;
}

namespace app::desktop {
class ExternalLinkOpener;
}

namespace app::crash_signals {
class CrashSignalsController;
class UpdateFixBlock;
}

namespace app::home {

struct UpdateBannerServices {
  // The current offer; the banner clears it when dismissed.
  QPointer<core::AppUpdateNotifier> offers;
  QPointer<core::AutoUpdateNotifier> updates;
  // None: no usage events.
  std::shared_ptr<backend::AnalyticsService> analytics;
  // Opens the brand's download page; the desktop's browser when not given.
  std::shared_ptr<desktop::ExternalLinkOpener> opener;
  core::Brand brand = core::BrandConfig::current().brand();
  core::BrandWebsiteSettings website;
  // The update offer dialog over the banner; the app's update dialog when not given.
  std::function<void(QWidget* context)> showUpdateDialog;
  // The crashes an idle offer fixes are listed under the banner's row; none: no list.
  QPointer<crash_signals::CrashSignalsController> crashSignals;
  // Reads what the last install that did not apply left (its version, and whether the copy must
  // be installed elsewhere first) and answers it, at once or later; nothing when none is recorded.
  // An idle offer of that version says so. None: not read.
  std::function<void(std::function<void(std::optional<QString> version, bool needsOtherFolder)>)> readNotApplied;
};

class UpdateBanner final : public BannerStrip {
  Q_OBJECT

 public:
  explicit UpdateBanner(UpdateBannerServices services, QWidget* parent = nullptr);
  ~UpdateBanner() override;

  bool isWideLayout() const { return wide_; }
  UpdateBannerAction primaryAction() const { return actions_.primary; }
  QString titleText() const;
  QString subtitleText() const;
  QPushButton* primaryButton() const { return primary_; }
  QToolButton* dismissButton() const { return dismiss_; }
  BannerText* titleLabel() const { return title_; }
  crash_signals::UpdateFixBlock* fixBlock() const { return fixBlock_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void redraw();
  void placeParts(bool wide);
  void runPrimary();
  void startDownload(const QString& source);
  void openWebsiteDownload();
  void showUpdateDialog();
  void dismissBanner();
  void reportVisible(const QString& version, bool mandatory);

  UpdateBannerServices services_;
  QGridLayout* grid_ = nullptr;
  BannerMark* mark_ = nullptr;
  BannerText* title_ = nullptr;
  BannerText* subtitle_ = nullptr;
  QPushButton* primary_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  crash_signals::UpdateFixBlock* fixBlock_ = nullptr;
  bool wide_ = true;
  UpdateBannerActions actions_;
  // For the life of the banner: the version whose visibility was last reported, and whether it
  // already started a mandatory download.
  std::optional<QString> lastReportedVersion_;
  // The version whose last install did not apply, as read once.
  std::optional<QString> notAppliedVersion_;
  bool notAppliedNeedsOtherFolder_ = false;
  bool autoStarted_ = false;
};

}  // namespace app::home
