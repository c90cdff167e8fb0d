/*
 * Holds the current settings, shows changes before they are stored and takes them back when the
 * store refuses. An update goes through SettingsWrites::change, which applies the setting's rule,
 * then persistField and persist, which replace the state, await the repository and either count
 * the write or undo it. SettingsLoad fills the state at creation and after a reload or reset, then
 * swaps a placeholder download folder for a real one. DefaultSelectionWrites queues its three-key
 * writes by ticket. The helpers reach the notifier through owner_, and a coroutine can outlive it,
 * so they take a QPointer and a shared repository before the first co_await and test the pointer
 * before touching members again.
 */
#include "features/settings/public/ui/settings_notifier.h"

#include "core/config/brand_download_path_resolver.h"
#include "core/errors/app_exception.h"
#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "features/settings/public/data/settings_table.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <algorithm>
#include <type_traits>

namespace app::settings {

namespace {

using core::appLogger;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString listText(const QStringList& values) { return QLatin1Char('[') + values.join(QStringLiteral(", ")) + QLatin1Char(']'); }

QString numberText(qint64 value) { return QString::number(value); }

}  // namespace

// Static and free of member access, so the load can call it on a worker thread while the notifier
// is in use or already gone.
core::Result<QString> SettingsNotifier::resolveFirstLaunchFolder() {
  return core::BrandDownloadPathResolver().resolveFirstLaunchDefault();
}

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsRepository> repository,
                                   std::shared_ptr<core::AppProxySink> proxySink, FolderResolver folderResolver,
                                   QObject* parent)
    : QObject(parent),
      repository_(std::move(repository)),
      proxySink_(std::move(proxySink)),
      state_(SettingsState::defaults()),
      load_(*this, std::move(folderResolver)) {
  // Runs on its own; the frame ends itself when the load is done.
  load_.run();
}

SettingsNotifier::~SettingsNotifier() = default;

// Replaces the whole state and emits changed each time, even when the new state equals the old
// one. With a direct connection the listeners run before this returns, so callers finish their own
// bookkeeping with that in mind.
void SettingsNotifier::setState(SettingsState next) {
  state_ = std::move(next);
  Q_EMIT changed();
}

// The counter moves before the signal carries it, so the number a listener gets includes this
// write. Changes that are ignored, and the write-back of a resolved download folder, reach neither
// this counter nor the failed one.
void SettingsWrites::markSaved() { Q_EMIT owner_.savedCountChanged(++saved_); }

void SettingsWrites::markFailed() { Q_EMIT owner_.saveFailedCountChanged(++failed_); }

// ---------------------------------------------------------------------------------------------
// Loading

QCoro::Task<void> SettingsLoad::run() {
  // Both locals must be taken before the first co_await. Once the coroutine has been suspended,
  // owner_ may refer to a destroyed notifier, and the QPointer is the way to find out; the shared
  // pointer keeps the repository alive for the read.
  const QPointer<SettingsNotifier> self(&owner_);
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  try {
    QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
    const core::Result<std::optional<SettingsState>> loaded = co_await loading;
    if (!self) co_return;
    // After a failed read the stored folder may still be on disk: never write over it.
    bool writeBack = true;
    if (loaded.isFailure()) {
      appLogger.error(QStringLiteral("Failed to initialize settings"), loaded.exceptionOrNull());
      writeBack = false;
    } else if (!loaded.dataOrThrow()) {
      // With nothing stored the state is left as it is, not set to defaults. At creation it
      // already holds them; resetToDefaults installs them itself before it calls run().
      appLogger.info(QStringLiteral("📝 Using default settings"));
    } else {
      appLogger.info(QStringLiteral("📥 Loaded settings from storage"));
      owner_.setState(*loaded.dataOrThrow());
    }
    QCoro::Task<core::Result<void>> resolving = resolveDownloadPath(writeBack);
    const core::Result<void> resolved = co_await resolving;
    if (!self) co_return;
    if (resolved.isFailure()) appLogger.error(QStringLiteral("Failed to initialize settings"), resolved.exceptionOrNull());
  } catch (...) {
    // An exception ends the load but not the method: like a failed read or a failed folder lookup
    // it is logged, and control goes on to announce the end of the load.
    appLogger.error(QStringLiteral("Failed to initialize settings"), core::exceptionFromCurrent());
  }
  // Checked once more because the catch block can be reached after a suspension, when the notifier
  // may be gone.
  if (!self) co_return;
  // Set before the signal so that a listener of loadFinished already sees the load as done. Both
  // also happen after a failure, so loadFinished means that the attempt ended, not that stored
  // values were found.
  self->loaded_ = true;
  Q_EMIT self->loadFinished();
}

