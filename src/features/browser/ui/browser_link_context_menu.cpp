/*
 * Builds the page's context menu, reports what was chosen and copies text to the clipboard with a
 * short notice. Creating the menu is separate from showing it: the first fills in the entries and
 * stores the action in each one's data, the second opens the menu without blocking and reads that
 * data back. While it is shown, two signal handlers share one flag, so a choice and a plain close
 * cannot both answer.
 */
#include "features/browser/ui/browser_link_context_menu.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include <chrono>
#include <memory>

namespace app::browser {
namespace {

// The pixmap has 36 pixels at ratio 2, and the painter works in logical units, so the glyph box is
// 18 by 18 and stays sharp on dense screens.
QIcon menuGlyph(BrowserGlyph glyph, const QColor& colour) {
  QPixmap pixmap(36, 36);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintBrowserGlyph(painter, glyph, QRectF(0, 0, 18, 18), colour);
  return QIcon(pixmap);
}

// Keeps the alpha in the #AARRGGBB form that Qt style sheets read; the default name would drop it
// and make translucent roles opaque.
QString colourName(QRgb rgba) { return QColor::fromRgba(rgba).name(QColor::HexArgb); }

}  // namespace

QMenu* BrowserLinkContextMenu::create(QWidget* parent, bool showDownload, core::Brand brand) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("browser_link_context_menu"));
  menu->setMinimumWidth(kMinimumWidth);
  const int radius = core::brandTraits(brand).shape.controlRadius;
  // Without this the window's square corners would be painted behind the rounded border.
  menu->setAttribute(Qt::WA_TranslucentBackground);
  // Each arg() call fills the lowest-numbered markers still open, so the calls must stay in the
  // order of the numbers: two colours, radius, item height, two colours. Marker 2 occurs twice and
  // both places get the border colour.
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 4px 0; }"
                                     "QMenu::item { min-height: %4px; padding: 0 16px 0 12px; color: %5; }"
                                     "QMenu::item:selected { background: %6; }"
                                     "QMenu::separator { height: 1px; background: %2; margin: 0; }")
                          .arg(colourName(roles.surface3), colourName(roles.border))
                          .arg(radius)
                          .arg(kItemHeight)
                          .arg(colourName(roles.textSecondary), colourName(roles.surface2)));
  QColor muted = QColor::fromRgba(roles.text);
  muted.setAlphaF(0.6);
  // The stored integer is what show() casts back to the action. The key doubles as object name, so
  // an entry can be found whatever the language.
  const auto add = [menu](const QIcon& icon, const char* key, BrowserContextAction action) {
    QAction* entry = menu->addAction(icon, l10n::translate(QString::fromLatin1(key)));
    entry->setData(static_cast<int>(action));
    entry->setObjectName(QString::fromLatin1(key));
    return entry;
  };
  if (showDownload) {
    QAction* download = add(menuGlyph(BrowserGlyph::videoCamera, QColor::fromRgba(roles.accent)), "browserMenu.downloadVideo",
                            BrowserContextAction::downloadVideo);
    QFont font = download->font();
    font.setWeight(QFont::DemiBold);
    download->setFont(font);
    menu->addSeparator();
  }
  add(menuGlyph(BrowserGlyph::link, muted), "browserMenu.copyPageAddress", BrowserContextAction::copyLink);
  add(menuGlyph(BrowserGlyph::openExternal, muted), "browserMenu.openExternal", BrowserContextAction::openExternal);
  return menu;
}

void BrowserLinkContextMenu::show(QWidget* context, bool showDownload, const QPoint& position,
                                  std::function<void(std::optional<BrowserContextAction>)> chosen, core::Brand brand) {
  QMenu* menu = create(context, showDownload, brand);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  auto answer = std::make_shared<std::function<void(std::optional<BrowserContextAction>)>>(std::move(chosen));
  QObject::connect(menu, &QMenu::triggered, menu, [answered, answer](QAction* action) {
    // The flag is set before the callback runs, so a callback that spins its own event loop cannot
    // cause a second answer.
    if (std::exchange(*answered, true)) return;
    if (*answer) (*answer)(static_cast<BrowserContextAction>(action->data().toInt()));
  });
  // The choice's signal comes after the menu hides; a menu closed without one answers none then.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, answered, answer] {
    // The zero timer waits for the return to the event loop, which lets the choice set the flag
    // first. With the menu as context the lambda cannot run on a destroyed menu, and close() sets
    // off the deletion that hiding alone does not.
    QTimer::singleShot(0, menu, [menu, answered, answer] {
      if (!std::exchange(*answered, true) && *answer) (*answer)(std::nullopt);
      menu->close();
    });
  });
  menu->popup(position);
}

void BrowserLinkContextMenu::copyToClipboard(QWidget* context, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  controls::ToastOptions options;
  options.duration = std::chrono::seconds(2);
  controls::AppSnackBar::info(context, [] { return l10n::translate(QStringLiteral("browserMenu.linkCopied")); }, options);
}

}  // namespace app::browser
