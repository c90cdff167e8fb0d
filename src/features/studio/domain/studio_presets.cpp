/*
 * Keeps named presets for each tool, stores them as JSON text under one preference key, and
 * carries settings between a preset and the studio state. The constructor loads the stored text
 * into presets_; after that, save and remove both go through setTool, which replaces the map,
 * signals the change and starts a detached write of the whole map. Memory is therefore ahead of
 * the store, and a failed write is only logged. studioPresetSnapshot and studioApplyPreset are two
 * halves of one format: their keys and value names must agree for each tool. Reading is lenient,
 * so a part that does not fit is skipped and the rest is used.
 */
#include "features/studio/domain/studio_presets.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "core/utils/outside_json.h"
#include "features/conversion/public/domain/output_format.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cmath>

namespace app::studio {

namespace {

using Json = nlohmann::ordered_json;

constexpr QLatin1String kPresetsTag{"[Studio]"};

// Both integer types are written alike and come back as qint64. A type not listed becomes null,
// which reads back as an invalid QVariant, and find treats that as absent.
Json valueToJson(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    default: return nullptr;
  }
}

// There are two kinds of nothing here: null gives an invalid QVariant and counts as read, while
// nullopt tells the caller that the text holds something no preset can.
std::optional<QVariant> valueFromJson(const Json& value) {
  if (value.is_boolean()) return QVariant(value.get<bool>());
  if (value.is_number_integer()) return QVariant(qint64(value.get<std::int64_t>()));
  if (value.is_number_float()) return QVariant(value.get<double>());
  if (value.is_string()) return QVariant(QString::fromStdString(value.get<std::string>()));
  if (value.is_null()) return QVariant();
  // Lists and objects are no setting of any tool.
  return std::nullopt;
}

// The pointer leads into data and is good only as long as data lives unchanged. A missing key and
// a null value both give nullptr, so the setters need a single test.
const QVariant* find(const StudioPresetData& data, const char* key) {
  for (const auto& [name, value] : data)
    if (name == QLatin1String(key)) return value.isValid() ? &value : nullptr;
  return nullptr;
}

// A missing key, a value that is not text or a name outside the table leaves the field as it was.
template <typename E, std::size_t N>
void setByName(E& field, const StudioPresetData& data, const char* key, const std::array<std::pair<E, const char*>, N>& names) {
  const QVariant* value = find(data, key);
  if (!value || value->typeId() != QMetaType::QString) return;
  for (const auto& [option, name] : names)
    if (value->toString() == QLatin1String(name)) field = option;
}

// A value missing from the table gives an empty text, which setByName later matches to nothing.
template <typename E, std::size_t N>
QString nameOf(E value, const std::array<std::pair<E, const char*>, N>& names) {
  for (const auto& [option, name] : names)
    if (option == value) return QString::fromLatin1(name);
  return {};
}

// Integers are accepted too, since a JSON number written as 8 rather than 8.0 is read as one.
void setReal(double& field, const StudioPresetData& data, const char* key) {
  const QVariant* value = find(data, key);
  if (!value) return;
  if (value->typeId() != QMetaType::Double && value->typeId() != QMetaType::LongLong && value->typeId() != QMetaType::Int) return;
  const double number = value->toDouble();
  if (std::isfinite(number)) field = number;
}

void setInt(int& field, const StudioPresetData& data, const char* key) {
  const QVariant* value = find(data, key);
  if (!value || (value->typeId() != QMetaType::LongLong && value->typeId() != QMetaType::Int)) return;
  const qint64 number = value->toLongLong();
  // Without the range test the cast would wrap: 4294967297 would turn into 1. A number that does
  // not fit leaves the field alone.
  if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) field = int(number);
}

void setBool(bool& field, const StudioPresetData& data, const char* key) {
  const QVariant* value = find(data, key);
  if (value && value->typeId() == QMetaType::Bool) field = value->toBool();
}

// The names in this and the following tables are part of the stored format. If one is changed,
// presets saved under the old name no longer set that field. The order of the rows does not
// matter, as both directions search the table.
constexpr std::array<std::pair<CompressLevel, const char*>, 3> kLevels{
    {{CompressLevel::light, "light"}, {CompressLevel::balanced, "balanced"}, {CompressLevel::strong, "strong"}}};
constexpr std::array<std::pair<CompressMode, const char*>, 2> kModes{
    {{CompressMode::quality, "quality"}, {CompressMode::targetSize, "targetSize"}}};
