/*
 * Implements the download manager's small controls: a row of tabs, a panel of filter chips, a
 * container that slides open, a delayed screen reader announcement, and adapters for the search
 * field and the body of a post. State flows one way. The owner hands in tabs or filter inputs and
 * the widgets redraw from them, while a tap emits a signal or calls the navigation and its filter
 * notifier, so a new selection shows once the owner passes the new values back. The filter panel
 * has no rows until its first setInputs, and each rebuild makes new chips, with selections
 * remembered by key so that changed chips can blend. Two helpers set up and start the animations
 * used here.
 */
#include "features/download_views/manager/manager_widgets.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/list/toolbar/collapsible_download_search.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_radius.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::download_views::manager {

namespace {

QString managerTabText(const ManagerTab& tab) { return l10n::translate(tab.labelKey); }

// The animation is a child of `owner` and is deleted with it, so callers keep a plain pointer. It
// has no start or end value until managerAnimateTo sets them.
QVariantAnimation* managerEaseOut(QObject* owner, int ms) {
  auto* animation = new QVariantAnimation(owner);
  animation->setDuration(ms);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  return animation;
}

// The ends are typed qreal on purpose: QVariantAnimation interpolates by the type held in the
// variant, and callers that pass plain 0 and 1 would otherwise get whole numbers with no steps
// between. Stopping halfway does not emit finished(), so handlers of that signal run only for a
// run that reached its end.
void managerAnimateTo(QVariantAnimation* animation, qreal from, qreal to) {
  animation->stop();
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->start();
}

}  // namespace

// ---- tabs ----

ManagerTabButton::ManagerTabButton(const ManagerTab& tab, bool scopeTabs, int pixelSize, QWidget* parent)
    : QToolButton(parent), scopeTabs_(scopeTabs), pixelSize_(pixelSize) {
  setCheckable(true);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(36);
  indicatorAnimation_ = managerEaseOut(this, indicatorMs);
  connect(indicatorAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    indicator_ = value.toReal();
    update();
  });
  // Set directly, so a tab that is built as selected has its bar at once instead of fading it in.
  indicator_ = tab.selected ? 1 : 0;
  // The focus ring shows only while the keyboard moves focus, not after a click.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] {
    // The signal reaches all tab buttons, but only the focused one can have a ring to draw or
    // remove.
    if (hasFocus()) update();
  });
  // Stored before setTab so that it finds no change of selection and starts no animation.
  tab_ = tab;
  setTab(tab);
}

void ManagerTabButton::setTab(const ManagerTab& tab) {
  // This has to compare with the old tab_, so it comes before the assignment below. The fade
  // starts from the bar's present strength: a tab deselected while its bar is at 0.4 goes from 0.4
  // to 0, without a jump to 1.
  if (tab.selected != tab_.selected) managerAnimateTo(indicatorAnimation_, indicator_, tab.selected ? 1 : 0);
  tab_ = tab;
  const QString label = managerTabText(tab);
  // A count of 0 gives no badge. With a count of 12 the text is the label, two spaces and 12,
  // while the accessible name has a comma between them so that the two are read apart.
  const bool badge = !scopeTabs_ && tab.count > 0;
  setText(badge ? QStringLiteral("%1  %2").arg(label).arg(tab.count) : label);
  setChecked(tab.selected);
  setAccessibleName(badge ? QStringLiteral("%1, %2").arg(label).arg(tab.count) : label);
  QFont font = this->font();
  font.setPixelSize(pixelSize_);
  font.setWeight(tab.selected ? QFont::Medium : QFont::Normal);
  setFont(font);
  // The label, count and font weight all change the width the tab wants, so the row's layout has
  // to ask again.
  updateGeometry();
  update();
}

void ManagerTabButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // The tab holds its text key: its label and name are made again in the new language.
  if (event->type() == QEvent::LanguageChange) setTab(tab_);
}

