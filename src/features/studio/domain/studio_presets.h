#pragma once

// Named sets of a tool's settings, kept per tool under "studio.presets". A stored value that does
// not read whole is kept aside once and only its bad entries are dropped, so the next save does
// not wipe the other tools' presets.

#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace app::preferences {
class PreferenceStore;
}

namespace app::studio {

inline constexpr const char* kStudioPresetsKey = "studio.presets";
inline constexpr const char* kStudioPresetsUnreadableKey = "studio.presets.unreadable";

// The captured settings in their stored order; values are bool, qint64, double or QString.
using StudioPresetData = QList<std::pair<QString, QVariant>>;

struct StudioPreset {
  QString name;
  StudioPresetData data;
  bool operator==(const StudioPreset&) const = default;
};

// Tool name -> its presets, in the order first saved.
using StudioPresetMap = QList<std::pair<QString, QList<StudioPreset>>>;

// The map as stored, and the map read back from stored text. `clean` is false when anything of the
// text was dropped.
QString studioPresetsToJson(const StudioPresetMap& presets);
StudioPresetMap studioPresetsFromJson(const QString& text, bool* clean = nullptr);

class StudioPresetsNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit StudioPresetsNotifier(std::shared_ptr<preferences::PreferenceStore> store, QObject* parent = nullptr);
  const StudioPresetMap& state() const { return presets_; }
  QList<StudioPreset> presetsOf(const QString& toolId) const;
  void save(const QString& toolId, const QString& name, const StudioPresetData& data);
  void remove(const QString& toolId, const QString& name);

 Q_SIGNALS:
  void changed();

 private:
  void load();
  void persist();
  void setTool(const QString& toolId, QList<StudioPreset> list);

  std::shared_ptr<preferences::PreferenceStore> store_;
  StudioPresetMap presets_;
};

// The current tool's settings, or none for a tool without presets.
std::optional<StudioPresetData> studioPresetSnapshot(const StudioState& state);
// Applies a snapshot to the current tool; a key that is missing, of another type or names no
// value leaves its field as it is.
void studioApplyPreset(StudioState& state, const StudioPresetData& data);

}  // namespace app::studio
