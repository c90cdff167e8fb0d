#pragma once

// The application root's side of the look: chooses among the four themes by the user's theme
// mode and the desktop's preferences and applies the chosen one; a change of either, or of the
// interface language (fonts), rebuilds palette, fonts and sheet at once.

#include "widgets/theme/app_colors.h"
#include "widgets/theme/desktop_appearance.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace app::theme {

enum class ThemeModeChoice { system, light, dark };

class AppThemeController final : public QObject {
  Q_OBJECT

 public:
  // Follows the desktop given (not owned), if any.
  AppThemeController(core::Brand brand, DesktopAppearance* desktop, QObject* parent = nullptr);
  ~AppThemeController() override;
  Q_DISABLE_COPY_MOVE(AppThemeController)

  void setThemeMode(ThemeModeChoice mode);
  // Stores the language for the font fallbacks and rebuilds.
  void useLanguage(const QString& code);
  // The mode and the language together, built and applied once: what a start sets before the
  // first frame (each of the two alone would build and apply a theme).
  void useModeAndLanguage(ThemeModeChoice mode, const QString& code);

  // What the current mode and desktop preferences choose.
  Appearance chosen() const;
  // Builds and applies the chosen theme now.
  void rebuild();
  int rebuildCount() const { return rebuilds_; }

 Q_SIGNALS:
  void applied(const app::theme::Appearance& appearance);

 private:
  core::Brand brand_;
  QPointer<DesktopAppearance> desktop_;
  ThemeModeChoice mode_ = ThemeModeChoice::system;
  int rebuilds_ = 0;
};

}  // namespace app::theme