// Arrow keys, Home and End only move the focus; the tab changes on Enter, Return or Space. Without
// a ManagerTabRow as parent the sibling list is empty and `at` is -1, so the range and isEmpty
// checks below turn the moves into no-ops.
void ManagerTabButton::keyPressEvent(QKeyEvent* event) {
  auto* row = qobject_cast<ManagerTabRow*>(parentWidget());
  const QList<ManagerTabButton*> siblings = row ? row->buttons() : QList<ManagerTabButton*>{};
  const qsizetype at = siblings.indexOf(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // In a right-to-left layout the row is mirrored, so Right means the previous tab. Left to
      // right: true != false gives forward, at + 1. Right to left: true != true gives at - 1. The
      // move stops at both ends and does not wrap.
      const bool forward = (event->key() == Qt::Key_Right) != rtl;
      const qsizetype next = at + (forward ? 1 : -1);
      if (next >= 0 && next < siblings.size()) siblings.at(next)->setFocus(Qt::TabFocusReason);
      return;
    }
    case Qt::Key_Home:
      if (!siblings.isEmpty()) siblings.front()->setFocus(Qt::TabFocusReason);
      return;
    case Qt::Key_End:
      if (!siblings.isEmpty()) siblings.back()->setFocus(Qt::TabFocusReason);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: click(); return;
    default: QToolButton::keyPressEvent(event);
  }
}

// The base class is not called, so hover, text, bar and focus ring are all drawn here and the
// widget style adds nothing. The bottom 2 pixels are kept for the selection bar, which is why the
// hover fill and the text end above them.
void ManagerTabButton::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QPalette& pal = palette();
  const QColor accent = pal.color(QPalette::Highlight);
  const QColor focus = DownloadListStyle::focusColor(DownloadListTheme::current(core::BrandConfig::current().brand()));
  // Colours follow tab_.selected and not isChecked(): a click toggles the checked state of a
  // checkable button by itself, before the owner has chosen a tab.
  QColor textColour =
      tab_.selected ? (scopeTabs_ ? accent : pal.color(QPalette::WindowText)) : pal.color(QPalette::PlaceholderText);
  if (underMouse()) painter.fillRect(rect().adjusted(0, 0, 0, -2), pal.color(QPalette::AlternateBase));
  painter.setPen(textColour);
  painter.setFont(font());
  // The elide width matches the margins of 8 pixels on both sides: a tab 100 pixels wide leaves 84
  // for its text.
  painter.drawText(rect().adjusted(8, 0, -8, -2), Qt::AlignCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16));
  if (indicator_ > 0) {
    QColor bar = focus;
    // The fade scales the colour's own alpha, so a colour that is already translucent stays so at
    // full strength.
    bar.setAlphaF(bar.alphaF() * std::clamp(indicator_, 0.0, 1.0));
    painter.fillRect(QRect(0, height() - 2, width(), 2), bar);
  }
  if (hasFocus() && controls::FocusVisible::instance().value()) {
    QPen pen(focus, 1.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset of 0.75 is half the pen width of 1.5, which keeps the whole stroke inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
  }
  static_cast<void>(event);
}

ManagerTabRow::ManagerTabRow(bool scopeTabs, int pixelSize, QWidget* parent)
    : QWidget(parent), scopeTabs_(scopeTabs), pixelSize_(pixelSize) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
}

void ManagerTabRow::setTabs(const QList<ManagerTab>& tabs) {
  // Equal tabs return early, so the owner can call this on any state change without restarting
  // fades or laying out again.
  if (tabs == tabs_ && !buttons_.isEmpty()) return;
  tabs_ = tabs;
  // The same number of tabs: the buttons change in place and keep their focus.
  if (buttons_.size() != tabs_.size()) {
    // Deleting a widget also takes it out of its layout, so layout_ needs no removal of its own.
    // The focus of a deleted button is lost, which is why this path is used only when the number
    // of tabs differs.
    for (ManagerTabButton* button : buttons_) delete button;
    buttons_.clear();
    for (qsizetype i = 0; i < tabs_.size(); ++i) {
      auto* button = new ManagerTabButton(tabs_.at(i), scopeTabs_, pixelSize_, this);
      layout_->addWidget(button);
      // The tab is read from the button at click time, not captured, because setTab may have given
      // this button another tab since it was made.
      connect(button, &QToolButton::clicked, this, [this, button] { Q_EMIT activated(button->tab()); });
      buttons_.append(button);
    }
    return;
  }
  for (qsizetype i = 0; i < tabs_.size(); ++i) buttons_.at(i)->setTab(tabs_.at(i));
}

