#pragma once

// The single-choice dialogs that change the working preset's format and quality from the preset
// popover, the option lists they show, and the two flows that apply the answer through the
// active preset controller.

#include "core/l10n/language_change.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <variant>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace app::settings {
class ActivePresetController;
}

namespace app::home {

enum class PresetOptionTone { neutral, warning };
enum class PresetOptionPickerStyle { compact, qualityTheater };

// A format option carries its text value, a quality option a height (-1: manual mode, 0: best
// available) or an audio quality choice.
using PresetOptionValue = std::variant<QString, qint64, settings::AudioQualityChoice>;

struct PresetOption {
  PresetOptionValue value;
  QString label;
  QString description;
  QString badge;
  PresetOptionTone tone = PresetOptionTone::neutral;

  bool operator==(const PresetOption&) const = default;
};

// Format rows for a video or an audio preset, each followed by the four playback targets.
QList<PresetOption> presetFormatOptions(bool audioOnly);
// Manual mode (-1), best available (0) and the fixed heights.
QList<PresetOption> presetVideoQualityOptions();
// The audio quality choices that include `current`, in their sorted place.
QList<PresetOption> presetAudioQualityOptions(const settings::AudioQualityChoice& current);

// The option with the texts of the language now active, found by its value among the lists above;
// as it is when no list holds the value.
PresetOption relabelledPresetOption(const PresetOption& option);

// Dialog placement of the quality style for a window size: margins and the dialog height limit.
struct QualityPickerGeometry {
  int horizontalMargin = 0;
  int verticalMargin = 0;
  int maxWidth = 480;
  int maxHeight = 0;
};
QualityPickerGeometry qualityPickerGeometry(QSize window);

// The modal picker: completes with the chosen option's index, or nothing when it was closed
// without a choice. A row is selected only when its value equals `current`.
class PresetOptionPickerDialog final : public QDialog {
  Q_OBJECT

 public:
  // The title is read again at each language change.
  PresetOptionPickerDialog(l10n::LiveText title, const QList<PresetOption>& options,
                           const std::optional<PresetOptionValue>& current, PresetOptionPickerStyle style,
                           QWidget* parent = nullptr);

  std::optional<int> chosenIndex() const { return chosen_; }
  PresetOptionPickerStyle style() const { return style_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* makeRow(const PresetOption& option, int index, bool selected);
  void retranslate();

  PresetOptionPickerStyle style_;
  l10n::LiveText title_;
  QLabel* heading_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QList<QWidget*> rows_;
  std::optional<int> chosen_;
};

// Opens the picker over the context's window; the chosen value or nothing.
using PresetOptionPicker = std::function<QCoro::Task<std::optional<PresetOptionValue>>(
    QWidget* context, std::optional<PresetOptionValue> current, QList<PresetOption> options, l10n::LiveText title,
    PresetOptionPickerStyle style)>;
QCoro::Task<std::optional<PresetOptionValue>> showPresetOptionPicker(QWidget* context,
                                                                     std::optional<PresetOptionValue> current,
                                                                     QList<PresetOption> options, l10n::LiveText title,
                                                                     PresetOptionPickerStyle style);

// The format flow: a target goes through setPlaybackTarget, a container through
// setContainerFormat; the current choice picked again changes nothing.
QCoro::Task<void> editPresetContainerFormat(QWidget* context, settings::ActivePresetController& controller,
                                            settings::FormatPresetExtended preset,
                                            PresetOptionPicker picker = &showPresetOptionPicker);
// The quality flow: applies every answer, even the current one (manual mode goes off).
QCoro::Task<void> editPresetQuality(QWidget* context, settings::ActivePresetController& controller,
                                    settings::FormatPresetExtended preset,
                                    PresetOptionPicker picker = &showPresetOptionPicker);

}  // namespace app::home
