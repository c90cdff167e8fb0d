#pragma once

// The four panels of the player's quick edit: a time range, a crop in the video's own frame,
// picture adjustments and a volume change. Each is made from the current values, keeps its own
// copy while it is shown and reports every accepted change through one callback; none means
// "no such edit".

#include "conversion/conversion_records.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QSlider;

namespace app::download_views {
class RangeSlider;
}

namespace app::studio::quick_edit {

// A small rounded chip with its label; a click runs its action.
class QuickButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit QuickButton(const QString& text, QWidget* parent = nullptr);
  void setLook(const StudioLook& look);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StudioLook look_;
};
using PresetChip = QuickButton;

// A labelled clock field: digits and ":" only; Enter or leaving it commits; a refused value
// brings back the last one its owner gave.
class TimeInput final : public QWidget {
  Q_OBJECT

 public:
  TimeInput(const QString& label, std::function<void(qint64 ms)> onCommit, QWidget* parent = nullptr);
  void setValue(qint64 ms);
  QLineEdit* field() const { return field_; }
  bool editing() const { return editing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void commit();

  std::function<void(qint64)> onCommit_;
  QLineEdit* field_;
  qint64 value_ = 0;
  bool editing_ = false;
};

class TrimPanel final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(std::optional<conversion::TrimRange>)>;
  TrimPanel(std::optional<qint64> durationSeconds, std::optional<conversion::TrimRange> current, Changed onChanged,
            const StudioLook& look, QWidget* parent = nullptr);
  qint64 startMs() const { return startMs_; }
  qint64 endMs() const { return endMs_; }
  TimeInput* startField() const { return start_; }
  TimeInput* endField() const { return end_; }
  download_views::RangeSlider* range() const { return range_; }
  QLabel* lengthLabel() const { return length_; }
  const QList<QuickButton*>& quickButtons() const { return quick_; }

 private:
  void setRange(qint64 start, qint64 end);
  void emitRange();
  void sync();

  Changed onChanged_;
  qint64 maxMs_;
  qint64 startMs_ = 0;
  qint64 endMs_ = 0;
  QLabel* length_;
  download_views::RangeSlider* range_ = nullptr;
  TimeInput* start_;
  TimeInput* end_;
  QList<QuickButton*> quick_;
  bool syncing_ = false;
};

// The crop box over a small picture of the frame, at the typed values.
class CropPreview final : public QWidget {
 public:
  CropPreview(QSize frame, const StudioLook& look, QWidget* parent = nullptr);
  void setCrop(qint64 x, qint64 y, qint64 width, qint64 height);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize frame_;
  StudioLook look_;
  QRectF crop_;
};

class CropConfigWidget final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(std::optional<conversion::CropConfig>)>;
  // `frame` is the playing video's own size.
  CropConfigWidget(QSize frame, std::optional<conversion::CropConfig> current, Changed onChanged, const StudioLook& look,
                   QWidget* parent = nullptr);
  // X, Y, width, height.
  const QList<QLineEdit*>& fields() const { return fields_; }
  const QList<QuickButton*>& presets() const { return presets_; }

 private:
  void write(const conversion::CropConfig& crop);
  void emitCrop();
  qint64 read(int index) const;

  QSize frame_;
  Changed onChanged_;
  QList<QLineEdit*> fields_;
  QList<QuickButton*> presets_;
  CropPreview* preview_;
  bool writing_ = false;
};

struct PictureAdjustments {
  std::optional<double> brightness, contrast, saturation, gamma;
  bool operator==(const PictureAdjustments&) const = default;
};

// A label, a continuous slider over its range and the value with two decimals.
class SliderRow final : public QWidget {
  Q_OBJECT

 public:
  SliderRow(const QString& label, double minimum, double maximum, std::function<void(double)> onMoved,
            QWidget* parent = nullptr);
  void setValue(double value);
  QSlider* slider() const { return slider_; }

 private:
  double minimum_, maximum_;
  std::function<void(double)> onMoved_;
  QSlider* slider_;
  QLabel* value_;
  bool setting_ = false;
};

class BrightnessContrastPanel final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(PictureAdjustments)>;
  BrightnessContrastPanel(PictureAdjustments current, Changed onChanged, const StudioLook& look, QWidget* parent = nullptr);
  const QList<SliderRow*>& rows() const { return rows_; }
  QAbstractButton* resetButton() const { return reset_; }

 private:
  void emitValues();

  Changed onChanged_;
  double values_[4];
  QList<SliderRow*> rows_;
  QAbstractButton* reset_;
};

class VolumePanel final : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<void(std::optional<double>)>;
  VolumePanel(std::optional<double> currentDb, Changed onChanged, const StudioLook& look, QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  QLabel* badge() const { return badge_; }
  QWidget* clipWarning() const { return warning_; }
  const QList<QuickButton*>& quickButtons() const { return quick_; }

 private:
  void setVolume(double db);
  void show();

  Changed onChanged_;
  StudioLook look_;
  double db_ = 0;
  QSlider* slider_;
  QLabel* badge_;
  QWidget* warning_;
  QList<QuickButton*> quick_;
  bool setting_ = false;
};

// "0 dB", "+3.5 dB", "-6.0 dB".
QString volumeBadgeText(double db);

}  // namespace app::studio::quick_edit
