/*
 * Writes the portable settings to a backup file and restores them on a machine whose folders may
 * differ. Export copies the known keys and strips user information from proxy text. Restore works
 * in two phases: a plan is made on a worker thread from the map and the folders allowed here, then
 * its steps are carried out one by one against the preference store. An entry that fails a check
 * is reported with a reason and the rest go on. Encoding and decoding the file are separate steps
 * around these two.
 */
#include "features/settings/backup/settings_backup.h"

#include "core/errors/app_exception.h"
#include "core/links/proxy_url.h"
#include "core/links/uri.h"
#include "core/utils/outside_json.h"
#include "features/settings/backup/output_template_check.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/settings/public/presets/preset_keys.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;
using ValueType = SettingsBackup::ValueType;

// The preset keys travel with the settings.
const SettingKey kFormatPresets{presetkeys::formatPresets, SettingKind::text, {0, kLongestDocument}};
const SettingKey kActivePresetId{presetkeys::activePresetId, SettingKind::text, {0, kLongestShortText}};

// The portable entries by key.
const QHash<QString, const SettingKey*>& portableKeys() {
  // The table keeps addresses, so the entries must outlive it. The two preset keys are added by
  // hand and are treated as portable without asking portable().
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
  // There is no default case, so a compiler with switch warnings can point out a new kind. The
  // return after the switch covers text.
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

// The checks a typed proxy passes: the single address, or every address of the rotation list
// (blank lines aside). Answers what is stored, or nothing when any address is refused.
std::optional<QString> checkedProxyText(const QString& key, const QString& text) {
  const auto checked = [](const QString& line) -> std::optional<QString> {
    // The length is tested before the address is parsed, so an overlong line costs nothing more.
    if (line.size() > kLongestProxyAddress) return std::nullopt;
    return core::normalizeProxyUrl(line);
  };
  if (key == QLatin1String(keys::proxyUrl)) {
    // A blank single address is valid and is stored as an empty text.
    if (text.trimmed().isEmpty()) return QString();
    return checked(text);
  }
  QStringList entries;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.trimmed().isEmpty()) continue;
    const std::optional<QString> entry = checked(line);
    // One refused line refuses the whole list, so a list is never restored in part. Blank lines
    // are dropped: "a", "", "b" is stored as two lines.
    if (!entry) return std::nullopt;
    entries.append(*entry);
  }
  return entries.join(QLatin1Char('\n'));
}

// The country picker offers two-letter codes only.
bool isCountryCode(const QString& text) {
  // The explicit ranges admit ASCII letters alone; QChar's own letter test would accept other
  // scripts. Either case passes, and the text is not changed.
  return text.size() == 2 && std::all_of(text.begin(), text.end(), [](QChar c) {
           return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
         });
}

// Cleaned so that it compares equal to the cleaned paths given to isInside.
QString homeFolder() { return QDir::cleanPath(QDir::homePath()); }

// "~" and "~/..." stand for the home folder.
QString expandHome(const QString& path) {
  if (path == QLatin1String("~")) return homeFolder();
  // mid(1) keeps the slash, so "~/Music" becomes the home folder plus "/Music". "~name/x" is not
  // expanded and later fails the absolute path test.
  if (path.startsWith(QLatin1String("~/"))) return homeFolder() + path.mid(1);
  return path;
}

// Has to run before QDir::cleanPath, which would resolve the ".." steps and hide them. Whole steps
// are compared, so a folder named "a..b" passes, and backslashes count as separators.
bool hasParentStep(const QString& path) {
  const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  return parts.contains(QStringLiteral(".."));
}

