/*
 * Shows the root gate's questions as dialogs and turns the button pressed into the values the gate
 * works with. Each question method of LibraryRootGateWidgets goes through ask(), which opens one
 * LibraryRootQuestionDialog, waits for its finished signal and returns the result code. The dialog
 * builds its buttons from its kind and closes with the number of the chosen answer; the question
 * methods read every other code as no answer. Texts and the folder glyph are set apart from the
 * construction, so that they can be set again while the dialog is open.
 */
#include "features/library/ui/library_root_gate_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace app::library {

using l10n::AppLocalizations;

namespace {

constexpr int kQuestionWidth = 480;
// Narrower, a body of two sentences wraps into a column of a few words a line.
constexpr int kQuestionMinimumWidth = 380;
constexpr int kButtonGlyph = 18;
// The button's own spacing leaves a glyph touching its label; the gap is drawn into the icon, on
// the side that faces the label.
constexpr int kButtonGlyphGap = 8;

// Draws a glyph and its gap into one pixmap, 26 by 18 in logical units. Left to right, the glyph
// covers 0 to 18 and the gap 18 to 26; right to left, the gap covers 0 to 8 and the glyph 8 to 26.
QIcon leadingGlyphIcon(controls::AppGlyph glyph, const QColor& colour, Qt::LayoutDirection direction, qreal ratio) {
  // The canvas is sized in device pixels: at a ratio of 2 it is 52 by 36. With the ratio set on
  // it, the painter still works in logical units and the glyph stays sharp.
  QPixmap canvas(QSize(kButtonGlyph + kButtonGlyphGap, kButtonGlyph) * ratio);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal left = direction == Qt::RightToLeft ? kButtonGlyphGap : 0;
  controls::paintGlyph(painter, glyph, QRectF(left, 0, kButtonGlyph, kButtonGlyph), colour);
  // The painter has to let go of the pixmap before the icon takes its copy.
  painter.end();
  return QIcon(canvas);
}

}  // namespace

