#pragma once

// The subtitle tool's add-track dialog (language, then what the new track holds: the speech,
// another track's timings, nothing, or a file) and the card a running transcription shows.
// The quality and translation choices reach the tool as they are made, so a cancelled dialog
// still keeps them.

#include "features/conversion/public/data/whisper_service.h"
#include "features/studio/domain/studio_subtitles.h"
#include "features/studio/ui/studio_controls.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

namespace app::studio {

class LangPickDialog;

enum class AddTrackSource { copyTimings, blank, transcribe, importFile };

struct AddTrackChoice {
  QString language;
  AddTrackSource source = AddTrackSource::blank;
  std::optional<int> copyFrom;

  bool operator==(const AddTrackChoice&) const = default;
};

struct AddTrackDialogInputs {
  QList<SubTrackData> tracks;
  conversion::WhisperQuality quality = conversion::WhisperQuality::balanced;
  bool translate = false;
  QString eta;  // empty: no estimate line
  std::function<void(conversion::WhisperQuality)> onQuality;
  std::function<void(bool)> onTranslate;
};

class AddTrackDialog final : public QDialog {
  Q_OBJECT

 public:
  AddTrackDialog(AddTrackDialogInputs inputs, const StudioLook& look, QWidget* parent = nullptr);

  // Set once the confirm button closed the dialog.
  std::optional<AddTrackChoice> choice() const { return choice_; }
  QString language() const { return language_; }
  AddTrackSource source() const { return source_; }

  StudioButton* languageField() const { return languageField_; }
  // None for copyTimings while there are no tracks.
  QRadioButton* sourceButton(AddTrackSource source) const;
  QRadioButton* qualityButton(conversion::WhisperQuality quality) const;
  QRadioButton* copyFromButton(int track) const;
  QCheckBox* translateBox() const { return translate_; }
  QLabel* etaLabel() const { return eta_; }
  StudioButton* confirmButton() const { return confirm_; }
  StudioButton* cancelButton() const { return cancel_; }
  // The language picker the field opened and that is still open.
  LangPickDialog* openPicker() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void showSource();
  QWidget* makeOption(AddTrackSource source, QVBoxLayout* column);

  AddTrackDialogInputs inputs_;
  StudioLook look_;
  QString language_ = QStringLiteral("vie");
  AddTrackSource source_;
  int copyFrom_ = 0;
  conversion::WhisperQuality quality_;
  bool translateOn_;
  std::optional<AddTrackChoice> choice_;
  QLabel* languageLabel_;
  StudioButton* languageField_;
  QLabel* contentLabel_;
  QHash<int, QRadioButton*> sources_;
  QHash<int, QLabel*> sourceHints_;
  QHash<int, QWidget*> extras_;
  QHash<int, QRadioButton*> qualities_;
  QHash<int, QLabel*> qualityHints_;
  QList<QRadioButton*> copyButtons_;
  QCheckBox* translate_ = nullptr;
  QLabel* translateHint_ = nullptr;
  QLabel* eta_ = nullptr;
  StudioButton* cancel_;
  StudioButton* confirm_;
};

// The card in place of the track list while the speech is transcribed.
class TranscribeProgress final : public QFrame {
  Q_OBJECT

 public:
  explicit TranscribeProgress(const StudioLook& look, QWidget* parent = nullptr);
  // `status` empty: the generic working text.
  void set(double progress, const QString& status, const QString& eta);
  void setLook(const StudioLook& look);

  QString statusText() const;
  QString percentText() const;
  QString noteText() const;
  QProgressBar* bar() const { return bar_; }
  StudioButton* stopButton() const { return stop_; }

 Q_SIGNALS:
  void stopRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  StudioLook look_;
  double progress_ = 0.0;
  QString status_;
  QString etaText_;
  QLabel* statusLabel_;
  QLabel* percent_;
  QProgressBar* bar_;
  QLabel* note_;
  StudioButton* stop_;
};

// The percentage the card shows: clamped to 0..1, rounded to a whole number, with "%".
QString transcribePercent(double progress);

}  // namespace app::studio