// Expects a cleaned path. The slash added to the root stops "/data/ab" from counting as inside
// "/data/a"; a root that already ends in one is used as it is.
bool isInside(const QString& path, const QString& root) {
  if (root.isEmpty() || !QDir::isAbsolutePath(root)) return false;
  if (path == root) return true;
  return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// Where downloads may go: the home folder and the download folder in force after the restore.
struct DownloadRoots {
  // Absolute, cleaned paths. With an empty list only a blank folder is allowed.
  QStringList roots;

  bool allows(const QString& folder) const {
    const QString trimmed = folder.trimmed();
    // A blank folder names no place of its own, so there is nothing to confine.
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
  // The download folder has to pass the same absolute and ".." tests as the folders later compared
  // with it; otherwise it is left out of the roots.
  if (!download.isEmpty() && QDir::isAbsolutePath(download) && !hasParentStep(download)) {
    roots.roots.append(QDir::cleanPath(download));
  }
  return roots;
}

// The preset list text with every folder outside the roots cleared; the text as given when it
// cannot be read (its readers deal with that) or when nothing was cleared.
QString confinePresetFolders(const QString& text, const DownloadRoots& roots, QList<BackupSkippedEntry>& skipped) {
  // Works on the list as JSON so that fields unknown here survive the change. Each cleared folder
  // becomes null in its record and adds one entry to the skipped list.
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
    // The label tells which preset was changed: its id, or its name when there is no id text, or
    // nothing when both are missing.
    if (id != record.end() && id->is_string()) label = QString::fromStdString(id->get<std::string>());
    else if (name != record.end() && name->is_string()) label = QString::fromStdString(name->get<std::string>());
    skipped.append({QString::fromLatin1(presetkeys::formatPresets), BackupSkipReason::presetFolderOutside, label});
  }
  if (!changed) return text;
  // Invalid UTF-8 is replaced here; the default handler of dump() would throw.
  return QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The roots come from this machine: the home folder and the download folder stored here before
// the restore, when it exists. A backup's own download folder never widens them.
DownloadRoots restoreRoots(const preferences::PreferenceStore& preferences) {
  QString current = preferences.getString(QString::fromLatin1(keys::downloadPath)).dataOrNull().value_or(QString());
  current = expandHome(current.trimmed());
  // A root of "/" would contain every absolute path, so it is dropped, as is a folder that does
  // not exist here. The home folder can then be the only root left.
  if (current == QLatin1String("/") || !QFileInfo(current).isDir()) current.clear();
  return downloadRoots(current);
}

// Nothing is created: a folder that does not exist yet is made when a download needs it.
bool downloadFolderUsableHere(const QString& path, const DownloadRoots& roots) {
  // Blank and exactly "~/Downloads" are accepted without looking at the roots. Other texts
  // starting with "~" fail the absolute path test below, unlike preset folders, which allows()
  // expands.
  if (path.trimmed().isEmpty() || path == QLatin1String("~/Downloads")) return true;
  if (!QDir::isAbsolutePath(path)) return false;
  return roots.allows(path);
}

// List settings have shared limits instead of limits per key: 128 elements of at most 64 UTF-16
// units each.
constexpr qsizetype kLongestList = 128;
constexpr qsizetype kLongestListElement = 64;

// A setting with fixed choices must match one of them exactly, case included, and its bounds are
// not consulted. For other texts the upper bound is the greatest length in UTF-16 units.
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
  // An empty array passes and is restored as an empty list.
  for (const Json& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

}  // namespace

bool SettingsBackup::isPortable(const QString& key) { return portableKeys().contains(key); }

// Answers none for a key that is not portable, which planRestore reports as notPortable.
std::optional<ValueType> SettingsBackup::declaredType(const QString& key) {
  const auto found = portableKeys().constFind(key);
  if (found == portableKeys().constEnd()) return std::nullopt;
  return valueTypeOf((*found)->kind);
}

QString SettingsBackup::stripCredentials(const QString& line) {
  const QString trimmed = line.trimmed();
  const std::optional<core::Uri> uri = core::Uri::parse(trimmed);
  // Text that does not parse or has no user information is returned untouched, surrounding spaces
  // included. When something is cut, the result is the trimmed text.
  if (!uri || uri->userInfo().isEmpty()) return line;
  // Cut the user information out of the text as written, so the rest stays exactly as it was.
  const qsizetype authority = trimmed.indexOf(QLatin1String("//"));
  if (authority < 0) return line;
  // Finds the end of the authority, so that an "@" in the path, query or fragment is not mistaken
  // for the one after the user information.
  qsizetype end = trimmed.size();
  for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype at = trimmed.indexOf(stop, authority + 2);
    if (at >= 0 && at < end) end = at;
  }
  const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'), end - 1);
  if (at < authority + 2) return line;
  return trimmed.left(authority + 2) + trimmed.mid(at + 1);
}

Json SettingsBackup::exportSettings(const preferences::PreferenceStore& preferences) {
  Json map = Json::object();
  for (const QString& key : preferences.keys()) {
    if (!isPortable(key)) continue;
    std::optional<Json> value = preferences.get(key);
    if (!value) continue;
    // Both proxy keys may hold a user name and password; these are removed before the value enters
    // the map, so the backup does not carry them.
    if (isProxyKey(key) && value->is_string()) {
      value = stripCredentialLines(QString::fromStdString(value->get<std::string>())).toStdString();
    }
    map[key.toStdString()] = std::move(*value);
  }
  return map;
}

namespace {

// A value the restore writes, already checked.
struct PlannedWrite {
  QString key;
  // Selects which one of the four value members below writePlanned reads; the others keep their
  // defaults.
  ValueType type = ValueType::text;
  QString text;
  qint64 integer = 0;
  bool boolean = false;
  QStringList list;
};

// One step of a restore in the map's order: an entry left out, or a write.
struct RestoreStep {
  // Exactly one of the two members is set. restore() relies on it and dereferences the write
  // whenever there is no skipped entry.
  std::optional<BackupSkippedEntry> skipped;
  std::optional<PlannedWrite> write;
};

// The steps keep the order of the map, so the skipped entries are reported in that order too.
struct RestorePlan {
  std::vector<RestoreStep> steps;
  bool downloadPathSkipped = false;
};

// Everything a restore decides before writing: pure, so it runs off the UI thread, where a large
// backup (a preset list of a megabyte, thousands of unknown keys) costs what it costs.
RestorePlan planRestore(const Json& map, const DownloadRoots& roots) {
  RestorePlan plan;
  const auto skip = [&plan](QString key, BackupSkipReason reason, QString detail = {}) {
    plan.steps.push_back(RestoreStep{BackupSkippedEntry{std::move(key), reason, std::move(detail)}, std::nullopt});
  };
  const auto write = [&plan](PlannedWrite planned) {
    plan.steps.push_back(RestoreStep{std::nullopt, std::move(planned)});
  };
  const QString downloadPathKey = QString::fromLatin1(keys::downloadPath);

  for (const auto& item : map.items()) {
    const QString key = QString::fromStdString(item.key());
    const Json& value = item.value();
    const SettingKey* const setting = portableKeys().value(key, nullptr);
    const std::optional<ValueType> type = SettingsBackup::declaredType(key);
    if (!type || !setting) {
      skip(key, BackupSkipReason::notPortable);
      continue;
    }
    // Only a text is checked as a folder here; another type falls through to the type check and is
    // reported as wrongType. The reported folder is cut to the longest path, so a huge value does
    // not travel on into the result.
    if (key == downloadPathKey && value.is_string()) {
      const QString folder = QString::fromStdString(value.get<std::string>());
      if (folder.size() > kLongestPath || !downloadFolderUsableHere(folder, roots)) {
        plan.downloadPathSkipped = true;
        skip(key, BackupSkipReason::downloadFolderUnusable, folder.left(kLongestPath));
        continue;
      }
    }

    PlannedWrite planned{key, *type, {}, 0, false, {}};
    // Leaving the switch by break means the value has the wrong type and reaches the skip below
    // it. Cases that have already written or skipped use continue to go to the next entry, so a
    // new case must keep to this.
    switch (*type) {
      case ValueType::text: {
        if (!value.is_string()) break;
        QString text = QString::fromStdString(value.get<std::string>());
        // Runs before the checks that parse the text, so they work on text of limited length.
        if (!acceptableText(*setting, text)) {
          skip(key, BackupSkipReason::invalidValue);
          continue;
        }
        if (isProxyKey(key)) {
          // Checked as stored: without the user information a backup never carries.
          const std::optional<QString> proxy = checkedProxyText(key, stripCredentialLines(text));
          if (!proxy) {
            skip(key, BackupSkipReason::invalidValue);
            continue;
          }
          text = *proxy;
        }
        // An empty country is accepted and written as it is.
        if (key == QLatin1String(keys::geoBypassCountry) && !text.isEmpty() && !isCountryCode(text)) {
          skip(key, BackupSkipReason::invalidValue);
          continue;
        }
        // An empty template is refused as well. The reason from the check goes along as the detail
        // of the skipped entry.
        if (key == QLatin1String(keys::filenameTemplate)) {
          if (const auto problem = outputTemplateProblem(text)) {
            skip(key, BackupSkipReason::unsafeFilenameTemplate, *problem);
            continue;
          }
        }
        // Folders outside the roots do not refuse the list: they are cleared, reported one by one
        // ahead of the write, and the rest of the presets is still restored.
        if (key == QLatin1String(presetkeys::formatPresets)) {
          QList<BackupSkippedEntry> cleared;
          text = confinePresetFolders(text, roots, cleared);
          for (BackupSkippedEntry& entry : cleared) plan.steps.push_back(RestoreStep{std::move(entry), std::nullopt});
        }
        planned.text = std::move(text);
        write(std::move(planned));
        continue;
      }
      case ValueType::integer:
        if (!value.is_number_integer()) break;
        // An unsigned value above the qint64 range would turn negative when read as signed:
        // 9223372036854775808 would become the lowest qint64. It is reported as wrongType before
        // the bounds are tested.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
          break;
        }
        if (!setting->allows(value.get<std::int64_t>())) {
          skip(key, BackupSkipReason::invalidValue);
          continue;
        }
        planned.integer = value.get<std::int64_t>();
        write(std::move(planned));
        continue;
      case ValueType::boolean:
        if (!value.is_boolean()) break;
        planned.boolean = value.get<bool>();
        write(std::move(planned));
        continue;
      case ValueType::textList: {
        if (!isTextList(value)) break;
        // The count is tested on the JSON array, so a list of 129 elements or more is refused
        // before its texts are converted. acceptableList then checks the length of each element.
        if (value.size() > std::size_t(kLongestList)) {
          skip(key, BackupSkipReason::invalidValue);
          continue;
        }
        QStringList list;
        for (const Json& element : value) list.append(QString::fromStdString(element.get<std::string>()));
        if (!acceptableList(list)) {
          skip(key, BackupSkipReason::invalidValue);
          continue;
        }
        planned.list = std::move(list);
        write(std::move(planned));
        continue;
      }
    }
    skip(key, BackupSkipReason::wrongType);
  }
  return plan;
}

// Takes both arguments by reference, so the caller must keep them alive until the task completes;
// restore() does so by awaiting it while it holds the store and the plan. The result tells whether
// the store accepted the write.
QCoro::Task<bool> writePlanned(preferences::PreferenceStore& preferences, const PlannedWrite& planned) {
  switch (planned.type) {
    case ValueType::text: co_return co_await preferences.setString(planned.key, planned.text);
    case ValueType::integer: co_return co_await preferences.setInt(planned.key, planned.integer);
    case ValueType::boolean: co_return co_await preferences.setBool(planned.key, planned.boolean);
    case ValueType::textList: co_return co_await preferences.setStringList(planned.key, planned.list);
  }
  co_return false;
}

}  // namespace

