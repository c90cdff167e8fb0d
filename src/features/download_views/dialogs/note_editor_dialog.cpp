/*
 * Edits one note of limited length in a modal dialog and hands the text back through a coroutine.
 * Key presses and pastes are cut to the room left before they reach the document; whatever else
 * changes it is trimmed afterwards from textChanged. That same signal then refreshes the counter
 * and the clear button. Saving copies the text into the dialog's optional before closing it, and
 * the coroutine reads that optional once the dialog has finished, so an unset value means the note
 * was not saved.
 */
#include "features/download_views/dialogs/note_editor_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

namespace {

constexpr int kNoteFieldMaxWidth = 400;
constexpr int kNoteVisibleLines = 3;
constexpr double kNoteMaxWindowShare = 0.54;

QFont noteRoleFont(theme::TextRole role) { return theme::AppTypography::font(theme::AppTypography::textTheme(role)); }

QColor noteRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// A round "clear" mark.
QIcon noteClearIcon(const QColor& colour, qreal ratio) {
  // Logical size: at a ratio of 2 the pixmap holds 36x36 device pixels, while the drawing below
  // keeps to 18x18 coordinates.
  const int size = 18;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
  // Clear mode erases what the strokes cover, so the cross is a hole showing the button behind it
  // and the pen's black never appears.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(6, 6), QPointF(size - 6, size - 6));
  painter.drawLine(QPointF(size - 6, 6), QPointF(6, size - 6));
  return QIcon(pixmap);
}

// The text as typed: toPlainText() would turn non-breaking spaces into plain ones.
QString noteFieldText(const QPlainTextEdit& field) {
  QStringList lines;
  // Each block is one paragraph, joined by one '\n': "ab" and "c" give "ab\nc", length 4, so a
  // line break uses up one unit of the limit.
  for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) lines.append(block.text());
  return lines.join(QLatin1Char('\n'));
}

// The modifiers are masked, not compared for equality, because Enter on the number pad also
// carries the keypad modifier.
bool noteConfirmKey(const QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  return enter && (event->modifiers() & Qt::ControlModifier);
}

}  // namespace

// ---- the field ----

NoteTextArea::NoteTextArea(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("note-editor-field"));
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setFont(noteRoleFont(theme::TextRole::bodyLarge));
  connect(this, &QPlainTextEdit::textChanged, this, &NoteTextArea::enforceLimit);
}

// NULs go first so that they use up no room. A negative room counts as zero and yields an empty
// string.
QString NoteTextArea::admissible(const QString& text, qsizetype room) {
  QString clean = text;
  clean.remove(QChar(u'\0'));
  room = std::max<qsizetype>(room, 0);
  if (clean.size() > room) {
    qsizetype end = room;
    // With room 5 and a surrogate pair at indexes 4 and 5, the unit at 4 is the high half, so the
    // cut moves back to 4 and drops the whole pair.
    if (end > 0 && clean.at(end - 1).isHighSurrogate()) --end;
    clean.truncate(end);
  }
  return clean;
}

// A selection is about to be replaced, so its length counts as free: 200 units with 10 selected
// leave room for 10. Cursor positions count a block break as one, which matches the '\n' in
// noteFieldText().
qsizetype NoteTextArea::roomFor() const {
  const QTextCursor cursor = textCursor();
  const qsizetype replaced = cursor.selectionEnd() - cursor.selectionStart();
  return kNoteLimit - (noteFieldText(*this).size() - replaced);
}

