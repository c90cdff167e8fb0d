/*
 * Builds the library's toolbar in two rows and keeps it in step with the screen state. The widgets
 * hold almost no state of their own: clicks and typing go to the state's switches, navigation and
 * command signals, and sync() reads the state back into visibility, texts and menus. The
 * constructor creates the widgets once and ends in retranslate(), which sets the fixed texts and
 * calls sync() for those that depend on the state. The breadcrumb rebuilds its buttons only when
 * its labels change, while the menu buttons refill their menus on each sync.
 */
#include "features/library/ui/library_toolbar.h"

#include "core/utils/detached_task.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

namespace {

QToolButton* toolButton(const char* name, QWidget* parent, const QString& glyphText = {}) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setMinimumSize(40, 40);
  button->setAutoRaise(true);
  if (!glyphText.isEmpty()) button->setText(glyphText);
  new controls::KeyboardFocusRing(button);
  return button;
}

// Most of these buttons show just a symbol, so the tooltip doubles as the name a screen reader
// announces.
void setTip(QAbstractButton* button, const QString& text) {
  button->setToolTip(text);
  button->setAccessibleName(text);
}

QIcon glyphIcon(controls::AppGlyph glyph, QRgb colour) {
  return QIcon(controls::glyphPixmap(glyph, QColor::fromRgba(colour), 20, 2.0));
}

}  // namespace

// ---- menu button ----

ToolbarMenuButton::ToolbarMenuButton(const QString& objectName, QWidget* parent) : QToolButton(parent) {
  setObjectName(objectName);
  setMinimumSize(40, 40);
  // A press opens the menu at once; the button's result comes through chosen and not through its
  // own click.
  setPopupMode(QToolButton::InstantPopup);
  // setMenu() does not take ownership, so the button is also made the menu's parent.
  setMenu(new QMenu(this));
  new controls::KeyboardFocusRing(this);
}

// Refills the menu from scratch, so it can be called on each sync with new labels, a new current
// value or both. It emits nothing itself; chosen follows only from a pick in the menu.
void ToolbarMenuButton::setChoices(const QString& tooltip, const QList<std::pair<QVariant, QString>>& values,
                                   const QVariant& current, bool active) {
  setTip(this, tooltip);
  active_ = active;
  QMenu* list = menu();
  // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
  // calls do not make one pick emit chosen several times.
  list->clear();
  for (const auto& choice : values) {
    QAction* action = list->addAction(choice.second);
    action->setCheckable(true);
    action->setChecked(choice.first == current);
    // The value is copied into the lambda because the list passed in need not outlive this call.
    connect(action, &QAction::triggered, this, [this, value = choice.first] { Q_EMIT chosen(value); });
  }
  const auto roles = theme::AppColors::roles();
  // The symbol in the accent colour while a choice other than the default is in force.
  setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 17px; } QToolButton::menu-indicator { image: none; }")
                    .arg(QColor::fromRgba(active ? roles.accent : roles.textSecondary).name()));
}

// ---- breadcrumb ----

LibraryBreadcrumb::LibraryBreadcrumb(LibraryScreenState& state, QWidget* parent) : QWidget(parent), state_(state) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(2);
}

// Reads the labels back from the layout, cut short as they are shown. The separators are QLabels
// and drop out, while the overflow button counts with its ellipsis.
QStringList LibraryBreadcrumb::shownLabels() const {
  QStringList labels;
  for (int i = 0; i < row_->count(); ++i)
    if (auto* button = qobject_cast<QToolButton*>(row_->itemAt(i)->widget())) labels << button->text();
  return labels;
}

