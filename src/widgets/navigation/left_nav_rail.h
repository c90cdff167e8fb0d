#pragma once

// The vertical navigation bar on the main window's leading edge: the brand block, the shell's
// destinations, the language picker with its menu and the light/dark toggle. Collapsed it shows
// icons only (72 wide), expanded icons and labels (240 wide); the shell decides which. Items are
// buttons reachable with Tab and activated with Enter or Space.

#include "core/utils/task_forward.h"
#include "widgets/navigation/nav_rail_palette.h"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace app::preferences {
class PreferenceStore;
}

namespace app::navigation {

// One item of the rail (an icon with an optional label, trailing icon and selected look).
class RailItem final : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    controls::AppGlyph glyph = controls::AppGlyph::none;
    controls::AppGlyph trailing = controls::AppGlyph::none;
    QString label;
    QString tooltip;
    bool selected = false;
    bool expanded = false;
    bool compact = false;
  };

  RailItem(core::Brand brand, QWidget* parent = nullptr);
  void setLook(const Look& look);
  const Look& look() const { return look_; }
  // Whether the label does not fit and is shown shortened.
  bool labelElided() const;

  QSize sizeHint() const override;
  // Adds the keyboard focus ring beside the item in its parent.
  void attachFocusRing();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void nextCheckState() override {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshTooltip();
  QRectF itemRect() const;
  QRectF labelRect() const;

  core::Brand brand_;
  Look look_;
};

// The rail's widgets, made once by the rail (its children): the scrolled column with the brand
// block, the destinations, the dividers and the language and theme items.
struct NavRailParts {
  QScrollArea* scroll = nullptr;
  QWidget* content = nullptr;
  QWidget* brandBlock = nullptr;
  QWidget* brandSpace = nullptr;
  QWidget* bottomSpace = nullptr;
  std::vector<std::pair<RailDestination, RailItem*>> items;
  std::vector<QWidget*> dividers;
  RailItem* languagePicker = nullptr;
  RailItem* themeToggle = nullptr;
};

class LeftNavRail final : public QWidget {
  Q_OBJECT

 public:
  using DestinationCallback = std::function<void(int)>;

  LeftNavRail(core::Brand brand, int currentDestination, DestinationCallback onDestination, bool expanded,
              QWidget* parent = nullptr);
  ~LeftNavRail() override;

  void setCurrentDestination(int id);
  int currentDestination() const { return current_; }
  void setExpanded(bool expanded);
  bool expanded() const { return expanded_; }
  // Compact height follows the window's height (at most 800); tests may fix it.
  bool compact() const;
  void setCompactOverride(std::optional<bool> compact);

  // What the theme toggle asks for (true: dark), answering whether it was kept; without one the
  // toggle does nothing.
  void setThemeChooser(std::function<QCoro::Task<bool>(bool dark)> choose);
  // Where a chosen language is stored; without a store the language is only switched.
  void setPreferenceStore(std::shared_ptr<preferences::PreferenceStore> preferences);

  // The language code the picker shows (of the current default locale).
  static QString currentLanguageCode();
  // Opens the language menu beside the rail (non-blocking); the menu lives until it closes.
  QMenu* showLanguageMenu();
  QMenu* languageMenu() const;
  // What choosing a language code in the menu does: nothing for the current language.
  void chooseLanguage(const QString& code);

  RailItem* item(int destinationId) const;
  RailItem* languagePicker() const { return parts_.languagePicker; }
  RailItem* themeToggle() const { return parts_.themeToggle; }
  QWidget* brandBlock() const { return parts_.brandBlock; }

 Q_SIGNALS:
  // After a language was activated from the menu (the store write may still run).
  void languageChosen(const QString& code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void refresh();
  void watchWindow();
  void toggleTheme();

  core::Brand brand_;
  int current_;
  DestinationCallback onDestination_;
  bool expanded_;
  std::optional<bool> compactOverride_;
  QPointer<QWidget> watchedWindow_;
  std::function<QCoro::Task<bool>(bool dark)> chooseTheme_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;

  NavRailParts parts_;
  QPointer<QWidget> menu_;
  bool built_ = false;
  bool lastCompact_ = false;
};

}  // namespace app::navigation
