/*
 * Implements the status test, the capture request slots and the null subsystems. A slot's setter
 * stores the value before it signals, so a listener can read or take it at once. The null
 * operations either log a warning or complete without doing anything.
 */
#include "app/shell/route_interfaces.h"

#include "core/logging/app_logger.h"
#include "features/downloads/records/download_entity.h"

#include <QCoro/QCoroTask>

namespace app::shell {

// There is no default label, so compilers that check enum switches can point out a status added
// later. A value outside the enum counts as inactive.
bool isActiveConversion(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::completed:
    case ConversionStatus::failed:
    case ConversionStatus::cancelled:
      return false;
    case ConversionStatus::queued:
    case ConversionStatus::probing:
    case ConversionStatus::converting:
    case ConversionStatus::paused:
      return true;
  }
  return false;
}

// Signals even if the new request equals the old one, so a repeated request is still noticed.
void CapturePendingRequests::setDownload(work::CaptureDownloadRequest request) {
  download_ = std::move(request);
  Q_EMIT downloadChanged();
}

void CapturePendingRequests::setPlaySavedFile(QString path) {
  playSavedFile_ = std::move(path);
  Q_EMIT playSavedFileChanged();
}

void CapturePendingRequests::setOpenInApp(QString link) {
  openInApp_ = std::move(link);
  Q_EMIT openInAppChanged();
}

// Passing nullopt clears the summary, and that is signalled too.
void CapturePendingRequests::setOutputSummary(std::optional<QVariantMap> summary) {
  outputSummary_ = std::move(summary);
  Q_EMIT outputSummaryChanged();
}

// The slot is emptied before the signal, so a handler that takes again gets nothing and causes no
// further signal.
std::optional<work::CaptureDownloadRequest> CapturePendingRequests::takeDownload() {
  std::optional<work::CaptureDownloadRequest> taken = std::exchange(download_, std::nullopt);
  if (taken) Q_EMIT downloadChanged();
  return taken;
}

std::optional<QString> CapturePendingRequests::takePlaySavedFile() {
  std::optional<QString> taken = std::exchange(playSavedFile_, std::nullopt);
  if (taken) Q_EMIT playSavedFileChanged();
  return taken;
}

std::optional<QString> CapturePendingRequests::takeOpenInApp() {
  std::optional<QString> taken = std::exchange(openInApp_, std::nullopt);
  if (taken) Q_EMIT openInAppChanged();
  return taken;
}

void NullPlayerScreens::openExpandedPlayer(const downloads::DownloadEntity& download) {
  core::appLogger.warning(QStringLiteral("[Player] No player to open download #") + QString::number(download.id));
}

// The default for implementations with nothing to flush at quit.
QCoro::Task<void> DesktopPictureInPicture::closeForQuit() { co_return; }

QCoro::Task<void> NullDesktopPictureInPicture::requestTerminal() { co_return; }

QCoro::Task<void> NullDesktopPictureInPicture::toggle() {
  core::appLogger.warning(QStringLiteral("[PiP] Picture-in-picture is not available"));
  co_return;
}

QCoro::Task<void> NullCaptureWindow::hide() { co_return; }

// False reports that the link was not started here.
QCoro::Task<bool> NullCaptureDownloadCoordinator::tryStartDirectDownload(work::CaptureDownloadRequest, core::ProxyRouteSnapshot) {
  co_return false;
}

void NullMessagesPanelControl::open() {
  core::appLogger.warning(QStringLiteral("[Messages] Team messages are not available"));
}

}  // namespace app::shell
