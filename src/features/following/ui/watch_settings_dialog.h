/*
 * Pairs a widget-free form object with the dialog that edits it. The form is built from a source,
 * the active preset, a download path and a point in time, is changed through its setters and
 * yields its outcome through choice(). The dialog takes the form by value, so edits stay in its
 * own copy and the caller's object does not move. A caller reads that copy back through form(), or
 * the optional result().
 */
#pragma once

// The watch settings of one followed source: notify only, or notify and download new uploads with
// a preset's type, format and quality and an upload age limit. `WatchSettingsForm` holds the
// working values and every rule; the dialog only shows it and hands back the choice.

#include "core/config/brand_config.h"
#include "features/following/public/domain/followed_source_models.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtWidgets/QDialog>

#include <optional>
#include <utility>
#include <vector>

// Forward declarations are enough here because the dialog holds only pointers to these widgets;
// code that calls into them needs the real headers.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace app::following {

struct WatchSettingsChoice {
  SubscriptionWatchMode mode = SubscriptionWatchMode::notifyOnly;
  qint64 lookbackHours = 24;
  std::optional<SubscriptionAutoDownloadConfig> configuration;
  // Compares all three fields, so two notify-only choices with 24 and 48 lookback hours count as
  // different.
  bool operator==(const WatchSettingsChoice&) const = default;
};

class WatchSettingsForm final {
 public:
  WatchSettingsForm(const SubscribedChannel& source, settings::ActivePresetState active, QString downloadPath,
                    QDateTime now);

  SubscriptionWatchMode mode() const { return mode_; }
  qint64 lookbackHours() const { return lookbackHours_; }
  const settings::FormatPresetExtended& preset() const { return preset_; }

  QString destination() const;
  SubscriptionAutoDownloadConfig proposedConfiguration() const;
  // None when the choice can be saved.
  std::optional<QString> errorCode() const;
  static QString errorText(const QString& code);

  // The choices, each a value and its label, in list order.
  std::vector<std::pair<qint64, QString>> lookbackChoices() const;
  std::vector<QString> formats() const;
  std::vector<qint64> qualities() const;
  static QString qualityLabel(bool audio, qint64 value);
  QString shownFormat() const;
  qint64 shownQuality() const;

  // Stores the mode without judging it; ask errorCode() afterwards whether the combination can be
  // saved.
  void setMode(SubscriptionWatchMode mode) { mode_ = mode; }
  void setAudio(bool audio);
  void setFormat(const QString& container);
  void setQuality(qint64 value);
  // Takes any number, including one that lookbackChoices() does not list.
  void setLookbackHours(qint64 hours) { lookbackHours_ = hours; }

  WatchSettingsChoice choice() const;

 private:
  std::optional<SubscriptionAutoDownloadConfig> stored_;
  settings::ActivePresetState active_;
  settings::FormatPresetExtended preset_;
  QString downloadPath_;
  QDateTime now_;
  // This and the hours below have no default value, so the constructor has to set both before a
  // getter reads them.
  SubscriptionWatchMode mode_;
  qint64 lookbackHours_;
};

class WatchSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  WatchSettingsDialog(const SubscribedChannel& source, WatchSettingsForm form, bool autoStartDownloads,
                      core::Brand brand, QWidget* parent = nullptr);

  const WatchSettingsForm& form() const { return form_; }
  // Hides QDialog::result(), which is not virtual and returns an int: through a QDialog pointer
  // the same call gives the dialog code instead of the choice.
  std::optional<WatchSettingsChoice> result() const { return result_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refresh();

  SubscribedChannel source_;
  WatchSettingsForm form_;
  bool autoStart_;
  core::Brand brand_;
  std::optional<WatchSettingsChoice> result_;
  bool refreshing_ = false;

  // These raw pointers own nothing: Qt deletes a child widget together with its parent.
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* modeTitle_ = nullptr;
  QRadioButton* notifyOnly_ = nullptr;
  QLabel* notifyOnlyText_ = nullptr;
  QRadioButton* autoDownload_ = nullptr;
  QLabel* autoDownloadText_ = nullptr;
  QWidget* autoSection_ = nullptr;
  QLabel* settingsTitle_ = nullptr;
  QLabel* presetName_ = nullptr;
  QLabel* typeLabel_ = nullptr;
  QComboBox* type_ = nullptr;
  QLabel* formatLabel_ = nullptr;
  QComboBox* format_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QComboBox* quality_ = nullptr;
  QLabel* destinationLabel_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QLabel* lookbackLabel_ = nullptr;
  QComboBox* lookback_ = nullptr;
  QLabel* autoStartText_ = nullptr;
  QLabel* maxItems_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* futureOnly_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace app::following
