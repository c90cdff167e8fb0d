/*
 * Registers the app to start with the desktop session and tracks that registration for the rest of
 * the app. LinuxXdgAutoLauncher keeps it as a desktop entry in the XDG autostart folder, and
 * UnsupportedAutoLauncher stands in elsewhere by throwing. AutoLaunchController sits on top: it
 * initialises the service on first use, publishes the state and runs reads and changes as detached
 * coroutines. Callers wait on one-shot results kept in Shared, which the coroutines hold as well,
 * so those results outlive the controller. A change waits for a running read, and a new read waits
 * for a running change.
 */
#include "features/capture/domain/auto_launch.h"

#include "core/config/brand_config.h"
#include "core/desktop/desktop_entry.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::capture {

namespace {

constexpr QLatin1String kAutoLaunchTag{"[AutoLaunch]"};

// The nearest folder on the way to `path` that exists: where creating the rest must start.
QString nearestExistingFolder(QString path) {
  // With /home/u present and .config absent, /home/u/.config/autostart leads up to /home/u. The
  // root is its own parent, which ends the loop.
  QFileInfo info(path);
  while (!info.exists()) {
    const QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath()) return {};
    info = QFileInfo(parent);
  }
  // A plain file in the way gives an empty text, since no folder can be made below it.
  return info.isDir() ? info.absoluteFilePath() : QString();
}

}  // namespace

QString toString(AutoLaunchStatus status) {
  switch (status) {
    case AutoLaunchStatus::enabled: return QStringLiteral("AutoLaunchStatus.enabled");
    case AutoLaunchStatus::disabled: return QStringLiteral("AutoLaunchStatus.disabled");
    case AutoLaunchStatus::loading: return QStringLiteral("AutoLaunchStatus.loading");
    case AutoLaunchStatus::unavailable: return QStringLiteral("AutoLaunchStatus.unavailable");
  }
  return {};
}

// The base is built before name_ takes the text, so the move does not empty the name used in the
// message, as in "appPath: must be absolute".
AutoLaunchArgumentError::AutoLaunchArgumentError(QString name, QString message)
    : std::invalid_argument((name + QStringLiteral(": ") + message).toStdString()), name_(std::move(name)) {}

AutoLaunchStateError::AutoLaunchStateError(const QString& message) : std::runtime_error(message.toStdString()) {}

DesktopAutoLaunchPlatform currentDesktopAutoLaunchPlatform() {
#if defined(Q_OS_LINUX)
  try {
    const QString folder = LinuxXdgAutoLauncher::defaultDirectory();
    const QString existing = nearestExistingFolder(folder);
    // Only the permission is looked at and nothing is created. A folder that cannot be written, or
    // no usable HOME, ends as unsupported.
    if (!existing.isEmpty() && QFileInfo(existing).isWritable()) return DesktopAutoLaunchPlatform::linuxDesktop;
  } catch (const AutoLaunchStateError&) {
  }
#endif
  return DesktopAutoLaunchPlatform::unsupported;
}

// The result becomes a file name: "my app/x" turns into "my-app-x", and as no slash is left the
// entry stays directly inside the autostart folder.
QString autoLaunchSafeIdentifier(const QString& identifier) {
  QString safe = identifier.trimmed();
  for (QChar& c : safe) {
    const char16_t u = c.unicode();
    const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                         u == '_' || u == '-';
    if (!allowed) c = QLatin1Char('-');
  }
  if (safe.isEmpty()) throw AutoLaunchArgumentError(QStringLiteral("appIdentifier"), QStringLiteral("must not be empty"));
  return safe;
}

QString autoLaunchAppId() { return core::BrandConfig::current().bundleIdentifier(); }

// ---- Linux ----

LinuxXdgAutoLauncher::LinuxXdgAutoLauncher(QString autostartDirectory) : directory_(std::move(autostartDirectory)) {}

// A relative XDG_CONFIG_HOME is ignored. "/cfg" gives /cfg/autostart; without it, HOME "/home/u"
// gives /home/u/.config/autostart.
QString LinuxXdgAutoLauncher::defaultDirectory() {
  const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME").trimmed();
  if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome)) return QDir(configHome).filePath(QStringLiteral("autostart"));
  const QString home = qEnvironmentVariable("HOME").trimmed();
  if (home.isEmpty()) throw AutoLaunchStateError(QStringLiteral("HOME is unavailable for XDG autostart setup"));
  return QDir(home).filePath(QStringLiteral(".config/autostart"));
}

QString LinuxXdgAutoLauncher::escapeStringValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '\\': out.append(QStringLiteral("\\\\")); break;
      case '\n': out.append(QStringLiteral("\\n")); break;
      case '\r': out.append(QStringLiteral("\\r")); break;
      case '\t': out.append(QStringLiteral("\\t")); break;
      default: out.append(c);
    }
  }
  return out;
}

