#pragma once

// The page shown in place of everything else when the native core could not be loaded or belongs
// to another build: what happened, the ways out (an offered app update, reinstalling from the
// brand's website, quitting) and the failure text to copy.

#include "app/startup/hard_exit.h"
#include "core/config/brand_website.h"
#include "core/errors/exception.h"

#include <QtWidgets/QWidget>

#include <functional>

class QPushButton;
class QTextEdit;
class QUrl;

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;
class BrandConfig;
class SessionMarker;

// Stamps the running session ended with the reason "bridge", then ends the process at once with
// code 0 through `exit`; open windows and pending work are left as they are.
void quitFromBridgeFailure(SessionMarker& marker, const ProcessExit& exit);
// The same with the process's marker and hardExit.
void quitFromBridgeFailure();

// What the screen works with; every member has a default for the running app.
struct NativeBridgeFailureScreenServices {
  // The build's brand when none.
  const BrandConfig* brand = nullptr;
  // No update is offered without one.
  const AppUpdateNotifier* updates = nullptr;
  // The update the offer downloads; none: the offer sends the user to the website.
  AutoUpdateNotifier* downloads = nullptr;
  // The process's marker when none.
  SessionMarker* sessionMarker = nullptr;
  // hardExit when empty.
  ProcessExit exit;
  // Hands the address to the desktop's browser; QDesktopServices::openUrl when empty.
  std::function<bool(const QUrl&)> openUrl;
  // Opens the update offer over the screen; UpdateDialog::showFromProvider when empty.
  std::function<void(QWidget* screen)> showUpdateOffer;
  BrandWebsiteSettings website;
};

class NativeBridgeFailureScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit NativeBridgeFailureScreen(ExceptionPtr failure, NativeBridgeFailureScreenServices services = {},
                                     QWidget* parent = nullptr);
  ~NativeBridgeFailureScreen() override;
  Q_DISABLE_COPY_MOVE(NativeBridgeFailureScreen)

  const ExceptionPtr& failure() const { return failure_; }
  // Corner radius of the logo and the details box for a brand.
  static int cornerRadius(const BrandConfig& brand);

 private:
  void showUpdateButtonWhenOffered();
  void openDownloadPage();
  void quit();

  ExceptionPtr failure_;
  NativeBridgeFailureScreenServices services_;
  QPushButton* updateButton_ = nullptr;
  QTextEdit* details_ = nullptr;
};

}  // namespace app::core
