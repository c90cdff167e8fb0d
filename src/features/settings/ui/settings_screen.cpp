#include "features/settings/ui/settings_screen.h"

#include "core/config/brand_config.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/ui/controls/settings_saved_indicator.h"
#include "features/settings/ui/settings_notifier.h"
#include "features/settings/ui/settings_save_feedback.h"
#include "features/settings/ui/settings_search_results.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_transitions.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainterPath>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QAction>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

constexpr int kSidebarWidth = 240;
constexpr int kPageMaxWidth = 980;
constexpr double kRevealAlignment = 0.1;
constexpr int kRevealFollowSeconds = 3;

// The sections' own rows take keyboard focus; Pelmor and Dorvick move through the list instead.
bool rowsFocusable(core::Brand brand) { return brand == core::Brand::tarnu || brand == core::Brand::brantiko; }

constexpr int kSplashGrowMs = 225;
constexpr int kSplashFadeMs = 200;

QPixmap clearIcon(const QColor& colour, qreal dpr) {
  QPixmap pixmap(QSize(16, 16) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4, 4), QPointF(12, 12));
  painter.drawLine(QPointF(12, 4), QPointF(4, 12));
  return pixmap;
}

}  // namespace

// ---- sidebar row ----

SettingsSidebarItem::SettingsSidebarItem(SettingsSection section, core::Brand brand, QWidget* parent)
    : QAbstractButton(parent), section_(section), brand_(brand) {
  setObjectName(QStringLiteral("settings_section_") + sectionName(section));
  setCheckable(true);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(rowsFocusable(brand) ? Qt::StrongFocus : Qt::NoFocus);
  setProperty("focusRing", false);
  // The keyboard highlight follows the last kind of input: a click on the row does not show it.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
  retranslate();
}

void SettingsSidebarItem::setListFocused(bool focused) {
  if (focused == listFocused_) return;
  listFocused_ = focused;
  update();
}

bool SettingsSidebarItem::showsFocusRing() const {
  return (listFocused_ && isChecked()) || (hasFocus() && controls::FocusVisible::instance().value() &&
                                           controls::FocusRingTheme::current().focus.isValid());
}

QSize SettingsSidebarItem::sizeHint() const { return {kSidebarWidth - 24, 48}; }

void SettingsSidebarItem::retranslate() {
  setText(sectionLabel(section_));
  setAccessibleName(text());
}

void SettingsSidebarItem::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QAbstractButton::changeEvent(event);
}

void SettingsSidebarItem::keyPressEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SettingsSidebarItem::mousePressEvent(QMouseEvent* event) {
  QAbstractButton::mousePressEvent(event);
  if (brand_ == core::Brand::dorvick && event->button() == Qt::LeftButton && isDown()) startSplash(event->position());
}

void SettingsSidebarItem::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractButton::mouseReleaseEvent(event);
  if (brand_ == core::Brand::dorvick && !isDown()) fadeSplash();
}