QList<ManagerTabButton*> ManagerTabRow::buttons() const { return buttons_; }

// ---- filter panel ----

namespace {

QString statusName(downloads::DownloadStatus status) { return displayLabel(status); }

}  // namespace

// Only the frame and the outer layout are made here; the rows wait for setInputs. `navigation` is
// kept by reference and used by the chips' actions, so it must outlive the panel.
ManagerFilterPanel::ManagerFilterPanel(DownloadManagerNavigation& navigation, QWidget* parent)
    : QFrame(parent), navigation_(navigation) {
  setFrameShape(QFrame::StyledPanel);
  if (navigation.brand().traits().manager.scopeTabs) setObjectName(QStringLiteral("pelmor-filter-panel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(12, 8, 12, 8);
  layout_->setSpacing(4);
}

void ManagerFilterPanel::setInputs(const FilterPanelInputs& inputs) {
  // built_ lets the first call through even when the inputs equal the default ones, which would
  // otherwise leave the panel empty.
  if (built_ && inputs == inputs_) return;
  inputs_ = inputs;
  built_ = true;
  rebuild();
}

// The reference points into rows_ and holds only until the next addRow, since appending can move
// the elements. rebuild therefore finishes one row before it begins the next.
ManagerFilterPanel::Row& ManagerFilterPanel::addRow(const QString& captionKey) {
  rows_.append(Row{captionKey, {}, {}});
  return rows_.back();
}

QToolButton* ManagerFilterPanel::addChip(Row& row, QWidget* line, const QString& key, const QString& label,
                                         bool selected, std::function<void()> onTap) {
  auto* chip = new ManagerFilterChip(line);
  // The tick is part of the shown text only. The plain label goes to the accessible name and to
  // the chipLabel property, which chipLabels and clickChip read.
  chip->setText(selected ? QStringLiteral("\u2713 ") + label : label);
  chip->setCheckable(true);
  chip->setChecked(selected);
  chip->setAccessibleName(label);
  chip->setProperty("chipLabel", label);
  chip->setCursor(Qt::PointingHandCursor);
  chip->setFocusPolicy(Qt::StrongFocus);
  QFont font = chip->font();
  font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
  chip->setFont(font);
  // The line break separates the two parts, so different pairs of caption and key cannot run
  // together into the same id. The key has no count in it, so a count going from 3 to 4 leaves the
  // id unchanged.
  const QString id = row.captionKey + QLatin1Char('\n') + key;
  chipSelection_.insert(id, selected);
  // A chip that was not in the last build has no entry and appears at rest. The checked state was
  // set above, and the blend needs it as its target.
  if (const auto was = previousChipSelection_.constFind(id); was != previousChipSelection_.cend() && *was != selected)
    chip->animateFrom(*was);
  // A chip never toggles itself: it runs its action, and the state redraws it.
  connect(chip, &QToolButton::clicked, chip, [chip, selected, onTap] {
    // The click has already toggled the checkable button, so the built state is put back before
    // the action runs. If the notifier then changes nothing, the chip still shows the truth.
    chip->setChecked(selected);
    onTap();
  });
  line->layout()->addWidget(chip);
  row.chips.append(chip);
  return chip;
}

void ManagerFilterPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Before the first setInputs there is no text to translate. The inputs are unchanged here, so
  // the equality check in setInputs would block the update; rebuild is called directly.
  if (event->type() == QEvent::LanguageChange && built_) rebuild();
}

// Replaces the whole content widget instead of editing rows. The order matters: the old selections
// are set aside first, then the rows are built, and addChip compares the two.
void ManagerFilterPanel::rebuild() {
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    // A rebuild can be started by a chip's own click, with that chip still on the call stack, so
    // the old content is hidden now and deleted later from the event loop.
    content_->deleteLater();
  }
  // rows_ and clear_ hold plain pointers into the old content and must be dropped with it. clear_
  // stays null when the brand has no scope tabs, as only the scoped header makes the button.
  rows_.clear();
  clear_ = nullptr;
  previousChipSelection_ = std::exchange(chipSelection_, {});
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  layout_->addWidget(content_);

  // This refers into inputs_, which the next setInputs overwrites. Actions that run later must
  // capture copies of what they need from it, as `selected` and `tab` do below.
  const FilterState& filter = inputs_.filter;
  const bool scoped = navigation_.brand().traits().manager.scopeTabs;
  FilterNotifier& notifier = navigation_.filterNotifier();
  DownloadManagerNavigation* navigation = &navigation_;

  if (scoped) {
    auto* header = new QWidget(content_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(l10n::translate(QStringLiteral("downloadFilter.title")), header);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    row->addWidget(title);
    row->addStretch(1);
    clear_ = new QToolButton(header);
    clear_->setObjectName(QStringLiteral("pelmor-filter-clear"));
    clear_->setText(l10n::translate(QStringLiteral("downloadFilter.clearAll")));
    clear_->setEnabled(scopedPanelCanClear(filter));
    const DownloadStatusSet selected = filter.statusFilters;
    const FilterTab tab = filter.selectedTab;
    connect(clear_, &QToolButton::clicked, this, [&notifier, selected, tab] {
      // Only the media type tabs fall back to all; on another tab, such as the playlist one,
      // clearing the filters leaves the user where they are.
      if (tab == FilterTab::video || tab == FilterTab::audio || tab == FilterTab::image) {
        notifier.selectTab(FilterTab::all);
      }
      // Statuses are cleared by toggling those that were selected at build time: with two
      // selected, two toggles. The copy keeps the loop steady even if the first toggle already
      // leads to a rebuild.
      for (downloads::DownloadStatus status : selected.values()) notifier.toggleStatusFilter(status);
      notifier.selectPlatform(std::nullopt);
      notifier.setDateRange(DownloadDateRange::allTime);
    });
    row->addWidget(clear_);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("pelmor-filter-close"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(l10n::translate(QStringLiteral("common.close")));
    close->setAccessibleName(close->toolTip());
    connect(close, &QToolButton::clicked, this, [navigation] { navigation->closeFilterDrawer(); });
    row->addWidget(close);
    column->addWidget(header);
  }

  // Starts a row in both places: the record in rows_ and the visible line with its caption.
  // Dividers go between rows, never before the first, and only without scope tabs. The returned
  // Row pointer is good until the next beginLine.
  const auto beginLine = [&](const QString& captionKey) -> std::pair<Row*, QWidget*> {
    if (!scoped && !rows_.isEmpty()) {
      auto* divider = new QFrame(content_);
      divider->setFrameShape(QFrame::HLine);
      divider->setFrameShadow(QFrame::Plain);
      column->addWidget(divider);
    }
    Row& row = addRow(captionKey);
    auto* line = new QWidget(content_);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* caption = new QLabel(l10n::translate(captionKey), line);
    // The fixed caption width makes the chips of all rows start at the same position.
    caption->setFixedWidth(116);
    layout->addWidget(caption);
    layout->addSpacing(4);
    column->addWidget(line);
    return {&row, line};
  };
  // Must come after the row's chips and menu entries are added: the More button goes behind the
  // chips, and the stretch at the end keeps them together at the start of the line. A row without
  // entries gets no button.
  const auto finishLine = [&](Row& row, QWidget* line) {
    if (!row.more.isEmpty()) {
      auto* more = new QToolButton(line);
      // The popup indicator draws the down arrow.
      more->setText(l10n::translate(QStringLiteral("common.more")));
      more->setToolTip(l10n::translate(QStringLiteral("common.more")));
      more->setPopupMode(QToolButton::InstantPopup);
      // The menu is a child of the button, as QToolButton::setMenu does not take ownership, so it
      // goes away with the old content.
      auto* menu = new QMenu(more);
      for (const auto& [label, action] : row.more) {
        QAction* entry = menu->addAction(label);
        connect(entry, &QAction::triggered, this, action);
      }
      more->setMenu(menu);
      line->layout()->addWidget(more);
    }
    static_cast<QHBoxLayout*>(line->layout())->addStretch(1);
  };

  const auto typeRow = [&] {
    // The playlist tab has no type row at all. On the image tab the row is there but no chip is
    // selected, since none stands for that tab.
    if (filter.selectedTab == FilterTab::playlist) return;
    auto [row, line] = beginLine(QStringLiteral("configDialog.fileType"));
    const std::pair<FilterTab, const char*> types[] = {
        {FilterTab::all, "navigation.all"}, {FilterTab::video, "navigation.video"}, {FilterTab::audio, "navigation.audio"}};
    for (const auto& type : types) {
      const FilterTab tab = type.first;
      const QString label = l10n::translate(QString::fromLatin1(type.second));
      addChip(*row, line, label, label, filter.selectedTab == tab, [&notifier, tab] { notifier.selectTab(tab); });
    }
    finishLine(*row, line);
  };
  const auto statusRowBuild = [&] {
    auto [row, line] = beginLine(QStringLiteral("downloadFilter.statusFilter"));
    const DownloadStatusSet selected = filter.statusFilters;
    const QString all = l10n::translate(QStringLiteral("navigation.all"));
    // The chip for all is selected when no status is. Tapping it toggles off the statuses selected
    // at build time; with none selected the loop does nothing.
    addChip(*row, line, all, all, selected.isEmpty(), [&notifier, selected] {
      for (downloads::DownloadStatus status : selected.values()) notifier.toggleStatusFilter(status);
    });
    if (!scoped) {
      for (WatchFilter watch : {WatchFilter::watching, WatchFilter::unwatched}) {
        addChip(*row, line, displayName(watch), displayName(watch), filter.watchFilter == watch,
                [&notifier, watch] { notifier.setWatchFilter(watch); });
      }
    }
    // Splits the statuses between chips and the More menu. The filter and the counts go in, so the
    // split can differ from one rebuild to the next.
    const StatusRow statuses = statusRow(filter, inputs_.statusCounts, scoped);
    // A status missing from the counts is treated as 0.
    const auto countOf = [this](downloads::DownloadStatus status) -> qint64 {
      for (const auto& [key, n] : inputs_.statusCounts) {
        if (key == status) return n;
      }
      return 0;
    };
    for (downloads::DownloadStatus status : statuses.primary) {
      addChip(*row, line, statusName(status), countedLabel(statusName(status), countOf(status)), selected.contains(status),
              [&notifier, status] { notifier.toggleStatusFilter(status); });
    }
    // Menu entries have no checked state, so the tick in the text is the only sign of a selection
    // there. chooseMore accepts a label with or without it.
    for (downloads::DownloadStatus status : statuses.secondary) {
      const QString label = countedLabel(statusName(status), countOf(status));
      row->more.append({selected.contains(status) ? QStringLiteral("\u2713 ") + label : label,
                        [&notifier, status] { notifier.toggleStatusFilter(status); }});
    }
    finishLine(*row, line);
  };
  const auto platformRowBuild = [&] {
    // Without downloads or known platforms the row is left out, caption included, so rowCaptions
    // does not list it either.
    if (!inputs_.hasDownloads || inputs_.availablePlatforms.isEmpty()) return;
    auto [row, line] = beginLine(QStringLiteral("sortingRules.platform"));
    const PlatformRow platforms = platformRow(inputs_.availablePlatforms, inputs_.platformCounts, filter.selectedPlatform);
    const auto countOf = [this](core::VideoPlatform platform) -> qint64 {
      for (const auto& [key, n] : inputs_.platformCounts) {
        if (key == platform) return n;
      }
      return 0;
    };
    const QString allSites = l10n::translate(QStringLiteral("downloads.allPlatforms"));
    // No selected platform means all of them. The comparisons below are then false for every
    // platform, because an empty optional equals no value.
    addChip(*row, line, allSites, allSites, !filter.selectedPlatform, [&notifier] { notifier.selectPlatform(std::nullopt); });
    for (core::VideoPlatform platform : platforms.inlinePlatforms) {
      addChip(*row, line, core::displayName(platform), countedLabel(core::displayName(platform), countOf(platform)),
              filter.selectedPlatform == platform, [&notifier, platform] { notifier.selectPlatform(platform); });
    }
    for (core::VideoPlatform platform : platforms.morePlatforms) {
      const QString label = countedLabel(core::displayName(platform), countOf(platform));
      row->more.append({filter.selectedPlatform == platform ? QStringLiteral("\u2713 ") + label : label,
                        [&notifier, platform] { notifier.selectPlatform(platform); }});
    }
    finishLine(*row, line);
  };
  const auto dateRowBuild = [&] {
    auto [row, line] = beginLine(QStringLiteral("home.dateLabel"));
    // The chips depend on the current range, while the menu further down is a fixed list that does
    // not take it.
    for (DownloadDateRange range : dateRowChips(filter.dateRange)) {
      addChip(*row, line, displayName(range), displayName(range), filter.dateRange == range,
              [&notifier, range] { notifier.setDateRange(range); });
    }
    for (DownloadDateRange range : dateRowMenu()) {
      const QString label = displayName(range);
      row->more.append({filter.dateRange == range ? QStringLiteral("\u2713 ") + label : label,
                        [&notifier, range] { notifier.setDateRange(range); }});
    }
    finishLine(*row, line);
  };

  // With scope tabs the rows run type, status, platform, date. Otherwise they run platform, date,
  // status, and there is no type row.
  if (scoped) {
    typeRow();
    statusRowBuild();
    platformRowBuild();
    dateRowBuild();
  } else {
    platformRowBuild();
    dateRowBuild();
    statusRowBuild();
  }
  // A child made under a parent that is already visible does not appear by itself, as is the case
  // on a rebuild while the panel is open.
  content_->show();
}

QStringList ManagerFilterPanel::rowCaptions() const {
  QStringList out;
  for (const Row& row : rows_) out.append(row.captionKey);
  return out;
}

// Selected chips get a leading asterisk, not the tick of the shown text. The labels include the
// count where the chip has one.
QStringList ManagerFilterPanel::chipLabels(const QString& captionKey) const {
  QStringList out;
  for (const Row& row : rows_) {
    if (row.captionKey != captionKey) continue;
    for (QToolButton* chip : row.chips) {
      out.append((chip->isChecked() ? QStringLiteral("*") : QString()) + chip->property("chipLabel").toString());
    }
  }
  return out;
}

QStringList ManagerFilterPanel::moreLabels(const QString& captionKey) const {
  QStringList out;
  for (const Row& row : rows_) {
    if (row.captionKey != captionKey) continue;
    for (const auto& entry : row.more) out.append(entry.first);
  }
  return out;
}

// The label must match in full, count included. The click may rebuild the panel and clear rows_
// during the loop, so the method returns at once without touching `row` again.
bool ManagerFilterPanel::clickChip(const QString& captionKey, const QString& label) {
  for (const Row& row : rows_) {
    if (row.captionKey != captionKey) continue;
    for (QToolButton* chip : row.chips) {
      if (chip->property("chipLabel").toString() == label) {
        chip->click();
        return true;
      }
    }
  }
  return false;
}

// Runs the entry's action directly, without opening the menu. As in clickChip, nothing in rows_
// may be used after the action has run.
bool ManagerFilterPanel::chooseMore(const QString& captionKey, const QString& label) {
  for (const Row& row : rows_) {
    if (row.captionKey != captionKey) continue;
    for (const auto& [text, action] : row.more) {
      if (text == label || text == QStringLiteral("\u2713 ") + label) {
        // Copied: the action may rebuild the rows.
        const std::function<void()> run = action;
        run();
        return true;
      }
    }
  }
  return false;
}

ManagerFilterChip::ManagerFilterChip(QWidget* parent) : QToolButton(parent) {
  animation_ = managerEaseOut(this, transitionMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toReal();
    update();
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    progress_ = 1;
    update();
  });
}

// Only the starting look is passed; paintEvent takes the target from isChecked(), so setChecked
// has to come before this call.
void ManagerFilterChip::animateFrom(bool wasSelected) {
  from_ = wasSelected;
  progress_ = 0;
  managerAnimateTo(animation_, 0, 1);
}

bool ManagerFilterChip::isTransitioning() const { return animation_->state() == QAbstractAnimation::Running; }

void ManagerFilterChip::paintEvent(QPaintEvent* event) {
  // At rest the theme's sheet draws the chip.
  if (!isTransitioning()) {
    QToolButton::paintEvent(event);
    return;
  }
  const core::Brand brand = core::BrandConfig::current().brand();
  const theme::AppSemanticColors roles = DownloadListTheme::current(brand).roles();
  // An unselected chip has the same colour with alpha 0, not another colour, so the blend changes
  // only the opacity. Halfway through, an opaque fill is drawn at half strength.
  const auto fill = [&roles](bool selected) {
    QColor c(roles.accentContainer);
    if (!selected) c.setAlpha(0);
    return c;
  };
  const auto ink = [&roles](bool selected) { return QColor(selected ? roles.onAccentContainer : roles.textSecondary); };
  // Linear mix per channel: t = 0 gives `a`, t = 1 gives `b`. The OutCubic curve does not
  // overshoot, so t stays within 0 to 1.
  const auto mix = [t = progress_](const QColor& a, const QColor& b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
  };
  const bool to = isChecked();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Capped at half the height: a chip 24 pixels high gets a radius of at most 12, which is a full
  // pill.
  const qreal radius = std::min<qreal>(theme::AppRadius::button(brand), height() / 2.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mix(fill(from_), fill(to)));
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  painter.setPen(mix(ink(from_), ink(to)));
  painter.setFont(font());
  const QRect inside = rect().adjusted(6, 0, -6, 0);
  painter.drawText(inside, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, inside.width()));
}