// The store is shared by value so that it stays alive while the coroutine is suspended. A map that
// is not an object gives an empty result and writes nothing.
QCoro::Task<SettingsRestoreResult> SettingsBackup::restore(std::shared_ptr<preferences::PreferenceStore> preferences, Json map) {
  SettingsRestoreResult result;
  if (!map.is_object()) co_return result;
  // Read before the plan is made, so the worker gets a copy of the roots and does not touch the
  // preference store.
  const DownloadRoots roots = restoreRoots(*preferences);
  // The map is handed over, not copied, and is freed on the worker with the task.
  auto owned = std::make_shared<Json>(std::move(map));
  // The lambda is mutable because it resets its own captured pointer once the plan is made.
  RestorePlan plan = co_await QtConcurrent::run([owned = std::move(owned), roots]() mutable {
    RestorePlan planned = planRestore(*owned, roots);
    owned.reset();
    return planned;
  });
  result.downloadPathSkipped = plan.downloadPathSkipped;
  // Each write after the previous one has completed, in the map's order.
  for (RestoreStep& step : plan.steps) {
    if (step.skipped) {
      result.skipped.append(std::move(*step.skipped));
      continue;
    }
    // A failed write is added to the skipped entries as notSaved and the loop goes on; writes
    // already made are not undone.
    const bool stored = co_await writePlanned(*preferences, *step.write);
    if (!stored)
      result.skipped.append({step.write->key, BackupSkipReason::notSaved, {}});
    else
      ++result.written;
  }
  co_return result;
}

// The ordered map keeps the members in the order written here. Two spaces of indent make the file
// readable, and invalid UTF-8 is replaced so that dump() does not throw.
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
  // The "app" member must be present but its value is not compared, and the version is not looked
  // at. The settings must be an object; their keys are judged later by planRestore.
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("app") || !envelope.contains("settings") ||
      !envelope.at("settings").is_object()) {
    return R::failure(core::AppException::validation(l10n::AppLocalizations::settingsImportError()));
  }
  return R::success(envelope.at("settings"));
}

}  // namespace app::settings
