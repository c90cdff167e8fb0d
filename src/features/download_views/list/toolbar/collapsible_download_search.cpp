/*
 * Drives a search box that swaps between two child forms and animates its own width between them.
 * Typing goes from the field into the shared text object, whose signal comes back through
 * onTextChanged; that slot, focus changes, clicks and new options decide whether the box is open.
 * setExpanded starts the width animation and then calls rebuild, which shows the matching form,
 * labels the end button and refreshes colours through applyLook. The open state leans on focused_,
 * which follows the focus events seen in eventFilter.
 */
#include "features/download_views/list/toolbar/collapsible_download_search.h"

#include "core/config/brand_config.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/list/toolbar/toolbar_icons.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

namespace app::download_views {

using l10n::AppLocalizations;

void DownloadSearchText::setText(const QString& text) {
  // An equal text emits nothing. This ends the round trip between field and source, and makes
  // clearing an already empty text silent.
  if (text == text_) return;
  // Stored before the signal goes out, because onTextChanged calls hasQuery, which reads text()
  // back from this object.
  text_ = text;
  Q_EMIT textChanged(text_);
}

CollapsibleDownloadSearchOptions CollapsibleDownloadSearchOptions::forHome(bool playlistRoot, bool hasSearchText) {
  const core::ManagerTraits& manager = core::BrandConfig::current().traits().manager;
  CollapsibleDownloadSearchOptions options;
  // A search that stays open needs no more than "Search" for its hint.
  options.hint = playlistRoot               ? AppLocalizations::homePlaylistSearchPlaceholder()
                 : manager.overflowControls ? AppLocalizations::commonSearch()
                                            : AppLocalizations::homeSearchPlaceholder();
  // With overflowControls set, a playlist root without search text gives false and can collapse;
  // the same root with text gives true, as does any other list.
  options.keepOpen = (manager.overflowControls && !playlistRoot) || hasSearchText;
  options.openWidth = manager.searchExpandedWidth;
  options.height = manager.controlSize;
  return options;
}

namespace {

struct CdsColours {
  QColor background;
  QColor text;
  QColor muted;
  QColor outline;
  QColor focus;
};

// Looked up afresh on each call, so the painted parts pick up a new theme on their next repaint.
CdsColours cdsColours() {
  const DownloadListTheme look = DownloadListTheme::current();
  const theme::BrandColors& palette = theme::AppColors::palette(look.brand);
  const theme::AppSemanticColors roles = look.roles();
  CdsColours out;
  out.background = look.dark() ? QColor(palette.homeDarkControlBg) : QColor(Qt::white);
  out.text = look.dark() ? QColor(palette.homeDarkControlText) : QColor(roles.text);
  out.muted = look.dark() ? QColor(palette.homeDarkControlTextMuted) : QColor(roles.textSecondary);
  out.outline = DownloadListStyle::interactiveOutline(look);
  out.focus = DownloadListStyle::focusColor(look);
  return out;
}

int cdsIconSize() {
  const DownloadListTheme look = DownloadListTheme::current();
  return look.dark() ? core::brandTraits(look.brand).manager.darkSearchIconSize : 18;
}

// The collapsed button: the search icon on the control background, outlined; the outline takes
// the focus colour while the keyboard is on it.
class CdsToggle final : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    const CdsColours colours = cdsColours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool ring = hasFocus() && (focusPolicy() & Qt::TabFocus);
    const qreal pen = ring ? 1.5 : 1.0;
    QPainterPath frame;
    // Insetting by half the pen keeps the whole stroke inside the widget: a 1.5 px pen moves the
    // path in by 0.75 px, so its outer edge meets the widget's edge instead of being clipped.
    frame.addRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 6, 6);
    p.fillPath(frame, colours.background);
    p.setPen(QPen(ring ? colours.focus : colours.outline, pen));
    p.drawPath(frame);
    const int side = cdsIconSize();
    paintToolbarIcon(p, QStringLiteral("search_rounded"),
                     QRectF((width() - side) / 2.0, (height() - side) / 2.0 - 0.5, side, side), colours.muted);
  }
};