ManagerPanelReveal::ManagerPanelReveal(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  child_->setParent(this);
  child_->move(0, 0);
  child_->show();
  // With a fixed vertical policy a layout gives exactly the hinted height, so changing sizeHint is
  // enough to drive the slide.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  animation_ = managerEaseOut(this, durationMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toReal();
    updateGeometry();
  });
  // Hiding waits for the end, so the closing slide stays visible. A close that is reversed halfway
  // never gets here, and the panel is not hidden under the new opening.
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    shown_ = open_ ? 1 : 0;
    if (!open_) hide();
    updateGeometry();
  });
  hide();
}

// open_ is the target and shown_ the present position. A panel closed when 0.6 open slides from
// 0.6 to 0, and still takes the full duration.
void ManagerPanelReveal::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  if (open) {
    show();
    // The child gets its full geometry before the first frame, as it may have changed while this
    // widget was hidden.
    placeChild();
  }
  managerAnimateTo(animation_, shown_, open ? 1 : 0);
}

int ManagerPanelReveal::childHeight(int width) const {
  // Height for width is used only with a real width; before the first layout the width can be 0
  // and the plain size hint stands in.
  if (child_->hasHeightForWidth() && width > 0) return child_->heightForWidth(width);
  return child_->sizeHint().height();
}

