/*
 * Prepares what the in-page media agent runs with: the switches from remote config, the quality
 * hint from the user's settings, and the list of scripts to inject. The policy and the hint, the
 * latter as JSON text, meet in load(), which reads the bundled assets, fills in their placeholders
 * and puts a prelude with flags, hint and texts ahead of the first one. Each script is wrapped in
 * the same page condition. On macOS the list can then be merged with subframe scripts, so its
 * order matters throughout.
 */
#include "features/browser/agent/browser_media_agent.h"

#include "features/browser/domain/services/login_user_agent_policy.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

constexpr QLatin1String kTokenPlaceholder{"__PELMOR_BRIDGE_TOKEN__"};

// The JSON library expects UTF-8 and its dump() throws on invalid bytes, so text enters Json
// through this conversion.
std::string agentUtf8(const QString& text) { return text.toStdString(); }

QString agentJsonText(const Json& value) { return QString::fromStdString(value.dump()); }

}  // namespace

// ---- policy ----

const QStringList& BrowserMediaAgentPolicy::adapterNames() {
  static const QStringList names{QStringLiteral("youtube"),  QStringLiteral("tiktok"), QStringLiteral("instagram"),
                                 QStringLiteral("facebook"), QStringLiteral("x"),      QStringLiteral("vimeo")};
  return names;
}

// Accepts the usual spellings regardless of case and surrounding spaces: " On " is true, "0" is
// false. Other text, empty included, gives no value, which lets the caller tell "not set" from
// "off".
std::optional<bool> BrowserMediaAgentPolicy::parseBoolean(const QString& text) {
  const QString value = text.trimmed().toLower();
  if (value == u"true" || value == u"1" || value == u"yes" || value == u"on") return true;
  if (value == u"false" || value == u"0" || value == u"no" || value == u"off") return false;
  return std::nullopt;
}

// Entries with an unreadable value are skipped, so they neither switch anything nor override an
// earlier entry. Among readable duplicates of a key the last one wins.
BrowserMediaAgentPolicy BrowserMediaAgentPolicy::fromRemoteConfig(const QList<RemoteConfigEntry>& entries) {
  QHash<QString, bool> stored;
  for (const RemoteConfigEntry& entry : entries) {
    const std::optional<bool> value = parseBoolean(entry.value);
    if (value) stored.insert(entry.key.trimmed().toLower(), *value);
  }
  BrowserMediaAgentPolicy policy;
  for (const QString& adapter : adapterNames()) {
    const QString key = QStringLiteral("pelmor_inapp_media_adapter_") + adapter + QStringLiteral("_enabled");
    // Adapters are on unless the config explicitly says off. The contains() test is needed because
    // value() gives false for a missing key, which would disable every adapter that has no entry.
    if (stored.contains(key) && !stored.value(key)) policy.disabledAdapters.append(adapter);
  }
  policy.enabled = stored.value(QStringLiteral("pelmor_inapp_media_agent_enabled"), true);
  return policy;
}

// Lists every known adapter in the order of adapterNames(), with an explicit true or false. A name
// in disabledAdapters that is not a known adapter has no effect.
QList<std::pair<QString, bool>> BrowserMediaAgentPolicy::adapterFlags() const {
  QList<std::pair<QString, bool>> flags;
  for (const QString& adapter : adapterNames()) flags.append({adapter, !disabledAdapters.contains(adapter)});
  return flags;
}

// ---- hint ----

QString BrowserMediaSelectionHint::toJson() const {
  // Mode and intent are always written. Unset optional fields are left out rather than written as
  // null, so the page sees them as undefined.
  Json json = Json::object();
  json["mode"] = agentUtf8(mode);
  json["intent"] = agentUtf8(intent);
  if (targetHeight) json["targetHeight"] = *targetHeight;
  if (targetFpsCap) json["targetFpsCap"] = *targetFpsCap;
  if (targetBitrateKbps) json["targetBitrateKbps"] = *targetBitrateKbps;
  if (container) json["container"] = agentUtf8(*container);
  return agentJsonText(json);
}

