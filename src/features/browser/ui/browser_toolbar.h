#pragma once

#include <QtCore/QPointer>

// The bar above the page: navigation buttons, the address field with its status icon, the page's
// https state, opening the page in the desktop's browser and full screen. It keeps no state: the
// screen gives it the current values. Two layouts, chosen by the brand: the full one in one row,
// and the compact one, whose actions sit in a menu and which takes two lines below 560 px.

#include "core/config/brand_config.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLineEdit;
class QMenu;

namespace app::browser {

class BrowserIconButton;
class HttpsEnforcementService;

struct BrowserToolbarInputs {
  bool canGoBack = false;
  bool canGoForward = false;
  bool isLoading = false;
  bool isFullscreen = false;
  bool isContentPage = false;
  bool canOpenExternal = false;
  bool isBookmarked = false;
  // The active page's address; empty when none.
  QString currentUrl;
  bool operator==(const BrowserToolbarInputs&) const = default;
};

// Back, forward, reload or stop, and home.
struct BrowserToolbarNavigation {
  BrowserIconButton* back = nullptr;
  BrowserIconButton* forward = nullptr;
  BrowserIconButton* reloadStop = nullptr;
  BrowserIconButton* home = nullptr;
};

// The action group's buttons of the page: in the full layout all of them (the bookmark toggle a
// button of its own), in the compact one only history.
struct BrowserToolbarPageButtons {
  BrowserIconButton* external = nullptr;
  BrowserIconButton* fullscreen = nullptr;
  BrowserIconButton* bookmark = nullptr;
  BrowserIconButton* history = nullptr;
  BrowserIconButton* bookmarks = nullptr;
};

// The compact layout's "more" button and its menu.
struct BrowserToolbarMoreMenu {
  BrowserIconButton* button = nullptr;
  QMenu* menu = nullptr;
  QAction* history = nullptr;
  QAction* bookmarks = nullptr;
  QAction* external = nullptr;
  QAction* fullscreen = nullptr;
};

// The address field with its https prefix and status shield; in the compact layout also the
// bookmark toggle inside the field.
struct BrowserToolbarAddress {
  QLineEdit* field = nullptr;
  QAction* prefix = nullptr;
  BrowserIconButton* shield = nullptr;
  QAction* bookmark = nullptr;
};

// The controls others place in the action group: the media pill and the session indicator.
struct BrowserToolbarAddedControls {
  QPointer<QWidget> sessionIndicator;
  QPointer<QWidget> mediaPill;
};

class BrowserToolbar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTwoLineBelow = 560;

  BrowserToolbar(core::Brand brand, const HttpsEnforcementService& https, QWidget* parent = nullptr);

  void setInputs(const BrowserToolbarInputs& inputs);
  // A control of the action group placed after the shield; the toolbar takes it as a child.
  void setSessionIndicator(QWidget* indicator);
  // The media pill, first of the action group; the toolbar takes it as a child.
  void setMediaPill(QWidget* pill);
  const BrowserToolbarInputs& inputs() const { return inputs_; }
  QLineEdit* addressField() const { return address_.field; }
  bool isCompact() const { return compact_; }
  bool isTwoLine() const { return twoLine_; }
  // The entries of the compact "more" menu, as they stand now.
  QMenu* moreMenu() const { return more_.menu; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void backRequested();
  void forwardRequested();
  void refreshRequested();
  void stopRequested();
  void homeRequested();
  void openExternalRequested();
  void fullscreenToggled();
  void urlSubmitted(const QString& text);
  void bookmarkToggled();
  void historyRequested();
  void bookmarksRequested();
  void downloadVideoRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void arrange();

  const HttpsEnforcementService& https_;
  bool compact_;
  bool twoLine_ = false;
  BrowserToolbarInputs inputs_;
  BrowserToolbarNavigation nav_;
  BrowserToolbarAddress address_;
  BrowserToolbarPageButtons page_;
  BrowserToolbarMoreMenu more_;
  BrowserToolbarAddedControls added_;
};

}  // namespace app::browser