QCoro::Task<core::Result<void>> SettingsLoad::resolveDownloadPath(bool writeBack) {
  const QPointer<SettingsNotifier> self(&owner_);
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  // A copy of the path as it stood at the start. It is handed to the worker thread and later
  // compared with the state to notice a change made during the lookup.
  const QString path = owner_.state_.downloadPath;
  // A real path is only checked for existence. When the folder is missing, for instance on an
  // unplugged drive, a warning is logged and the path stays as it is. The placeholder and a blank
  // text go on to the resolver below.
  if (path != QLatin1String(kDownloadsPlaceholder) && !path.trimmed().isEmpty()) {
    QFuture<bool> checking = QtConcurrent::run([path]() { return QFileInfo(path).isDir(); });
    const bool exists = co_await checking;
    if (!exists) appLogger.warning(QStringLiteral("📂 Saved download folder is missing: ") + path);
    co_return core::Result<void>::success();
  }
  // The worker gets its own copy of the resolver, because the lookup may still be running when the
  // notifier and this loader are destroyed.
  const SettingsFolderResolver resolver = folderResolver_;
  QFuture<core::Result<QString>> resolving = QtConcurrent::run([resolver]() { return resolver(); });
  const core::Result<QString> folder = co_await resolving;
  // Needs no check of self, since it touches no member; a failed lookup is reported even when the
  // notifier has gone.
  if (folder.isFailure()) co_return core::Result<void>::failure(folder.exceptionOrNull());
  if (!self) co_return core::Result<void>::success();
  const QString resolved = folder.dataOrThrow();
  // The lookup ran in the background: a folder chosen meanwhile is the user's and stays.
  if (self->state_.downloadPath != path) co_return core::Result<void>::success();
  // The new folder is merged into the state as it is now, after the lookup, so other settings
  // changed in the meantime are kept.
  self->setState(self->state_.copyWith({.downloadPath = resolved}));
  if (writeBack) {
    // A refused write is neither counted nor taken back. The state keeps the resolved folder for
    // this session, and a later load that again finds no real folder resolves it anew.
    QCoro::Task<bool> saving = repository->save(table::downloadPath, resolved);
    const bool saved = co_await saving;
    (void)saved;
  }
  appLogger.info(QStringLiteral("📂 Download path resolved to: ") + resolved);
  co_return core::Result<void>::success();
}

QCoro::Task<void> SettingsNotifier::reloadFromDisk() {
  const QPointer<SettingsNotifier> self(this);
  // Runs the same path as the first load, so the folder is resolved again if needed and
  // loadFinished is emitted again.
  QCoro::Task<void> loading = load_.run();
  co_await loading;
  if (self) appLogger.info(QStringLiteral("📥 Reloaded settings from disk after import"));
}

QCoro::Task<core::Result<void>> SettingsNotifier::resetToDefaults() {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  const std::shared_ptr<core::AppProxySink> proxySink = proxySink_;

  QCoro::Task<bool> clearing = repository->clearSettings();
  const bool cleared = co_await clearing;
  if (!cleared) {
    // Built now and returned at the end, so the caller gets the refusal of the reset whatever the
    // reload below brings.
    const core::ExceptionPtr refused =
        core::AppException::storage(QStringLiteral("Storage refused the settings reset")).clone();
    QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
    const core::Result<std::optional<SettingsState>> loaded = co_await loading;
    if (self) {
      // A successful read that finds nothing stored gives the defaults; a failed read leaves the
      // current state alone. The same outcome is passed as writeBack below, so an unreadable store
      // is not written to.
      if (loaded.isSuccess()) setState(loaded.dataOrThrow().value_or(SettingsState::defaults()));
      writes_.markFailed();
      QCoro::Task<core::Result<void>> resolving = load_.resolveDownloadPath(loaded.isSuccess());
      const core::Result<void> resolved = co_await resolving;
      if (resolved.isFailure()) {
        appLogger.error(QStringLiteral("Failed to resolve the download folder"), resolved.exceptionOrNull());
      }
    }
    co_return core::Result<void>::failure(refused);
  }

  // Done only after the store was cleared, and before the check of self: the local shared pointer
  // lets the network layer drop the proxy even if the notifier was destroyed during the wait.
  proxySink->useAppProxy(std::nullopt);
  if (self) {
    // Must come before run(), which leaves the state untouched when it finds nothing stored;
    // without this line the old values would stay visible after the reset.
    setState(SettingsState::defaults());
    QCoro::Task<void> loading = load_.run();
    co_await loading;
    appLogger.info(QStringLiteral("🔄 Reset settings to defaults"));
  }
  co_return core::Result<void>::success();
}