BrowserMediaSelectionHint browserMediaSelectionHint(const settings::SettingsState& state,
                                                    const settings::PlatformQualityPreference* preference) {
  using namespace settings;
  // Target and intent are taken as a pair from one source. A preference with only an intent yields
  // no target, even if the settings have a default one; a preference with only a target gets the
  // intent "specific".
  const bool preferenceDecides = preference && (preference->qualityTarget || preference->qualityIntent);
  const DownloadQualityIntent intent =
      preferenceDecides ? preference->qualityIntent.value_or(DownloadQualityIntent::specific) : state.defaultDownloadQualityIntent;
  const std::optional<PortableQualityTarget> target =
      preferenceDecides ? preference->qualityTarget : state.defaultDownloadQualityTarget;

  // Once a preference exists, the default file type from the settings is out of play: the
  // preference's own type is used, then the type named like its media type, then video.
  DownloadFileType fileType = state.defaultDownloadFileType;
  if (preference) {
    fileType = preference->fileType.value_or(
        enumFromName<DownloadFileType>(name(preference->mediaType)).value_or(DownloadFileType::video));
  }
  // A maximum in the preference replaces the one in the settings even when it is 0, and 0 then
  // sets no height below.
  const qint64 maxHeight = preference && preference->maxResolution ? *preference->maxResolution : state.maxResolution;

  BrowserMediaSelectionHint hint;
  hint.mode = name(fileType);
  hint.intent = name(intent);
  // The exact target beats the maximum, and 1080 is used only for "recommended" with neither. A
  // target without height and a maximum of 720 give 720; a maximum of 0 with another intent leaves
  // the height unset.
  if (target && target->targetHeight) hint.targetHeight = target->targetHeight;
  else if (maxHeight > 0) hint.targetHeight = maxHeight;
  else if (intent == DownloadQualityIntent::recommended) hint.targetHeight = 1080;

  const QString fps = preference && preference->fpsPreference ? *preference->fpsPreference : name(state.fpsPreference);
  // An explicit cap in the target beats the named preference. Names other than the two below set
  // no cap.
  if (target && target->targetFpsCap) hint.targetFpsCap = target->targetFpsCap;
  else if (fps == u"prefer30") hint.targetFpsCap = 30;
  else if (fps == u"prefer60") hint.targetFpsCap = 60;

  // For audio the container comes only from the target, since the container settings are not
  // consulted; for other types it is the reverse, and the target's output format is ignored.
  if (fileType == DownloadFileType::audio) {
    if (target) hint.container = target->outputFormat;
  } else {
    hint.container = preference && preference->containerFormat ? *preference->containerFormat
                                                               : name(state.containerFormatPreference);
  }
  if (target) hint.targetBitrateKbps = target->targetBitrateKbps;
  return hint;
}

// ---- scripts ----

const QStringList& BrowserMediaAgentScripts::assetKeys() {
  // The order is the injection order. load() puts the prelude before the first entry, and
  // macOSMediaAgentSources() merges that same entry, so moving another file to the front changes
  // what both act on.
  static const QStringList keys{QStringLiteral("chromium-fork/component_extension/generic_network_probe.js"),
                                QStringLiteral("browser/widget/in_app_webkit_network_bridge.js"),
                                QStringLiteral("browser/widget/hls_manifest.js"),
                                QStringLiteral("browser/widget/media_contract.js"),
                                QStringLiteral("browser/widget/platform_probe.js"),
                                QStringLiteral("browser/widget/in_app_webkit_bridge.js"),
                                QStringLiteral("chromium-fork/component_extension/image_widget.js"),
                                QStringLiteral("browser/widget/media_widget.js")};
  return keys;
}

// Gives a JavaScript expression that load() places inside an if. The host suffix test compares 12
// characters with the dot included, so "m.youtube.com" matches and "notyoutube.com" does not. An
// exception counts as no.
QString BrowserMediaAgentScripts::pageGuard() {
  // Never on the Google sign-in and account pages; always on YouTube; elsewhere not on pages whose
  // host and path name a sign-in (the query, which may hold a return address, does not count).
  return QStringLiteral(
      "(function () { try { var h = String(location.hostname).toLowerCase();"
      " if (h === 'accounts.google.com' || h === 'myaccount.google.com') return false;"
      " if (h === 'youtube.com' || h.slice(-12) === '.youtube.com') return true;"
      " return (h + String(location.pathname).toLowerCase()).indexOf('login') === -1; } catch (e) { return false; } })()");
}

