#pragma once

// What the saved indicator follows: every write the settings notifier confirms or refuses, and the
// writes that settings pages make to other owners (quality fallback, playlist suggestions, the
// sharing and capture switches, the studio folder), reported here by the page that made them.

#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace app::settings {

class SettingsNotifier;

class SettingsSaveFeedback final : public QObject {
  Q_OBJECT

 public:
  explicit SettingsSaveFeedback(SettingsNotifier* notifier, QObject* parent = nullptr);

  // A write outside the settings notifier finished: stored or refused.
  void report(bool stored);

  int savedCount() const { return saved_; }
  int saveFailedCount() const { return failed_; }

 Q_SIGNALS:
  void saved();
  void saveFailed();

 private:
  int saved_ = 0;
  int failed_ = 0;
};

}  // namespace app::settings