// The child's full height scaled by the progress: 120 pixels at 0.25 gives 30. The width is not
// scaled.
QSize ManagerPanelReveal::sizeHint() const {
  const int full = childHeight(width());
  return {child_->sizeHint().width(), static_cast<int>(std::lround(full * shown_))};
}

// The minimum height equals the hint, so a tight layout cannot press the panel below its present
// step, while the width may shrink freely.
QSize ManagerPanelReveal::minimumSizeHint() const { return {0, sizeHint().height()}; }

// The child always gets its full height, whatever this widget's own height is, and the part below
// the edge is clipped. A layout here would squeeze it instead.
void ManagerPanelReveal::placeChild() { child_->setGeometry(0, 0, width(), childHeight(width())); }

bool ManagerPanelReveal::event(QEvent* event) {
  // The child's size hint changed (its rows were rebuilt): it keeps its own height.
  if (event->type() == QEvent::LayoutRequest) {
    placeChild();
    updateGeometry();
  }
  return QWidget::event(event);
}

void ManagerPanelReveal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChild();
}

// ---- results announcer ----

ManagerResultsAnnouncer::ManagerResultsAnnouncer(QWidget* parent) : QWidget(parent) {
  // Zero size keeps the widget and its label from taking room or painting, without hiding them.
  setFixedSize(0, 0);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("download_results_status"));
  label_->setFixedSize(0, 0);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(delayMs);
  connect(timer_, &QTimer::timeout, this, &ManagerResultsAnnouncer::announce);
}

