#pragma once

// The download manager toolbar above the list: the manager tabs on the leading side and the row
// of controls (search, filter, sort, view mode, overflow, select all) on the trailing side.
// `DownloadManagerToolbarLayout` stands the two side by side while the controls get at least
// 220 px, and stacks the controls 8 px under the tabs otherwise. `DownloadManagerControlsScroll`
// holds the row: it pushes a narrow row to the trailing edge and scrolls a wide one sideways.
// `DownloadViewModeMenu` picks how the list is drawn.

#include "features/download_views/list/download_filter.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <functional>
#include <optional>

class QMenu;

namespace app::settings {
class SettingsNotifier;
}

namespace app::download_views {

inline constexpr int kToolbarHorizontalGap = 16;
inline constexpr int kToolbarVerticalGap = 8;
// Below this much room beside the tabs the controls go under them.
inline constexpr int kToolbarMinimumTrailingRoom = 220;

// Where the two children go, in the toolbar's own coordinates.
struct DownloadManagerToolbarGeometry {
  bool sideBySide = true;
  QSize size;
  QRect leading;
  QRect trailing;
};

// `maxWidth` none: unbounded. `trailingAt(w)` is the trailing child's size when it may be up to
// `w` wide (none: unbounded).
DownloadManagerToolbarGeometry layOutDownloadManagerToolbar(
    std::optional<int> maxWidth, QSize leading, const std::function<QSize(std::optional<int> maxWidth)>& trailingAt);

// A layout of exactly two children: the tabs (leading) and the controls (trailing). Further
// items are refused.
class DownloadManagerToolbarLayout final : public QLayout {
  Q_OBJECT

 public:
  explicit DownloadManagerToolbarLayout(QWidget* parent = nullptr);
  ~DownloadManagerToolbarLayout() override;
  Q_DISABLE_COPY_MOVE(DownloadManagerToolbarLayout)

  void setLeading(QWidget* widget);
  void setTrailing(QWidget* widget);
  QWidget* leading() const;
  QWidget* trailing() const;
  // Whether the last layout stood the children side by side.
  bool sideBySide() const { return last_.sideBySide; }
  DownloadManagerToolbarGeometry geometryFor(std::optional<int> width) const;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  void setGeometry(const QRect& rect) override;

 private:
  void place(QLayoutItem*& slot, QWidget* widget);

  QLayoutItem* leading_ = nullptr;
  QLayoutItem* trailing_ = nullptr;
  DownloadManagerToolbarGeometry last_;
};

// The row of controls in a horizontal scroll view. The row keeps its natural width; a narrower row
// sits at the trailing edge, a wider one shows its trailing end first unless `preserveLeading`
// is set. The wheel and the keyboard focus scroll it. Hiding the row hides the scroller.
class DownloadManagerControlsScroll final : public QScrollArea {
  Q_OBJECT

 public:
  explicit DownloadManagerControlsScroll(QWidget* row, bool preserveLeading = false, QWidget* parent = nullptr);
  ~DownloadManagerControlsScroll() override;

  QWidget* row() const { return row_; }
  bool preserveLeading() const { return preserveLeading_; }
  void setPreserveLeading(bool preserve);
  // The part of the row in view, in the row's coordinates.
  QRect visibleRowRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void anchor();
  void onFocusChanged(QWidget* old, QWidget* now);

  QWidget* row_;
  QWidget* box_;
  bool preserveLeading_;
};

// The 40 x 40 button whose menu picks "list", "grid" or "compact". Any other value counts as
// "list". Choosing an entry reports its text through `selected`; the value changes only through
// setValue (the stored setting coming back).
class DownloadViewModeMenu final : public QToolButton {
  Q_OBJECT

 public:
  DownloadViewModeMenu(QString value, QString listLabel, QString gridLabel, QString compactLabel,
                       QWidget* parent = nullptr);
  // With the texts of the current language.
  explicit DownloadViewModeMenu(QString value = QStringLiteral("list"), QWidget* parent = nullptr);

  const QString& value() const { return value_; }
  // The mode the value stands for: "list", "grid" or "compact".
  QString effectiveValue() const;
  DownloadListViewMode viewMode() const { return downloadListViewModeFromText(value_); }
  QString currentLabel() const;
  void setValue(const QString& value);
  // The pop-up menu while it is open (its entries carry the keys of the modes).
  QMenu* openMenu() const { return menu_; }
  void showMenu();

  QSize sizeHint() const override { return {40, 40}; }

 Q_SIGNALS:
  // The user chose `mode` in the menu.
  void selected(const QString& mode);
  // The effective mode changed (the list switches to it).
  void viewModeChanged(app::download_views::DownloadListViewMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  QString value_;
  QString listLabel_;
  QString gridLabel_;
  QString compactLabel_;
  QPointer<QMenu> menu_;
};

// Keeps the menu on the stored view mode ("settings_downloads_view_mode") and stores the user's
// choice; the menu's viewModeChanged follows the stored value.
void bindDownloadViewModeMenu(DownloadViewModeMenu* menu, settings::SettingsNotifier* settings);

}  // namespace app::download_views
