#include "features/settings/backup/settings_backup.h"

#include "core/errors/app_exception.h"
#include "core/links/uri.h"
#include "core/utils/outside_json.h"
#include "features/settings/backup/output_template_check.h"
#include "features/settings/data/settings_table.h"
#include "features/settings/domain/preference_enums.h"
#include "features/settings/presets/format_preset_extended.h"
#include "features/settings/presets/preset_keys.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;
using ValueType = SettingsBackup::ValueType;

// The preset keys travel with the settings.
const SettingKey kFormatPresets{presetkeys::formatPresets, SettingKind::text, {0, kLongestDocument}};
const SettingKey kActivePresetId{presetkeys::activePresetId, SettingKind::text, {0, kLongestShortText}};

// The portable entries by key.
const QHash<QString, const SettingKey*>& portableKeys() {
  static const QHash<QString, const SettingKey*> table = [] {
    QHash<QString, const SettingKey*> entries;
    forEachSetting([&entries](const SettingKey& entry) {
      if (entry.portable()) entries.insert(entry.name(), &entry);
    });
    for (const SettingKey* preset : {&kFormatPresets, &kActivePresetId}) entries.insert(preset->name(), preset);
    return entries;
  }();
  return table;
}

ValueType valueTypeOf(SettingKind kind) {
  switch (kind) {
    case SettingKind::boolean:
      return ValueType::boolean;
    case SettingKind::integer:
      return ValueType::integer;
    case SettingKind::textList:
      return ValueType::textList;
    case SettingKind::text:
      break;
  }
  return ValueType::text;
}

bool isProxyKey(const QString& key) {
  return key == QLatin1String(keys::proxyUrl) || key == QLatin1String(keys::proxyList);
}

QString stripCredentialLines(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = SettingsBackup::stripCredentials(line);
  return lines.join(QLatin1Char('\n'));
}

QString homeFolder() { return QDir::cleanPath(QDir::homePath()); }

// "~" and "~/..." stand for the home folder.
QString expandHome(const QString& path) {
  if (path == QLatin1String("~")) return homeFolder();
  if (path.startsWith(QLatin1String("~/"))) return homeFolder() + path.mid(1);
  return path;
}

bool hasParentStep(const QString& path) {
  const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  return parts.contains(QStringLiteral(".."));
}

bool isInside(const QString& path, const QString& root) {
  if (root.isEmpty() || !QDir::isAbsolutePath(root)) return false;
  if (path == root) return true;
  return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Where downloads may go: the home folder and the download folder in force after the restore.
struct DownloadRoots {
  QStringList roots;

  bool allows(const QString& folder) const {
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty()) return true;
    for (const QChar c : trimmed) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    const QString expanded = expandHome(trimmed);
    if (!QDir::isAbsolutePath(expanded) || hasParentStep(expanded)) return false;
    const QString cleaned = QDir::cleanPath(expanded);
    for (const QString& root : roots) {
      if (isInside(cleaned, root)) return true;
    }
    return false;
  }
};

DownloadRoots downloadRoots(const QString& downloadPath) {
  DownloadRoots roots;
  const QString home = homeFolder();
  // A home of "/" would make every folder acceptable.
  if (home != QLatin1String("/") && QDir::isAbsolutePath(home)) roots.roots.append(home);
  const QString download = expandHome(downloadPath.trimmed());
  if (!download.isEmpty() && QDir::isAbsolutePath(download) && !hasParentStep(download)) {
    roots.roots.append(QDir::cleanPath(download));
  }
  return roots;
}

