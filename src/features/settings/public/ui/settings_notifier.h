#pragma once

// The single app-wide holder of the current settings. It loads the stored settings once, turns
// the placeholder download folder into a real one, and applies every change optimistically: the
// new value shows at once, the write follows, and the change is taken back when the store refuses
// it (unless a newer change replaced it meanwhile). Screens read `state()` and listen to `changed`.

#include "core/errors/result.h"
#include "core/network/app_proxy_sink.h"
#include "features/settings/domain/settings_repository.h"
#include "features/settings/public/domain/settings_state.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::settings {

class SettingsNotifier;

// Finds the first-launch download folder (and creates it when the brand has its own). Runs off the
// UI thread.
using SettingsFolderResolver = std::function<core::Result<QString>()>;

// The notifier's load: reads the stored settings into it and turns the placeholder download folder
// into a real one. Part of the notifier; each step checks that the notifier still exists.
class SettingsLoad final {
 public:
  SettingsLoad(SettingsNotifier& owner, SettingsFolderResolver folderResolver)
      : owner_(owner), folderResolver_(std::move(folderResolver)) {}
  Q_DISABLE_COPY_MOVE(SettingsLoad)

  // Loads, resolves the folder, then marks the notifier loaded and sends loadFinished.
  QCoro::Task<void> run();
  // A missing folder is only logged; the placeholder becomes the resolved folder, stored when
  // `writeBack` (never over a folder a failed read may have missed).
  QCoro::Task<core::Result<void>> resolveDownloadPath(bool writeBack);

 private:
  SettingsNotifier& owner_;
  SettingsFolderResolver folderResolver_;
};

// The notifier's optimistic write: the new value shows at once, the write follows, and a refused
// write is taken back unless a newer change replaced it meanwhile. Counts the confirmed and the
// refused writes. Part of the notifier.
class SettingsWrites final {
 public:
  template <typename T>
  using Apply = std::function<SettingsState(const SettingsState&, const T&)>;
  template <typename T>
  using Read = std::function<T(const SettingsState&)>;
  template <typename T>
  using Save = std::function<QCoro::Task<bool>(T)>;

  explicit SettingsWrites(SettingsNotifier& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(SettingsWrites)

  int saved() const { return saved_; }
  int failed() const { return failed_; }
  void markSaved();
  void markFailed();

  template <typename T>
  QCoro::Task<bool> persist(T value, Apply<T> apply, Read<T> read, Save<T> save);
  template <typename T>
  QCoro::Task<bool> persistField(SettingsField<T> field, T value, Save<T> save,
                                 std::function<QString(const T&)> logLine = {});
  // A change of one entry of the settings table, by the entry's rule (bounds, log line).
  template <typename T>
  QCoro::Task<bool> change(const SettingValue<T>& setting, T value);
  template <typename T>
  Save<T> saveWith(QCoro::Task<bool> (SettingsRepository::*save)(T)) const;

 private:
  SettingsNotifier& owner_;
  int saved_ = 0;
  int failed_ = 0;
};

// The default download selection's three keys, written together and one change after another.
// Part of the notifier.
class DefaultSelectionWrites final {
 public:
  explicit DefaultSelectionWrites(SettingsNotifier& owner) : owner_(owner) {}
  Q_DISABLE_COPY_MOVE(DefaultSelectionWrites)

  // Starts when every write asked for before it has finished, even a failed one.
  QCoro::Task<bool> write(DownloadFileType fileType, DownloadQualityIntent intent,
                          std::optional<PortableQualityTarget> target);
  // A write is queued or running.
  bool pending() const { return issued_ != served_; }

 private:
  struct Selection {
    DownloadFileType fileType;
    DownloadQualityIntent intent;
    std::optional<PortableQualityTarget> target;
    bool operator==(const Selection&) const = default;
  };

  QCoro::Task<bool> run(quint64 ticket, Selection selection);
  // All three keys or none: the keys written before a refusal go back to `snapshot`.
  static QCoro::Task<bool> save(std::shared_ptr<SettingsRepository> repository, Selection selection,
                                Selection snapshot);
  // After a refused write the state shows the stored selection again.
  QCoro::Task<void> reloadChoice();

