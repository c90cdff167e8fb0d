#pragma once

// The six pages of the settings screen, in the order of its sidebar, and the request with which
// another screen opens the settings at one of them.

#include "widgets/controls/app_glyphs.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <array>
#include <optional>

namespace app::navigation {
class NavigationNotifier;
}

namespace app::settings {

enum class SettingsSection { general, downloads, files, player, browser, advanced };

inline constexpr std::array<SettingsSection, 6> kSettingsSections{
    SettingsSection::general, SettingsSection::downloads, SettingsSection::files,
    SettingsSection::player,  SettingsSection::browser,   SettingsSection::advanced};

QString sectionName(SettingsSection section);
// `general` for a name that is no section.
SettingsSection sectionFromName(const QString& name);
QString sectionLabel(SettingsSection section);
controls::AppGlyph sectionGlyph(SettingsSection section);
int sectionIndex(SettingsSection section);

struct SettingsSectionRequest {
  SettingsSection section = SettingsSection::general;
  // The row to bring into view once the page shows; empty for the page's top.
  QString rowKey;

  bool operator==(const SettingsSectionRequest&) const = default;
};

// One per navigation notifier: set by a caller before it navigates to the settings, taken by the
// settings screen when it opens.
class SettingsInitialSectionProvider final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  static SettingsInitialSectionProvider& of(navigation::NavigationNotifier& navigation);

  const std::optional<SettingsSectionRequest>& value() const { return value_; }
  void set(std::optional<SettingsSectionRequest> request);
  void set(SettingsSection section) { set(SettingsSectionRequest{section, {}}); }
  // The value, cleared.
  std::optional<SettingsSectionRequest> take();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<SettingsSectionRequest> value_;
};

// The settings destination of the shell.
inline constexpr int kSettingsDestination = 1000;
// The row key of the capture card on the general page.
inline constexpr const char* kCaptureCardRowKey = "floating_capture_settings_card";

// Asks for the advanced section, then shows the settings destination.
void openNetworkSettings(navigation::NavigationNotifier& navigation);
// Asks for the general section at the capture card, then shows the settings destination.
void openCaptureSettings(navigation::NavigationNotifier& navigation);

}  // namespace app::settings