// The preset list text with every folder outside the roots cleared; the text as given when it
// cannot be read (its readers deal with that) or when nothing was cleared.
QString confinePresetFolders(const QString& text, const DownloadRoots& roots, QList<BackupSkippedEntry>& skipped) {
  Json list = core::readOutsideOrderedJson(text.toStdString());
  if (list.is_discarded() || !list.is_array()) return text;
  bool changed = false;
  for (Json& record : list) {
    if (!record.is_object()) continue;
    const auto folder = record.find("saveLocation");
    if (folder == record.end() || !folder->is_string()) continue;
    if (roots.allows(QString::fromStdString(folder->get<std::string>()))) continue;
    *folder = nullptr;
    changed = true;
    const auto id = record.find("id");
    const auto name = record.find("name");
    QString label;
    if (id != record.end() && id->is_string()) label = QString::fromStdString(id->get<std::string>());
    else if (name != record.end() && name->is_string()) label = QString::fromStdString(name->get<std::string>());
    skipped.append({QString::fromLatin1(presetkeys::formatPresets), BackupSkipReason::presetFolderOutside, label});
  }
  if (!changed) return text;
  return QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The roots come from this machine: the home folder and the download folder stored here before
// the restore, when it exists. A backup's own download folder never widens them.
DownloadRoots restoreRoots(const PreferenceStore& preferences) {
  QString current = preferences.getString(QString::fromLatin1(keys::downloadPath)).dataOrNull().value_or(QString());
  current = expandHome(current.trimmed());
  if (current == QLatin1String("/") || !QFileInfo(current).isDir()) current.clear();
  return downloadRoots(current);
}

// Nothing is created: a folder that does not exist yet is made when a download needs it.
bool downloadFolderUsableHere(const QString& path, const DownloadRoots& roots) {
  if (path.trimmed().isEmpty() || path == QLatin1String("~/Downloads")) return true;
  if (!QDir::isAbsolutePath(path)) return false;
  return roots.allows(path);
}

constexpr qsizetype kLongestList = 128;
constexpr qsizetype kLongestListElement = 64;

bool acceptableText(const SettingKey& setting, const QString& text) {
  if (!setting.choices.empty()) {
    return std::any_of(setting.choices.begin(), setting.choices.end(),
                       [&text](const char* choice) { return text == QLatin1String(choice); });
  }
  return text.size() <= setting.bounds.highest;
}

bool acceptableList(const QStringList& list) {
  if (list.size() > kLongestList) return false;
  return std::all_of(list.cbegin(), list.cend(),
                     [](const QString& element) { return element.size() <= kLongestListElement; });
}

bool isTextList(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

}  // namespace

bool SettingsBackup::isPortable(const QString& key) { return portableKeys().contains(key); }

std::optional<ValueType> SettingsBackup::declaredType(const QString& key) {
  const auto found = portableKeys().constFind(key);
  if (found == portableKeys().constEnd()) return std::nullopt;
  return valueTypeOf((*found)->kind);
}

QString SettingsBackup::stripCredentials(const QString& line) {
  const QString trimmed = line.trimmed();
  const std::optional<core::Uri> uri = core::Uri::parse(trimmed);
  if (!uri || uri->userInfo().isEmpty()) return line;
  // Cut the user information out of the text as written, so the rest stays exactly as it was.
  const qsizetype authority = trimmed.indexOf(QLatin1String("//"));
  if (authority < 0) return line;
  qsizetype end = trimmed.size();
  for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype at = trimmed.indexOf(stop, authority + 2);
    if (at >= 0 && at < end) end = at;
  }
  const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'), end - 1);
  if (at < authority + 2) return line;
  return trimmed.left(authority + 2) + trimmed.mid(at + 1);
}

Json SettingsBackup::exportSettings(const PreferenceStore& preferences) {
  Json map = Json::object();
  for (const QString& key : preferences.keys()) {
    if (!isPortable(key)) continue;
    std::optional<Json> value = preferences.get(key);
    if (!value) continue;
    if (isProxyKey(key) && value->is_string()) {
      value = stripCredentialLines(QString::fromStdString(value->get<std::string>())).toStdString();
    }
    map[key.toStdString()] = std::move(*value);
  }
  return map;
}