constexpr std::array<std::pair<Quality, const char*>, 3> kQualities{
    {{Quality::high, "high"}, {Quality::balanced, "balanced"}, {Quality::small, "small"}}};
constexpr std::array<std::pair<NoiseMethod, const char*>, 3> kMethods{
    {{NoiseMethod::balanced, "balanced"}, {NoiseMethod::voice, "voice"}, {NoiseMethod::max, "max"}}};
constexpr std::array<std::pair<NoiseStrength, const char*>, 3> kStrengths{
    {{NoiseStrength::light, "light"}, {NoiseStrength::medium, "medium"}, {NoiseStrength::strong, "strong"}}};
constexpr std::array<std::pair<VolumeMode, const char*>, 3> kVolumeModes{
    {{VolumeMode::normalize, "normalize"}, {VolumeMode::adjust, "adjust"}, {VolumeMode::mute, "mute"}}};
constexpr std::array<std::pair<SilenceLevel, const char*>, 3> kSilenceLevels{
    {{SilenceLevel::gentle, "gentle"}, {SilenceLevel::balanced, "balanced"}, {SilenceLevel::aggressive, "aggressive"}}};

// What the convert tool offers for the chosen file: audio targets for a file without pictures,
// picture targets for one with them.
bool convertOffers(const StudioState& state, conversion::OutputFormat format) {
  // Before the file's details are known nothing is offered, so a preset then leaves the format
  // untouched.
  if (!state.info) return false;
  const conversion::OutputFormatCategory kind = conversion::category(format);
  if (!state.info->videoPresent) return kind == conversion::OutputFormatCategory::audio;
  return kind != conversion::OutputFormatCategory::audio;
}

}  // namespace

// The shape is one object with a list for each tool, such as
// {"speed":[{"name":"Fast","data":{"speed":2.0}}]}. The ordered JSON type keeps tools and settings
// in the order of the map.
QString studioPresetsToJson(const StudioPresetMap& presets) {
  Json root = Json::object();
  for (const auto& [tool, list] : presets) {
    Json entries = Json::array();
    for (const StudioPreset& preset : list) {
      Json data = Json::object();
      for (const auto& [key, value] : preset.data) data[key.toStdString()] = valueToJson(value);
      entries.push_back(Json{{"name", preset.name.toStdString()}, {"data", std::move(data)}});
    }
    root[tool.toStdString()] = std::move(entries);
  }
  return QString::fromStdString(root.dump());
}

// Never fails outright: it returns what could be read and sets the flag to false when anything was
// skipped. The flag may be null when the caller does not need it.
StudioPresetMap studioPresetsFromJson(const QString& text, bool* clean) {
  bool whole = true;
  StudioPresetMap presets;
  const std::string raw = text.toStdString();
  // The depth-limited reader vets the text before the ordered parse keeps its key order.
  const nlohmann::json vetted = core::readOutsideJson(raw);
  // With exceptions turned off, a parse error also gives a discarded value. That is no object, so
  // refused and broken texts both leave through the branch below.
  const Json root = vetted.is_discarded() ? Json(Json::value_t::discarded) : Json::parse(raw, nullptr, false);
  if (!root.is_object()) {
    if (clean) *clean = false;
    return presets;
  }
  for (const auto& [tool, entries] : root.items()) {
    // A tool whose value is not a list is skipped alone; the other tools are still read.
    if (!entries.is_array()) {
      whole = false;
      continue;
    }
    QList<StudioPreset> list;
    for (const Json& entry : entries) {
      if (!entry.is_object()) {
        whole = false;
        continue;
      }
      // A missing or null name keeps this default and does not count as damage; a name of another
      // type drops the entry.
      StudioPreset preset{QStringLiteral("Preset"), {}};
      const auto name = entry.find("name");
      if (name != entry.end() && !name->is_null()) {
        if (!name->is_string()) {
          whole = false;
          continue;
        }
        preset.name = QString::fromStdString(name->get<std::string>());
      }
      const auto data = entry.find("data");
      if (data != entry.end() && !data->is_null()) {
        if (!data->is_object()) {
          whole = false;
          continue;
        }
        for (const auto& [key, value] : data->items()) {
          const std::optional<QVariant> read = valueFromJson(value);
          if (!read) {
            whole = false;
            // Only this setting is lost. The preset stays, and applying it leaves the matching
            // field unchanged.
            continue;
          }
          preset.data.append({QString::fromStdString(key), *read});
        }
      }
      list.append(std::move(preset));
    }
    presets.append({QString::fromStdString(tool), std::move(list)});
  }
  if (clean) *clean = whole;
  return presets;
}