// The open field's frame: background, corner radius 6, a 1 px outline or a 1.5 px focus border.
class CdsFrame final : public QWidget {
 public:
  explicit CdsFrame(QWidget* parent) : QWidget(parent) {}
  // Set by the constructor once the line edit exists; until then the frame paints as unfocused.
  QLineEdit* field = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    const CdsColours colours = cdsColours();
    // The focus belongs to the line edit, not to this frame, so onFocusChanged has to call
    // update() for the border to change.
    const bool focused = field && field->hasFocus();
    const qreal pen = focused ? 1.5 : 1.0;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 6, 6);
    p.fillPath(frame, colours.background);
    p.setPen(QPen(focused ? colours.focus : colours.outline, pen));
    p.drawPath(frame);
    const int side = cdsIconSize();
    // Centred in the 32 px start slot: an 18 px icon starts at x = 7, and in a 38 px high frame at
    // y = 9.5 after the half pixel lift.
    paintToolbarIcon(p, QStringLiteral("search_rounded"), QRectF((32 - side) / 2.0, (height() - side) / 2.0 - 0.5, side, side),
                     colours.muted);
  }
};

}  // namespace

CollapsibleDownloadSearch::CollapsibleDownloadSearch(DownloadSearchText* text, CollapsibleDownloadSearchOptions options,
                                                     QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("download_search_shell"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  collapsed_ = new QWidget(this);
  collapsed_->setObjectName(QStringLiteral("download_search_collapsed"));
  toggle_ = new CdsToggle(collapsed_);
  toggle_->setObjectName(QStringLiteral("download_search_toggle"));
  toggle_->setCursor(Qt::PointingHandCursor);
  toggle_->setFocusPolicy(Qt::StrongFocus);
  toggle_->setProperty("focusRing", false);
  connect(toggle_, &QToolButton::clicked, this, &CollapsibleDownloadSearch::open);

  auto* frame = new CdsFrame(this);
  expandedForm_ = frame;
  expandedForm_->setObjectName(QStringLiteral("download_search_expanded"));
  auto* row = new QHBoxLayout(expandedForm_);
  // The start slot of 32 px holds the painted icon; the text starts 4 px after it.
  row->setContentsMargins(32 + 4, 0, 0, 0);
  row->setSpacing(0);
  field_ = new QLineEdit(expandedForm_);
  field_->setObjectName(QStringLiteral("download_search_field"));
  field_->setFrame(false);
  field_->setProperty("focusRing", false);
  field_->setTextMargins(0, 0, 8, 0);
  frame->field = field_;
  row->addWidget(field_, 1);
  end_ = new QToolButton(expandedForm_);
  end_->setObjectName(QStringLiteral("download_search_clear_or_close"));
  end_->setFixedSize(38, 38);
  end_->setAutoRaise(true);
  end_->setCursor(Qt::PointingHandCursor);
  end_->setIconSize(QSize(16, 16));
  row->addWidget(end_, 0, Qt::AlignVCenter);
  connect(end_, &QToolButton::clicked, this, &CollapsibleDownloadSearch::clearOrClose);
  // textEdited fires for user input but not for setText or clear, so writing the source's text
  // into the field does not send it back.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (text_) text_->setText(typed);
  });
  field_->installEventFilter(this);

  widthAnimation_ = new QVariantAnimation(this);
  widthAnimation_->setDuration(300);
  widthAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  // shownWidth_ records the width at every step, so an interrupted animation can continue from
  // where it stands.
  connect(widthAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shownWidth_ = value.toInt();
    setFixedWidth(shownWidth_);
  });

  // Must come after field_ is created, since it writes to the field, and before the open state is
  // worked out, since hasQuery reads text_.
  setTextSource(text);
  expanded_ = options_.keepOpen || hasQuery();
  shownWidth_ = expanded_ ? options_.openWidth : options_.height;
  setFixedSize(shownWidth_, options_.height);
  rebuild();
}

