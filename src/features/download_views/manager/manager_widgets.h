#pragma once

// The download manager's small widgets: the tab row, the advanced filter panel, the hidden
// results announcer, the search field over the toolbar's collapsible search and the post body.

#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_values.h"

#include <QtCore/QHash>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <functional>

class QHBoxLayout;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace app::download_views {
class CollapsibleDownloadSearch;
class DownloadSearchText;
struct TikTokPostDetailDependencies;
struct TikTokPostGroup;
}

namespace app::download_views::manager {

// One tab: the label, the count badge (non-Pelmor), the selection bar under it. Left and Right
// move between tabs, Home and End to the first and last; Enter and Space activate.
class ManagerTabButton final : public QToolButton {
  Q_OBJECT

 public:
  // The selection bar fades in and out over this long.
  static constexpr int indicatorMs = 300;

  // Scope tabs show no count badge and colour the selected label.
  ManagerTabButton(const ManagerTab& tab, bool scopeTabs, int pixelSize, QWidget* parent = nullptr);
  const ManagerTab& tab() const { return tab_; }
  void setTab(const ManagerTab& tab);
  // How far the selection bar is shown: 0 none .. 1 fully.
  qreal indicatorShown() const { return indicator_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ManagerTab tab_;
  bool scopeTabs_;
  int pixelSize_;
  qreal indicator_ = 0;
  QVariantAnimation* indicatorAnimation_ = nullptr;
};

class ManagerTabRow final : public QWidget {
  Q_OBJECT

 public:
  ManagerTabRow(bool scopeTabs, int pixelSize, QWidget* parent = nullptr);
  // Rebuilt only when the tabs changed.
  void setTabs(const QList<ManagerTab>& tabs);
  const QList<ManagerTab>& tabs() const { return tabs_; }
  QList<ManagerTabButton*> buttons() const;

 Q_SIGNALS:
  void activated(const app::download_views::manager::ManagerTab& tab);

 private:
  bool scopeTabs_;
  int pixelSize_;
  QHBoxLayout* layout_ = nullptr;
  QList<ManagerTab> tabs_;
  QList<ManagerTabButton*> buttons_;
};

// Shows its one child from the top at the child's own height and grows or shrinks its own height
// between nothing and that height when opened or closed, so the child is clipped at the bottom,
// never squeezed. Hidden once closed.
class ManagerPanelReveal final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int durationMs = 200;

  ManagerPanelReveal(QWidget* child, QWidget* parent = nullptr);
  // Animates towards open or closed; the same state again changes nothing.
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  // 0 closed .. 1 open.
  qreal shown() const { return shown_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int childHeight(int width) const;
  void placeChild();

  QWidget* child_;
  QVariantAnimation* animation_ = nullptr;
  bool open_ = false;
  qreal shown_ = 0;
};

// What the panel reads besides the filter state.
struct FilterPanelInputs {
  FilterState filter;
  bool hasDownloads = false;
  QList<core::VideoPlatform> availablePlatforms;
  QList<std::pair<core::VideoPlatform, qint64>> platformCounts;
  QList<std::pair<downloads::DownloadStatus, qint64>> statusCounts;
  bool operator==(const FilterPanelInputs&) const = default;
};

// The rows of chips (type, status, platform, date) with their More menus, and in the Pelmor
// brand its header with clear-all and close. Every chip writes the filter notifier.
class ManagerFilterPanel final : public QFrame {
  Q_OBJECT

 public:
  ManagerFilterPanel(DownloadManagerNavigation& navigation, QWidget* parent = nullptr);
  // Rebuilds the rows when the inputs changed.
  void setInputs(const FilterPanelInputs& inputs);
  // Chips by row caption key, as labels, for tests: "configDialog.fileType", ...
  QStringList chipLabels(const QString& captionKey) const;
  QStringList moreLabels(const QString& captionKey) const;
  QStringList rowCaptions() const;
  // Clicks the chip with the label in the row; false when there is none.
  bool clickChip(const QString& captionKey, const QString& label);
  bool chooseMore(const QString& captionKey, const QString& label);
  QToolButton* clearAllButton() const { return clear_; }

 protected:
  // The rows, their chips and their "More" menus are built again in the new language.
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    QString captionKey;
    QList<QToolButton*> chips;
    QList<std::pair<QString, std::function<void()>>> more;
  };
  void rebuild();
  Row& addRow(const QString& captionKey);
  // `key` names the chip's value across rebuilds (its label without the count): a chip whose
  // selection changed since the last build animates to its new look.
  QToolButton* addChip(Row& row, QWidget* line, const QString& key, const QString& label, bool selected,
                       std::function<void()> onTap);

  DownloadManagerNavigation& navigation_;
  FilterPanelInputs inputs_;
  bool built_ = false;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QToolButton* clear_ = nullptr;
  QList<Row> rows_;
  // Row caption key + chip key -> selected, as last built.
  QHash<QString, bool> chipSelection_;
  QHash<QString, bool> previousChipSelection_;
};

// A filter chip: the theme's look at rest; when its selection changes it blends from the old
// fill and text colours to the new ones over `transitionMs`.
class ManagerFilterChip final : public QToolButton {
  Q_OBJECT

 public:
  static constexpr int transitionMs = 300;

  explicit ManagerFilterChip(QWidget* parent = nullptr);
  // Starts the blend from the look of `wasSelected` to the chip's checked state.
  void animateFrom(bool wasSelected);
  bool isTransitioning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation* animation_ = nullptr;
  bool from_ = false;
  qreal progress_ = 1;
};

// Draws nothing; its hidden status label takes the announcement as its accessible name and
// raises a name change, 350 ms after the last change while a search or filter is active.
class ManagerResultsAnnouncer final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int delayMs = 350;

  explicit ManagerResultsAnnouncer(QWidget* parent = nullptr);
  void update(bool active, qint64 resultCount);
  const QString& announcement() const { return announcement_; }
  QLabel* statusLabel() const { return label_; }

 private:
  void announce();

  QLabel* label_ = nullptr;
  QTimer* timer_ = nullptr;
  std::optional<std::pair<bool, qint64>> last_;
  qint64 count_ = 0;
  QString announcement_;
};

// The toolbar's collapsible search behind the region's search field: its text is kept here and
// handed to the region on every change; the look follows the region's derived values.
class CollapsibleSearchField final : public ManagerSearchField {
 public:
  explicit CollapsibleSearchField(QWidget* parent);
  QWidget* widget() override;
  QString text() const override;
  void setText(const QString& text) override;
  bool hasFocus() const override;
  void setLook(const SearchFieldLook& look) override;
  void onTextChanged(std::function<void(const QString&)> handler) override;
  void open() override;
  void onFocused(std::function<void()> handler) override;
  CollapsibleDownloadSearch* control() const { return control_; }

 private:
  DownloadSearchText* text_;
  CollapsibleDownloadSearch* control_;
  std::optional<SearchFieldLook> look_;
};

// The detail view's group for a post of the manager.
TikTokPostGroup tikTokPostGroup(const ManagerPost& post);
// The region's post body: the TikTok post detail view over the given rows and services, its back
// button closing the post.
std::function<QWidget*(const ManagerPost& post, std::function<void()> close, QWidget* parent)> tikTokPostViewFactory(
    const TikTokPostDetailDependencies& dependencies);

}  // namespace app::download_views::manager