// Makes one argument of an Exec line. "50%" becomes 50%% without quotes, because a single percent
// sign starts a field code; "a b" gains double quotes, and $x becomes "\$x" with them. NUL and
// line breaks are refused, while a tab is quoted here and escaped later by escapeStringValue.
QString LinuxXdgAutoLauncher::escapeExecToken(const QString& value) {
  if (value.contains(QChar(0)) || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
    throw AutoLaunchArgumentError(QStringLiteral("value"), QStringLiteral("contains a control character"));
  }
  QString token = value;
  token.replace(QLatin1Char('%'), QStringLiteral("%%"));
  static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
  bool quote = false;
  for (const QChar c : token) {
    if (reserved.contains(c)) {
      quote = true;
      break;
    }
  }
  if (!quote) return token;
  QString quoted;
  quoted.append(QLatin1Char('"'));
  for (const QChar c : token) {
    // One backslash becomes two here and four in the file, once escapeStringValue has doubled them
    // again.
    if (c == QLatin1Char('\\')) {
      quoted.append(QStringLiteral("\\\\"));
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) quoted.append(QLatin1Char('\\'));
    quoted.append(c);
  }
  quoted.append(QLatin1Char('"'));
  return quoted;
}

QString LinuxXdgAutoLauncher::buildDesktopEntry(const QString& appName, const QStringList& arguments,
                                               const QString& appPath) {
  // The program is the first token. "/opt/a b/app" with the argument --x gives Exec="/opt/a b/app"
  // --x.
  QStringList tokens{escapeExecToken(appPath)};
  for (const QString& argument : arguments) tokens.append(escapeExecToken(argument));
  const QString name = escapeStringValue(appName);
  // Exec is a string value too: its own escapes come on top of the token quoting, so a
  // backslash inside a quoted argument reaches the launcher as one.
  const QStringList lines{
      QStringLiteral("[Desktop Entry]"),
      QStringLiteral("Type=Application"),
      QStringLiteral("Version=1.0"),
      QStringLiteral("Name=") + name,
      QStringLiteral("Comment=Start ") + name + QStringLiteral(" for scheduled livestream monitoring"),
      QStringLiteral("Exec=") + escapeStringValue(tokens.join(QLatin1Char(' '))),
      QStringLiteral("StartupNotify=false"),
      QStringLiteral("Terminal=false"),
      QStringLiteral("X-GNOME-Autostart-enabled=true"),
  };
  // isEnabled compares the file with this whole text, so changing a line here makes entries
  // written earlier read as disabled until enable rewrites them.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void LinuxXdgAutoLauncher::requireInitialized(const char* operation) const {
  if (!initialized_) {
    throw AutoLaunchStateError(QStringLiteral("LinuxXdgAutoLauncher.") + QString::fromLatin1(operation) +
                               QStringLiteral(" called before initialize"));
  }
}

QCoro::Task<void> LinuxXdgAutoLauncher::initialize(QString appId, QString appName, QString appPath,
                                                   QStringList arguments) {
  // A second call is ignored, even with other arguments.
  if (initialized_) co_return;
  const QString identifier = autoLaunchSafeIdentifier(appId);
  const QString path = appPath.trimmed();
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
    throw AutoLaunchArgumentError(QStringLiteral("appPath"), QStringLiteral("must be absolute"));
  }
  const QString folder = directory_.isEmpty() ? defaultDirectory() : directory_;
  // The steps that reject input come before the members are set, so a refused call leaves the
  // launcher uninitialised and it can be tried again.
  QString contents = buildDesktopEntry(appName, arguments, path);
  entryPath_ = QDir(folder).filePath(identifier + QStringLiteral(".desktop"));
  contents_ = std::move(contents);
  initialized_ = true;
}

QCoro::Task<bool> LinuxXdgAutoLauncher::isEnabled() {
  requireInitialized("isEnabled");
  QFile file(entryPath_);
  if (!file.exists()) co_return false;
  if (!file.open(QIODevice::ReadOnly)) throw AutoLaunchStateError(QStringLiteral("The autostart entry cannot be read"));
  // Enabled means that the entry is exactly the one this app would write now. An entry naming an
  // older program path therefore counts as disabled.
  co_return QString::fromUtf8(file.readAll()) == contents_;
}

QCoro::Task<bool> LinuxXdgAutoLauncher::enable() {
  requireInitialized("enable");
  // Written through a temporary file and a rename, so a desktop never starts half an entry.
  if (desktop::writeDesktopEntryIfStale(entryPath_, contents_) == desktop::DesktopEntryWrite::failed) {
    throw AutoLaunchStateError(QStringLiteral("The autostart entry could not be written"));
  }
  // Read back from disk, so true means that the entry is there with the expected contents.
  co_return co_await isEnabled();
}

