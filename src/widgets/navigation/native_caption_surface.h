#pragma once

// Which routes are open and whether the shell's own surface is what the window shows. On this
// desktop the window manager draws the caption, so there is no native caption surface to switch:
// the switch operation is kept as a hook that does nothing unless one is installed.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace app::navigation {

class NativeCaptionSurfaceObserver final {
 public:
  using SwitchOperation = std::function<void(bool enabled)>;

  explicit NativeCaptionSurfaceObserver(SwitchOperation setCaptionSurfaceEnabled = {});

  void setShellSurfaceExposed(bool exposed);
  bool shellSurfaceExposed() const { return exposed_; }
  bool applied() const { return applied_; }

  // Routes are named by a stable id.
  void didPush(const QString& route);
  void didPop(const QString& route);
  void didReplace(const std::optional<QString>& newRoute, const std::optional<QString>& oldRoute);

  const std::vector<QString>& routes() const { return routes_; }
  const std::optional<QString>& rootRoute() const { return root_; }

 private:
  SwitchOperation switch_;
  bool applied_ = false;
  bool exposed_ = true;
  std::vector<QString> routes_;
  std::optional<QString> root_;
};

// Reports whether its root screen exposes the shell's surface when first shown and whenever the
// flag or the observer changes; shows its child unchanged.
class NativeCaptionRootSurface final : public QWidget {
  Q_OBJECT

 public:
  NativeCaptionRootSurface(NativeCaptionSurfaceObserver* observer, bool exposed, QWidget* child,
                           QWidget* parent = nullptr);
  void setExposed(bool exposed);
  void setObserver(NativeCaptionSurfaceObserver* observer);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void report();

  NativeCaptionSurfaceObserver* observer_;
  bool exposed_;
};

}  // namespace app::navigation
