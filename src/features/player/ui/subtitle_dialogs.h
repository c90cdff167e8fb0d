#pragma once

// The subtitle delay and appearance dialogs over the video player, and what carries the look to the
// player: every change goes to the shared player state at once (and so to the playing video), and
// the appearance is stored application-wide as it is made.

#include "features/player/value_holder.h"

#include <QtCore/QList>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace app::preferences {
class PreferenceStore;
}

namespace app::player {

class MediaPlayer;
class PlayerStateHolders;

inline constexpr char kSubtitleFontSizeKey[] = "subtitle_font_size";
inline constexpr char kSubtitleTextColorKey[] = "subtitle_text_color";
inline constexpr char kSubtitleBackgroundColorKey[] = "subtitle_bg_color";
inline constexpr char kSubtitleBackgroundEnabledKey[] = "subtitle_bg_enabled";
inline constexpr char kSubtitleBottomPaddingKey[] = "subtitle_bottom_padding";

// Reads the stored look into the state (values of the wrong type are left out).
void loadSubtitleAppearance(PlayerStateHolders& state, const preferences::PreferenceStore* preferences);

// Applies the state's subtitle look to the player now and whenever one of its five values changes.
// While the controls show, the text also rises by `lift` (player units) so the bar never covers it.
class SubtitleLookBinding final {
 public:
  SubtitleLookBinding(PlayerStateHolders& state, std::shared_ptr<MediaPlayer> player,
                      std::function<int()> lift = {});
  void apply();
  // The bar or the picture changed size: only the margin is set again, and only when it changed.
  void refit();

 private:
  int currentLift() const;
  PlayerStateHolders& state_;
  std::weak_ptr<MediaPlayer> player_;
  std::function<int()> lift_;
  int appliedLift_ = 0;
  std::vector<ValueListener> listeners_;
};

class SubtitleDelayDialog final : public QDialog {
  Q_OBJECT
 public:
  SubtitleDelayDialog(PlayerStateHolders& state, QWidget* parent = nullptr);
  // The delay clamped to ±5,000 ms.
  void applyDelay(int delayMs);
  QString shownValue() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  PlayerStateHolders& state_;
  ValueListener listener_;
  QLabel* title_ = nullptr;
  QLabel* value_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* done_ = nullptr;
};

class SubtitleAppearanceDialog final : public QDialog {
  Q_OBJECT
 public:
  SubtitleAppearanceDialog(PlayerStateHolders& state, std::shared_ptr<preferences::PreferenceStore> preferences,
                           QWidget* parent = nullptr);

  static const QList<QRgb>& swatches();
  void resetDefaults();

  QSlider* fontSizeSlider() const { return fontSize_; }
  QSlider* positionSlider() const { return position_; }
  QCheckBox* backgroundSwitch() const { return background_; }
  QList<QPushButton*> swatchButtons() const { return swatchButtons_; }
  QList<QPushButton*> opacityChips() const { return opacityChips_; }
  QWidget* preview() const { return preview_; }

 protected:
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void retranslate();
  void save(const char* key, double value);
  void save(const char* key, qint64 value);
  void save(const char* key, bool value);

  PlayerStateHolders& state_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::vector<ValueListener> listeners_;
  bool refreshing_ = false;
  QWidget* card_ = nullptr;
  QWidget* preview_ = nullptr;
  QLabel* title_ = nullptr;
  QList<QLabel*> headings_;
  QSlider* fontSize_ = nullptr;
  QLabel* fontSizeValue_ = nullptr;
  QList<QPushButton*> swatchButtons_;
  QCheckBox* background_ = nullptr;
  QWidget* opacityRow_ = nullptr;
  QLabel* opacityLabel_ = nullptr;
  QList<QPushButton*> opacityChips_;
  QSlider* position_ = nullptr;
  QLabel* positionValue_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace app::player
