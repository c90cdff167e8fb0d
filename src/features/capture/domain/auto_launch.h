#pragma once

// Starting the application at login in background live-watch mode: the state the settings row and
// the live-watch prompt read, the controller that serialises reads and changes of the
// registration, and the services that own the registration (the XDG autostart entry on Linux).

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace app::capture {

enum class AutoLaunchStatus { enabled, disabled, loading, unavailable };
// "AutoLaunchStatus.enabled".
QString toString(AutoLaunchStatus status);

struct AutoLaunchState {
  AutoLaunchStatus status = AutoLaunchStatus::loading;
  bool isChanging = false;
  bool operator==(const AutoLaunchState&) const = default;
  AutoLaunchState copyWith(std::optional<AutoLaunchStatus> nextStatus, std::optional<bool> changing = {}) const {
    return {nextStatus.value_or(status), changing.value_or(isChanging)};
  }
};

// "linux" is a predefined macro here, hence linuxDesktop.
enum class DesktopAutoLaunchPlatform { windows, macos, linuxDesktop, unsupported };
// Linux where an autostart folder can be written (or made), else unsupported.
DesktopAutoLaunchPlatform currentDesktopAutoLaunchPlatform();

// A caller's mistake (a relative path, an empty identifier); `name` is the argument's.
class AutoLaunchArgumentError final : public std::invalid_argument {
 public:
  AutoLaunchArgumentError(QString name, QString message);
  const QString& name() const { return name_; }

 private:
  QString name_;
};

// An operation the service cannot do in its state (before initialize, no HOME).
class AutoLaunchStateError final : public std::runtime_error {
 public:
  explicit AutoLaunchStateError(const QString& message);
};

class AutoLaunchService {
 public:
  virtual ~AutoLaunchService() = default;
  virtual QCoro::Task<void> initialize(QString appId, QString appName, QString appPath, QStringList arguments) = 0;
  virtual QCoro::Task<bool> isEnabled() = 0;
  // True when enabled (or disabled) afterwards.
  virtual QCoro::Task<bool> enable() = 0;
  virtual QCoro::Task<bool> disable() = 0;
};

// The XDG autostart entry "<autostart folder>/<identifier>.desktop".
class LinuxXdgAutoLauncher final : public AutoLaunchService {
 public:
  // Empty: from XDG_CONFIG_HOME, else HOME (read at initialize).
  explicit LinuxXdgAutoLauncher(QString autostartDirectory = {});
  QCoro::Task<void> initialize(QString appId, QString appName, QString appPath, QStringList arguments) override;
  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<bool> enable() override;
  QCoro::Task<bool> disable() override;

  // Empty until initialize.
  const QString& entryPath() const { return entryPath_; }
  const QString& contents() const { return contents_; }

  // "{XDG_CONFIG_HOME}/autostart" when absolute, else "{HOME}/.config/autostart"; a state error
  // without HOME.
  static QString defaultDirectory();
  static QString buildDesktopEntry(const QString& appName, const QStringList& arguments, const QString& appPath);
  // Throws AutoLaunchArgumentError ("value") for a NUL, line feed or carriage return.
  static QString escapeExecToken(const QString& value);
  static QString escapeStringValue(const QString& value);

 private:
  void requireInitialized(const char* operation) const;

  QString directory_;
  QString entryPath_;
  QString contents_;
  bool initialized_ = false;
};

// Where no autostart folder can be written; the controller never calls it.
class UnsupportedAutoLauncher final : public AutoLaunchService {
 public:
  QCoro::Task<void> initialize(QString appId, QString appName, QString appPath, QStringList arguments) override;
  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<bool> enable() override;
  QCoro::Task<bool> disable() override;
};

std::unique_ptr<AutoLaunchService> createDesktopAutoLaunchService(DesktopAutoLaunchPlatform platform);

// Identifier characters outside A-Z a-z 0-9 . _ - become "-"; an argument error
// ("appIdentifier") when nothing is left.
QString autoLaunchSafeIdentifier(const QString& identifier);
// The brand's bundle identifier ("com.tarnu.app").
QString autoLaunchAppId();

inline constexpr char kBackgroundLiveWatchArgument[] = "--background-live-watch";

class AutoLaunchController final : public QObject {
  Q_OBJECT

 public:
  struct Inputs {
    DesktopAutoLaunchPlatform platform = DesktopAutoLaunchPlatform::unsupported;
    std::shared_ptr<AutoLaunchService> service;
    QString appId;
    QString appName;
    // The running executable; ignored when the platform is unsupported.
    QString appPath;
  };

  // Starts the first refresh at once.
  explicit AutoLaunchController(Inputs inputs, QObject* parent = nullptr);
  ~AutoLaunchController() override;
  Q_DISABLE_COPY_MOVE(AutoLaunchController)

  const AutoLaunchState& state() const { return state_; }
  DesktopAutoLaunchPlatform platform() const { return platform_; }
  bool isSupported() const { return supported_; }
  const QStringList& arguments() const { return arguments_; }
  const QString& appPath() const { return appPath_; }

  // Waits for a running change, then reads; concurrent refreshes share one read.
  QCoro::Task<AutoLaunchStatus> refresh();
  // True when the registration ends in the wanted state; false at once (changing nothing) when
  // unsupported or while a change runs.
  QCoro::Task<bool> setEnabled(bool enabled);
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  struct Shared;
  QCoro::Task<void> ensureInitialized();
  QCoro::Task<void> runRefresh();
  QCoro::Task<void> runChange(bool enabled);
  void publish(AutoLaunchState next);

  std::shared_ptr<AutoLaunchService> service_;
  DesktopAutoLaunchPlatform platform_;
  bool supported_;
  QString appId_;
  QString appName_;
  QString appPath_;
  QStringList arguments_;
  AutoLaunchState state_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace app::capture
