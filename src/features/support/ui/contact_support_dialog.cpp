/*
 * Shows a form for writing to support and hands the finished text to the clipboard and to a mail
 * link. The constructor builds the widgets, retranslate gives them their words, and refreshState
 * derives what is visible or enabled from attempted_, mailFailed_, cut_ and sending_. Code that
 * changes one of these flags has to call refreshState for the change to show. send drives the
 * flags and either closes the dialog or leaves it open with the reason on view.
 */
#include "features/support/ui/contact_support_dialog.h"

#include "core/config/brand_config.h"
#include "core/l10n/language_change.h"
#include "features/support/domain/support_mail.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

bool copyToSystemClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Without a clipboard the copy counts as failed, which send takes into account.
  if (!clipboard) return false;
  clipboard->setText(text);
  // A clipboard the desktop refused reads back as something else.
  return clipboard->text() == text;
}

// Plain text format keeps Qt from reading markup into the words or the address put in these
// labels. Without a name the object name stays empty.
QLabel* plainLabel(QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

ContactSupportDialog::ContactSupportDialog(SupportReport report, QString initialSubject, QString failingUrl, Hooks hooks,
                                           QWidget* parent)
    : QDialog(parent),
      report_(std::move(report)),
      failingUrl_(std::move(failingUrl)),
      address_(core::BrandConfig::current().supportEmail()),
      hooks_(std::move(hooks)) {
  // openUrl and copy get defaults here, so later code calls them unchecked. notify has no default
  // and is tested before use.
  if (!hooks_.openUrl) hooks_.openUrl = [](const QUrl& link) { return QDesktopServices::openUrl(link); };
  if (!hooks_.copy) hooks_.copy = &copyToSystemClipboard;
  setObjectName(QStringLiteral("contact-support-dialog"));
  setModal(true);

  // Has no parent yet; the scroll area takes ownership in setWidget below.
  auto* content = new QWidget;
  content->setMinimumWidth(560);
  title_ = plainLabel(content, "contact-support-title");
  QFont titleFont = title_->font();
  // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead: 10 pt
  // becomes 13 pt, 20 px becomes 26 px.
  if (titleFont.pointSizeF() > 0) {
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  } else {
    titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.3));
  }
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  intro_ = plainLabel(content, "contact-support-intro");
  intro_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  subjectLabel_ = plainLabel(content);
  subject_ = new QLineEdit(initialSubject, content);
  subject_->setObjectName(QStringLiteral("contact-support-subject"));
  subjectLabel_->setBuddy(subject_);
  messageLabel_ = plainLabel(content);
  message_ = new QPlainTextEdit(content);
  message_->setObjectName(QStringLiteral("contact-support-description"));
  // Tab moves on to the next field instead of typing a tab, so the form can be used from the
  // keyboard.
  message_->setTabChangesFocus(true);
  const int line = message_->fontMetrics().lineSpacing();
  // Room for about four to eight lines plus 12 pixels: with a line spacing of 18 the height runs
  // from 84 to 156.
  message_->setMinimumHeight(line * 4 + 12);
  message_->setMaximumHeight(line * 8 + 12);
  messageLabel_->setBuddy(message_);
  messageError_ = plainLabel(content, "contact-support-description-error");
  sendError_ = plainLabel(content, "contact-support-send-error");
  sendError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cutNote_ = plainLabel(content, "contact-support-cut-note");
  detailsToggle_ = new QToolButton(content);
  detailsToggle_->setObjectName(QStringLiteral("contact-support-details-toggle"));
  detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle_->setAutoRaise(true);
  // Filled once, here; attachment reads failingUrl_ and report_, which the initialiser list has
  // already set.
  details_ = new QPlainTextEdit(attachment(), content);
  details_->setObjectName(QStringLiteral("contact-support-details"));
  details_->setReadOnly(true);
  // Must follow setReadOnly, which resets the interaction flags.
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  details_->setMinimumHeight(line * 8);
  details_->setVisible(false);

  auto* column = new QVBoxLayout(content);
  column->addWidget(title_);
  column->addWidget(intro_);
  column->addSpacing(8);
  column->addWidget(subjectLabel_);
  column->addWidget(subject_);
  column->addWidget(messageLabel_);
  column->addWidget(message_);
  column->addWidget(messageError_);
  column->addWidget(sendError_);
  column->addWidget(cutNote_);
  column->addWidget(detailsToggle_);
  column->addWidget(details_);
  column->addStretch(1);

  // The notes and the details can outgrow the window, so they scroll, while the buttons sit
  // outside the scroll area and stay in reach.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);

  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("contact-support-cancel"));
  copy_ = new QPushButton(this);
  copy_->setObjectName(QStringLiteral("contact-support-copy"));
  openMail_ = new QPushButton(this);
  openMail_->setObjectName(QStringLiteral("contact-support-open-mail"));
  // Return in the subject line presses this button; in the message box it starts a new line.
  openMail_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(copy_);
  buttons->addWidget(openMail_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);
  resize(600, 560);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(copy_, &QPushButton::clicked, this, &ContactSupportDialog::copyMessage);
  connect(openMail_, &QPushButton::clicked, this, &ContactSupportDialog::send);
  connect(detailsToggle_, &QToolButton::clicked, this, [this] {
    const bool shown = !details_->isVisible();
    details_->setVisible(shown);
    // Down while open; while closed it points in the reading direction, so left in a right-to-left
    // layout.
    detailsToggle_->setArrowType(shown ? Qt::DownArrow : (isRightToLeft() ? Qt::LeftArrow : Qt::RightArrow));
  });
  // Typing the first visible character takes the "describe first" error away at once, without
  // another send.
  connect(message_, &QPlainTextEdit::textChanged, this, &ContactSupportDialog::refreshState);
  detailsToggle_->setArrowType(isRightToLeft() ? Qt::LeftArrow : Qt::RightArrow);

  l10n::retranslateOn(this, [this] { retranslate(); });
  // Hides the error and note labels before the dialog is first shown, as their texts are set
  // whether or not they apply.
  refreshState();
  message_->setFocus();
}

