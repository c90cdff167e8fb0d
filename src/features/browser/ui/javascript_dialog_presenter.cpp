/*
 * Turns a page's alert, confirm and prompt into modal dialogs and hands back a plain answer. The
 * three entry points share show(), which asks admit() for a widget to show over, cuts the page's
 * texts and calls the replaceable shower_. A refusal looks to the page like a cancelled dialog.
 * Presenter and host point at each other without owning each other, so both destructors and
 * setPresenter() clear the other side's pointer, and only where it still points back.
 */
#include "features/browser/ui/javascript_dialog_presenter.h"

#include "l10n/app_localizations.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace app::browser {
namespace {

using l10n::AppLocalizations;

constexpr int kMinWidth = 360;
constexpr int kMaxWidth = 520;

// The default shower. The dialog is a child of the window and exec() runs a nested event loop, so
// the window can be destroyed, and the dialog with it, before exec() returns. The QPointer notices
// that, and the answer then stays at its default: not accepted, no text.
PageDialogAnswer showPageDialog(QWidget* over, const PageDialogContent& content) {
  // Over the whole window, as its own modal dialog; the page waits for the answer.
  QPointer<PageDialog> dialog = new PageDialog(content, over->window());
  // Set before exec(), which would otherwise make the dialog application modal and block the other
  // windows too.
  dialog->setWindowModality(Qt::WindowModal);
  const int code = dialog->exec();
  PageDialogAnswer answer;
  if (dialog) {
    answer.accepted = code == QDialog::Accepted;
    answer.text = dialog->text();
    dialog->deleteLater();
  }
  return answer;
}

}  // namespace

