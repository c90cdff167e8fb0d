#pragma once

// Whether floating capture is switched on, and whether (and until when) it is snoozed: the two
// small states capture keeps across restarts, their stores over the preference store, and the
// notifier the settings switch goes through.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::preferences {
class PreferenceStore;
}

namespace app::capture {

inline constexpr char kCapturePreferencesKey[] = "floating_capture.preferences.v1";
inline constexpr char kSnoozeStateKey[] = "floating_capture.snooze_state.v1";

struct CapturePreferences {
  bool enabled = true;
  bool operator==(const CapturePreferences&) const = default;
  CapturePreferences copyWith(std::optional<bool> enabledValue) const { return {enabledValue.value_or(enabled)}; }
  // "CapturePreferences(enabled: true)".
  QString toString() const;
  QString toJsonText() const;
};

enum class SnoozeDuration { thirtyMinutes, oneHour, fourHours, oneDay, untilManuallyResumed };

QString wireName(SnoozeDuration duration);
// "SnoozeDuration.oneHour".
QString toString(SnoozeDuration duration);
// None for none and unknown names; the older "untilEndOfDay" is a day.
std::optional<SnoozeDuration> snoozeDurationFromWire(const std::optional<QString>& text);
// A plain addition to the start (a day is 86,400 s); none until resumed by hand.
std::optional<QDateTime> resolveEnd(SnoozeDuration duration, const QDateTime& start);

struct SnoozeState {
  std::optional<QDateTime> endsAt;
  std::optional<SnoozeDuration> duration;

  bool operator==(const SnoozeState&) const = default;
  bool isInactive() const { return !endsAt && !duration; }
  bool isActive(const QDateTime& now) const;
  // "SnoozeState(endsAt: ..., duration: ...)".
  QString toString() const;
  QString toJsonText() const;
};

// A snooze or resume that holds in memory only: the store did not take it.
inline constexpr char kSnoozePersistenceMessage[] = "Snooze preference applies only for this session";

class CapturePreferencesStore {
 public:
  virtual ~CapturePreferencesStore() = default;
  // Never fails: anything unreadable is the default (capture on).
  virtual QCoro::Task<CapturePreferences> read() = 0;
  // Throws a state error when the store did not write.
  virtual QCoro::Task<void> write(CapturePreferences preferences) = 0;
};

class SnoozeStore {
 public:
  virtual ~SnoozeStore() = default;
  // Never fails: anything unreadable is the inactive state.
  virtual QCoro::Task<SnoozeState> read() = 0;
  // The inactive state removes the key. Throws a state error when the store did not take it.
  virtual QCoro::Task<void> write(SnoozeState state) = 0;
};

class SharedPreferencesCapturePreferencesStore final : public CapturePreferencesStore {
 public:
  explicit SharedPreferencesCapturePreferencesStore(std::shared_ptr<preferences::PreferenceStore> preferences);
  QCoro::Task<CapturePreferences> read() override;
  QCoro::Task<void> write(CapturePreferences preferences) override;
  // The decoding rules, for a stored text.
  static CapturePreferences decode(const std::optional<QString>& text);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

class SharedPreferencesSnoozeStore final : public SnoozeStore {
 public:
  explicit SharedPreferencesSnoozeStore(std::shared_ptr<preferences::PreferenceStore> preferences);
  QCoro::Task<SnoozeState> read() override;
  QCoro::Task<void> write(SnoozeState state) override;
  static SnoozeState decode(const std::optional<QString>& text);

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

// The capture switch. Starts as enabled and loads the stored value at once; a choice made while
// the load runs wins over what the load finds.
class CapturePreferencesNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit CapturePreferencesNotifier(std::shared_ptr<CapturePreferencesStore> store, QObject* parent = nullptr);
  ~CapturePreferencesNotifier() override;
  Q_DISABLE_COPY_MOVE(CapturePreferencesNotifier)

  const CapturePreferences& state() const { return state_; }
  bool isSettled() const { return settled_; }
  // True when the new value was saved; the state keeps the new value either way.
  QCoro::Task<bool> setEnabled(bool enabled);
  void dispose() { *alive_ = false; }

 Q_SIGNALS:
  void changed();
  void settledChanged();

 private:
  static QCoro::Task<void> load(CapturePreferencesNotifier* self, std::shared_ptr<bool> alive,
                                std::shared_ptr<CapturePreferencesStore> store);
  void publish(CapturePreferences next);

  std::shared_ptr<CapturePreferencesStore> store_;
  CapturePreferences state_;
  bool settled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::capture
