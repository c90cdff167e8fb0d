#pragma once

// The network block of the advanced page: Wi-Fi only, adaptive segments, quiet hours with their
// times and cap, the proxy and the rotation list, geo bypass (not on Pelmor) and three tuning
// sliders. It owns no settings: it shows the settings state and sends each change to the notifier.

#include "features/settings/ui/sections/settings_pages.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace app::controls {
class BrandSwitch;
}

namespace app::settings {

class SettingsRow;

namespace rows {
inline constexpr const char* wifiOnly = "wifi_only_setting";
inline constexpr const char* adaptiveSegments = "adaptive_segments_setting";
inline constexpr const char* quietHours = "quiet_hours_setting";
inline constexpr const char* quietHoursStart = "quiet_hours_start_setting";
inline constexpr const char* quietHoursEnd = "quiet_hours_end_setting";
inline constexpr const char* quietHoursBandwidth = "quiet_hours_bandwidth_setting";
inline constexpr const char* proxy = "proxy_setting";
inline constexpr const char* proxyRotation = "proxy_rotation_setting";
inline constexpr const char* geoBypass = "geo_bypass_setting";
inline constexpr const char* geoBypassCountry = "geo_bypass_country_setting";
inline constexpr const char* socketTimeout = "socket_timeout_setting";
inline constexpr const char* maxRetries = "max_retries_setting";
inline constexpr const char* httpChunkSize = "http_chunk_size_setting";
}  // namespace rows

// The rows the search lists (those always shown; the quiet-hours and country rows only appear
// under their switches).
std::vector<SettingsRowDeclaration> networkSectionRows(const SettingsRowContext& context);

// A setting on a slider: the value text follows a drag, and one change is sent when the drag, a
// click or a key press ends (never per auto-repeat step).
class SettingsSliderRow final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString key;
    controls::AppGlyph icon = controls::AppGlyph::none;
    l10n::LiveText title;
    l10n::LiveText subtitle;
    std::function<QString(int)> valueText;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    std::function<void(int)> onChanged;
  };

  explicit SettingsSliderRow(Options options, QWidget* parent = nullptr);
  void setValue(int value);
  int shownValue() const;
  QSlider* slider() const { return slider_; }
  QString valueText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshText();
  void commit();

  Options options_;
  SettingsRow* row_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* value_ = nullptr;
  bool dirty_ = false;
};

class SettingsNetworkSection final : public QWidget {
  Q_OBJECT

 public:
  SettingsNetworkSection(const SettingsPageServices& services, const std::vector<SettingsRowDeclaration>& rows,
                         QWidget* parent = nullptr);

  // The value button of a quiet-hours row (start, end, cap), for tests and the reveal.
  QPushButton* startButton() const { return start_; }
  QPushButton* endButton() const { return end_; }
  QPushButton* bandwidthButton() const { return bandwidth_; }
  QLabel* rotationBadge() const { return badge_; }
  SettingsSliderRow* socketTimeoutRow() const { return socket_; }
  SettingsSliderRow* retriesRow() const { return retries_; }
  SettingsSliderRow* chunkRow() const { return chunk_; }

  void showProxyDialog();
  void showProxyListDialog();
  void showBandwidthDialog();
  void showTimeDialog(bool start);
  void showCountryDialog();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void applyLook();
  void send(std::function<QCoro::Task<bool>(SettingsNotifier&)> change);

  SettingsPageServices services_;
  controls::BrandSwitch* wifi_ = nullptr;
  controls::BrandSwitch* adaptive_ = nullptr;
  controls::BrandSwitch* quiet_ = nullptr;
  controls::BrandSwitch* geo_ = nullptr;
  std::vector<QWidget*> quietRows_;
  std::vector<QWidget*> countryRows_;
  QPushButton* start_ = nullptr;
  QPushButton* end_ = nullptr;
  QPushButton* bandwidth_ = nullptr;
  SettingsRow* proxyRow_ = nullptr;
  SettingsRow* rotationRow_ = nullptr;
  SettingsRow* countryRow_ = nullptr;
  QLabel* badge_ = nullptr;
  SettingsSliderRow* socket_ = nullptr;
  SettingsSliderRow* retries_ = nullptr;
  SettingsSliderRow* chunk_ = nullptr;
};

}  // namespace app::settings
