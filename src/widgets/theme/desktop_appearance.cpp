/*
 * Follows the desktop's look over D-Bus and reduces it to three preferences. start() subscribes to
 * changes before it asks for all settings, so a change between the two is not lost. The full
 * answer and the single changes both pass through take(), which records raw values in a Keys, and
 * then publish(), which emits changed() only when the resulting preferences differ. When the
 * portal's owner changes, the keys fall back to their defaults and a new owner is asked again.
 */
#include "widgets/theme/desktop_appearance.h"

#include "core/logging/app_logger.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusServiceWatcher>
#include <QtDBus/QDBusVariant>

#include <optional>

namespace app::theme {
namespace {

constexpr QLatin1String kDesktopAppearanceGroup{"org.freedesktop.appearance"};
constexpr QLatin1String kDesktopA11yGroup{"org.gnome.desktop.a11y.interface"};
constexpr QLatin1String kDesktopInterfaceGroup{"org.gnome.desktop.interface"};

// Some portals wrap a value once more in a variant.
QVariant desktopUnwrap(QVariant value) {
  // At most two layers are taken off; a value wrapped deeper stays a QDBusVariant and is then
  // ignored by the type checks in take().
  for (int i = 0; i < 2 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<uint> desktopUnsigned(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
      // A negative value wraps to a large number: -1 becomes 4294967295, which equals none of the
      // values take() compares with.
      return static_cast<uint>(value.toLongLong());
    default:
      return std::nullopt;
  }
}

std::optional<bool> desktopBool(const QVariant& value) {
  if (value.metaType().id() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {}

DesktopAppearance::~DesktopAppearance() = default;

void DesktopAppearance::start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus the default preferences stand and answered() stays false.
  if (!bus.isConnected()) return;
  // The slot's argument type must be known by name before the connection, or QtDBus refuses it
  // and the look never follows the desktop's changes.
  qRegisterMetaType<QDBusVariant>();
  if (!bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                   QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)))) {
    core::appLogger.warning(QStringLiteral("[Theme] The desktop's look changes cannot be followed"));
  }
  watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kService), bus,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // A portal that left takes its settings with it; a new one is read afresh.
            keys_ = Keys{};
            // The defaults go out before the new portal has answered, so listeners may see light
            // for a moment between two portals that both prefer dark.
            publish();
            if (!newOwner.isEmpty()) readAll();
          });
  readAll();
}

void DesktopAppearance::readAll() {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("ReadAll"));
  call << QStringList{kDesktopAppearanceGroup, kDesktopA11yGroup, kDesktopInterfaceGroup};
  // The call fails after 5 seconds without an answer; onReadAll() then gets an error message and
  // leaves the state as it was.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    onReadAll(done);
    // Deleted later, because this runs inside the watcher's own signal.
    done->deleteLater();
  });
}

void DesktopAppearance::onReadAll(QDBusPendingCallWatcher* call) {
  const QDBusMessage reply = call->reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return;
  const QVariant first = reply.arguments().constFirst();
  // QtDBus hands over a nested map it has no registered type for as a raw QDBusArgument, which has
  // to be read by hand below.
  if (first.metaType() != QMetaType::fromType<QDBusArgument>()) return;
  const QDBusArgument groups = first.value<QDBusArgument>();
  // Checked before reading, since the loops below rely on exactly this layout: group name to a map
  // of key to variant.
  if (groups.currentSignature() != QLatin1String("a{sa{sv}}")) {
    core::appLogger.warning(QStringLiteral("[Theme] Desktop settings of an unexpected type: ") + groups.currentSignature());
    return;
  }
  // Filled from the defaults and not from keys_, so a key absent from this answer does not keep
  // its earlier value.
  Keys next;
  groups.beginMap();
  while (!groups.atEnd()) {
    QString group;
    groups.beginMapEntry();
    groups >> group;
    groups.beginMap();
    while (!groups.atEnd()) {
      QString key;
      QDBusVariant value;
      groups.beginMapEntry();
      groups >> key >> value;
      groups.endMapEntry();
      take(group, key, desktopUnwrap(value.variant()), next);
    }
    groups.endMap();
    groups.endMapEntry();
  }
  groups.endMap();
  keys_ = next;
  answered_ = true;
  publish();
}

void DesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // Writes straight into keys_, so the other keys keep what they said. A setting take() does not
  // know changes nothing, and publish() then stays silent.
  take(group, key, desktopUnwrap(value.variant()), keys_);
  publish();
}

void DesktopAppearance::take(const QString& group, const QString& key, const QVariant& value, Keys& into) {
  if (group == kDesktopAppearanceGroup && key == QLatin1String("color-scheme")) {
    // 1 prefers dark, 2 prefers light, 0 says nothing.
    if (const std::optional<uint> scheme = desktopUnsigned(value)) into.prefersDark = *scheme == 1;
  } else if (group == kDesktopAppearanceGroup && key == QLatin1String("contrast")) {
    if (const std::optional<uint> contrast = desktopUnsigned(value)) into.contrastHigh = *contrast == 1;
  } else if (group == kDesktopA11yGroup && key == QLatin1String("high-contrast")) {
    if (const std::optional<bool> on = desktopBool(value)) into.gnomeHighContrast = *on;
  } else if (group == kDesktopInterfaceGroup && key == QLatin1String("enable-animations")) {
    if (const std::optional<bool> on = desktopBool(value)) into.animations = *on;
  }
}

void DesktopAppearance::publish() {
  // The two contrast keys are stored apart so that switching one off does not cancel the other.
  const DesktopPreferences next{keys_.prefersDark, keys_.contrastHigh || keys_.gnomeHighContrast, keys_.animations};
  if (next == preferences_) return;
  // Stored before the signal, so a slot that calls preferences() already gets the new values.
  preferences_ = next;
  Q_EMIT changed(preferences_);
}

}  // namespace app::theme