// Computes the path from the state and rebuilds the row when its labels differ from those built
// last. The widths below are therefore worked out at the time of a rebuild, from the width the
// widget has then.
void LibraryBreadcrumb::sync() {
  const QString rootLabel = _libraryRootLabel(state_.providers() ? state_.providers()->libraryRoot() : QString());
  const auto systemLabel = [](LibrarySystemNode node) {
    switch (node) {
      case LibrarySystemNode::recent: return _lx("recent");
      case LibrarySystemNode::unsorted: return _lx("unsorted");
      case LibrarySystemNode::playlists: return _lx("playlists");
      // This node gets no label of its own here and falls through to the empty string.
      case LibrarySystemNode::allFiles: break;
    }
    return QString();
  };
  const QList<LibraryBreadcrumbSegment> segments =
      _breadcrumbSegments(state_.collections(), state_.selection(), rootLabel, systemLabel);
  QStringList shape;
  for (const auto& s : segments) shape << s.label;
  // An unchanged path keeps its buttons, so that the frequent syncs of the toolbar do not replace
  // one under the pointer.
  if (shape == shape_) return;
  shape_ = shape;
  // takeAt() hands over the layout item but not its widget, so both are released. The widget goes
  // through deleteLater() because the click of one of these buttons can lead here and must be able
  // to finish. The closing stretch has no widget, hence the check.
  while (QLayoutItem* item = row_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // Holds indexes into segments in the order shown; a negative entry stands for the overflow menu.
  const QList<int> shown = libraryBreadcrumbShownEntries(static_cast<int>(segments.size()));
  const auto roles = theme::AppColors::roles();
  // Each entry gets an equal share with one share to spare, and at least 60 pixels: four entries
  // in a width of 600 get 120 each. The added 1 also keeps the divisor above zero when nothing is
  // shown.
  const int limit = std::max(60, width() / static_cast<int>(shown.size() + 1));
  for (int n = 0; n < shown.size(); ++n) {
    const int at = shown[n];
    if (n > 0) {
      auto* chevron = new QLabel(QStringLiteral("\u203A"), this);
      chevron->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textMuted).name()));
      row_->addWidget(chevron);
    }
    if (at < 0) {
      auto* overflow = toolButton("library_breadcrumb_overflow", this, QStringLiteral("\u2026"));
      setTip(overflow, _lx("moreFolders"));
      overflow->setPopupMode(QToolButton::InstantPopup);
      auto* menu = new QMenu(overflow);
      // The menu leaves out the root and the last two segments. With six segments it lists 1 to 3,
      // and 0, 4 and 5 are not in it.
      for (int i = 1; i <= segments.size() - 3; ++i) {
        // Copied for the lambda, since segments is gone when the entry is picked.
        const LibraryNodeSelectionPtr target = segments[i].selection;
        menu->addAction(librarySingleLineText(segments[i].label), this,
                        [this, target] { state_.navigation().selectNode(target, false); });
      }
      overflow->setMenu(menu);
      row_->addWidget(overflow);
      continue;
    }
    const bool last = at == segments.size() - 1;
    auto* segment = new QToolButton(this);
    segment->setObjectName(QStringLiteral("library_breadcrumb_%1").arg(at));
    segment->setAutoRaise(true);
    const QString label = librarySingleLineText(segments[at].label);
    // The last segment takes what the shares before it leave, and at least 80 pixels: as the
    // fourth entry in a width of 600 it gets 600 - 3 * 120 = 240.
    const int room = last ? std::max(80, width() - limit * n) : limit;
    const QString cut = segment->fontMetrics().elidedText(label, Qt::ElideRight, room);
    segment->setText(cut);
    // Only a shortened label needs the tooltip with its full text.
    if (cut != label) segment->setToolTip(label);
    QFont f = segment->font();
    if (last) f.setWeight(QFont::DemiBold);
    segment->setFont(f);
    if (last) {
      // The last segment is the node already shown: it stays enabled so as not to look greyed out,
      // but has no click handler and takes no keyboard focus.
      segment->setEnabled(true);
      segment->setFocusPolicy(Qt::NoFocus);
    } else {
      segment->setCursor(Qt::PointingHandCursor);
      segment->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.accent).name()));
      const LibraryNodeSelectionPtr target = segments[at].selection;
      connect(segment, &QToolButton::clicked, this, [this, target] { state_.navigation().selectNode(target, false); });
    }
    row_->addWidget(segment, last ? 1 : 0);
  }
  row_->addStretch(0);
}

// ---- toolbar ----

