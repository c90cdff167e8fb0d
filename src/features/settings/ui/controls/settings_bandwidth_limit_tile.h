#pragma once

// The global bandwidth limit row: a 0..100 slider in steps of 100 KB/s (0 = unlimited). The shown
// value follows the slider; the limit is sent once when a drag, a click or a key press ends, never
// per auto-repeat step. A changed stored limit moves the slider; an unchanged one leaves it.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class QSlider;

namespace app::settings {

class SettingsNotifier;
class SettingsRow;

class SettingsBandwidthLimitTile final : public QWidget {
  Q_OBJECT

 public:
  SettingsBandwidthLimitTile(SettingsNotifier* settings, QString rowKey, QWidget* parent = nullptr);

  static int kbpsToSlider(qint64 kbps);
  QSlider* slider() const { return slider_; }
  SettingsRow* row() const { return row_; }
  QString shownValue() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void refreshValue();
  void commit();

  QPointer<SettingsNotifier> settings_;
  qint64 lastLimit_ = 0;
  bool dirty_ = false;
  SettingsRow* row_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* value_ = nullptr;
};

}  // namespace app::settings
