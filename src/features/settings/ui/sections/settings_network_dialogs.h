#pragma once

// The editors the network block opens: the quiet-hours time and cap, the single proxy, the proxy
// rotation list and the geo-bypass country. Each is window-modal, keeps its working data to
// itself and hands its result to a callback only when the user confirms.

#include <QtCore/QStringList>
#include <QtCore/QTime>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;

namespace app::settings {

// The quiet-hours cap the dialog takes: a decimal integer in 64..102400 KB/s, blanks around it
// allowed.
std::optional<int> parseQuietHoursBandwidth(const QString& text);

// A minute of the day as a time of day: 24-hour unless the system's short time format shows
// AM/PM, in Latin digits either way.
QString formatMinuteOfDay(qint64 minutes);
// The time format the time dialog and the rows use.
QString quietHoursTimeFormat();

// What saving the proxy dialog does. The field shows a stored password masked; a save that keeps
// the mask keeps the stored password (the keychain's), and a mask anywhere else is no password.
struct ProxySave {
  enum class Kind { remove, keep, store, invalid, passwordNeedsUser };
  Kind kind = Kind::invalid;
  // The address to store (kind store).
  QString address;

  bool operator==(const ProxySave&) const = default;
};
// `password`, typed in its own hidden field, replaces the address's password; it needs a user name
// in the address.
ProxySave decideProxySave(const QString& entered, const std::optional<QString>& stored, const QString& password = {});
// What the proxy field shows first: the stored address with its password masked.
QString proxyFieldText(const std::optional<QString>& stored);
// A rotation entry as typed: the normalised address, or nothing (also for a masked password).
std::optional<QString> acceptRotationEntry(const QString& entered);

// The cap during quiet hours.
class QuietHoursBandwidthDialog final : public QDialog {
  Q_OBJECT

 public:
  QuietHoursBandwidthDialog(qint64 current, std::function<void(int)> onSaved, QWidget* parent);
  QLineEdit* field() const { return field_; }
  // The error shown now; empty when the help text shows.
  QString errorText() const;
  void save();

 private:
  void showError(bool shown);

  std::function<void(int)> onSaved_;
  QLineEdit* field_ = nullptr;
  QLabel* help_ = nullptr;
  bool error_ = false;
};

// A time of day, typed: hours and minutes, under the heading of the time it sets.
class QuietHourDialog final : public QDialog {
  Q_OBJECT

 public:
  QuietHourDialog(qint64 initialMinutes, QString heading, std::function<void(int)> onPicked, QWidget* parent);
  QTimeEdit* editor() const { return editor_; }
  QString heading() const;
  void confirm();

 private:
  std::function<void(int)> onPicked_;
  QLabel* heading_ = nullptr;
  QTimeEdit* editor_ = nullptr;
};

// The one proxy: saved (normalised), cleared or left alone.
class ProxyDialog final : public QDialog {
  Q_OBJECT

 public:
  // `onSave` receives the address to store, or nothing to remove the proxy.
  ProxyDialog(std::optional<QString> stored, std::function<void(std::optional<QString>)> onSave, QWidget* parent);
  QLineEdit* field() const { return field_; }
  // The password, typed unseen.
  QLineEdit* passwordField() const { return password_; }
  QString errorText() const;
  // The Clear action, absent without a stored proxy.
  QPushButton* clearButton() const { return clear_; }
  void save();

 private:
  void showError(bool shown, bool needsUser = false);

  std::optional<QString> stored_;
  std::function<void(std::optional<QString>)> onSave_;
  QLineEdit* field_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* help_ = nullptr;
  QPushButton* clear_ = nullptr;
  bool error_ = false;
};

// The rotation list: a working copy edited here, stored only on Save.
class ProxyListDialog final : public QDialog {
  Q_OBJECT

 public:
  ProxyListDialog(const QStringList& stored, std::function<void(QStringList)> onSave, QWidget* parent);
  QLineEdit* field() const { return field_; }
  QListWidget* entries() const { return list_; }
  const QStringList& working() const { return working_; }
  QString errorText() const;
  void addProxy();
  void removeAt(int row);
  void save();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showError(bool shown);
  void refreshList();

  std::function<void(QStringList)> onSave_;
  QStringList working_;
  QLineEdit* field_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* empty_ = nullptr;
  QListWidget* list_ = nullptr;
  bool showingError_ = false;
};

// The geo-bypass country: automatic or one of ten; a pick is stored at once.
class GeoBypassCountryDialog final : public QDialog {
  Q_OBJECT

 public:
  // The choices in order: none (automatic), then the ten codes.
  static const QList<std::optional<QString>>& choices();
  static QString choiceLabel(const std::optional<QString>& code);

  GeoBypassCountryDialog(std::optional<QString> current, std::function<void(std::optional<QString>)> onPicked,
                         QWidget* parent);
  QListWidget* list() const { return list_; }
  void pick(int row);

 private:
  std::function<void(std::optional<QString>)> onPicked_;
  QListWidget* list_ = nullptr;
  bool picked_ = false;
};

}  // namespace app::settings