// Waits for the results to settle: a change restarts the timer, an equal call does not. With 5
// results at 0 ms and 7 at 200 ms, only 7 is announced, at 550 ms. Going inactive is recorded too,
// so a later search with the same count is announced again.
void ManagerResultsAnnouncer::update(bool active, qint64 resultCount) {
  const std::pair<bool, qint64> now{active, resultCount};
  count_ = resultCount;
  if (last_ == now) return;
  last_ = now;
  timer_->stop();
  if (active) {
    timer_->start();
    return;
  }
  // Once the search or filter ends, the old count is taken off the label's name so that it no
  // longer describes the list.
  if (!announcement_.isEmpty()) {
    announcement_.clear();
    label_->setAccessibleName(QString());
  }
}

// Uses count_ as it stands when the timer fires, in the language set at that moment.
void ManagerResultsAnnouncer::announce() {
  announcement_ = l10n::translate(QStringLiteral("home.searchResultsCount"),
                                  {{QStringLiteral("count"), QString::number(count_)}});
  // Setting the name raises the one name change a screen reader announces. The text follows the
  // name: a label without a name of its own raises a name change of its own for new text.
  label_->setAccessibleName(announcement_);
  label_->setText(announcement_);
}

// ---- search field ----

CollapsibleSearchField::CollapsibleSearchField(QWidget* parent)
    : text_(new DownloadSearchText), control_(new CollapsibleDownloadSearch(text_, {}, parent)) {
  // The text lives as long as its control.
  text_->setParent(control_);
}

