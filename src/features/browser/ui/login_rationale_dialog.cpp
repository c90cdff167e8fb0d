/*
 * Explains in a modal dialog what signing in to one platform means and reports whether the user
 * wants to go on. The constructor builds the widgets without texts; retranslate() fills them in,
 * once at the end of construction and again on each language change. The buttons end in accept()
 * or reject(), and the static show() awaits that result as a coroutine, so the caller is suspended
 * instead of blocked.
 */
#include "features/browser/ui/login_rationale_dialog.h"

#include "features/browser/domain/services/platform_login_rules.h"
#include "features/browser/ui/dialog_answer.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QIcon>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {
namespace {

using L = l10n::AppLocalizations;

}  // namespace

LoginRationaleDialog::LoginRationaleDialog(QString platform, QWidget* parent) : QDialog(parent), platform_(std::move(platform)) {
  setObjectName(QStringLiteral("loginRationaleDialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  // A fixed width gives the word-wrapped labels a stable line length, so only the height varies
  // and the area scrolls vertically.
  content->setFixedWidth(460);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);
  title_ = new QLabel(content);
  title_->setObjectName(QStringLiteral("loginRationaleTitle"));
  QFont titleFont = title_->font();
  titleFont = app::theme::AppTypography::scaled(titleFont, 1.25);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setWordWrap(true);
  why_ = new QLabel(content);
  why_->setWordWrap(true);
  body->addWidget(title_);
  body->addWidget(why_);

  const QColor muted = QColor::fromRgba(theme::AppColors::roles().textSecondary);
  // One row is made for each glyph, and its label goes into points_ in the same order.
  // retranslate() fills points_ by index from 0 to 3, so a glyph added, removed or moved here
  // needs the matching change there.
  const controls::AppGlyph glyphs[] = {controls::AppGlyph::check, controls::AppGlyph::globe, controls::AppGlyph::cloudOff,
                                       controls::AppGlyph::history};
  for (const controls::AppGlyph glyph : glyphs) {
    auto* row = new QHBoxLayout();
    auto* icon = new QLabel(content);
    icon->setPixmap(controls::glyphPixmap(glyph, muted, 20, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(content);
    text->setWordWrap(true);
    QPalette tinted = text->palette();
    tinted.setColor(QPalette::WindowText, muted);
    // The palette is set on this label alone, so the title and the text under it keep their normal
    // colour.
    text->setPalette(tinted);
    row->addWidget(icon);
    row->addWidget(text, 1);
    body->addLayout(row);
    points_.append(text);
  }
  body->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  notNow_ = new QPushButton(this);
  notNow_->setObjectName(QStringLiteral("loginRationaleNotNow"));
  // With this off and Continue set as default, Not now does not take over the Enter key just by
  // getting focus.
  notNow_->setAutoDefault(false);
  continue_ = new QPushButton(this);
  continue_->setObjectName(QStringLiteral("loginRationaleContinue"));
  continue_->setDefault(true);
  continue_->setIcon(QIcon(controls::glyphPixmap(controls::AppGlyph::northWest,
                                                 QColor::fromRgba(theme::AppColors::roles().onAccent), 18, devicePixelRatioF())));
  continue_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; }")
                               .arg(QColor::fromRgba(theme::AppColors::roles().accent).name(),
                                    QColor::fromRgba(theme::AppColors::roles().onAccent).name()));
  connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);
  connect(continue_, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(notNow_);
  actions->addWidget(continue_);
  column->addLayout(actions);
  // Runs after all widgets exist, because retranslate() uses every one of them unchecked.
  retranslate();
  // 508 is the content width of 460 plus the column's side margins of 24 each.
  resize(508, 420);
}

void LoginRationaleDialog::retranslate() {
  const QString label = PlatformLoginRules::platformLabel(platform_);
  setWindowTitle(L::platformLoginRationaleTitle(label));
  title_->setText(L::platformLoginRationaleTitle(label));
  why_->setText(L::platformLoginRationaleWhy(label));
  points_.at(0)->setText(L::platformLoginRationalePassword(label));
  points_.at(1)->setText(L::platformLoginRationaleCookie(label));
  points_.at(2)->setText(L::platformLoginRationaleNoUpload());
  points_.at(3)->setText(L::platformLoginRationaleRemove());
  notNow_->setText(L::platformLoginRationaleNotNow());
  continue_->setText(L::platformLoginRationaleContinue(label));
}

void LoginRationaleDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // title_ is null until the constructor has made it; a language change before that is ignored.
  if (event->type() == QEvent::LanguageChange && title_ != nullptr) retranslate();
}

QCoro::Task<bool> LoginRationaleDialog::show(QPointer<QWidget> context, QString platform) {
  // The task may be started after its widget has gone; that counts as a no.
  if (!context) co_return false;
  QPointer<LoginRationaleDialog> dialog = new LoginRationaleDialog(std::move(platform), context);
  // The dialog deletes itself once closed, so the answer is taken from the awaited result and not
  // read from the dialog afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), and leaves the waiting to the co_await below.
  dialog->open();
  const int result = co_await awaitDialogAnswer(dialog.data());
  co_return result == QDialog::Accepted;
}

}  // namespace app::browser
