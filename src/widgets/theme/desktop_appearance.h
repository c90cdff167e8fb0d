#pragma once

// What the desktop asks of the application's look, read from the desktop portal's Settings
// interface on the session bus and followed live: a dark preference, high contrast and reduced
// animations. Without a portal (or when it leaves): light, normal contrast, animations on. Values
// of the wrong type are ignored.

#include <QtCore/QObject>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QDBusVariant;

namespace app::theme {

struct DesktopPreferences {
  bool prefersDark = false;
  bool highContrast = false;
  bool animations = true;

  bool operator==(const DesktopPreferences&) const = default;
};

class DesktopAppearance final : public QObject {
  Q_OBJECT

 public:
  explicit DesktopAppearance(QObject* parent = nullptr);
  ~DesktopAppearance() override;
  Q_DISABLE_COPY_MOVE(DesktopAppearance)

  // Reads the settings once (asynchronously) and listens to changes. The UI never waits for it.
  void start();
  const DesktopPreferences& preferences() const { return preferences_; }
  // Whether the last read was answered (for tests).
  bool answered() const { return answered_; }

  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

 Q_SIGNALS:
  void changed(const app::theme::DesktopPreferences& preferences);

 private Q_SLOTS:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void readAll();
  void onReadAll(QDBusPendingCallWatcher* call);
  // What each key said; the two contrast keys count together.
  struct Keys {
    bool prefersDark = false;
    bool contrastHigh = false;
    bool gnomeHighContrast = false;
    bool animations = true;
  };
  static void take(const QString& group, const QString& key, const QVariant& value, Keys& into);
  void publish();

  Keys keys_;
  DesktopPreferences preferences_;
  bool answered_ = false;
  QDBusServiceWatcher* watcher_ = nullptr;
};

}  // namespace app::theme