LibraryToolbar::LibraryToolbar(LibraryScreenState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("library_toolbar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 4);
  column->setSpacing(6);
  auto* first = new QHBoxLayout();
  auto* second = new QHBoxLayout();
  column->addLayout(first);
  column->addLayout(second);

  collections_ = toolButton("library_collections_toggle", this);
  collections_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  collections_->setAutoRaise(false);
  // The breadcrumb and the selection text have the same stretch and take turns in one place;
  // sync() shows one of them at a time.
  breadcrumb_ = new LibraryBreadcrumb(state_, this);
  selectedText_ = new QLabel(this);
  selectedText_->setObjectName(QStringLiteral("library_selected_text"));
  QFont medium = selectedText_->font();
  medium.setWeight(QFont::Medium);
  selectedText_->setFont(medium);
  back_ = toolButton("library_back", this, QStringLiteral("\u2190"));
  up_ = toolButton("library_up", this, QStringLiteral("\u2191"));
  first->addWidget(collections_);
  first->addWidget(breadcrumb_, 1);
  first->addWidget(selectedText_, 1);
  first->addWidget(back_);
  first->addWidget(up_);

  addSelection_ = toolButton("library_add_selection_to_playlist", this, QStringLiteral("+\u266B"));
  moveSelection_ = toolButton("library_move_selection", this, QStringLiteral("\u21E5"));
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("library_search"));
  search_->setMinimumHeight(40);
  search_->setClearButtonEnabled(true);
  searchToggle_ = toolButton("library_search_toggle", this);
  searchClose_ = toolButton("library_search_close", this, QStringLiteral("\u2715"));
  scope_ = new ToolbarMenuButton(QStringLiteral("library_search_scope"), this);
  scope_->setText(QStringLiteral("\u2302"));
  // This empty widget takes the spare width of the second row and so pushes the buttons from
  // refresh onwards to the right edge.
  gap_ = new QWidget(this);
  refresh_ = toolButton("library_refresh", this, QStringLiteral("\u21BB"));
  filter_ = new ToolbarMenuButton(QStringLiteral("library_media_filter"), this);
  filter_->setText(QStringLiteral("\u29E9"));
  sort_ = new ToolbarMenuButton(QStringLiteral("library_sort"), this);
  sort_->setText(QStringLiteral("\u21C5"));
  view_ = toolButton("library_view_toggle", this);
  newFolder_ = toolButton("library_new_folder", this);
  newFolder_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addMedia_ = toolButton("library_add_media", this, QStringLiteral("+"));
  addMedia_->setPopupMode(QToolButton::InstantPopup);
  // The menu stays empty until retranslate() fills it.
  addMedia_->setMenu(new QMenu(addMedia_));
  for (QWidget* w : std::initializer_list<QWidget*>{addSelection_, moveSelection_, search_, searchToggle_, searchClose_,
                                                    scope_})
    second->addWidget(w);
  second->addWidget(gap_, 1);
  for (QWidget* w : std::initializer_list<QWidget*>{refresh_, filter_, sort_, view_, newFolder_, addMedia_})
    second->addWidget(w);

  const auto roles = theme::AppColors::roles();
  collections_->setIcon(glyphIcon(controls::AppGlyph::folder, roles.text));
  newFolder_->setIcon(glyphIcon(controls::AppGlyph::folder, roles.text));
  searchToggle_->setIcon(glyphIcon(controls::AppGlyph::search, roles.text));
  search_->addAction(glyphIcon(controls::AppGlyph::search, roles.textMuted), QLineEdit::LeadingPosition);

  // With the state as the context object, the connection ends when either the button or the state
  // is destroyed.
  connect(collections_, &QToolButton::clicked, &state_, [this] { state_.switches().toggleCollections(); });
  connect(back_, &QToolButton::clicked, &state_, [this] { state_.navigation().goBack(); });
  connect(up_, &QToolButton::clicked, &state_, [this] { state_.navigation().goUp(); });
  // The comparison stops an echo: text that the state already holds is not reported back to it as
  // a new search.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text != state_.panes().searchText) state_.switches().searchChanged(text);
  });
  connect(searchToggle_, &QToolButton::clicked, &state_, [this] { state_.switches().toggleSearch(); });
  connect(searchClose_, &QToolButton::clicked, &state_, [this] { state_.switches().toggleSearch(); });
  connect(refresh_, &QToolButton::clicked, this,
          [this] { core::runDetached(state_.rootSync().refreshLibrary(), QStringLiteral("[Library]")); });
  connect(view_, &QToolButton::clicked, &state_, [this] { state_.switches().toggleView(); });
  // The menus carry enum values as ints, put in by sync(), so the casts here and in the next two
  // handlers must name the same enums as the lists there.
  connect(scope_, &ToolbarMenuButton::chosen, this, [this](const QVariant& v) {
    state_.switches().searchScopeChanged(static_cast<LibrarySearchScope>(v.toInt()));
  });
  connect(filter_, &ToolbarMenuButton::chosen, this, [this](const QVariant& v) {
    state_.switches().mediaFilterChanged(static_cast<LibraryMediaFilter>(v.toInt()));
  });
  connect(sort_, &ToolbarMenuButton::chosen, this,
          [this](const QVariant& v) { state_.switches().sortChanged(static_cast<LibrarySort>(v.toInt())); });
  // From here on the buttons only ask: the state's signals carry the command name, and the
  // selected ids are read at the time of the click.
  connect(newFolder_, &QToolButton::clicked, this,
          [this] { Q_EMIT state_.collectionCommandRequested(QStringLiteral("new"), QString()); });
  connect(addSelection_, &QToolButton::clicked, this,
          [this] { Q_EMIT state_.mediaCommandRequested(QStringLiteral("playlist"), state_.picks().selectedIds); });
  connect(moveSelection_, &QToolButton::clicked, this,
          [this] { Q_EMIT state_.mediaCommandRequested(QStringLiteral("move"), state_.picks().selectedIds); });
  // Comes last because it ends in sync(), which uses all the widgets created above.
  retranslate();
}