void SettingsSidebarItem::startSplash(QPointF centre) {
  if (splash_) splash_->stop();
  splashCentre_ = centre;
  splashOpacity_ = 1.0;
  splashGrown_ = false;
  const QRectF box(rect());
  qreal farthest = 0.0;
  for (const QPointF corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
    farthest = std::max(farthest, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()));
  }
  if (theme::AppTransitions::duration().count() == 0) {
    // Without motion the splash is the whole row while it is held.
    splashRadius_ = farthest;
    splashGrown_ = true;
    update();
    return;
  }
  splashRadius_ = 0.0;
  auto* grow = new QVariantAnimation(this);
  grow->setDuration(kSplashGrowMs);
  grow->setStartValue(0.0);
  grow->setEndValue(farthest);
  grow->setEasingCurve(QEasingCurve::OutCubic);
  connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    splashRadius_ = value.toReal();
    update();
  });
  connect(grow, &QVariantAnimation::finished, this, [this] {
    splashGrown_ = true;
    if (!isDown()) fadeSplash();
  });
  splash_ = grow;
  grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSidebarItem::fadeSplash() {
  if (splashOpacity_ <= 0.0 || !splashGrown_) return;
  if (splash_) splash_->stop();
  if (theme::AppTransitions::duration().count() == 0) {
    splashOpacity_ = 0.0;
    update();
    return;
  }
  auto* fade = new QVariantAnimation(this);
  fade->setDuration(kSplashFadeMs);
  fade->setStartValue(splashOpacity_);
  fade->setEndValue(0.0);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    splashOpacity_ = value.toReal();
    update();
  });
  splash_ = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSidebarItem::paintEvent(QPaintEvent*) {
  const SettingsLook look = SettingsLook::current(brand_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool selected = isChecked();
  const bool hover = brand_ != core::Brand::dorvick || !selected;
  QColor fill = Qt::transparent;
  if (selected) {
    fill = look.accentContainer;
  } else if (hover && (underMouse() || isDown())) {
    fill = look.hover;
    // The splash is the hover colour too: the highlight gives way while it spreads and returns as it fades.
    if (splashOpacity_ > 0.0) fill.setAlphaF(fill.alphaF() * (1.0 - splashOpacity_));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, look.cardRadius, look.cardRadius);
  if (splashOpacity_ > 0.0) {
    QPainterPath clip;
    clip.addRoundedRect(box, look.cardRadius, look.cardRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.setOpacity(splashOpacity_);
    painter.setBrush(look.hover);
    painter.drawEllipse(splashCentre_, splashRadius_, splashRadius_);
    painter.restore();
  }
  const bool keyboardHighlight = hasFocus() && rowsFocusable(brand_) && controls::FocusVisible::instance().value();
  if (listFocused_ && selected) {
    painter.setPen(QPen(look.focus, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
  } else if (keyboardHighlight) {
    painter.setPen(QPen(look.focus, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), look.cardRadius, look.cardRadius);
  } else if (selected) {
    QColor outline = look.accent;
    outline.setAlphaF(0.46);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, look.cardRadius, look.cardRadius);
  }
  const QColor ink = selected ? look.onAccentContainer : look.secondary;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRect iconBox(rtl ? width() - 12 - 18 : 12, (height() - 18) / 2, 18, 18);
  controls::paintGlyph(painter, sectionGlyph(section_), iconBox, ink);
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::bodySmall);
  style.weight = selected ? 600 : 500;
  painter.setFont(theme::AppTypography::font(style));
  painter.setPen(ink);
  const QRect textBox = rtl ? QRect(8, 4, width() - 12 - 18 - 10 - 8, height() - 8)
                            : QRect(12 + 18 + 10, 4, width() - 12 - 18 - 10 - 8, height() - 8);
  const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width() * 2 - 20);
  painter.drawText(textBox, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextWordWrap, shown);
}

// ---- screen ----

SettingsScreen::SettingsScreen(SettingsScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("settings_screen"));
  feedback_ = new SettingsSaveFeedback(deps_.services.settings, this);
  deps_.services.feedback = feedback_;
  searchDelegate_ = std::make_unique<SettingsSearchDelegate>([this] { return declaredRows(); });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* sidebar = new QWidget(this);
  sidebar->setObjectName(QStringLiteral("settings_sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  buildSidebar(sidebar);
  layout->addWidget(sidebar);
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("settings_sidebar_divider"));
  divider->setFixedWidth(1);
  layout->addWidget(divider);

  pageArea_ = new QWidget(this);
  pageArea_->setObjectName(QStringLiteral("settings_page_area"));
  auto* pageLayout = new QVBoxLayout(pageArea_);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(pageArea_);
  scroll_->setObjectName(QStringLiteral("settings_page_scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageLayout->addWidget(scroll_);
  layout->addWidget(pageArea_, 1);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settings_page_content"));
  auto* centred = new QHBoxLayout(content);
  centred->setContentsMargins(24, 24, 24, 48);
  centred->setSpacing(0);
  centred->addStretch(1);
  auto* column = new QWidget(content);
  column->setObjectName(QStringLiteral("settings_page_column"));
  column->setMaximumWidth(kPageMaxWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  centred->addWidget(column, 100);
  centred->addStretch(1);
  scroll_->setWidget(content);
  scroll_->viewport()->installEventFilter(this);
  QScrollBar* bar = scroll_->verticalScrollBar();
  // A user's scroll (wheel, keys, the bar) ends following a revealed row; a change of the
  // page's extent brings it back into view until then.
  connect(bar, &QScrollBar::actionTriggered, this, [this] {
    revealTarget_.clear();
    revealDeadline_.reset();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { onPageMetricsChanged(); });

  indicator_ = new SettingsSavedIndicator(feedback_, pageArea_);
  pageArea_->installEventFilter(this);

  applyLook();
  buildPage();
  retranslate();
  QTimer::singleShot(0, this, [this] { takeInitialSection(); });
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::buildSidebar(QWidget* sidebar) {
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(12, 20, 12, 12);
  layout->setSpacing(12);
  title_ = new QLabel(sidebar);
  title_->setObjectName(QStringLiteral("settings_title"));
  theme::TextStyle style = theme::AppTypography::textTheme(theme::TextRole::titleMedium);
  style.weight = 700;
  title_->setFont(theme::AppTypography::font(style));
  layout->addWidget(title_);
  search_ = new QLineEdit(sidebar);
  search_->setObjectName(QStringLiteral("settings_search_field"));
  search_->setFixedHeight(40);
  search_->installEventFilter(this);
  const SettingsLook look = SettingsLook::current(deps_.services.brand);
  search_->addAction(QIcon(controls::glyphPixmap(controls::AppGlyph::search, look.muted, 16, devicePixelRatioF())),
                     QLineEdit::LeadingPosition);
  clearAction_ = search_->addAction(QIcon(clearIcon(look.muted, devicePixelRatioF())), QLineEdit::TrailingPosition);
  clearAction_->setObjectName(QStringLiteral("settings_search_clear"));
  clearAction_->setVisible(false);
  connect(clearAction_, &QAction::triggered, this, [this] {
    search_->clear();
    search_->setFocus(Qt::OtherFocusReason);
  });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { onQueryChanged(text); });
  layout->addWidget(search_);

  sidebarStack_ = new QStackedWidget(sidebar);
  sidebarList_ = new QWidget(sidebarStack_);
  sidebarList_->setObjectName(QStringLiteral("settings_section_index"));
  sidebarList_->setFocusPolicy(rowsFocusable(deps_.services.brand) ? Qt::NoFocus : Qt::StrongFocus);
  sidebarList_->installEventFilter(this);
  auto* list = new QVBoxLayout(sidebarList_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(4);
  for (const SettingsSection section : kSettingsSections) {
    auto* item = new SettingsSidebarItem(section, deps_.services.brand, sidebarList_);
    item->setChecked(section == selected_);
    item->installEventFilter(this);
    connect(item, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
    items_.push_back(item);
    list->addWidget(item);
  }
  list->addStretch(1);
  sidebarStack_->addWidget(sidebarList_);

  resultsModel_ = new SettingsSearchResultsModel(this);
  results_ = new QListView(sidebarStack_);
  results_->setObjectName(QStringLiteral("settings_search_results"));
  results_->setModel(resultsModel_);
  results_->setItemDelegate(new SettingsSearchResultDelegate(deps_.services.brand, results_));
  results_->setFrameShape(QFrame::NoFrame);
  results_->setMouseTracking(true);
  results_->setUniformItemSizes(true);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setCursor(Qt::PointingHandCursor);
  results_->viewport()->setAttribute(Qt::WA_Hover);
  results_->installEventFilter(this);
  connect(results_, &QListView::clicked, this, [this](const QModelIndex& index) { openResult(index); });
  connect(results_, &QListView::activated, this, [this](const QModelIndex& index) { openResult(index); });
  sidebarStack_->addWidget(results_);

  noResults_ = new QWidget(sidebarStack_);
  noResults_->setObjectName(QStringLiteral("settings_search_no_results"));
  auto* empty = new QVBoxLayout(noResults_);
  empty->addStretch(1);
  auto* icon = new QLabel(noResults_);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::searchOff, look.muted, 32, devicePixelRatioF()));
  empty->addWidget(icon);
  noResultsText_ = new QLabel(noResults_);
  noResultsText_->setAlignment(Qt::AlignCenter);
  noResultsText_->setWordWrap(true);
  empty->addWidget(noResultsText_);
  empty->addStretch(2);
  sidebarStack_->addWidget(noResults_);
  layout->addWidget(sidebarStack_, 1);
}

SettingsSidebarItem* SettingsScreen::sidebarItem(SettingsSection section) const {
  return items_[static_cast<size_t>(sectionIndex(section))];
}

bool SettingsScreen::showsNoResults() const { return sidebarStack_->currentWidget() == noResults_; }

std::vector<SettingsRowDeclaration> SettingsScreen::declaredRows() const {
  const SettingsRowContext context = rowContextOf(deps_.services);
  std::vector<SettingsRowDeclaration> out;
  for (const SettingsSection section : kSettingsSections) {
    for (const SettingsPageDeclaration& page : deps_.pages) {
      if (page.section != section || !page.rows) continue;
      std::vector<SettingsRowDeclaration> rows = page.rows(context);
      out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  return out;
}

void SettingsScreen::buildPage() {
  auto* column = scroll_->widget()->findChild<QWidget*>(QStringLiteral("settings_page_column"));
  if (page_) {
    page_->hide();
    page_->deleteLater();
    page_ = nullptr;
  }
  revealTarget_.clear();
  revealDeadline_.reset();
  const SettingsRowContext context = rowContextOf(deps_.services);
  for (const SettingsPageDeclaration& declared : deps_.pages) {
    if (declared.section != selected_ || !declared.build) continue;
    page_ = declared.build(deps_.services, declared.rows ? declared.rows(context) : std::vector<SettingsRowDeclaration>{},
                           column);
    break;
  }
  if (!page_) page_ = placeholderSettingsPage(selected_, column);
  column->layout()->addWidget(page_);
  page_->show();
  for (SettingsSidebarItem* item : items_) item->setChecked(item->section() == selected_);
}

void SettingsScreen::selectSection(SettingsSection section) {
  if (section == selected_) return;
  QPixmap old;
  if (theme::AppTransitions::duration().count() > 0 && scroll_->viewport()->isVisible()) {
    old = scroll_->viewport()->grab();
  }
  selected_ = section;
  buildPage();
  scroll_->verticalScrollBar()->setValue(0);
  if (!old.isNull()) crossFade(old);
  if (query_.isEmpty() == false) refreshResults();
}

void SettingsScreen::crossFade(const QPixmap& old) {
  if (fade_) fade_->deleteLater();
  auto* cover = new QLabel(scroll_->viewport());
  cover->setObjectName(QStringLiteral("settings_page_fade"));
  cover->setAttribute(Qt::WA_TransparentForMouseEvents);
  cover->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  cover->setPixmap(old);
  cover->setGeometry(scroll_->viewport()->rect());
  auto* effect = new QGraphicsOpacityEffect(cover);
  effect->setOpacity(1.0);
  cover->setGraphicsEffect(effect);
  cover->show();
  cover->raise();
  auto* animation = new QPropertyAnimation(effect, "opacity", cover);
  animation->setDuration(static_cast<int>(theme::AppTransitions::kSwitchDuration.count()));
  animation->setStartValue(1.0);
  animation->setEndValue(0.0);
  connect(animation, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
  animation->start();
  fade_ = cover;
}

void SettingsScreen::moveSelection(int offset) {
  const int target = std::clamp(sectionIndex(selected_) + offset, 0, static_cast<int>(kSettingsSections.size()) - 1);
  selectSection(kSettingsSections[static_cast<size_t>(target)]);
  if (rowsFocusable(deps_.services.brand) && focusWidget() && items_.end() != std::find(items_.begin(), items_.end(), focusWidget())) {
    sidebarItem(selected_)->setFocus(Qt::TabFocusReason);
  }
}

void SettingsScreen::onQueryChanged(const QString& text) {
  query_ = text;
  searchDelegate_->invalidateCache();
  clearAction_->setVisible(!text.isEmpty());
  refreshResults();
}

void SettingsScreen::refreshResults() {
  if (query_.isEmpty()) {
    sidebarStack_->setCurrentWidget(sidebarList_);
    return;
  }
  resultsModel_->setResults(searchDelegate_->search(query_), selected_);
  sidebarStack_->setCurrentWidget(resultsModel_->rowCount() > 0 ? static_cast<QWidget*>(results_) : noResults_);
}

void SettingsScreen::openResult(const QModelIndex& index) {
  if (!index.isValid()) return;
  const std::vector<SettingsSearchResult>& shown = resultsModel_->results();
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= shown.size()) return;
  const SettingsSearchResult result = shown[static_cast<size_t>(index.row())];
  selectSection(result.section);
  search_->clear();
  scroll_->verticalScrollBar()->setValue(0);
  revealSetting(result);
}

void SettingsScreen::revealSetting(const SettingsSearchResult& result) {
  revealByKey(result.section, result.rowKey, true);
}

void SettingsScreen::revealByKey(SettingsSection section, QString rowKey, bool focusControl) {
  // After the next frame, when the page the tap opened is laid out.
  QTimer::singleShot(0, this, [this, section, rowKey = std::move(rowKey), focusControl] {
    if (selected_ != section || !page_) return;
    auto* page = qobject_cast<SettingsPage*>(page_);
    QWidget* row = page ? page->rowWidget(rowKey) : page_->findChild<QWidget*>(rowKey);
    if (!row) return;
    revealTarget_ = row;
    revealDeadline_ = QDateTime::currentDateTimeUtc().addSecs(kRevealFollowSeconds);
    bringTargetIntoView();
    if (!focusControl) return;
    QWidget* control = row;
    if (auto* settingsRow = qobject_cast<SettingsRow*>(row)) {
      control = settingsRow->focusTarget();
    } else if (auto* nested = row->findChild<SettingsRow*>()) {
      control = nested->focusTarget();
    }
    if (control && control->focusPolicy() == Qt::NoFocus) {
      for (QWidget* child : control->findChildren<QWidget*>()) {
        if (child->isVisibleTo(control) && (child->focusPolicy() & Qt::TabFocus)) {
          control = child;
          break;
        }
      }
    }
    if (control) control->setFocus(Qt::TabFocusReason);
  });
}

void SettingsScreen::bringTargetIntoView() {
  if (!revealTarget_ || !scroll_->widget()) return;
  if (QLayout* layout = scroll_->widget()->layout()) layout->activate();
  const int y = revealTarget_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
  const int wanted = y - static_cast<int>(scroll_->viewport()->height() * kRevealAlignment);
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
}

void SettingsScreen::onPageMetricsChanged() {
  if (!revealDeadline_) return;
  if (!revealTarget_ || QDateTime::currentDateTimeUtc() > *revealDeadline_) {
    revealTarget_.clear();
    revealDeadline_.reset();
    return;
  }
  bringTargetIntoView();
}

void SettingsScreen::takeInitialSection() {
  if (!deps_.initialSection) return;
  const std::optional<SettingsSectionRequest> request = deps_.initialSection->take();
  if (!request) return;
  selectSection(request->section);
  if (!request->rowKey.isEmpty()) revealByKey(request->section, request->rowKey, false);
}

bool SettingsScreen::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == search_ && type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
      search_->clear();
      return true;
    }
    if (key->key() == Qt::Key_Down && sidebarStack_->currentWidget() == results_ && resultsModel_->rowCount() > 0) {
      results_->setFocus(Qt::TabFocusReason);
      results_->setCurrentIndex(resultsModel_->index(0));
      return true;
    }
  }
  if (watched == results_ && type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      search_->clear();
      search_->setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (key->key() == Qt::Key_Up && results_->currentIndex().row() == 0) {
      search_->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  const bool listKey = watched == sidebarList_ || std::find(items_.begin(), items_.end(), watched) != items_.end();
  if (listKey && type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat() && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
      moveSelection(key->key() == Qt::Key_Down ? 1 : -1);
      return true;
    }
    if (watched == sidebarList_ && !key->isAutoRepeat() &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
      return true;
    }
  }
  if (watched == sidebarList_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
    for (SettingsSidebarItem* item : items_) item->setListFocused(type == QEvent::FocusIn);
  }
  if (watched == pageArea_ && type == QEvent::Resize) indicator_->place();
  return QWidget::eventFilter(watched, event);
}

void SettingsScreen::focusSearch() {
  search_->setFocus(Qt::ShortcutFocusReason);
  search_->selectAll();
}

bool SettingsScreen::event(QEvent* event) {
  // Find belongs to this screen while focus is inside it; the window's own Find (which reaches
  // focusSearch from outside) must not take it.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Find)) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void SettingsScreen::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Find)) {
    focusSearch();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  indicator_->place();
}

void SettingsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::PaletteChange) applyLook();
}

void SettingsScreen::retranslate() {
  title_->setText(AppLocalizations::settingsTitle());
  search_->setPlaceholderText(AppLocalizations::commonSearch());
  search_->setAccessibleName(AppLocalizations::commonSearch());
  clearAction_->setToolTip(AppLocalizations::commonClear());
  clearAction_->setText(AppLocalizations::commonClear());
  noResultsText_->setText(AppLocalizations::settingsSearchNoResults());
  sidebarList_->setAccessibleName(AppLocalizations::settingsTitle());
  // The index holds the old language's texts.
  searchDelegate_->invalidateCache();
  if (!query_.isEmpty()) refreshResults();
}

void SettingsScreen::applyLook() {
  const SettingsLook look = SettingsLook::current(deps_.services.brand);
  const QString sheet = look.pageStyleSheet();
  if (pageArea_->styleSheet() != sheet) pageArea_->setStyleSheet(sheet);
  const QString side = QStringLiteral(
                           "#settings_sidebar { background: %1; }"
                           "#settings_sidebar_divider { background: %2; }"
                           "#settings_title { color: %3; }"
                           "#settings_search_field { background: %4; border: 1px solid %2; border-radius: %5px; color: %3; padding: 0 6px; }"
                           "#settings_search_field:focus { border-color: %6; }"
                           "#settings_search_results { background: transparent; }"
                           "#settings_search_no_results QLabel { color: %7; }")
                           .arg(look.background.name(), look.border.name(), look.text.name(), look.hover.name())
                           .arg(look.inputRadius)
                           .arg(look.focus.name(), look.muted.name());
  if (styleSheet() != side) setStyleSheet(side);
}

}  // namespace app::settings