JavaScriptDialogPresenter::JavaScriptDialogPresenter(Clock clock) : clock_(std::move(clock)), shower_(&showPageDialog) {
  // An empty clock means real time. steady_clock never jumps when the system time is changed, so
  // the ten-second window keeps its length.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

JavaScriptDialogPresenter::~JavaScriptDialogPresenter() {
  // The host may have moved to another presenter since, and that link must stay.
  if (host_ && host_->presenter_ == this) host_->presenter_ = nullptr;
}

std::optional<QString> JavaScriptDialogPresenter::title(const QUrl& pageUrl) {
  if (!pageUrl.host().isEmpty()) return pageUrl.host();
  const QString trimmed = pageUrl.toString().trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The ellipsis counts towards the limit: with maxChars 5, "abcdefg" becomes "abcd…". maxChars must
// be at least 1.
QString JavaScriptDialogPresenter::elided(const QString& text, qsizetype maxChars) {
  if (text.size() <= maxChars) return text;
  qsizetype cut = maxChars - 1;
  // Never split a surrogate pair.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

// Returns the widget to show over, or null to refuse. Being off screen uses up no slot and does
// not silence the page. Dialogs admitted at 0, 2 and 4 seconds make a request at 5 set
// suppressed_. If pageStarted() lifts that at 6, a request at 7 is refused again, while one at 10
// passes because the first time has then aged out.
QWidget* JavaScriptDialogPresenter::admit() {
  if (host_.isNull() || suppressed_) return nullptr;
  // A page whose view is off screen (a hidden tab, a hidden destination) is refused quietly.
  if (!host_->isVisible()) return nullptr;
  const auto now = clock_();
  while (!timestamps_.empty() && now - timestamps_.front() >= kWindow) timestamps_.pop_front();
  if (static_cast<int>(timestamps_.size()) < kLimit) {
    timestamps_.push_back(now);
    return host_;
  }
  // Old times are dropped only on a later call that gets past the check above, so the silence does
  // not end by itself after ten seconds.
  suppressed_ = true;
  return nullptr;
}

// An empty result means that no dialog was shown; a dialog that was shown and cancelled gives an
// answer with accepted false.
std::optional<PageDialogAnswer> JavaScriptDialogPresenter::show(PageDialogKind kind, const QString& message,
                                                                std::optional<QString> defaultText,
                                                                const QUrl& pageUrl) {
  QWidget* over = admit();
  if (over == nullptr) return std::nullopt;
  PageDialogContent content;
  content.title = title(pageUrl);
  // Without a host the title is the full address, which can be as long as the page likes, so it is
  // cut as well.
  if (content.title) content.title = elided(*content.title, kMaxMessageChars);
  content.message = elided(message, kMaxMessageChars);
  content.kind = kind;
  if (defaultText) content.defaultText = elided(*defaultText, kMaxDefaultChars);
  // The shower may run an event loop, so this is the last use of the presenter: here and in the
  // callers only local values are read afterwards.
  return shower_(over, content);
}

void JavaScriptDialogPresenter::alert(const QString& message, const QUrl& pageUrl) {
  static_cast<void>(show(PageDialogKind::alert, message, std::nullopt, pageUrl));
}

bool JavaScriptDialogPresenter::confirm(const QString& message, const QUrl& pageUrl) {
  const std::optional<PageDialogAnswer> answer = show(PageDialogKind::confirm, message, std::nullopt, pageUrl);
  return answer && answer->accepted;
}

QString JavaScriptDialogPresenter::prompt(const QString& message, const QString& defaultText, const QUrl& pageUrl) {
  const std::optional<PageDialogAnswer> answer = show(PageDialogKind::prompt, message, defaultText, pageUrl);
  // Refused and cancelled prompts both give a null string, even if something was typed.
  if (!answer || !answer->accepted) return QString();
  return answer->text;
}

// ---- host ----

JavaScriptDialogHost::JavaScriptDialogHost(JavaScriptDialogPresenter* presenter, QWidget* child, const QString& key,
                                           QWidget* parent)
    : QWidget(parent), child_(child), key_(key) {
  setObjectName(key);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) box->addWidget(child);
  setPresenter(presenter);
}

JavaScriptDialogHost::~JavaScriptDialogHost() {
  // A newer host may have taken over the presenter; its link is left alone.
  if (presenter_ != nullptr && presenter_->host_ == this) presenter_->host_ = nullptr;
}

void JavaScriptDialogHost::setPresenter(JavaScriptDialogPresenter* presenter) {
  // Detach from the old presenter first, unless another host has replaced this one there.
  if (presenter_ != nullptr && presenter_ != presenter && presenter_->host_ == this) presenter_->host_ = nullptr;
  presenter_ = presenter;
  if (presenter_ != nullptr) presenter_->host_ = this;
}

// ---- dialog ----

PageDialog::PageDialog(const PageDialogContent& content, QWidget* parent) : QDialog(parent), content_(content) {
  setObjectName(QStringLiteral("page_dialog"));
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  auto* box = new QVBoxLayout(this);
  if (content_.title) {
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("page_dialog_title"));
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    box->addWidget(title_);
  }
  // The page's text is plain text: markup from a page never becomes rich text here.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  auto* bodyBox = new QVBoxLayout(body);
  bodyBox->setContentsMargins(0, 0, 0, 0);
  bodyBox->setSpacing(0);
  if (!content_.message.isEmpty()) {
    message_ = new QLabel(body);
    message_->setObjectName(QStringLiteral("page_dialog_message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setText(content_.message);
    bodyBox->addWidget(message_);
  }
  if (content_.kind == PageDialogKind::prompt) {
    if (message_ != nullptr) bodyBox->addSpacing(12);
    field_ = new QLineEdit(body);
    field_->setObjectName(kPromptFieldName.toString());
    // 4 * 4096 = 16384 characters, so the cut default text fits and the user can type well beyond
    // it.
    field_->setMaxLength(static_cast<int>(JavaScriptDialogPresenter::kMaxDefaultChars) * 4);
    field_->setText(content_.defaultText.value_or(QString()));
    field_->selectAll();
    connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
    bodyBox->addWidget(field_);
  }
  bodyBox->addStretch(1);
  scroll->setWidget(body);
  box->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  if (content_.kind != PageDialogKind::alert) {
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("page_dialog_cancel"));
    // Stops Cancel from becoming the default button when it takes focus.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel_);
  }
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("page_dialog_ok"));
  // In a prompt, Enter is handled by the field's returnPressed above.
  ok_->setDefault(content_.kind != PageDialogKind::prompt);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(ok_);
  box->addLayout(actions);
  // Must come last: it fills widgets made above and uses ok_ without a null check.
  retranslate();
}

PageDialog::~PageDialog() = default;

QString PageDialog::text() const { return field_ != nullptr ? field_->text() : QString(); }

void PageDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

void PageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (field_ != nullptr) {
    field_->setFocus(Qt::OtherFocusReason);
  } else {
    ok_->setFocus(Qt::OtherFocusReason);
  }
}

void PageDialog::retranslate() {
  if (title_ != nullptr) {
    // One line, cut with an ellipsis.
    const int width = kMaxWidth - 48;
    // Cut from content_.title rather than from the label, so a repeated call never shortens an
    // already shortened text. The room is 520 - 48 = 472 pixels.
    title_->setText(title_->fontMetrics().elidedText(*content_.title, Qt::ElideRight, width));
    setWindowTitle(title_->text());
  }
  if (cancel_ != nullptr) cancel_->setText(AppLocalizations::commonCancel());
  ok_->setText(AppLocalizations::commonOk());
  if (field_ != nullptr) field_->setAccessibleName(content_.message);
}

}  // namespace app::browser