// The control may be destroyed while its field has the focus, when the application-wide filter is
// still installed.
CollapsibleDownloadSearch::~CollapsibleDownloadSearch() { qApp->removeEventFilter(this); }

// Swaps the source and copies its text into the field; a null source empties the field. The open
// state and width are left as they are, and setOptions works them out again.
void CollapsibleDownloadSearch::setTextSource(DownloadSearchText* text) {
  if (text == text_) return;
  if (text_) disconnect(text_, nullptr, this, nullptr);
  text_ = text;
  if (text_) connect(text_, &DownloadSearchText::textChanged, this, &CollapsibleDownloadSearch::onTextChanged);
  if (field_->text() != (text_ ? text_->text() : QString())) field_->setText(text_ ? text_->text() : QString());
}

void CollapsibleDownloadSearch::setOptions(CollapsibleDownloadSearchOptions options) {
  options_ = std::move(options);
  setFixedHeight(options_.height);
  // Without keepOpen the box closes here only when it has neither text nor focus. Dropping
  // keepOpen while "abc" is in the field therefore leaves it open.
  if (options_.keepOpen) {
    expanded_ = true;
  } else if (!hasQuery() && !fieldHasFocus()) {
    expanded_ = false;
  }
  // A running animation would overwrite the new width on its next step, so it is stopped and the
  // width is applied at once.
  widthAnimation_->stop();
  shownWidth_ = expanded_ ? options_.openWidth : options_.height;
  setFixedWidth(shownWidth_);
  rebuild();
}

// Text made of blanks alone counts as no query, so the end button then offers close, not clear.
bool CollapsibleDownloadSearch::hasQuery() const { return text_ && !text_->text().trimmed().isEmpty(); }

bool CollapsibleDownloadSearch::fieldHasFocus() const { return focused_; }

bool CollapsibleDownloadSearch::showsEndButton() const { return !options_.keepOpen || hasQuery(); }

// Reports the width the current state ends at, not the animated one; the fixed width set at each
// step governs the size in between.
QSize CollapsibleDownloadSearch::sizeHint() const {
  return {expanded_ ? options_.openWidth : options_.height, options_.height};
}

void CollapsibleDownloadSearch::open() {
  if (!expanded_) setExpanded(true);
  // After the next frame, while the control is still there.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) field_->setFocus(Qt::OtherFocusReason);
  });
}

void CollapsibleDownloadSearch::clearOrClose() {
  if (hasQuery()) {
    // Focus comes first: onTextChanged collapses an empty box that has no focus, so clearing
    // before this could close the field when the end button was reached by keyboard.
    field_->setFocus(Qt::OtherFocusReason);
    field_->clear();
    // clear() on the field does not emit textEdited, so the source has to be emptied separately.
    if (text_) text_->clear();
    return;
  }
  // If the field has the focus, this sends FocusOut at once and onFocusChanged may already
  // collapse the box. The check below covers a field that had no focus to lose. With keepOpen,
  // only the focus goes.
  field_->clearFocus();
  focused_ = false;
  if (expanded_ && !options_.keepOpen) setExpanded(false);
}

void CollapsibleDownloadSearch::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  const int target = expanded_ ? options_.openWidth : options_.height;
  widthAnimation_->stop();
  // Starts from the width on screen: closing at 150 px on the way to 320 runs from 150 to 38,
  // without a jump.
  widthAnimation_->setStartValue(shownWidth_);
  widthAnimation_->setEndValue(target);
  widthAnimation_->start();
  rebuild();
  updateGeometry();
}