  SettingsNotifier& owner_;
  quint64 issued_ = 0;
  quint64 served_ = 0;
};

class SettingsNotifier final : public QObject {
  Q_OBJECT

 public:
  using FolderResolver = SettingsFolderResolver;

  // The brand's first-launch folder in the user's Downloads (else Documents) folder.
  static core::Result<QString> resolveFirstLaunchFolder();

  // Starts loading at once; until it finishes the state is the default state.
  SettingsNotifier(std::shared_ptr<SettingsRepository> repository, std::shared_ptr<core::AppProxySink> proxySink,
                   FolderResolver folderResolver = &SettingsNotifier::resolveFirstLaunchFolder,
                   QObject* parent = nullptr);
  ~SettingsNotifier() override;
  Q_DISABLE_COPY_MOVE(SettingsNotifier)

  const SettingsState& state() const { return state_; }
  // Writes the store confirmed / refused since creation.
  int savedCount() const { return writes_.saved(); }
  int saveFailedCount() const { return writes_.failed(); }
  // The first load has finished (loadFinished was sent); it may finish before anyone listens.
  bool isLoaded() const { return loaded_; }
  // Whether a default-selection write is queued or running.
  bool hasPendingDefaultSelectionWrite() const { return selectionWrites_.pending(); }

  // Loads the stored settings again (after a settings backup was imported).
  QCoro::Task<void> reloadFromDisk();
  // Clears every stored setting and returns to the defaults. Fails with "Storage refused the
  // settings reset" when the store refuses; the state then shows what is still stored.
  QCoro::Task<core::Result<void>> resetToDefaults();

  // The setting operations complete after the write; true when the store confirmed it, false
  // when it refused or the value was ignored. An entry of the settings table (`table::themeMode`)
  // names the setting; the maximum of concurrent downloads, the socket timeout, the retries and the
  // chunk size ignore values outside their bounds, the quiet hours clamp to theirs, and the
  // clipboard detection ignores its current value.
  QCoro::Task<bool> update(const SettingValue<bool>& setting, bool value);
  QCoro::Task<bool> update(const SettingValue<qint64>& setting, qint64 value);
  QCoro::Task<bool> update(const SettingValue<QString>& setting, QString value);
  QCoro::Task<bool> update(const SettingValue<QStringList>& setting, QStringList value);
  template <SettingsEnum E>
  QCoro::Task<bool> update(const SettingValue<E>& setting, E value);
  // The new value is fixed when the toggle starts, so two quick toggles write opposite values.
  QCoro::Task<bool> toggle(const SettingValue<bool>& setting);

  // The tray switch: written first, shown only once the store confirmed it.
  QCoro::Task<bool> setMinimizeToTray(bool enabled);
  // Nothing or blank clears the proxy; a text that is no proxy address changes nothing. A
  // confirmed change is applied to the network layer at once.
  QCoro::Task<bool> updateProxyUrl(std::optional<QString> text);
  // Blank entries are dropped; one entry that is no proxy address changes nothing.
  QCoro::Task<bool> updateProxyList(QStringList entries);
  // A two-letter country, or nothing for automatic.
  QCoro::Task<bool> updateGeoBypassCountry(std::optional<QString> country);
  // The three fields of the default download selection as one change. Calls never overlap: each
  // starts when the previous one has finished, even when that one failed.
  QCoro::Task<bool> updateDefaultDownloadSelection(DownloadFileType fileType, DownloadQualityIntent intent,
                                                   std::optional<PortableQualityTarget> target);

 Q_SIGNALS:
  // The state was replaced.
  void changed();
  void savedCountChanged(int count);
  void saveFailedCountChanged(int count);
  // A load (at creation, from reloadFromDisk or after a reset) has finished.
  void loadFinished();
  // Internal: the default-selection write in progress finished.
  void defaultSelectionWriteFinished();

 private:
  friend class SettingsLoad;
  friend class SettingsWrites;
  friend class DefaultSelectionWrites;

  void setState(SettingsState next);

  std::shared_ptr<SettingsRepository> repository_;
  std::shared_ptr<core::AppProxySink> proxySink_;
  SettingsState state_;
  SettingsWrites writes_{*this};
  bool loaded_ = false;
  SettingsLoad load_;
  DefaultSelectionWrites selectionWrites_{*this};
};

}  // namespace app::settings
