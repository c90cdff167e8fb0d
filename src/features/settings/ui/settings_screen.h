#pragma once

// The settings destination: a sidebar (title, search, the six sections or the search results)
// and the selected section's page in a scroll area with the saved indicator at its top right.
// Made per visit; only navigation state lives here (section, query, the row being revealed).

#include "features/settings/ui/sections/settings_pages.h"
#include "features/settings/ui/settings_search.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QVariantAnimation;
class QListView;
class QScrollArea;
class QStackedWidget;

namespace app::settings {

class SettingsSaveFeedback;
class SettingsSavedIndicator;
class SettingsSearchResultsModel;
class SettingsSidebarItem;
class SettingsInitialSectionProvider;

struct SettingsScreenDependencies {
  SettingsPageServices services;
  // Taken once after the first frame.
  QPointer<SettingsInitialSectionProvider> initialSection;
  // The built pages; a section without one shows its title only.
  std::vector<SettingsPageDeclaration> pages = builtSettingsPages();
};

// The sidebar's widgets: the title, the search field with its clear action, and the stack of the
// section index, the search results and the no-results view.
struct SettingsSidebarWidgets {
  QLabel* title = nullptr;
  QLineEdit* search = nullptr;
  QAction* clearAction = nullptr;
  QStackedWidget* stack = nullptr;
  QWidget* list = nullptr;
  std::vector<SettingsSidebarItem*> items;
  QListView* results = nullptr;
  SettingsSearchResultsModel* resultsModel = nullptr;
  QWidget* noResults = nullptr;
  QLabel* noResultsText = nullptr;
};

// The page side: the area under the saved indicator, its scroll, the shown page and the cover
// that fades the previous page out.
struct SettingsPageWidgets {
  QWidget* area = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* page = nullptr;
  QPointer<QWidget> fade;
};

// The sidebar's search: the query, the index of the built pages' rows it is matched against, and
// which of the section index, the results and the no-results view the sidebar shows.
class SettingsSidebarSearch {
 public:
  SettingsSidebarSearch(SettingsSidebarWidgets& sidebar, SettingsSearchDelegate::RowSource rows)
      : sidebar_(sidebar), delegate_(std::move(rows)) {}

  const QString& query() const { return query_; }
  // The field's text changed; `selected` is the section the results mark as current.
  void setQuery(const QString& text, SettingsSection selected);
  void refresh(SettingsSection selected);
  // The index holds the old language's texts.
  void retranslate(SettingsSection selected);
  bool showsNoResults() const;
  // Escape and Down in the field, Escape and Up in the results; whether the key was taken.
  bool handleKey(QObject* watched, const QKeyEvent& key);

 private:
  SettingsSidebarWidgets& sidebar_;
  QString query_;
  SettingsSearchDelegate delegate_;
};

// Keeps a revealed row in view while the page's extent still changes, for a few seconds or
// until the user scrolls.
class SettingsRowReveal {
 public:
  explicit SettingsRowReveal(QScrollArea* scroll) : scroll_(scroll) {}

  QWidget* target() const { return target_; }
  void follow(QWidget* row);
  void stop();
  // The page's extent changed.
  void onMetricsChanged();

 private:
  void bringIntoView();

  QScrollArea* scroll_;
  QPointer<QWidget> target_;
  std::optional<QDateTime> deadline_;
};

class SettingsScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsScreen(SettingsScreenDependencies dependencies, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  SettingsSection selectedSection() const { return selected_; }
  QWidget* currentPage() const { return pageSide_.page; }
  QLineEdit* searchField() const { return sidebar_.search; }
  QListView* resultsView() const { return sidebar_.results; }
  SettingsSearchResultsModel* resultsModel() const { return sidebar_.resultsModel; }
  QScrollArea* pageScroll() const { return pageSide_.scroll; }
  SettingsSavedIndicator* savedIndicator() const { return indicator_; }
  SettingsSaveFeedback* saveFeedback() const { return feedback_; }
  QWidget* sidebarList() const { return sidebar_.list; }
  SettingsSidebarItem* sidebarItem(SettingsSection section) const;
  // Whether the sidebar shows the no-results view now.
  bool showsNoResults() const;
  QWidget* revealTarget() const { return reveal_->target(); }
  // Every declared row of the built pages, in page order.
  std::vector<SettingsRowDeclaration> declaredRows() const;

  // Ctrl+F: the search field, its text selected.
  void focusSearch();
  void selectSection(SettingsSection section);
  void moveSelection(int offset);
  void revealSetting(const SettingsSearchResult& result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildSidebar(QWidget* sidebar);
  void buildPage();
  void openResult(const QModelIndex& index);
  void revealByKey(SettingsSection section, QString rowKey, bool focusControl);
  void applyLook();
  void retranslate();
  void takeInitialSection();

  SettingsScreenDependencies deps_;
  SettingsSection selected_ = SettingsSection::general;
  std::unique_ptr<SettingsSidebarSearch> search_;
  std::unique_ptr<SettingsRowReveal> reveal_;

  SettingsSidebarWidgets sidebar_;
  SettingsPageWidgets pageSide_;
  SettingsSaveFeedback* feedback_ = nullptr;
  SettingsSavedIndicator* indicator_ = nullptr;
};

// One row of the sidebar's section list: a checkable button whose check is the selection.
class SettingsSidebarItem final : public QAbstractButton {
  Q_OBJECT

 public:
  SettingsSidebarItem(SettingsSection section, core::Brand brand, QWidget* parent);
  SettingsSection section() const { return section_; }
  // The list's focus node has focus and this row is the selected one.
  void setListFocused(bool focused);
  bool showsFocusRing() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 48}; }
  // Dorvick's press splash: whether one is drawn now.
  bool showsSplash() const { return splashOpacity_ > 0.0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void nextCheckState() override {}

 private:
  void retranslate();
  void startSplash(QPointF centre);
  void fadeSplash();

  SettingsSection section_;
  core::Brand brand_;
  bool listFocused_ = false;
  // The splash grows from the press point to the farthest corner, then fades once released.
  QPointF splashCentre_;
  qreal splashRadius_ = 0.0;
  qreal splashOpacity_ = 0.0;
  bool splashGrown_ = false;
  QPointer<QVariantAnimation> splash_;
};

}  // namespace app::settings