// Brings the child widgets in line with the current state and options. It can be called
// repeatedly, and should follow any change to expanded_, options_ or the query.
void CollapsibleDownloadSearch::rebuild() {
  collapsed_->setGeometry(0, 0, options_.height, options_.height);
  toggle_->setGeometry(collapsed_->rect());
  // The open form gets its full width at once and is clipped by the control while that grows, so
  // its contents do not shift during the animation.
  expandedForm_->setGeometry(0, 0, options_.openWidth, options_.height);
  collapsed_->setVisible(!expanded_);
  expandedForm_->setVisible(expanded_);
  field_->setPlaceholderText(options_.hint);
  const QString tip = AppLocalizations::commonSearch();
  toggle_->setToolTip(tip);
  toggle_->setAccessibleName(tip);
  field_->setAccessibleName(options_.hint.isEmpty() ? tip : options_.hint);
  const bool query = hasQuery();
  end_->setVisible(showsEndButton());
  // Uses the same test as clearOrClose, so the label and icon match what a click will do.
  const QString endTip = query ? AppLocalizations::commonClear() : AppLocalizations::commonClose();
  end_->setToolTip(endTip);
  end_->setAccessibleName(endTip);
  end_->setProperty("endAction", query ? QStringLiteral("clear") : QStringLiteral("close"));
  applyLook();
}

void CollapsibleDownloadSearch::applyLook() {
  const CdsColours colours = cdsColours();
  QFont font = field_->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  field_->setFont(font);
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Text, colours.text);
  palette.setColor(QPalette::PlaceholderText, colours.muted);
  palette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(palette);
  const QString sheet =
      QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }").arg(colours.text.name());
  // Setting a style sheet makes Qt restyle the widget, so it is skipped while the colour is
  // unchanged.
  if (field_->styleSheet() != sheet) field_->setStyleSheet(sheet);
  end_->setIcon(toolbarIcon(hasQuery() ? QStringLiteral("clear_rounded") : QStringLiteral("close_rounded"), colours.muted, 16));
  expandedForm_->update();
  toggle_->update();
}

void CollapsibleDownloadSearch::onTextChanged(const QString& text) {
  // Text just typed comes back equal and is not set again; setText would move the cursor to the
  // end in the middle of an edit.
  if (field_->text() != text) field_->setText(text);
  const bool keep = options_.keepOpen;
  const bool query = hasQuery();
  if ((keep || query) && !expanded_) {
    setExpanded(true);
  } else if (!keep && !query && !fieldHasFocus() && expanded_) {
    setExpanded(false);
  } else {
    rebuild();
  }
}

void CollapsibleDownloadSearch::onFocusChanged(bool focused) {
  focused_ = focused;
  if (focused) {
    // This filter sees the events of the whole application, so it is installed only for as long as
    // the field has the focus.
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
  if (focused && !expanded_) {
    setExpanded(true);
  } else if (!focused && !hasQuery() && !options_.keepOpen && expanded_) {
    setExpanded(false);
  }
  expandedForm_->update();
  if (focused) Q_EMIT fieldFocused();
}

// While the application filter is on, a field event can arrive here twice, once through each
// filter. A repeated FocusOut finds the state already changed and does not collapse again.
bool CollapsibleDownloadSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::FocusIn: onFocusChanged(true); break;
      case QEvent::FocusOut: onFocusChanged(false); break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
          clearOrClose();
          // Consumed, so that Escape does not also act elsewhere. With text present, the first
          // press clears it and the next one closes the box.
          return true;
        }
        break;
      }
      default: break;
    }
    return QWidget::eventFilter(watched, event);
  }
  // A press outside the open field takes its focus away.
  if (event->type() == QEvent::MouseButtonPress && focused_) {
    auto* press = static_cast<QMouseEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    // Presses in other windows, such as popups, leave the focus alone. The cast gives null for
    // receivers that are not widgets, and those are skipped.
    if (target && target->window() == window() && !isAncestorOf(target) && target != this) {
      const QPoint inside = mapFromGlobal(press->globalPosition().toPoint());
      if (!rect().contains(inside)) field_->clearFocus();
    }
  }
  // The press is not consumed, so the widget that was clicked still receives it.
  return QWidget::eventFilter(watched, event);
}

void CollapsibleDownloadSearch::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyLook();
  // Tooltips and accessible names are set in rebuild, so a language change needs more than
  // applyLook. The hint is taken from options_ as last given.
  if (event->type() == QEvent::LanguageChange) rebuild();
  QWidget::changeEvent(event);
}

}  // namespace app::download_views