// ---------------------------------------------------------------------------------------------
// The optimistic write

namespace {

// Whether the field still holds what a write installed: a list by identity (the very list that
// write put there, not an equal one installed since by another write), anything else by value.
template <typename T>
bool stillInstalled(const T& current, const T& installed) {
  if constexpr (std::is_same_v<T, QStringList>) {
    // Two writes may install equal lists, say "en" twice. If the first is refused, the state holds
    // the second write's list with its own storage, so this gives false and the first does not
    // undo the second.
    return current.isSharedWith(installed);
  } else {
    // Example: a write of value B is pending and another change installs C. When B is refused, C
    // differs from B, so the caller leaves C in place.
    return current == installed;
  }
}

}  // namespace

// The shared path of every optimistic write: show, save, then confirm or undo. The functions
// passed in say how to put a T into a state, read it back and store it, so T can be one field or a
// group such as the default download selection.
template <typename T>
QCoro::Task<bool> SettingsWrites::persist(T value, Apply<T> apply, Read<T> read, Save<T> save) {
  const QPointer<SettingsNotifier> self(&owner_);
  if constexpr (std::is_same_v<T, QStringList>) {
    // Empty lists may share no storage at all; an own allocation gives this one an identity.
    if (value.isEmpty()) value.reserve(1);
  }
  // Must be read before the next line replaces the state, as it is the value a refused write goes
  // back to.
  const T previous = read(owner_.state_);
  owner_.setState(apply(owner_.state_, value));
  // Passes a copy, so this frame's list keeps sharing storage with the one in the state, which the
  // identity test after a refusal depends on.
  QCoro::Task<bool> saving = save(value);
  const bool saved = co_await saving;
  if (saved) {
    // The result is returned even when the notifier has gone; only the counting needs it.
    if (self) markSaved();
    co_return true;
  }
  appLogger.warning(QStringLiteral("⚠️ Setting not saved, storage refused the write"));
  if (self) {
    // A newer change made meanwhile stays.
    if (stillInstalled(read(self->state_), value)) self->setState(apply(self->state_, previous));
    markFailed();
  }
  co_return false;
}

// Builds the apply and read functions for a single field and leaves the rest to persist. The log
// line, when there is one, is written for a confirmed write only.
template <typename T>
QCoro::Task<bool> SettingsWrites::persistField(SettingsField<T> field, T value, Save<T> save,
                                               std::function<QString(const T&)> logLine) {
  Apply<T> apply = [field](const SettingsState& state, const T& v) {
    SettingsState next = state;
    field.in(next) = v;
    return next;
  };
  Read<T> read = [field](const SettingsState& state) { return field.in(state); };
  // The value is copied, not moved, because the log line below still needs it after the write.
  QCoro::Task<bool> persisting = persist<T>(value, std::move(apply), std::move(read), std::move(save));
  const bool saved = co_await persisting;
  if (saved && logLine) appLogger.info(logLine(value));
  co_return saved;
}

// ---------------------------------------------------------------------------------------------
// Setting operations

