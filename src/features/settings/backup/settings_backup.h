#pragma once

// The portable part of the preference store as one plain map for a settings backup file, and the
// restore of such a map. Portable are 51 settings keys and the preset keys "format_presets" and
// "active_preset_id"; proxy addresses leave and enter without user name and password.
//
// A backup file comes from outside, so the restore also keeps it from steering where files are
// written: a download folder or a preset's own folder is taken only when it lies in the home
// folder or in the download folder already chosen here (never the backup's own), and no folder is
// created; a file name template only when it names one file of known fields. Every value is
// checked against its choices, range and size, and proxies and the geo-bypass country pass the
// checks a typed value passes. Everything it leaves out is reported.

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace app::settings {

enum class BackupSkipReason {
  // Not a portable key (markers, the working copy, the cookie browser, anything unknown).
  notPortable,
  // The JSON type does not match the key's declared type.
  wrongType,
  // The value names no known choice, lies outside its range or is too large for a setting.
  invalidValue,
  // The download folder is relative, or lies outside the home folder and the download folder
  // already chosen here.
  downloadFolderUnusable,
  // The file name template could leave the download folder.
  unsafeFilenameTemplate,
  // A preset's own folder lies outside the home and download folders; the preset is restored
  // without it.
  presetFolderOutside,
  // The store did not confirm the write.
  notSaved,
};

struct BackupSkippedEntry {
  QString key;
  BackupSkipReason reason = BackupSkipReason::notPortable;
  // What was refused, for the report (the template's problem, a preset's id).
  QString detail;

  bool operator==(const BackupSkippedEntry&) const = default;
};

struct SettingsRestoreResult {
  // A "settings_download_path" entry was refused as unusable on this machine.
  bool downloadPathSkipped = false;
  // Values the store confirmed writing.
  int written = 0;
  // Entries (and preset folders) left out, in the map's order.
  QList<BackupSkippedEntry> skipped;

  bool operator==(const SettingsRestoreResult&) const = default;
};

class SettingsBackup final {
 public:
  SettingsBackup() = delete;

  enum class ValueType { text, integer, boolean, textList };

  static bool isPortable(const QString& key);
  // The type a restored value must have; nothing for keys that are not portable.
  static std::optional<ValueType> declaredType(const QString& key);

  // One member per portable key the store holds, in the store's key order, with the stored value;
  // proxy addresses without their user information.
  static nlohmann::ordered_json exportSettings(const preferences::PreferenceStore& preferences);

  // Writes the map's portable entries in the map's order, each after the previous write has
  // completed. Never fails on the map's content; values written stay written.
  static QCoro::Task<SettingsRestoreResult> restore(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                    nlohmann::ordered_json map);

  // The line without the user information of the address it holds; any other line unchanged.
  static QString stripCredentials(const QString& line);

  // The backup file: {"app", "version", "exportedAt" (local ISO-8601), "settings"} indented by
  // two blanks.
  static QByteArray encodeBackupFile(const nlohmann::ordered_json& settings, const QString& appName,
                                     const QString& version, const QDateTime& exportedAt);
  // The "settings" map of a backup file; fails unless the file is a JSON object with "app" and a
  // "settings" object.
  static core::Result<nlohmann::ordered_json> decodeBackupFile(const QByteArray& contents);
};

}  // namespace app::settings