QCoro::Task<SettingsRestoreResult> SettingsBackup::restore(std::shared_ptr<PreferenceStore> preferences, Json map) {
  SettingsRestoreResult result;
  if (!map.is_object()) co_return result;
  const QString downloadPathKey = QString::fromLatin1(keys::downloadPath);
  const DownloadRoots roots = restoreRoots(*preferences);

  for (const auto& item : map.items()) {
    const QString key = QString::fromStdString(item.key());
    const Json& value = item.value();
    const SettingKey* const setting = portableKeys().value(key, nullptr);
    const std::optional<ValueType> type = declaredType(key);
    if (!type || !setting) {
      result.skipped.append({key, BackupSkipReason::notPortable, {}});
      continue;
    }
    if (key == downloadPathKey && value.is_string()) {
      const QString folder = QString::fromStdString(value.get<std::string>());
      if (folder.size() > kLongestPath || !downloadFolderUsableHere(folder, roots)) {
        result.downloadPathSkipped = true;
        result.skipped.append({key, BackupSkipReason::downloadFolderUnusable, folder.left(kLongestPath)});
        continue;
      }
    }

    bool stored = false;
    switch (*type) {
      case ValueType::text: {
        if (!value.is_string()) break;
        QString text = QString::fromStdString(value.get<std::string>());
        if (!acceptableText(*setting, text)) {
          result.skipped.append({key, BackupSkipReason::invalidValue, {}});
          continue;
        }
        if (isProxyKey(key)) text = stripCredentialLines(text);
        if (key == QLatin1String(keys::filenameTemplate)) {
          if (const auto problem = outputTemplateProblem(text)) {
            result.skipped.append({key, BackupSkipReason::unsafeFilenameTemplate, *problem});
            continue;
          }
        }
        if (key == QLatin1String(presetkeys::formatPresets)) text = confinePresetFolders(text, roots, result.skipped);
        stored = co_await preferences->setString(key, text);
        if (!stored) result.skipped.append({key, BackupSkipReason::notSaved, {}});
        else ++result.written;
        continue;
      }
      case ValueType::integer:
        if (!value.is_number_integer()) break;
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
          break;
        }
        if (!setting->allows(value.get<std::int64_t>())) {
          result.skipped.append({key, BackupSkipReason::invalidValue, {}});
          continue;
        }
        stored = co_await preferences->setInt(key, value.get<std::int64_t>());
        if (!stored) result.skipped.append({key, BackupSkipReason::notSaved, {}});
        else ++result.written;
        continue;
      case ValueType::boolean:
        if (!value.is_boolean()) break;
        stored = co_await preferences->setBool(key, value.get<bool>());
        if (!stored) result.skipped.append({key, BackupSkipReason::notSaved, {}});
        else ++result.written;
        continue;
      case ValueType::textList: {
        if (!isTextList(value)) break;
        QStringList list;
        if (value.size() > std::size_t(kLongestList)) {
          result.skipped.append({key, BackupSkipReason::invalidValue, {}});
          continue;
        }
        for (const Json& element : value) list.append(QString::fromStdString(element.get<std::string>()));
        if (!acceptableList(list)) {
          result.skipped.append({key, BackupSkipReason::invalidValue, {}});
          continue;
        }
        stored = co_await preferences->setStringList(key, list);
        if (!stored) result.skipped.append({key, BackupSkipReason::notSaved, {}});
        else ++result.written;
        continue;
      }
    }
    result.skipped.append({key, BackupSkipReason::wrongType, {}});
  }
  co_return result;
}

QByteArray SettingsBackup::encodeBackupFile(const Json& settings, const QString& appName, const QString& version,
                                            const QDateTime& exportedAt) {
  Json envelope = Json::object();
  envelope["app"] = appName.toStdString();
  envelope["version"] = version.toStdString();
  envelope["exportedAt"] = presetTimeToJson(exportedAt.toLocalTime()).toStdString();
  envelope["settings"] = settings;
  const std::string text = envelope.dump(2, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

core::Result<Json> SettingsBackup::decodeBackupFile(const QByteArray& contents) {
  using R = core::Result<Json>;
  // A value nested past the limit, even under a key nobody reads, refuses the whole file.
  const Json envelope = core::readOutsideOrderedJson(core::outsideJsonText(contents));
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("app") || !envelope.contains("settings") ||
      !envelope.at("settings").is_object()) {
    return R::failure(core::AppException::validation(l10n::AppLocalizations::settingsImportError()));
  }
  return R::success(envelope.at("settings"));
}

}  // namespace app::settings