void NoteTextArea::keyPressEvent(QKeyEvent* event) {
  if (noteConfirmKey(event)) {
    Q_EMIT saveRequested();
    event->accept();
    return;
  }
  const QString typed = event->text();
  // Backspace and similar keys carry unprintable text and shortcuts carry Ctrl or Meta, so they go
  // to the base class even when the field is full. Should such a key insert text after all,
  // enforceLimit() trims it.
  const bool inserts = !typed.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                       (typed.at(0).isPrint() || typed == QStringLiteral("\r"));
  if (inserts) {
    // Enter arrives as "\r" but is stored as a line break; the swap keeps the size at 1, so the
    // comparison with typed below still holds.
    const QString kept = admissible(typed == QStringLiteral("\r") ? QStringLiteral("\n") : typed, roomFor());
    if (kept.isEmpty()) {
      // Full: the key is refused.
      event->accept();
      return;
    }
    // One key event can carry several characters. When just some of them fit, they are inserted
    // here, since the base class would insert the whole text.
    if (kept.size() < typed.size()) {
      insertPlainText(kept);
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

bool NoteTextArea::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void NoteTextArea::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  const QString kept = admissible(source->text(), roomFor());
  // With a selection the insertion goes ahead even when nothing is left to insert, and then simply
  // removes the selected text.
  if (kept.isEmpty() && !textCursor().hasSelection()) return;
  insertPlainText(kept);
  ensureCursorVisible();
}

// Cuts from the end of the note, wherever the extra text went in, and leaves the cursor at the
// end. Replacing the text emits textChanged again; enforcing_ makes that nested call return at
// once.
void NoteTextArea::enforceLimit() {
  if (enforcing_) return;
  const QString text = noteFieldText(*this);
  if (text.size() <= kNoteLimit && !text.contains(QChar(u'\0'))) return;
  enforcing_ = true;
  const QString kept = admissible(text, kNoteLimit);
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  cursor.insertText(kept);
  setTextCursor(cursor);
  enforcing_ = false;
}

// ---- the dialog ----

NoteEditorDialog::NoteEditorDialog(const QString& note, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("note-editor-dialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(8);
  title_ = new QLabel;
  auto* title = title_;
  title->setFont(noteRoleFont(theme::TextRole::titleLarge));
  column->addWidget(title);

  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(4);
  field_ = new NoteTextArea(this);
  // Cut before it is set, so a longer stored note opens shortened, and saving returns the
  // shortened text.
  field_->setPlainText(NoteTextArea::admissible(note, NoteTextArea::kNoteLimit));
  field_->moveCursor(QTextCursor::End);
  fitField();
  field_->setMinimumWidth(360);
  field_->setMaximumWidth(kNoteFieldMaxWidth);
  fieldRow->addWidget(field_, 1);
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("note-editor-clear"));
  clear_->setIcon(noteClearIcon(noteRgba(theme::AppColors::roles().textMuted), devicePixelRatioF()));
  clear_->setAutoRaise(true);
  clear_->setFocusPolicy(Qt::StrongFocus);
  fieldRow->addWidget(clear_, 0, Qt::AlignTop);
  column->addLayout(fieldRow);
  counter_ = new QLabel;
  counter_->setObjectName(QStringLiteral("note-editor-count"));
  counter_->setAlignment(Qt::AlignTrailing);
  counter_->setFont(noteRoleFont(theme::TextRole::bodySmall));
  QPalette muted = counter_->palette();
  muted.setColor(QPalette::WindowText, noteRgba(theme::AppColors::roles().textSecondary));
  counter_->setPalette(muted);
  column->addWidget(counter_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton;
  auto* cancel = cancel_;
  cancel->setObjectName(QStringLiteral("note-editor-cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and a plain Enter could then
  // press one. Here saving by keyboard takes Ctrl+Enter.
  cancel->setAutoDefault(false);
  save_ = new QPushButton;
  save_->setObjectName(QStringLiteral("note-editor-save"));
  save_->setProperty("kind", QStringLiteral("filled"));
  save_->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &NoteEditorDialog::save);
  connect(field_, &NoteTextArea::saveRequested, this, &NoteEditorDialog::save);
  // Connected after the field's own enforceLimit(), which therefore runs first, so the counter
  // ends on the trimmed length.
  connect(field_, &QPlainTextEdit::textChanged, this, &NoteEditorDialog::rebuild);
  // Clearing disables this button through rebuild(), and a disabled widget can't keep the focus,
  // so it is handed to the field.
  connect(clear_, &QToolButton::clicked, this, [this] {
    field_->clear();
    field_->setFocus();
  });
  // Needs every widget above to exist. It also runs the first rebuild(), as textChanged was not
  // yet connected to it when the note was set.
  retranslate();
  field_->setFocus();
}

NoteEditorDialog::~NoteEditorDialog() = default;

void NoteEditorDialog::retranslate() {
  setWindowTitle(AppLocalizations::notesEditNote());
  title_->setText(AppLocalizations::notesEditNote());
  field_->setPlaceholderText(AppLocalizations::notesNoteHint());
  field_->setAccessibleName(AppLocalizations::notesEditNote());
  clear_->setToolTip(AppLocalizations::notesClearNote());
  clear_->setAccessibleName(AppLocalizations::notesClearNote());
  cancel_->setText(AppLocalizations::commonCancel());
  save_->setText(AppLocalizations::commonSave());
  // The counter's digits follow the language too.
  rebuild();
}

void NoteEditorDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void NoteEditorDialog::fitField() {
  // Three lines of text plus whatever the style puts around the viewport, which is known only
  // once the field has been laid out.
  field_->ensurePolished();
  const int chrome = field_->viewport()->height() > 0 && field_->isVisible()
                         ? field_->height() - field_->viewport()->height()
                         : 2 * field_->frameWidth() + 16;
  int height = kNoteVisibleLines * QFontMetrics(field_->font()).lineSpacing() +
               static_cast<int>(2 * field_->document()->documentMargin()) + chrome;
  // On a low parent window the share wins over the three lines: a window 300 high caps the field
  // at about 162. Without a parent there is no cap.
  if (parentWidget() && parentWidget()->window()) {
    height = std::min(height, static_cast<int>(parentWidget()->window()->height() * kNoteMaxWindowShare));
  }
  field_->setFixedHeight(height);
}

// The constructor's fit had to estimate the frame because the field was not visible yet; by now it
// is, so its real height can be measured.
void NoteEditorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fitField();
}

void NoteEditorDialog::rebuild() {
  const qsizetype length = noteFieldText(*field_).size();
  counter_->setText(QStringLiteral("%1/%2").arg(QLocale().toString(length), QLocale().toString(NoteTextArea::kNoteLimit)));
  counter_->setAccessibleName(counter_->text());
  clear_->setEnabled(length > 0);
}

// saved_ must be set before accept(), which emits the finished signal the coroutine waits for. An
// empty field saves an empty string, which differs from no value.
void NoteEditorDialog::save() {
  saved_ = noteFieldText(*field_);
  accept();
}

// Reached when the focus is outside the field, for example on a button. The field accepts its own
// Ctrl+Enter, so one press doesn't save twice.
void NoteEditorDialog::keyPressEvent(QKeyEvent* event) {
  if (noteConfirmKey(event)) {
    save();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

QCoro::Task<std::optional<QString>> showNoteEditorDialog(QWidget* context, QString note) {
  QPointer<NoteEditorDialog> dialog = new NoteEditorDialog(note, context ? context->window() : nullptr);
  // The dialog has to outlive its closing, because the saved text is read from it afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The parent window owns the dialog and may take it down during the wait; a dialog that is gone
  // counts as a cancel.
  if (!dialog) co_return std::nullopt;
  std::optional<QString> saved = dialog->savedNote();
  // Deferred, since this code may be running inside the dialog's own finished signal.
  dialog->deleteLater();
  co_return saved;
}

}  // namespace app::download_views