QCoro::Task<bool> LinuxXdgAutoLauncher::disable() {
  requireInitialized("disable");
  // Removes the entry whatever it contains. The answer comes from looking again, so an entry that
  // was already absent counts as success.
  if (QFileInfo::exists(entryPath_)) QFile::remove(entryPath_);
  co_return !QFileInfo::exists(entryPath_);
}

// ---- unsupported ----

QCoro::Task<void> UnsupportedAutoLauncher::initialize(QString, QString, QString, QStringList) {
  throw AutoLaunchStateError(QStringLiteral("Auto launch is unavailable on this platform"));
  // Never reached, but it makes the function a coroutine: the exception is then kept in the task
  // and thrown where the task is awaited, not at the call. The three methods below do the same.
  co_return;
}
QCoro::Task<bool> UnsupportedAutoLauncher::isEnabled() {
  throw AutoLaunchStateError(QStringLiteral("Auto launch unavailable"));
  co_return false;
}
QCoro::Task<bool> UnsupportedAutoLauncher::enable() {
  throw AutoLaunchStateError(QStringLiteral("Auto launch unavailable"));
  co_return false;
}
QCoro::Task<bool> UnsupportedAutoLauncher::disable() {
  throw AutoLaunchStateError(QStringLiteral("Auto launch unavailable"));
  co_return false;
}

// Gives a service for every platform value, never null.
std::unique_ptr<AutoLaunchService> createDesktopAutoLaunchService(DesktopAutoLaunchPlatform platform) {
  if (platform == DesktopAutoLaunchPlatform::linuxDesktop) return std::make_unique<LinuxXdgAutoLauncher>();
  return std::make_unique<UnsupportedAutoLauncher>();
}

// ---- controller ----

struct AutoLaunchController::Shared {
  // Held through a shared pointer, so a coroutine can still read this flag after the controller is
  // destroyed.
  bool disposed = false;
  bool initialized = false;
  // Set while a read runs; further callers of refresh wait for that same result.
  std::optional<core::OneShot<AutoLaunchStatus>> refresh;
  // Set while a change runs; setEnabled refuses a second one meanwhile.
  std::optional<core::OneShot<bool>> mutation;
};

// Members are initialised in the order of their declaration, so service_ must be declared before
// supported_, and supported_ before appPath_, which reads it.
AutoLaunchController::AutoLaunchController(Inputs inputs, QObject* parent)
    : QObject(parent),
      service_(std::move(inputs.service)),
      platform_(inputs.platform),
      supported_(inputs.platform != DesktopAutoLaunchPlatform::unsupported && service_ != nullptr),
      appId_(std::move(inputs.appId)),
      appName_(std::move(inputs.appName)),
      appPath_(supported_ ? std::move(inputs.appPath) : QString()),
      arguments_{QString::fromLatin1(kBackgroundLiveWatchArgument)},
      shared_(std::make_shared<Shared>()) {
  // The pointer is a parameter, so it lives in the coroutine's frame and not in the temporary
  // lambda. QCoro starts a task at once, so the first part of this refresh runs inside the
  // constructor, before a caller can connect to changed().
  core::runDetached(
      [](QPointer<AutoLaunchController> self) -> QCoro::Task<void> {
        if (self) co_await self->refresh();
      }(QPointer<AutoLaunchController>(this)),
      kAutoLaunchTag);
}

AutoLaunchController::~AutoLaunchController() { shared_->disposed = true; }

// Stops publishing and refuses new changes; a change already running still goes on and completes
// its result.
void AutoLaunchController::dispose() { shared_->disposed = true; }

void AutoLaunchController::publish(AutoLaunchState next) {
  if (shared_->disposed || next == state_) return;
  // Stored before the signal, so a slot that reads the state sees the new one.
  state_ = next;
  Q_EMIT changed();
}

QCoro::Task<void> AutoLaunchController::ensureInitialized() {
  // Copied first so that the handler below can clear the flag even if the controller went away
  // during the await.
  std::shared_ptr<Shared> shared = shared_;
  if (shared->initialized) co_return;
  // Marked before the await so that a second caller does not initialise twice; a failure clears
  // it again, so a later call tries once more.
  shared->initialized = true;
  try {
    co_await service_->initialize(appId_, appName_, appPath_, arguments_);
  } catch (...) {
    shared->initialized = false;
    throw;
  }
}

