#pragma once

// The main window's current destination (an AppDestination id), shared by every screen that
// switches or watches it. It starts at home (0) and notifies only when the value changes.

#include <QtCore/QObject>

#include <optional>

namespace app::core {
enum class Brand;
}

namespace app::navigation {

class NavigationNotifier final : public QObject {
  Q_OBJECT

 public:
  // `brand`: whose destinations are available; none means the build's brand.
  explicit NavigationNotifier(std::optional<core::Brand> brand = std::nullopt, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(NavigationNotifier)

  int state() const { return destination_; }
  core::Brand brand() const;

  // Ignores a negative id; otherwise goes to the id, or home when the brand does not offer it.
  void navigateToTab(int id);
  // Home, with no availability rule to apply.
  void navigateToHome();

 Q_SIGNALS:
  // After the destination changed; `previous` is the value it had.
  void changed(int destination, int previous);

 private:
  void set(int destination);

  std::optional<core::Brand> brand_;
  int destination_ = 0;
};

}  // namespace app::navigation