namespace {

// A finished task with the result false. It lets plain functions that return a task, such as
// change, refuse a value without becoming coroutines themselves.
QCoro::Task<bool> ignored() { co_return false; }

// With bounds of 0 and 1439, a value of 1500 is passed on as it is by kept, dropped without a
// write by ignored, and stored as 1439 by clamped.
enum class OutOfBounds { kept, ignored, clamped };

// How the notifier takes a change of one setting: the start of the log line of a confirmed write
// (none: no line), the unit after a number and the word for 0, and what a value outside the
// setting's bounds does.
struct ChangeRule {
  // Matched by address, so a rule applies to the table's own object and not to a copy of it.
  const SettingKey* setting;
  const char* logLabel = nullptr;
  const char* unit = "";
  const char* zero = nullptr;
  // Looked at for qint64 settings alone; for the other types change never reads it.
  OutOfBounds outOfBounds = OutOfBounds::kept;
  bool ignoreUnchanged = false;
};

// The rules are static, so the returned reference stays valid for the log line, which uses it
// after the write has finished. A setting without an entry gets the quiet rule: no log line, no
// bounds handling, and equal values are written again.
const ChangeRule& ruleOf(const SettingKey& setting) {
  using namespace table;
  using O = OutOfBounds;
  // clang-format off
  static const ChangeRule rules[] = {
      {&downloadPath, "💾 Saved download path: "},
      {&themeMode, "💾 Saved theme mode: "},
      {&maxConcurrentDownloads, "💾 Saved max concurrent downloads: ", "", nullptr, O::ignored},
      {&autoStartDownloads, "💾 Saved auto start downloads: "},
      {&autoClipboardDetection, "💾 Saved auto clipboard detection: ", "", nullptr, O::kept, true},
      {&usePlatformSubfolders, "💾 Saved use platform subfolders: "},
      {&notificationsEnabled, "💾 Saved notifications enabled: "},
      {&videoCodecPreference, "💾 Saved video codec preference: "},
      {&audioCodecPreference, "💾 Saved audio codec preference: "},
      {&containerFormatPreference, "💾 Saved container format preference: "},
      {&fpsPreference, "💾 Saved FPS preference: "},
      {&maxResolution, "💾 Saved max resolution: ", "p", "Unlimited"},
      {&subtitlesEnabled, "💾 Saved subtitles enabled: "},
      {&subtitlesLanguages, "💾 Saved subtitles languages: "},
      {&subtitlesFormat, "💾 Saved subtitles format: "},
      {&embedSubtitles, "💾 Saved embed subtitles: "},
      {&includeAutoSubs, "💾 Saved include auto subs: "},
      {&writeThumbnail, "💾 Saved write thumbnail: "},
      {&embedThumbnail, "💾 Saved embed thumbnail: "},
      {&embedMetadata, "💾 Saved embed metadata: "},
      {&embedChapters, "💾 Saved embed chapters: "},
      {&sponsorBlockEnabled, "💾 Saved SponsorBlock enabled: "},
      {&sponsorBlockAction, "💾 Saved SponsorBlock action: "},
      {&sponsorBlockCategories, "💾 Saved SponsorBlock categories: "},
      {&forceRemux, "💾 Saved force remux: "},
      {&tiktokRemoveWatermark, "💾 Saved TikTok remove watermark: "},
      {&geoBypass, "💾 Saved geo-bypass: "},
      {&socketTimeout, "💾 Saved socket timeout: ", "s", nullptr, O::ignored},
      {&maxRetries, "💾 Saved max retries: ", "", nullptr, O::ignored},
      {&httpChunkSizeMb, "💾 Saved HTTP chunk size: ", "MB", nullptr, O::ignored},
      {&backgroundAudioEnabled, "💾 Saved background audio enabled: "},
      {&globalBandwidthLimit, "💾 Saved global bandwidth limit: ", " KB/s", "unlimited"},
      {&wifiOnlyMode, "💾 Saved WiFi-only mode: "},
      {&adaptiveSegments, "💾 Saved adaptive segments: "},
      {&quietHoursEnabled, "💾 Saved quiet hours enabled: "},
      {&quietHoursStart, "💾 Saved quiet hours start minute: ", "", nullptr, O::clamped},
      {&quietHoursEnd, "💾 Saved quiet hours end minute: ", "", nullptr, O::clamped},
      {&quietHoursBandwidthKbps, "💾 Saved quiet hours bandwidth: ", " KB/s", nullptr, O::clamped},
  };
  // clang-format on
  // The view mode and the action after a download are saved without a line.
  static const ChangeRule quiet{nullptr};
  for (const ChangeRule& rule : rules) {
    if (rule.setting == &setting) return rule;
  }
  return quiet;
}

QString shown(const ChangeRule&, bool value) { return boolText(value); }
// The word for 0 wins over the unit. For the maximum resolution 0 gives "Unlimited" and 1080 gives
// "1080p"; the quiet hours bandwidth has no such word, so 0 would read "0 KB/s".
QString shown(const ChangeRule& rule, qint64 value) {
  if (value == 0 && rule.zero) return QString::fromUtf8(rule.zero);
  return numberText(value) + QString::fromUtf8(rule.unit);
}
QString shown(const ChangeRule&, const QString& value) { return value; }
QString shown(const ChangeRule&, const QStringList& value) { return listText(value); }
template <SettingsEnum E>
QString shown(const ChangeRule&, E value) {
  // Prefers displayName where the enum has one and falls back to toString. The test is made at
  // compile time, so an enum needs just one of the two.
  if constexpr (requires { displayName(value); }) {
    return displayName(value);
  } else {
    return toString(value);
  }
}

}  // namespace