ContactSupportDialog::~ContactSupportDialog() = default;

void ContactSupportDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The error texts take the theme's error colour again after a theme switch.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshState();
}

QString ContactSupportDialog::subjectLine() const { return supportMailSubject(L::appName(), subject_->text()); }

QString ContactSupportDialog::attachment() const { return supportMailAttachment(failingUrl_, report_.toPlainText()); }

// Built anew at each call, so it holds the message as typed at that moment.
QString ContactSupportDialog::body() const { return supportMailBody(message_->toPlainText(), failingUrl_, report_.toPlainText()); }

void ContactSupportDialog::retranslate() {
  setWindowTitle(L::supportEmailTitle());
  title_->setText(L::supportEmailTitle());
  intro_->setText(L::supportEmailIntro(address_));
  subjectLabel_->setText(L::supportSubject());
  messageLabel_->setText(L::supportWhatHappened());
  message_->setPlaceholderText(L::supportWhatHappenedHint());
  message_->setAccessibleName(L::supportWhatHappened());
  subject_->setAccessibleName(L::supportSubject());
  // The error and note texts are set even while hidden; refreshState decides alone whether they
  // show.
  messageError_->setText(L::supportDescribeFirst());
  sendError_->setText(L::supportSendFailed(address_));
  cutNote_->setText(L::supportMailCut());
  detailsToggle_->setText(L::supportWhatWillBeSent());
  cancel_->setText(L::commonCancel());
  // Also takes back the "copied" wording that copyMessage left on the button.
  copy_->setText(L::supportCopyMessage());
  openMail_->setText(L::supportOpenMailApp());
}

void ContactSupportDialog::refreshState() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const QString errorStyle = QStringLiteral("color: %1;").arg(QColor(roles.error).name());
  messageError_->setStyleSheet(errorStyle);
  sendError_->setStyleSheet(errorStyle);
  // Blanks and line feeds alone count as empty, the same test send makes. An untouched form shows
  // no error before the first attempt.
  messageError_->setVisible(attempted_ && message_->toPlainText().trimmed().isEmpty());
  sendError_->setVisible(mailFailed_);
  cutNote_->setVisible(cut_);
  openMail_->setEnabled(!sending_);
}

void ContactSupportDialog::copyMessage() {
  // The wording changes only when the hook reports success; after a failure the button stays as it
  // was.
  if (hooks_.copy(body())) copy_->setText(L::supportCopied());
}

void ContactSupportDialog::send() {
  // sending_ is set while the hooks run, so a click that arrives during one of them does not start
  // a second mail.
  if (sending_) return;
  // Set before the check, because refreshState shows the missing-message error only after an
  // attempt.
  attempted_ = true;
  if (message_->toPlainText().trimmed().isEmpty()) {
    refreshState();
    message_->setFocus();
    return;
  }
  sending_ = true;
  // Clears the error of an earlier try, so a retry starts without it.
  mailFailed_ = false;
  refreshState();
  const QString text = body();
  // The whole text goes to the clipboard before the mail program opens, as the link may carry just
  // the first part and the user then pastes the rest.
  const bool copied = hooks_.copy(text);
  const SupportMailLink mail = supportMailLink(address_, subjectLine(), text);
  cut_ = mail.cut;
  const bool opened = hooks_.openUrl(mail.link);
  sending_ = false;
  if (opened && mail.cut && copied) {
    // The mail program has only the first part: the dialog stays to say where the rest is.
    refreshState();
    return;
  }
  if (opened || copied) {
    // Reached with opened false, the text is on the clipboard but no mail program took the link,
    // so the notice gives the address to write to.
    if (hooks_.notify) hooks_.notify(opened ? L::supportMailOpened() : L::supportMailNoClient(address_));
    accept();
    return;
  }
  // Neither way worked: the dialog stays open with the user's text, shows the address, and the
  // send button is enabled again.
  mailFailed_ = true;
  refreshState();
}

}  // namespace app::support