// The path is shown for the root question only; for the other kinds path_ stays null.
LibraryRootQuestionDialog::LibraryRootQuestionDialog(Kind kind, QString path, QWidget* parent)
    : QDialog(parent), kind_(kind) {
  setObjectName(QStringLiteral("libraryRootQuestion"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(12);
  title_ = new QLabel(this);
  QFont heading = app::theme::AppTypography::scaled(title_->font(), 1.3);
  heading.setBold(true);
  title_->setFont(heading);
  title_->setWordWrap(true);
  layout->addWidget(title_);
  body_ = new QLabel(this);
  body_->setWordWrap(true);
  body_->setMaximumWidth(kQuestionWidth);
  body_->setMinimumWidth(kQuestionMinimumWidth);
  layout->addWidget(body_);
  if (kind == root) {
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    box->setMaximumWidth(kQuestionWidth);
    auto* boxLayout = new QVBoxLayout(box);
    path_ = new QLabel(path, box);
    path_->setObjectName(QStringLiteral("libraryRootPath"));
    path_->setWordWrap(true);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxLayout->addWidget(path_);
    layout->addWidget(box);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(this);
  // Auto-default is off on all the buttons. Otherwise a focused Cancel would become the button
  // that Enter presses, in place of the chosen default.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(cancel_);
  // Adds an answer button and records it, which button(), retranslate() and updateIcons() rely on.
  // The click handler runs long after the constructor has returned, so it holds the answer by
  // value.
  const auto add = [&](Answer answer) {
    auto* button = new QPushButton(this);
    button->setAutoDefault(false);
    // The answer becomes the dialog's result code. The answers start at 2, clear of QDialog's own
    // 0 and 1: useThisFolder finishes with 3, while Cancel finishes with 0.
    connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    row->addWidget(button);
    buttons_.append({answer, button});
    return button;
  };
  // One button for each kind is the default. The buttons are added here without text, which
  // retranslate() gives them below.
  switch (kind) {
    case postDownloadOrganization: add(useLibrary)->setDefault(true); break;
    case root:
      // The icon size has to include the gap; at 18 by 18 the 26 wide picture would be scaled down
      // to fit.
      add(changeFolder)->setIconSize(QSize(kButtonGlyph + kButtonGlyphGap, kButtonGlyph));
      add(useThisFolder)->setDefault(true);
      break;
    case changeMode:
      add(startEmpty);
      add(moveLibrary)->setDefault(true);
      break;
  }
  layout->addLayout(row);
  // The keyboard starts on the answer that Enter gives.
  for (const auto& [answer, button] : buttons_) {
    if (button->isDefault()) button->setFocus(Qt::OtherFocusReason);
  }
  retranslate();
  updateIcons();
  // The 48 are the left and right margins of 24 each around the widest body.
  setMaximumWidth(kQuestionWidth + 48);
}

LibraryRootQuestionDialog::~LibraryRootQuestionDialog() = default;

// Null when this kind of question does not offer the answer.
QPushButton* LibraryRootQuestionDialog::button(Answer answer) const {
  for (const auto& [kind, button] : buttons_) {
    if (kind == answer) return button;
  }
  return nullptr;
}

void LibraryRootQuestionDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  // A new theme or reading direction draws the glyph again in its colour and on its side.
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::StyleChange) {
    updateIcons();
  }
  QDialog::changeEvent(event);
}

// Only the root question has a folder button; for the other kinds this does nothing. The icon is a
// finished picture in a fixed colour, so it does not follow a palette or direction change until it
// is drawn again.
void LibraryRootQuestionDialog::updateIcons() {
  QPushButton* change = button(changeFolder);
  if (!change) return;
  // The colour of the button's label (the theme's accent).
  const QColor ink = QColor::fromRgba(theme::AppColors::roles().accent);
  change->setIcon(leadingGlyphIcon(controls::AppGlyph::folder, ink, layoutDirection(), devicePixelRatioF()));
}

// The path label is left alone, since a folder's path does not depend on the language.
void LibraryRootQuestionDialog::retranslate() {
  switch (kind_) {
    case postDownloadOrganization:
      title_->setText(AppLocalizations::libraryExplorerPostDownloadOrganizationTitle());
      body_->setText(AppLocalizations::libraryExplorerPostDownloadOrganizationBody());
      break;
    case root:
      title_->setText(AppLocalizations::libraryExplorerConfirmLibraryRoot());
      body_->setText(AppLocalizations::libraryExplorerLibraryRootRealFoldersBody());
      break;
    case changeMode:
      title_->setText(AppLocalizations::libraryExplorerChangeLibraryRoot());
      body_->setText(AppLocalizations::libraryExplorerChangeRootBody());
      break;
  }
  setWindowTitle(title_->text());
  cancel_->setText(AppLocalizations::commonCancel());
  for (const auto& [answer, button] : buttons_) {
    switch (answer) {
      case useLibrary: button->setText(AppLocalizations::libraryExplorerUseLibrary()); break;
      case useThisFolder: button->setText(AppLocalizations::libraryExplorerUseThisFolder()); break;
      case changeFolder: button->setText(AppLocalizations::configDialogChangeFolder()); break;
      case startEmpty: button->setText(AppLocalizations::libraryExplorerStartEmpty()); break;
      case moveLibrary: button->setText(AppLocalizations::libraryExplorerMoveLibrary()); break;
    }
  }
}

LibraryRootGateWidgets::LibraryRootGateWidgets(QWidget* context, PickFolder pick)
    : context_(context), pick_(std::move(pick)) {}

LibraryRootGateWidgets::~LibraryRootGateWidgets() = default;

// Returns the dialog's result code. Rejected stands for a cancelled question and also for a
// context widget or dialog that is gone, so callers need only one case for no answer.
QCoro::Task<int> LibraryRootGateWidgets::ask(LibraryRootQuestionDialog::Kind kind, QString path) {
  if (!context_) co_return QDialog::Rejected;
  QPointer<LibraryRootQuestionDialog> dialog = new LibraryRootQuestionDialog(kind, std::move(path), context_->window());
  // The dialog must outlive its closing, because it is released below once the answer has come.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // Only the change-mode question closes on a press outside it.
  if (kind == LibraryRootQuestionDialog::changeMode) {
    dialogs::openDismissible(dialog);
  } else {
    dialog->open();
  }
  const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog belongs to the context's window and may have been deleted along with it.
  if (!dialog) co_return QDialog::Rejected;
  // Released later and not at once, since this may still run inside the dialog's own finished
  // signal.
  dialog->deleteLater();
  co_return answer;
}

QCoro::Task<bool> LibraryRootGateWidgets::askPostDownloadOrganization() {
  // Anything but the one agreeing button, cancelling included, counts as a no.
  co_return co_await ask(LibraryRootQuestionDialog::postDownloadOrganization, {}) ==
      LibraryRootQuestionDialog::useLibrary;
}

QCoro::Task<std::optional<LibraryRootAction>> LibraryRootGateWidgets::askRoot(QString candidate) {
  const int answer = co_await ask(LibraryRootQuestionDialog::root, std::move(candidate));
  if (answer == LibraryRootQuestionDialog::useThisFolder) co_return LibraryRootAction::confirm;
  if (answer == LibraryRootQuestionDialog::changeFolder) co_return LibraryRootAction::change;
  co_return std::nullopt;
}

QCoro::Task<std::optional<LibraryRootChangeMode>> LibraryRootGateWidgets::askChangeMode() {
  const int answer = co_await ask(LibraryRootQuestionDialog::changeMode, {});
  // Moving the library becomes copy, which the gate hands to changeRoot() as true; starting empty
  // becomes useNewFolder, handed on as false.
  if (answer == LibraryRootQuestionDialog::moveLibrary) co_return LibraryRootChangeMode::copy;
  if (answer == LibraryRootQuestionDialog::startEmpty) co_return LibraryRootChangeMode::useNewFolder;
  co_return std::nullopt;
}

QCoro::Task<QString> LibraryRootGateWidgets::pickFolder(QString startFolder) {
  // The empty text reads like a cancelled picker, so the gate keeps its candidate.
  if (!context_ || !pick_) co_return QString();
  co_return co_await pick_(context_, std::move(startFolder), AppLocalizations::libraryExplorerChooseLibraryRoot());
}

void LibraryRootGateWidgets::showMessage(QString message) {
  // With the context widget gone there is nowhere to show the message, and it is dropped.
  if (context_) controls::AppSnackBar::error(context_, message);
}

}  // namespace app::library