QCoro::Task<AutoLaunchStatus> AutoLaunchController::refresh() {
  QPointer<AutoLaunchController> self(this);
  std::shared_ptr<Shared> shared = shared_;
  if (!supported_) {
    publish({AutoLaunchStatus::unavailable, false});
    co_return AutoLaunchStatus::unavailable;
  }
  if (shared->mutation) {
    // Copied because runChange empties the optional before it completes the result. The read
    // starts over afterwards, so the caller gets the status from after the change.
    const core::OneShot<bool> change = *shared->mutation;
    co_await change.wait();
    if (!self || shared->disposed) co_return state_.status;
    co_return co_await self->refresh();
  }
  if (shared->refresh) {
    const core::OneShot<AutoLaunchStatus> running = *shared->refresh;
    co_return co_await running.wait();
  }
  // Filled before runRefresh starts, since that takes its one-shot from here. The copy on the next
  // line is needed too: runRefresh may finish without suspending and would already have emptied
  // the optional.
  shared->refresh.emplace();
  const core::OneShot<AutoLaunchStatus> mine = *shared->refresh;
  core::runDetached(runRefresh(), kAutoLaunchTag);
  co_return co_await mine.wait();
}

QCoro::Task<void> AutoLaunchController::runRefresh() {
  QPointer<AutoLaunchController> self(this);
  std::shared_ptr<Shared> shared = shared_;
  core::OneShot<AutoLaunchStatus> done = *shared->refresh;
  // Stays unavailable if initialising or reading throws.
  AutoLaunchStatus status = AutoLaunchStatus::unavailable;
  try {
    co_await ensureInitialized();
    // Caught just below, so those waiting still get an answer instead of hanging.
    if (!self) throw AutoLaunchStateError(QStringLiteral("disposed"));
    const bool on = co_await service_->isEnabled();
    status = on ? AutoLaunchStatus::enabled : AutoLaunchStatus::disabled;
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[AutoLaunch] Could not read the OS startup registration"), core::LoggedError(error));
  }
  if (self) self->publish(self->state_.copyWith(status));
  // Emptied before completing, so a waiter that calls refresh again starts a new read and does not
  // join the finished one.
  shared->refresh.reset();
  done.complete(status);
}

// False covers a refusal as well as a failed change: unsupported, disposed, or another change
// still running.
QCoro::Task<bool> AutoLaunchController::setEnabled(bool enabled) {
  std::shared_ptr<Shared> shared = shared_;
  if (!supported_ || state_.isChanging || shared->mutation || shared->disposed) co_return false;
  shared->mutation.emplace();
  const core::OneShot<bool> mine = *shared->mutation;
  // The mutation is already set, so a slot that answers this signal with setEnabled is refused.
  publish(state_.copyWith({}, true));
  core::runDetached(runChange(enabled), kAutoLaunchTag);
  co_return co_await mine.wait();
}

QCoro::Task<void> AutoLaunchController::runChange(bool enabled) {
  QPointer<AutoLaunchController> self(this);
  std::shared_ptr<Shared> shared = shared_;
  core::OneShot<bool> done = *shared->mutation;
  // Lets the running read publish first, so that its older status cannot replace the result of the
  // change. A refresh that waits for this change has not set `refresh`, so the two do not wait for
  // each other.
  if (shared->refresh) {
    const core::OneShot<AutoLaunchStatus> pending = *shared->refresh;
    co_await pending.wait();
  }
  bool result = false;
  if (self) {
    // Remembered for the case where the service reports that the change was not applied: this
    // status is then published again.
    const AutoLaunchStatus noted = state_.status;
    // Keeps the service alive across the awaits below, even without the controller.
    std::shared_ptr<AutoLaunchService> service = service_;
    try {
      co_await ensureInitialized();
      const bool applied = enabled ? co_await service->enable() : co_await service->disable();
      if (!applied) {
        if (self) self->publish({noted, false});
      } else {
        // The system is asked again and the request is not taken on trust. For setEnabled(false),
        // an entry that is gone gives on = false, which equals the request, so the result is true;
        // an entry that still reads as enabled gives false.
        const bool on = co_await service->isEnabled();
        if (self) self->publish({on ? AutoLaunchStatus::enabled : AutoLaunchStatus::disabled, false});
        result = on == enabled;
      }
    } catch (const std::exception& error) {
      core::appLogger.error(QStringLiteral("[AutoLaunch] Could not update the OS startup registration"), core::LoggedError(error));
      // After an exception the real registration is unknown, so the earlier status is not
      // restored.
      if (self) self->publish({AutoLaunchStatus::unavailable, false});
    }
  }
  // Emptied before completing: a refresh woken by the result checks `mutation` again and has to
  // find it clear. Without the controller the result is still completed, as false if it was gone
  // before the change began.
  shared->mutation.reset();
  done.complete(result);
}

}  // namespace app::capture
