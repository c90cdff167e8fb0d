#pragma once

// The capture card of the settings screen's General page: the capture switch (saved, and capture
// started or paused at once), whether capture runs or is snoozed and until when, resuming from a
// snooze, and forgetting the links capture suppresses now. It keeps no state of its own.

#include "features/capture/domain/capture_preferences.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace app::controls {
class BrandSwitchListTile;
}

namespace app::settings {
class SettingsSaveFeedback;
}

namespace app::capture {

class CaptureLifecycleController;
class CapturePreferencesNotifier;
class CaptureService;
class CaptureSnoozeStream;

class FloatingCaptureSettingsCard final : public QFrame {
  Q_OBJECT

 public:
  static constexpr char kViewKey[] = "floating_capture_settings_card";

  struct Inputs {
    QPointer<CapturePreferencesNotifier> preferences;
    QPointer<CaptureLifecycleController> lifecycle;
    QPointer<CaptureService> service;
    // Optional: the service's snooze state stands in until it has a value.
    QPointer<CaptureSnoozeStream> snoozeStream;
    // Optional: told whether each write of the switch was stored (the settings screen's "Saved").
    QPointer<settings::SettingsSaveFeedback> feedback;
    // Tests: the local clock.
    std::function<QDateTime()> clock;
  };

  explicit FloatingCaptureSettingsCard(Inputs inputs, QWidget* parent = nullptr);
  ~FloatingCaptureSettingsCard() override;
  Q_DISABLE_COPY_MOVE(FloatingCaptureSettingsCard)

  // The status row's subtitle now (tests and the settings search read it).
  QString statusText() const;
  bool showsStatusRows() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void toggle(bool enabled);
  void resume();
  void resetCooldowns();
  void rebuild();
  void retranslate();
  SnoozeState currentSnooze() const;
  bool running() const;
  QDateTime now() const { return inputs_.clock ? inputs_.clock() : QDateTime::currentDateTime(); }

  Inputs inputs_;
  controls::BrandSwitchListTile* switchRow_ = nullptr;
  QWidget* statusRows_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusTitle_ = nullptr;
  QLabel* statusSubtitle_ = nullptr;
  QPushButton* resumeButton_ = nullptr;
  QLabel* resetIcon_ = nullptr;
  QLabel* resetTitle_ = nullptr;
  QLabel* resetSubtitle_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  std::optional<SnoozeState> streamed_;
  std::optional<bool> runningStreamed_;
};

}  // namespace app::capture
