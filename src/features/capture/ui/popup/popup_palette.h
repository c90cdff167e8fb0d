#pragma once

// The capture popup's colour roles per brand (all dark), the accents it borrows from the
// application's dark roles, and the style sheet built from them.

#include <QtGui/QColor>
#include <QtCore/QString>

namespace app::core {
enum class Brand;
}

namespace app::capture {

struct PopupPalette {
  QColor background;
  QColor surface;
  QColor raised;
  QColor border;
  QColor textPrimary;
  QColor textSecondary;
  QColor textMuted;
  QColor placeholder;
  QColor success;
  QColor warning;
  QColor danger;
  // From the application's dark roles and the brand.
  QColor utilityAction;
  QColor onUtilityAction;
  QColor downloadAction;
  QColor focus;
  QColor dot;

  static PopupPalette forBrand(core::Brand brand);
  static PopupPalette current();
};

// The colour at an opacity (0..1).
QColor withAlpha(QColor colour, double opacity);
// The popup's style sheet: buttons, menus, labels and the focus ring.
QString popupStyleSheet(const PopupPalette& palette);

// True for "ar", "he", "fa" and "ur" in any letter case.
bool isRtlPopupLocale(const QString& code);

}  // namespace app::capture
