#include "features/browser/ui/find_in_page_bar.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/ui/browser_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace app::browser {
namespace {

QString barText(const char* key, const QStringList& args = {}) {
  return l10n::translate(QString::fromLatin1(key), {}, args);
}

}  // namespace

FindInPageBar::FindInPageBar(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
  setObjectName(QStringLiteral("browser_find_bar"));
  setAttribute(Qt::WA_StyledBackground);
  row_ = new QWidget(this);
  auto* box = new QHBoxLayout(row_);
  box->setContentsMargins(8, 6, 8, 6);
  box->setSpacing(4);
  field_ = new QLineEdit(row_);
  field_->setObjectName(QStringLiteral("browser_find_field"));
  field_->setFixedHeight(32);
  field_->setClearButtonEnabled(false);
  field_->installEventFilter(this);
  count_ = new QLabel(row_);
  count_->setObjectName(QStringLiteral("browser_find_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setAlignment(Qt::AlignCenter);
  count_->setMinimumWidth(72);
  previous_ = new BrowserIconButton(BrowserGlyph::chevronUp, row_);
  previous_->setObjectName(QStringLiteral("browser_find_previous"));
  next_ = new BrowserIconButton(BrowserGlyph::chevronDown, row_);
  next_->setObjectName(QStringLiteral("browser_find_next"));
  close_ = new BrowserIconButton(BrowserGlyph::close, row_);
  close_->setObjectName(QStringLiteral("browser_find_close"));
  box->addWidget(field_, 1);
  box->addWidget(count_);
  box->addWidget(previous_);
  box->addWidget(next_);
  box->addWidget(close_);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 1);
  if (compact_) {
    row_->setMaximumWidth(560);
    outer->addStretch(1);
  }
  outer->addWidget(row_, compact_ ? 0 : 1);
  if (compact_) row_->setMinimumWidth(360);
  setFixedHeight(kBarHeight);

  slide_ = new QPropertyAnimation(this, "maximumHeight", this);
  slide_->setDuration(200);
  slide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(slide_, &QPropertyAnimation::finished, this, [this] {
    if (closing_) Q_EMIT closeRequested();
  });
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    refresh();
    if (!clearing_) Q_EMIT searchRequested(text);
  });
  connect(field_, &QLineEdit::returnPressed, this, &FindInPageBar::nextRequested);
  connect(previous_, &QToolButton::clicked, this, &FindInPageBar::previousRequested);
  connect(next_, &QToolButton::clicked, this, &FindInPageBar::nextRequested);
  connect(close_, &QToolButton::clicked, this, &FindInPageBar::startClose);
  retranslate();
}

void FindInPageBar::open() {
  closing_ = false;
  setMinimumHeight(0);
  slide_->stop();
  slide_->setDirection(QAbstractAnimation::Forward);
  slide_->setStartValue(0);
  slide_->setEndValue(kBarHeight);
  slide_->start();
  field_->setFocus(Qt::ShortcutFocusReason);
}

void FindInPageBar::startClose() {
  // Runs once, however often Escape or the button comes.
  if (closing_) return;
  closing_ = true;
  slide_->stop();
  slide_->setDirection(QAbstractAnimation::Backward);
  slide_->start();
}

void FindInPageBar::setCounts(int currentIndex, int totalMatches) {
  index_ = currentIndex;
  total_ = totalMatches;
  refresh();
}

void FindInPageBar::clear() {
  clearing_ = true;
  field_->clear();
  clearing_ = false;
}

void FindInPageBar::retranslate() {
  field_->setPlaceholderText(barText("findInPage.placeholder"));
  field_->setAccessibleName(barText("findInPage.placeholder"));
  previous_->setToolTip(barText("findInPage.previous"));
  next_->setToolTip(barText("findInPage.next"));
  close_->setToolTip(barText("findInPage.close"));
  for (BrowserIconButton* button : {previous_, next_, close_}) button->setAccessibleName(button->toolTip());
  refresh();
}

void FindInPageBar::refresh() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool none = total_ < 1;
  count_->setVisible(!field_->text().isEmpty());
  count_->setText(none ? barText("findInPage.noMatches")
                       : barText("findInPage.matchCount", {QString::number(index_ + 1), QString::number(total_)}));
  QPalette palette = count_->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(none ? roles.error : roles.textMuted));
  count_->setPalette(palette);
  previous_->setEnabled(!none);
  next_->setEnabled(!none);
  QColor accent = QColor::fromRgba(roles.accent);
  field_->setStyleSheet(QStringLiteral("QLineEdit#browser_find_field:focus { border: 1.5px solid %1; }").arg(accent.name()));
}

void FindInPageBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
    startClose();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool FindInPageBar::eventFilter(QObject* watched, QEvent* event) {
  // The field sees Escape first; the bar closes whether or not another shortcut wants it.
  if (watched == field_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      event->accept();
      if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) startClose();
      return event->type() == QEvent::KeyPress;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindInPageBar::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter p(this);
  const QRect area = compact_ ? row_->geometry() : rect();
  p.fillRect(area, QColor::fromRgba(compact_ ? roles.surface1 : roles.background));
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(roles.border));
}

void FindInPageBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