// Wraps a repository method of its own, as the proxy and country settings have, in the form
// persist expects. The closure holds the repository, so the write can finish after the notifier is
// destroyed.
template <typename T>
SettingsWrites::Save<T> SettingsWrites::saveWith(QCoro::Task<bool> (SettingsRepository::*save)(T)) const {
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  return [repository, save](T v) { return (repository.get()->*save)(std::move(v)); };
}

// Not a coroutine: the checks run during the call, and a rejected value leaves state, store and
// counters untouched. The field test must stay first, because the comparison with the current
// value reads through that field.
template <typename T>
QCoro::Task<bool> SettingsWrites::change(const SettingValue<T>& setting, T value) {
  // Only settings the state shows can change here; the others have operations of their own.
  if (!setting.field) {
    appLogger.warning(QStringLiteral("⚠️ Setting has no field to show it: ") + setting.name());
    return ignored();
  }
  const ChangeRule& rule = ruleOf(setting);
  if constexpr (std::is_same_v<T, qint64>) {
    if (rule.outOfBounds == OutOfBounds::ignored && !setting.allows(value)) return ignored();
    if (rule.outOfBounds == OutOfBounds::clamped) value = setting.clamped(value);
  }
  // Compares after any clamping, with the value shown now, which may itself still be waiting for
  // the store.
  if (rule.ignoreUnchanged && setting.field.in(owner_.state_) == value) return ignored();
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  // The closure keeps a pointer to the setting, not a copy, so the caller must pass an object that
  // outlives the write, as the entries of the table namespace do.
  const SettingValue<T>* entry = &setting;
  Save<T> save = [repository, entry](T v) { return repository->save(*entry, std::move(v)); };
  std::function<QString(const T&)> logLine;
  if (rule.logLabel) {
    // The labels hold emoji in UTF-8, so they have to be read with fromUtf8 to come out right.
    logLine = [&rule](const T& v) { return QString::fromUtf8(rule.logLabel) + shown(rule, v); };
  }
  return persistField<T>(setting.field, std::move(value), std::move(save), std::move(logLine));
}

QCoro::Task<bool> SettingsNotifier::update(const SettingValue<bool>& setting, bool value) {
  return writes_.change(setting, value);
}
QCoro::Task<bool> SettingsNotifier::update(const SettingValue<qint64>& setting, qint64 value) {
  return writes_.change(setting, value);
}
QCoro::Task<bool> SettingsNotifier::update(const SettingValue<QString>& setting, QString value) {
  return writes_.change(setting, std::move(value));
}
QCoro::Task<bool> SettingsNotifier::update(const SettingValue<QStringList>& setting, QStringList value) {
  return writes_.change(setting, std::move(value));
}
template <SettingsEnum E>
QCoro::Task<bool> SettingsNotifier::update(const SettingValue<E>& setting, E value) {
  return writes_.change(setting, value);
}
// The template body is in this source file, so each enum type used by callers elsewhere needs an
// instantiation here; a missing one shows up as a link error.
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<ThemeMode>&, ThemeMode);
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<VideoCodecPreference>&, VideoCodecPreference);
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<AudioCodecPreference>&, AudioCodecPreference);
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<ContainerFormatPreference>&,
                                                    ContainerFormatPreference);
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<FpsPreference>&, FpsPreference);
template QCoro::Task<bool> SettingsNotifier::update(const SettingValue<PostDownloadAction>&, PostDownloadAction);

QCoro::Task<bool> SettingsNotifier::toggle(const SettingValue<bool>& setting) {
  // The false is never stored: change sees that the field is missing, logs a warning and returns
  // an ignored result.
  if (!setting.field) return writes_.change(setting, false);
  // Flips the value shown now, confirmed or not. Two quick calls on a setting that is off
  // therefore ask for on and then off, not twice for on.
  return writes_.change(setting, !setting.field.in(state_));
}