QString BrowserMediaAgentScripts::prelude(const BrowserMediaAgentPolicy& policy, const std::optional<QString>& hintJson,
                                          const QString& textsJson) {
  Json flags = Json::object();
  for (const auto& [adapter, on] : policy.adapterFlags()) flags[agentUtf8(adapter)] = on;
  // Each value goes in as a JSON string that the page's world parses: no text can end a literal.
  const Json hint = Json(agentUtf8(hintJson.value_or(QStringLiteral("{}"))));
  const Json texts = Json(agentUtf8(textsJson.isEmpty() ? QStringLiteral("{}") : textsJson));
  // The flags are dumped twice, once to JSON and once more to a quoted string literal for
  // JSON.parse. All three values go into a single arg() call, which replaces the markers in one
  // pass; chained calls would also replace a "%2" occurring inside an inserted text. A hint or
  // text that does not parse leaves an empty object.
  return QStringLiteral(
             "(() => {\n"
             "  const flags = Object.freeze(JSON.parse(%1));\n"
             "  try { Object.defineProperty(window, '__pelmorMediaAdapterPolicy', { value: flags, writable: false, configurable: false }); } catch (e) {}\n"
             "  let hint = {};\n"
             "  try { hint = JSON.parse(%2); } catch (e) {}\n"
             "  globalThis.__pelmorDownloadDefaults = Object.freeze(hint && typeof hint === 'object' ? hint : {});\n"
             "  let texts = {};\n"
             "  try { texts = JSON.parse(%3); } catch (e) {}\n"
             "  globalThis.__@BRAND@MediaAgentTexts = Object.freeze(texts && typeof texts === 'object' ? texts : {});\n"
             "})();")
      .arg(agentJsonText(Json(flags.dump())), agentJsonText(hint), agentJsonText(texts));
}

// All or nothing: if one asset cannot be opened, the sources already built are dropped and no
// value is returned.
std::optional<QStringList> BrowserMediaAgentScripts::load(const QString& bridgeToken, const BrowserMediaAgentPolicy& policy,
                                                          const std::optional<QString>& hintJson, const QString& brandWord,
                                                          const QString& textsJson) {
  static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
  // The word is pasted unquoted into script names, so it must be a plain identifier; otherwise
  // "app" is used.
  const QString word = identifier.match(brandWord).hasMatch() ? brandWord : QStringLiteral("app");
  const QString token = agentJsonText(Json(agentUtf8(bridgeToken)));
  const QString guard = pageGuard();
  QStringList sources;
  for (const QString& key : assetKeys()) {
    QFile file(QStringLiteral(":/browser/agent/") + key);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The token is inserted as a quoted JSON string, so the assets must use the placeholder
    // without quotes. It goes in after the brand word, which keeps the brand replacement from
    // touching the token's text.
    QString asset = QString::fromUtf8(file.readAll()).replace(QStringLiteral("@BRAND@"), word).replace(kTokenPlaceholder, token);
    if (sources.isEmpty()) {
      // Only the first source gets the prelude, so its globals exist before the agent code runs.
      // The asset had its brand word replaced above; the prelude needs its own replacement.
      asset = prelude(policy, hintJson, textsJson).replace(QStringLiteral("@BRAND@"), word) + QLatin1Char('\n') + asset;
    }
    sources.append(QStringLiteral("if (") + guard + QStringLiteral(") {\n") + asset + QStringLiteral("\n}"));
  }
  return sources;
}

// Puts all subframe scripts ahead of the first agent source in one joined script and keeps the
// rest as they are: two subframe scripts and eight agent sources give eight sources. The page
// condition still covers only the agent part of the joined script. If either list is empty, the
// agent sources come back unchanged.
QStringList BrowserMediaAgentScripts::macOSMediaAgentSources(const QStringList& agentSources,
                                                             const QStringList& subframeScripts) {
  if (agentSources.isEmpty() || subframeScripts.isEmpty()) return agentSources;
  QStringList merged{(QStringList(subframeScripts) << agentSources.first()).join(QLatin1Char('\n'))};
  merged.append(agentSources.mid(1));
  return merged;
}

}  // namespace app::browser
