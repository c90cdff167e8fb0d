#pragma once

// What the settings pages reach beyond the settings notifier: values owned by other parts of the
// app (launch at login, playlist suggestions, the studio's output folder, quality fallback), each
// behind a small interface the composition root fills, and the pages' outside operations.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::preferences {
class PreferenceStore;
}

namespace app::desktop {
enum class NotificationPermissionStatus;
}
namespace app::navigation {
class NavigationNotifier;
}
namespace app::core {
enum class Brand;
}

namespace app::settings {

class BrowserCookieImportService;
class SettingsNotifier;
class SettingsSaveFeedback;
class TelemetrySwitchesNotifier;

// The launch-at-login registration as the general page shows it.
struct LaunchAtLoginState {
  enum class Status { enabled, disabled, loading, unavailable };
  Status status = Status::loading;
  bool isChanging = false;

  bool operator==(const LaunchAtLoginState&) const = default;
};

class LaunchAtLoginControl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual LaunchAtLoginState state() const = 0;
  virtual void refresh() = 0;
  // Whether the change took effect.
  virtual QCoro::Task<bool> setEnabled(bool enabled) = 0;

 Q_SIGNALS:
  void changed();
};

// An on/off value another owner stores (playlist suggestions, quality fallback).
class ExternalSwitch : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool value() const = 0;
  // Whether the store confirmed the write; `value()` shows what is stored afterwards.
  virtual QCoro::Task<bool> set(bool value) = 0;

 Q_SIGNALS:
  void changed();
};

// "quality_fallback_enabled" in the preference store, on when absent or not a bool; a wrong
// stored type is shown as the default and left as it is until the user switches.
class QualityFallbackSwitch final : public ExternalSwitch {
  Q_OBJECT

 public:
  explicit QualityFallbackSwitch(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent = nullptr);
  bool value() const override;
  QCoro::Task<bool> set(bool value) override;

 private:
  std::shared_ptr<preferences::PreferenceStore> store_;
};

// The studio's output folder. This base answers "no studio" (the files page then hides the row and
// the search leaves it out); the studio's wiring gives the folder it keeps.
class StudioOutputFolder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual bool available() const { return false; }
  virtual std::optional<QString> folder() const { return std::nullopt; }
  virtual QCoro::Task<core::Result<void>> setFolder(QString folder);

 Q_SIGNALS:
  void changed();
};

// A choice among named options another owner stores (the browser's search engine).
class ExternalChoice : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // The options' labels, in their order.
  virtual QStringList labels() const = 0;
  virtual int current() const = 0;
  // Whether the store confirmed the write; `current()` shows what is in force afterwards.
  virtual QCoro::Task<bool> set(int index) = 0;

 Q_SIGNALS:
  void changed();
};

// The browser page's values, all owned by the browser.
struct SettingsBrowserServices {
  QPointer<ExternalChoice> searchEngine;
  QPointer<ExternalSwitch> adBlock;
  QPointer<ExternalSwitch> popupBlock;
  QPointer<ExternalSwitch> mediaSniffing;
  QPointer<ExternalSwitch> httpsEnforcement;
  // Whether the service cleared everything.
  std::function<QCoro::Task<bool>()> clearHistory;
  std::function<QCoro::Task<bool>()> clearBookmarks;
};

// What the data block (backup and reset) reaches beyond the settings notifier.
struct SettingsDataServices {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // The envelope's "app" and "version", and the brand's word of the suggested file name.
  QString appName;
  QString version;
  QString brandWord;
  // The file save chooser titled `title` suggesting `fileName`, and the file open chooser, both
  // for "json" files: an empty text when the user cancelled, a failure when it could not open.
  std::function<QCoro::Task<core::Result<QString>>(QWidget* context, QString title, QString fileName)> pickSaveFile;
  std::function<QCoro::Task<core::Result<QString>>(QWidget* context, QString title)> pickOpenFile;
  // After an import that carried presets: the preset holders are made anew from the store.
  std::function<void()> invalidatePresets;
  // The follow-ups of a reset: hardware decoding off, Pelmor's playlist suggestions on.
  std::function<QCoro::Task<core::Result<void>>()> resetHardwareDecoding;
  std::function<QCoro::Task<core::Result<void>>()> resetPlaylistSuggestions;
};

// The on-disk cache of analysed links as the platforms page shows it.
class AnalysisCacheControl {
 public:
  virtual ~AnalysisCacheControl() = default;
  virtual QCoro::Task<core::Result<qint64>> size() = 0;
  virtual QCoro::Task<core::Result<int>> entryCount() = 0;
  virtual QCoro::Task<core::Result<void>> clear() = 0;
  // "1.5 KB", "1.0 MB".
  virtual QString formatSize(qint64 bytes) const = 0;
};

// The general page's outside services.
struct SettingsGeneralServices {
  std::function<QCoro::Task<desktop::NotificationPermissionStatus>()> checkNotificationPermission;
  std::function<QCoro::Task<void>()> openNotificationSettings;
  // Absent where launch at login is not supported.
  QPointer<LaunchAtLoginControl> launchAtLogin;
  // The capture card of the general page, made per visit; nothing leaves it out. Its switch
  // reports its writes to `feedback`.
  std::function<QWidget*(QWidget* parent, QPointer<SettingsSaveFeedback> feedback)> createCaptureCard;
};

// The files page's folders and choosers.
struct SettingsFilesServices {
  QPointer<StudioOutputFolder> studioFolder;
  // The folder chooser titled `title` at `start` (empty: no start folder); an empty text when the
  // user cancelled; a failure when it could not open.
  std::function<QCoro::Task<core::Result<QString>>(QWidget* context, QString title, QString start)> pickFolder;
  std::function<QCoro::Task<bool>(QString folder)> canWriteToDirectory;
  // The brand's folder name under the download folder ("Tarnu App Downloader").
  QString brandFolder;
  // Pelmor: confirms the library root (and stores the download folder) with the user.
  std::function<QCoro::Task<bool>(QWidget* context, QString candidateRoot)> ensureLibraryRootConfirmed;
  // Opens the vault's contents over `context` (unlocking it first when it must); absent: no row.
  std::function<void(QWidget* context)> openVaultContents;
};

// What the downloads, player and platforms pages show of values the download engine, the library
// and the player keep.
struct SettingsMediaServices {
  QPointer<ExternalSwitch> qualityFallback;
  // Pelmor's playlist organisation suggestions; absent on the other brands.
  QPointer<ExternalSwitch> playlistSuggestions;
  // The player's hardware decoding, stored by the player.
  QPointer<ExternalSwitch> hardwareDecode;
  // The browser the download engine takes cookies from; the platforms page hides the card without.
  std::shared_ptr<BrowserCookieImportService> cookieImport;
  // The analysis cache; the platforms page hides the card without.
  std::shared_ptr<AnalysisCacheControl> analysisCache;
};

struct SettingsPageServices {
  QPointer<SettingsNotifier> settings;
  QPointer<TelemetrySwitchesNotifier> telemetry;
  core::Brand brand;
  // The writes to other owners report here too (set by the screen).
  QPointer<SettingsSaveFeedback> feedback;

  SettingsGeneralServices general;
  SettingsFilesServices files;
  SettingsMediaServices media;
  // The browser page; absent: the page shows its title only.
  std::shared_ptr<const SettingsBrowserServices> browser;
  // The data block of the advanced page; absent: the block is left out.
  std::shared_ptr<const SettingsDataServices> data;
};

}  // namespace app::settings