QCoro::Task<bool> SettingsNotifier::setMinimizeToTray(bool enabled) {
  const QPointer<SettingsNotifier> self(this);
  const std::shared_ptr<SettingsRepository> repository = repository_;
  // Bypasses persist, so the state still has the old value during the wait and a refusal leaves
  // nothing to undo.
  QCoro::Task<bool> saving = repository->save(table::minimizeToTray, enabled);
  const bool saved = co_await saving;
  if (!self) co_return saved;
  if (saved) {
    // Copies from the state after the wait, which keeps changes made to other settings while the
    // write was running.
    setState(state_.copyWith({.minimizeToTray = enabled}));
    writes_.markSaved();
  } else {
    writes_.markFailed();
  }
  co_return saved;
}

QCoro::Task<bool> SettingsNotifier::updateProxyUrl(std::optional<QString> text) {
  // Stays empty when the text is missing or blank, and that empty value is then stored as the
  // cleared proxy. A text that cannot be normalized returns early instead, before state, store or
  // counters are touched.
  std::optional<QString> attempted;
  if (text && !text->trimmed().isEmpty()) {
    attempted = core::normalizeProxyUrl(*text);
    if (!attempted) co_return false;
  }
  const std::shared_ptr<core::AppProxySink> proxySink = proxySink_;
  // The log line never carries the address.
  QCoro::Task<bool> persisting = writes_.persistField<std::optional<QString>>(
      &SettingsState::proxyUrl, attempted, writes_.saveWith(&SettingsRepository::saveProxyUrl));
  const bool saved = co_await persisting;
  if (!saved) co_return false;
  // Runs after the store has confirmed, so a refused change leaves the network layer on the proxy
  // it had. The local shared pointer makes this work without the notifier.
  proxySink->useAppProxy(attempted);
  appLogger.info(QStringLiteral("💾 Saved proxy URL: ") +
                 (attempted ? QStringLiteral("configured") : QStringLiteral("disabled")));
  co_return true;
}

QCoro::Task<bool> SettingsNotifier::updateProxyList(QStringList entries) {
  // Filled completely before anything is written, so one bad entry rejects the whole list. The
  // stored list holds the normalized forms, not the texts as typed.
  QStringList normalized;
  for (const QString& entry : entries) {
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty()) continue;
    const auto proxy = core::normalizeProxyUrl(trimmed);
    // The lambda captures nothing, so its coroutine refers to nothing in this function's frame
    // after the return.
    if (!proxy) return []() -> QCoro::Task<bool> { co_return false; }();
    normalized.append(*proxy);
  }
  const qsizetype given = entries.size();
  return writes_.persistField<QStringList>(
      &SettingsState::proxyList, normalized, writes_.saveWith(&SettingsRepository::saveProxyList),
      [given](const QStringList&) { return QStringLiteral("💾 Saved proxy list: %1 entries").arg(given); });
}

QCoro::Task<bool> SettingsNotifier::updateGeoBypassCountry(std::optional<QString> country) {
  // An empty optional is a value like any other here: it is stored and shown, and the log line
  // calls it "auto".
  return writes_.persistField<std::optional<QString>>(
      &SettingsState::geoBypassCountry, std::move(country), writes_.saveWith(&SettingsRepository::saveGeoBypassCountry),
      [](const std::optional<QString>& v) {
        return QStringLiteral("💾 Saved geo-bypass country: ") + v.value_or(QStringLiteral("auto"));
      });
}

// ---------------------------------------------------------------------------------------------
// Default download selection

QCoro::Task<bool> SettingsNotifier::updateDefaultDownloadSelection(DownloadFileType fileType,
                                                                   DownloadQualityIntent intent,
                                                                   std::optional<PortableQualityTarget> target) {
  return selectionWrites_.write(fileType, intent, std::move(target));
}

QCoro::Task<bool> DefaultSelectionWrites::write(DownloadFileType fileType, DownloadQualityIntent intent,
                                                std::optional<PortableQualityTarget> target) {
  // The ticket is drawn during the call, so the writes run in the order of the calls however long
  // each one takes.
  const quint64 ticket = issued_++;
  return run(ticket, Selection{fileType, intent, std::move(target)});
}