// This class deletes neither the control nor the text. The control is made with the constructor's
// parent, so the field must not be used once that parent has deleted it.
QWidget* CollapsibleSearchField::widget() { return control_; }
QString CollapsibleSearchField::text() const { return text_->text(); }
void CollapsibleSearchField::setText(const QString& text) { text_->setText(text); }
bool CollapsibleSearchField::hasFocus() const { return control_->field()->hasFocus(); }
void CollapsibleSearchField::open() { control_->open(); }

void CollapsibleSearchField::setLook(const SearchFieldLook& look) {
  // The same look again would stop a running open or close.
  if (look_ && look_->placeholderKey == look.placeholderKey && look_->staysExpanded == look.staysExpanded &&
      look_->expandedWidth == look.expandedWidth && look_->height == look.height) {
    return;
  }
  // Remembered for the check above; the first look is always applied because look_ starts empty. A
  // new field in the look must be added both to that check and to the options below, or a change
  // to it is ignored.
  look_ = look;
  CollapsibleDownloadSearchOptions options;
  options.hint = l10n::translate(look.placeholderKey);
  options.keepOpen = look.staysExpanded;
  options.openWidth = look.expandedWidth;
  options.height = look.height;
  control_->setOptions(std::move(options));
}

// Each call adds a handler and does not replace the earlier one. With control_ as the context, the
// connection ends when the control is destroyed.
void CollapsibleSearchField::onTextChanged(std::function<void(const QString&)> handler) {
  QObject::connect(text_, &DownloadSearchText::textChanged, control_,
                   [handler = std::move(handler)](const QString& text) { handler(text); });
}

void CollapsibleSearchField::onFocused(std::function<void()> handler) {
  QObject::connect(control_, &CollapsibleDownloadSearch::fieldFocused, control_, std::move(handler));
}

TikTokPostGroup tikTokPostGroup(const ManagerPost& post) {
  TikTokPostGroup group;
  group.downloads = post.downloads;
  // An empty title is not copied, so the group keeps its default and the view can tell a missing
  // title from a given one.
  if (!post.title.isEmpty()) group.title = post.title;
  group.groupId = post.postId;
  return group;
}

std::function<QWidget*(const ManagerPost& post, std::function<void()> close, QWidget* parent)> tikTokPostViewFactory(
    const TikTokPostDetailDependencies& dependencies) {
  // The dependencies are captured by copy, because the factory is called long after the reference
  // passed in may be gone. Anything they point to must still outlive the views made here.
  return [dependencies](const ManagerPost& post, std::function<void()> close, QWidget* parent) -> QWidget* {
    return new TikTokPostDetailView(tikTokPostGroup(post), std::move(close), std::nullopt, dependencies, parent);
  };
}

}  // namespace app::download_views::manager