void LibraryToolbar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// Sets the texts that depend on the language alone. The menus, the view button, the new folder
// button and the selection count get theirs from the sync() at the end.
void LibraryToolbar::retranslate() {
  collections_->setText(_lx("folders"));
  setTip(back_, _tx("common.back"));
  setTip(up_, _lx("upOneLevel"));
  setTip(addSelection_, _lx("addSelectedToPlaylist"));
  setTip(moveSelection_, _lx("moveSelected"));
  search_->setPlaceholderText(_lx("searchLibrary"));
  search_->setAccessibleName(_lx("searchLibrary"));
  setTip(searchToggle_, _lx("searchLibrary"));
  setTip(searchClose_, _lx("closeSearch"));
  setTip(refresh_, _lx("refreshLibrary"));
  setTip(addMedia_, _lx("addToLibrary"));
  QMenu* add = addMedia_->menu();
  // Without this, each change of language would add the two entries once more.
  add->clear();
  add->addAction(_lx("addFiles"), this,
                 [this] { Q_EMIT state_.mediaCommandRequested(QStringLiteral("addFiles"), {}); });
  add->addAction(_lx("addFolder"), this,
                 [this] { Q_EMIT state_.mediaCommandRequested(QStringLiteral("addFolder"), {}); });
  // The breadcrumb's labels are rebuilt from scratch.
  sync(compact_, showCollections_);
}

