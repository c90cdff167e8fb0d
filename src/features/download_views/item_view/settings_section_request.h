#pragma once

// The section the settings screen opens at the next time it is shown ("advanced" for the network
// settings a failed download points to). One per navigation notifier; the settings screen takes
// the value when it opens.

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace app::navigation {
class NavigationNotifier;
}

namespace app::downloads {

class SettingsInitialSectionProvider final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  static SettingsInitialSectionProvider& of(navigation::NavigationNotifier& navigation);

  const std::optional<QString>& value() const { return value_; }
  void set(std::optional<QString> section);
  // The value, cleared.
  std::optional<QString> take();

 Q_SIGNALS:
  void changed();

 private:
  std::optional<QString> value_;
};

// Sets the advanced section, then shows the settings destination.
void openNetworkSettings(navigation::NavigationNotifier& navigation);

}  // namespace app::downloads