StudioPresetsNotifier::StudioPresetsNotifier(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  // Runs before anyone can be connected, so load sends no signal; users read the first presets
  // through presetsOf.
  load();
}

void StudioPresetsNotifier::load() {
  if (!store_) return;
  const core::Result<std::optional<QString>> stored = store_->getString(QString::fromLatin1(kStudioPresetsKey));
  // The failure test has to come first, because dataOrThrow throws on a failed result. A failure,
  // a missing entry and an empty text all leave the presets empty.
  if (stored.isFailure() || !stored.dataOrThrow() || stored.dataOrThrow()->isEmpty()) return;
  const QString text = *stored.dataOrThrow();
  bool clean = true;
  // The readable part is taken over even when something was skipped.
  presets_ = studioPresetsFromJson(text, &clean);
  if (clean) return;
  core::appLogger.warning(kPresetsTag + QStringLiteral(" stored presets did not read whole; the readable ones are kept"));
  // The first unreadable text is kept, so a later damage does not replace it.
  const core::Result<std::optional<QString>> aside = store_->getString(QString::fromLatin1(kStudioPresetsUnreadableKey));
  if (aside.isSuccess() && aside.dataOrThrow()) return;
  // The next persist writes only the readable presets over the stored text, so the whole text is
  // copied under a second key. The coroutine takes the store and text as parameters, not captures:
  // parameters live in its frame, while captures would go with the temporary lambda.
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, QString text) -> QCoro::Task<void> {
        (void)co_await store->setString(QString::fromLatin1(kStudioPresetsUnreadableKey), std::move(text));
      }(store_, text),
      kPresetsTag);
}

// Returns a copy, so callers can edit the list and hand it back to setTool. An unknown tool gives
// an empty list.
QList<StudioPreset> StudioPresetsNotifier::presetsOf(const QString& toolId) const {
  for (const auto& [tool, list] : presets_)
    if (tool == toolId) return list;
  return {};
}

void StudioPresetsNotifier::setTool(const QString& toolId, QList<StudioPreset> list) {
  StudioPresetMap next = presets_;
  bool found = false;
  for (auto& [tool, presets] : next) {
    if (tool != toolId) continue;
    // Copied, not moved, because the loop runs on and would fill a second entry of the same tool
    // from an emptied list.
    presets = list;
    found = true;
  }
  if (!found) next.append({toolId, std::move(list)});
  // The map is replaced before the signal, so a slot that calls presetsOf sees the new list.
  // persist comes last and writes presets_ as it stands then, including a change that a slot made
  // meanwhile.
  presets_ = std::move(next);
  Q_EMIT changed();
  persist();
}

void StudioPresetsNotifier::save(const QString& toolId, const QString& name, const StudioPresetData& data) {
  QList<StudioPreset> list = presetsOf(toolId);
  bool replaced = false;
  // A preset with exactly this name is overwritten in its place, so the order of the list holds; a
  // new name goes to the end.
  for (StudioPreset& preset : list) {
    if (preset.name != name) continue;
    preset.data = data;
    replaced = true;
    break;
  }
  if (!replaced) list.append({name, data});
  setTool(toolId, std::move(list));
}

// Removes every preset of that name. An unknown name changes nothing in the list but still signals
// and stores, and a tool left without presets keeps an empty list.
void StudioPresetsNotifier::remove(const QString& toolId, const QString& name) {
  QList<StudioPreset> list = presetsOf(toolId);
  list.removeIf([&name](const StudioPreset& preset) { return preset.name == name; });
  setTool(toolId, std::move(list));
}

// Without a store the presets last only as long as this object.
void StudioPresetsNotifier::persist() {
  if (!store_) return;
  // The JSON text is made before the coroutine starts, so later edits do not alter a write under
  // way. The coroutine shares ownership of the store and does not touch this object, which may be
  // gone before the write ends.
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, QString text) -> QCoro::Task<void> {
        if (!co_await store->setString(QString::fromLatin1(kStudioPresetsKey), std::move(text)))
          core::appLogger.warning(kPresetsTag + QStringLiteral(" the presets were not stored"));
      }(store_, studioPresetsToJson(presets_)),
      kPresetsTag);
}