// Brings the widgets in line with the state. Call it after any change to the selection, panes,
// navigation or view state; both arguments are kept so that retranslate() can repeat the last
// call.
void LibraryToolbar::sync(bool compact, bool showCollectionsButton) {
  compact_ = compact;
  showCollections_ = showCollectionsButton;
  LibraryProviders* providers = state_.providers();
  // While there are no providers, the menus show the default view state.
  const LibraryViewState view = providers ? providers->viewState() : LibraryViewState();
  const qsizetype selected = state_.picks().selectedIds.size();
  collections_->setVisible(showCollectionsButton);
  breadcrumb_->setVisible(selected < 1);
  selectedText_->setVisible(selected > 0);
  // The breadcrumb is synced only while it is visible; it catches up on the first sync after the
  // selection is emptied.
  if (selected > 0) selectedText_->setText(_lxp("selectedPlain", selected));
  else breadcrumb_->sync();
  back_->setEnabled(state_.navigation().canGoBack());
  up_->setEnabled(state_.navigation().canGoUp());
  addSelection_->setVisible(selected > 0);
  moveSelection_->setVisible(selected > 0);

  // A wide toolbar shows the field at all times, with neither the toggle nor the close button. A
  // compact one shows the toggle while the search is closed, and the field with its close button
  // while it is open.
  const bool fieldShown = !compact || state_.panes().searchOpen;
  search_->setVisible(fieldShown);
  search_->setMaximumWidth(compact ? 220 : 280);
  searchToggle_->setVisible(!fieldShown);
  searchClose_->setVisible(compact && fieldShown);
  scope_->setVisible(fieldShown);
  gap_->setVisible(true);
  // Setting equal text would move the cursor while the user types. The blocker keeps a change that
  // came from the state from going out again as a search.
  if (search_->text() != state_.panes().searchText) {
    const QSignalBlocker quiet(search_);
    search_->setText(state_.panes().searchText);
  }
  // Opening the compact search moves the focus into the field once; the property remembers that,
  // so later syncs do not pull the focus back from elsewhere. While the toolbar itself is hidden,
  // isVisible() is false and the step waits for a later sync.
  if (compact && fieldShown && !search_->hasFocus() && search_->isVisible() && search_->property("focusedOnce").isNull()) {
    search_->setFocus(Qt::OtherFocusReason);
    search_->setProperty("focusedOnce", true);
  }
  // An invalid QVariant removes the property, so the next opening takes the focus again.
  if (!fieldShown) search_->setProperty("focusedOnce", QVariant());

  // The accent colour marks search results as well as the wider scope, so it can show even with
  // the current folder chosen.
  scope_->setChoices(_lx("searchScope"),
                     {{static_cast<int>(LibrarySearchScope::currentFolder), _lx("currentFolder")},
                      {static_cast<int>(LibrarySearchScope::allFolders), _lx("allFolders")}},
                     static_cast<int>(view.scope), view.searchResults() || view.scope == LibrarySearchScope::allFolders);
  scope_->setText(view.scope == LibrarySearchScope::allFolders ? QStringLiteral("\u2637") : QStringLiteral("\u2302"));
  // The last argument compares with the default of the list, here and for the sort, and so decides
  // the accent colour.
  filter_->setChoices(_lx("filterMedia"),
                      {{static_cast<int>(LibraryMediaFilter::all), _lx("allMedia")},
                       {static_cast<int>(LibraryMediaFilter::video), _lx("video")},
                       {static_cast<int>(LibraryMediaFilter::audio), _lx("audio")},
                       {static_cast<int>(LibraryMediaFilter::image), _tx("navigation.image")},
                       {static_cast<int>(LibraryMediaFilter::available), _lx("available")},
                       {static_cast<int>(LibraryMediaFilter::missing), _lx("missing")}},
                      static_cast<int>(view.filter), view.filter != LibraryMediaFilter::all);
  sort_->setChoices(_lx("sortLibrary"),
                    {{static_cast<int>(LibrarySort::modifiedNewest), _lx("recentlyModified")},
                     {static_cast<int>(LibrarySort::nameAscending), _lx("nameAscending")},
                     {static_cast<int>(LibrarySort::sizeLargest), _lx("largestFirst")}},
                    static_cast<int>(view.sort), view.sort != LibrarySort::modifiedNewest);
  const auto roles = theme::AppColors::roles();
  Q_UNUSED(roles);
  // Symbol and tip name the view a click leads to, not the one in use: in the grid they offer the
  // list.
  view_->setText(state_.panes().gridView ? QStringLiteral("\u2630") : QStringLiteral("\u25A6"));
  setTip(view_, state_.panes().gridView ? _lx("listView") : _lx("gridView"));
  // The compact button drops its text, and the tip set below still names it.
  newFolder_->setText(compact ? QString() : _lx("newFolder"));
  newFolder_->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  setTip(newFolder_, _lx("newFolder"));
}

}  // namespace app::library
