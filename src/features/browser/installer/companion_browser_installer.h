#pragma once

// The companion desktop browser of the product family exists only on Windows. Here the installer
// answers `unsupported` for every inspection and installation, opening it fails with
// "browser_not_installed", and the browser tab always uses the built-in browser. The controller
// is the state the browser screens and the update hand-off read.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace app::browser {

enum class TarnuBrowserInstallPhase { checking, notInstalled, downloading, installing, ready, updateAvailable, error, unsupported };

struct TarnuBrowserInstallState {
  TarnuBrowserInstallPhase phase = TarnuBrowserInstallPhase::checking;
  double progress = 0;  // 0 to 1 of the current download or installation
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;
  std::optional<QString> installedVersion;
  std::optional<QString> availableVersion;
  std::optional<QString> errorCode;

  // The progress in whole percent, rounded; 0 while nothing is reported.
  int percentage() const;
  bool operator==(const TarnuBrowserInstallState&) const = default;
};

class TarnuBrowserInstaller {
public:
  // `supported`: whether the companion browser exists on this platform (never on this desktop;
  // tests may say otherwise to see the gate).
  explicit TarnuBrowserInstaller(bool supported = false) : supported_(supported) {}
  virtual ~TarnuBrowserInstaller() = default;

  bool isSupported() const { return supported_; }
  bool isCancelled() const { return cancelled_; }

  virtual QCoro::Task<TarnuBrowserInstallState> inspect();
  virtual QCoro::Task<TarnuBrowserInstallState> checkForUpdate(TarnuBrowserInstallState state);
  // The states of an installation: here exactly one, `unsupported` with both counters 0.
  virtual QCoro::Task<std::vector<TarnuBrowserInstallState>> install();
  // Checks the link first (blank is none; otherwise http(s) with a host, else the argument error
  // "Expected an HTTP(S) URL"), then fails with the state error "browser_not_installed": no
  // installation is ever found here.
  virtual QCoro::Task<void> open(std::optional<QString> url);
  void cancel() { cancelled_ = true; }

  // The link `open` would pass on, normalised; none for a blank link. Throws the argument error.
  static std::optional<QString> validatedLaunchUrl(const std::optional<QString>& url);

protected:
  void clearCancelled() { cancelled_ = false; }

private:
  bool supported_;
  bool cancelled_ = false;
};

class TarnuBrowserInstallController final : public QObject {
  Q_OBJECT
public:
  // Starts in `checking` and begins `refresh()` at once.
  explicit TarnuBrowserInstallController(std::shared_ptr<TarnuBrowserInstaller> installer, QObject* parent = nullptr);
  ~TarnuBrowserInstallController() override;
  Q_DISABLE_COPY_MOVE(TarnuBrowserInstallController)

  const TarnuBrowserInstallState& state() const { return state_; }

  // `checking`, then what the installer finds (and, when it is ready, whether an update waits).
  QCoro::Task<void> refresh();
  QCoro::Task<void> open(std::optional<QString> url);
  // True after an open; false when the browser is not installed; other failures are passed on.
  QCoro::Task<bool> openIfInstalled(std::optional<QString> url);
  void dispose();

Q_SIGNALS:
  void stateChanged();

private:
  void setState(TarnuBrowserInstallState state);

  std::shared_ptr<TarnuBrowserInstaller> installer_;
  TarnuBrowserInstallState state_;
  bool disposed_ = false;
};

}  // namespace app::browser