// None for a tool that has no presets. A setting added here also needs its line in
// studioApplyPreset, or it is stored but never applied.
std::optional<StudioPresetData> studioPresetSnapshot(const StudioState& state) {
  const QString& tool = state.toolId;
  if (tool == QLatin1String("compress")) {
    return StudioPresetData{{QStringLiteral("level"), nameOf(state.compressLevel, kLevels)},
                            {QStringLiteral("res"), conversion::name(state.compressRes)},
                            {QStringLiteral("h265"), state.compressH265},
                            {QStringLiteral("mode"), nameOf(state.compressMode, kModes)},
                            {QStringLiteral("targetMB"), state.targetMB}};
  }
  if (tool == QLatin1String("convert")) {
    StudioPresetData data{{QStringLiteral("quality"), nameOf(state.convertQuality, kQualities)},
                          {QStringLiteral("audioKbps"), qint64(state.audioKbps)}};
    // Left out when no format is chosen; applying such a preset then keeps the format the state
    // has.
    if (state.convertFormat) data.append({QStringLiteral("format"), conversion::name(*state.convertFormat)});
    return data;
  }
  if (tool == QLatin1String("denoise")) {
    return StudioPresetData{{QStringLiteral("method"), nameOf(state.noiseMethod, kMethods)},
                            {QStringLiteral("strength"), nameOf(state.noiseStrength, kStrengths)}};
  }
  if (tool == QLatin1String("volume")) {
    return StudioPresetData{{QStringLiteral("mode"), nameOf(state.volumeMode, kVolumeModes)},
                            {QStringLiteral("normTarget"), qint64(state.normTarget)},
                            {QStringLiteral("volumeDb"), state.volumeDb}};
  }
  // The key "level" also serves compress, with other names behind it. Presets are kept by tool, so
  // the two do not meet.
  if (tool == QLatin1String("desilence")) return StudioPresetData{{QStringLiteral("level"), nameOf(state.silenceLevel, kSilenceLevels)}};
  if (tool == QLatin1String("speed")) return StudioPresetData{{QStringLiteral("speed"), state.speed}};
  return std::nullopt;
}

// The data does not say which tool it belongs to, so state.toolId must already be the tool the
// preset was saved for. Each setting is applied by itself, and one that is missing or does not fit
// keeps its current value.
void studioApplyPreset(StudioState& state, const StudioPresetData& data) {
  const QString& tool = state.toolId;
  if (tool == QLatin1String("compress")) {
    setByName(state.compressLevel, data, "level", kLevels);
    if (const QVariant* res = find(data, "res"); res && res->typeId() == QMetaType::QString) {
      if (const auto option = conversion::enumFromName<conversion::ResolutionOption>(res->toString())) state.compressRes = *option;
    }
    setBool(state.compressH265, data, "h265");
    setByName(state.compressMode, data, "mode", kModes);
    setReal(state.targetMB, data, "targetMB");
  } else if (tool == QLatin1String("convert")) {
    setByName(state.convertQuality, data, "quality", kQualities);
    setInt(state.audioKbps, data, "audioKbps");
    if (const QVariant* format = find(data, "format"); format && format->typeId() == QMetaType::QString) {
      const auto chosen = conversion::enumFromName<conversion::OutputFormat>(format->toString());
      // An audio format saved with a sound file is not taken over for a file with pictures. The
      // quality and bit rate of the same preset still apply.
      if (chosen && convertOffers(state, *chosen)) state.convertFormat = *chosen;
    }
  } else if (tool == QLatin1String("denoise")) {
    setByName(state.noiseMethod, data, "method", kMethods);
    setByName(state.noiseStrength, data, "strength", kStrengths);
  } else if (tool == QLatin1String("volume")) {
    setByName(state.volumeMode, data, "mode", kVolumeModes);
    setInt(state.normTarget, data, "normTarget");
    setReal(state.volumeDb, data, "volumeDb");
  } else if (tool == QLatin1String("desilence")) {
    setByName(state.silenceLevel, data, "level", kSilenceLevels);
    // Dropped on every apply, even when the preset leaves the level as it was.
    state.silences.reset();
  } else if (tool == QLatin1String("speed")) {
    setReal(state.speed, data, "speed");
  }
}

}  // namespace app::studio