QCoro::Task<bool> DefaultSelectionWrites::run(quint64 ticket, Selection selection) {
  const QPointer<SettingsNotifier> self(&owner_);
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  // Wait for the writes queued before this one.
  while (self && served_ != ticket) {
    auto turn = qCoro(self.data(), &SettingsNotifier::defaultSelectionWriteFinished);
    co_await turn;
  }
  if (!self) co_return false;

  // Taken after the wait, so it holds the outcome of the previous write and not the state at the
  // time of the call. It supplies the values that are put back in the store on a failure.
  const SettingsState snapshot = owner_.state_;
  const Selection before{snapshot.defaultDownloadFileType, snapshot.defaultDownloadQualityIntent,
                         snapshot.defaultDownloadQualityTarget};
  SettingsWrites::Apply<Selection> apply = [](const SettingsState& state, const Selection& s) {
    return state.copyWith({.defaultDownloadFileType = s.fileType,
                           .defaultDownloadQualityIntent = s.intent,
                           .defaultDownloadQualityTarget = s.target});
  };
  SettingsWrites::Read<Selection> read = [](const SettingsState& state) {
    return Selection{state.defaultDownloadFileType, state.defaultDownloadQualityIntent,
                     state.defaultDownloadQualityTarget};
  };
  SettingsWrites::Save<Selection> save = [repository, before](Selection s) {
    return DefaultSelectionWrites::save(repository, std::move(s), before);
  };
  QCoro::Task<bool> persisting =
      owner_.writes_.persist<Selection>(selection, std::move(apply), std::move(read), std::move(save));
  const bool saved = co_await persisting;
  if (saved) {
    appLogger.info(QStringLiteral("💾 Saved default download selection: ") + name(selection.fileType) +
                   QLatin1Char('/') + name(selection.intent));
  } else if (self) {
    // persist has already undone the shown value, but the store may have refused to put back its
    // old keys too. Reading it again makes the state show what it really holds.
    QCoro::Task<void> reloading = reloadChoice();
    co_await reloading;
  }
  if (self) {
    // Must come before the signal, since the waiting writes compare their ticket with this number
    // when they wake; the other way round, the next one would go back to waiting.
    ++served_;
    Q_EMIT self->defaultSelectionWriteFinished();
  }
  co_return saved;
}

// Static and working on copies, so the restoring of the old keys can finish even when the notifier
// is destroyed halfway.
QCoro::Task<bool> DefaultSelectionWrites::save(std::shared_ptr<SettingsRepository> repository, Selection selection,
                                               Selection snapshot) {
  // The keys are written one after another, each only if the one before was confirmed. If the
  // intent is refused, the target is never tried and only the file type is put back; if the target
  // is refused, file type and intent both are.
  QCoro::Task<bool> savingType = repository->save(table::defaultDownloadFileType, selection.fileType);
  const bool typeSaved = co_await savingType;
  bool intentSaved = false;
  bool targetSaved = false;
  if (typeSaved) {
    QCoro::Task<bool> savingIntent = repository->save(table::defaultDownloadQualityIntent, selection.intent);
    intentSaved = co_await savingIntent;
  }
  if (intentSaved) {
    QCoro::Task<bool> savingTarget = repository->saveDefaultDownloadQualityTarget(selection.target);
    targetSaved = co_await savingTarget;
  }
  if (targetSaved) co_return true;
  // The three keys change together or not at all.
  if (typeSaved) {
    QCoro::Task<bool> restoring = repository->save(table::defaultDownloadFileType, snapshot.fileType);
    co_await restoring;
  }
  if (intentSaved) {
    QCoro::Task<bool> restoring = repository->save(table::defaultDownloadQualityIntent, snapshot.intent);
    co_await restoring;
  }
  co_return false;
}

QCoro::Task<void> DefaultSelectionWrites::reloadChoice() {
  const QPointer<SettingsNotifier> self(&owner_);
  const std::shared_ptr<SettingsRepository> repository = owner_.repository_;
  QCoro::Task<core::Result<std::optional<SettingsState>>> loading = repository->loadSettings();
  const core::Result<std::optional<SettingsState>> loaded = co_await loading;
  // After a failed read, or with nothing stored, the state stays as the undo in persist left it.
  if (!self || loaded.isFailure() || !loaded.dataOrThrow()) co_return;
  const SettingsState& stored = *loaded.dataOrThrow();
  // Only the three selection fields come from the store. Taking the whole stored state would drop
  // other settings that are shown but still being written.
  owner_.setState(owner_.state_.copyWith({.defaultDownloadFileType = stored.defaultDownloadFileType,
                                          .defaultDownloadQualityIntent = stored.defaultDownloadQualityIntent,
                                          .defaultDownloadQualityTarget = stored.defaultDownloadQualityTarget}));
}

}  // namespace app::settings
