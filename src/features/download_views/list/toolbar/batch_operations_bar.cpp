/*
 * Works out which batch actions a selection of downloads allows, shows them as a row of buttons
 * and runs them. Changes of selection, downloads, rows, width, language or palette lead to
 * refresh(), which sorts the selected ids by action, derives the list of buttons and rebuilds the
 * row when something differs. A click goes through run() to a coroutine that takes its ids from
 * offered_, the result of the latest refresh. These coroutines can outlive the bar, so they hold a
 * guarded pointer to it and test that before they touch the widget again.
 */
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"

#include "features/download_views/public/list/refresh_once_per_turn.h"

#include "core/config/brand_config.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/list/download_display.h"
#include "features/download_views/list/download_list_style.h"
#include "features/download_views/list/toolbar/toolbar_icons.h"
#include "features/downloads/public/domain/services/batch_file_operations_service.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::download_views {

using l10n::AppLocalizations;

// ---- rules ----

BatchSelectionActions batchSelectionActions(const QSet<qint64>& selection, const QList<downloads::DownloadEntity>& scope,
                                            const downloads::DownloadsState& state, bool canSendToDevice) {
  // The selection is first cut down to the rows in scope, so a selected download outside them gets
  // no action here. The scoped list follows the order of scope, the other lists follow the order
  // of state.
  BatchSelectionActions out;
  QSet<qint64> scopeIds;
  for (const downloads::DownloadEntity& d : scope) scopeIds.insert(d.id);
  QSet<qint64> scoped;
  for (const qint64 id : selection) {
    if (scopeIds.contains(id)) scoped.insert(id);
  }
  for (const downloads::DownloadEntity& d : scope) {
    if (scoped.contains(d.id)) out.scoped.append(d.id);
  }
  // Status is read from state and not from the entities in scope, which serve for their ids alone.
  // An id that is in scope but no longer in state stays in scoped and lands in none of the action
  // lists. One download can land in several lists.
  for (const downloads::DownloadEntity& d : state.downloads) {
    if (!scoped.contains(d.id)) continue;
    if (d.status == downloads::DownloadStatus::downloading && !d.isOneShotBrowserPost()) out.pausable.append(d.id);
    if (d.status == downloads::DownloadStatus::paused) out.resumable.append(d.id);
    if (d.canRetry()) out.retryable.append(d.id);
    // The size of this list also decides sendable below: with three scoped ids and two files the
    // sizes differ and sendable stays empty.
    if (d.status == downloads::DownloadStatus::completed && !state.fileMissingIds.contains(d.id)) out.fileIds.append(d.id);
    if (d.canDelete()) out.deletable.append(d.id);
  }
  // Sent only as a whole: every scoped id must be a live download with its file.
  if (canSendToDevice && !out.scoped.isEmpty() && out.fileIds.size() == out.scoped.size()) out.sendable = out.fileIds;
  return out;
}

// Ids that the selection does not hold are ignored: {1, 2, 3} with {2, 9} handled leaves {1, 3}.
QSet<qint64> selectionAfterBatchAction(const QSet<qint64>& selection, const QSet<qint64>& handled) {
  QSet<qint64> out = selection;
  out.subtract(handled);
  return out;
}

// The order of the result is the order of the buttons. Adding to a playlist and clearing are
// offered whatever the selection holds; the other actions need ids, room or an option.
QList<BatchBarAction> batchBarActions(const BatchSelectionActions& actions, bool wide, bool showDelete,
                                      bool hasTrailing) {
  QList<BatchBarAction> out;
  if (!actions.pausable.isEmpty()) out.append(BatchBarAction::pause);
  if (!actions.resumable.isEmpty()) out.append(BatchBarAction::resume);
  if (!actions.retryable.isEmpty()) out.append(BatchBarAction::retry);
  if (!actions.sendable.isEmpty()) out.append(BatchBarAction::sendToDevice);
  out.append(BatchBarAction::addToPlaylist);
  // Rename and move get their own buttons in a wide bar and sit behind the more button in a narrow
  // one. With nothing but file ids, wide gives addToPlaylist, rename, move, clearSelection and
  // narrow gives addToPlaylist, clearSelection, more.
  if (wide && !actions.fileIds.isEmpty()) {
    out.append(BatchBarAction::rename);
    out.append(BatchBarAction::move);
  }
  if (showDelete && !actions.deletable.isEmpty()) out.append(BatchBarAction::deleteSelected);
  if (hasTrailing) out.append(BatchBarAction::trailing);
  out.append(BatchBarAction::clearSelection);
  if (!wide && !actions.fileIds.isEmpty()) out.append(BatchBarAction::more);
  return out;
}

namespace {

// A snapshot of the theme taken when the object is made. Painting and rebuilding each create a
// fresh one, so a change of theme is picked up without stored colours to update.
struct BobLook {
  // Has to stay the first member: members are initialised in the order they are declared, and
  // roles and palette both read look.
  DownloadListTheme look = DownloadListTheme::current();
  theme::AppSemanticColors roles = look.roles();
  const theme::BrandColors& palette = theme::AppColors::palette(look.brand);

  QColor content() const { return look.dark() ? QColor(palette.darkLightText) : QColor(look.scheme().onSurface); }
};

// Scales the alpha the colour already has and does not replace it: a colour at 0.5 with a factor
// of 0.5 ends at 0.25.
QColor bobAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(colour.alphaF() * alpha);
  return colour;
}

QSet<qint64> bobSet(const QList<qint64>& ids) { return QSet<qint64>(ids.begin(), ids.end()); }

QString bobObjectName(BatchBarAction action) {
  switch (action) {
    case BatchBarAction::pause: return QStringLiteral("batch-action-pause");
    case BatchBarAction::resume: return QStringLiteral("batch-action-resume");
    case BatchBarAction::retry: return QStringLiteral("batch-action-retry");
    case BatchBarAction::sendToDevice: return QStringLiteral("batch-action-send-to-device");
    case BatchBarAction::addToPlaylist: return QStringLiteral("batch-action-add-to-playlist");
    case BatchBarAction::rename: return QStringLiteral("batch-action-rename");
    case BatchBarAction::move: return QStringLiteral("batch-action-move");
    case BatchBarAction::deleteSelected: return QStringLiteral("batch-action-delete");
    case BatchBarAction::trailing: return QStringLiteral("batch-action-trailing");
    case BatchBarAction::clearSelection: return QStringLiteral("batch-action-clear");
    case BatchBarAction::more: return QStringLiteral("batch-actions-more");
  }
  // Reached just for a value outside the enum, as the switch returns for its named cases.
  return {};
}

}  // namespace

// ---- action button ----

BatchActionButton::BatchActionButton(QString icon, QString label, std::optional<QColor> tint, bool destructive,
                                     bool compact, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), tint_(std::move(tint)), destructive_(destructive), compact_(compact) {
  setText(label);
  setAccessibleName(label);
  // A compact button paints no text, so the label moves to the tooltip; the accessible name
  // carries it in both forms.
  if (compact_) setToolTip(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The button draws its own focus border.
  setProperty("focusRing", false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BatchActionButton::sizeHint() const {
  // The size is fixed by the size policy, so this hint is what the layout uses. The sum is
  // padding, icon, gap, text and padding: a label 50 px wide gives 12 + 18 + 4 + 50 + 12 = 96.
  // paintEvent() places its parts with the same numbers and the same font, so they have to change
  // together.
  if (compact_) return {38, 38};
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  return {12 + 18 + 4 + QFontMetrics(font).horizontalAdvance(text()) + 12, 38};
}

void BatchActionButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void BatchActionButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void BatchActionButton::keyPressEvent(QKeyEvent* event) {
  // Return and Enter click at once on the press. Other keys take the base class's way.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void BatchActionButton::paintEvent(QPaintEvent*) {
  const BobLook look;
  const bool dark = look.look.dark();
  const QColor content = look.content();
  QColor fill;
  QColor border;
  if (destructive_ || tint_) {
    // A destructive button without a tint falls back to the normal content colour for its fill,
    // border and ink.
    const QColor tint = tint_.value_or(content);
    fill = bobAlpha(tint, hovered_ ? 0.2 : (dark ? 0.16 : 0.1));
    border = bobAlpha(tint, 0.36);
  } else {
    const theme::ColorScheme& scheme = look.look.scheme();
    fill = hovered_ ? (dark ? QColor(look.palette.homeDarkCardHover) : QColor(scheme.surfaceContainerLow))
                    : (dark ? QColor(look.palette.homeDarkCardBg) : QColor(look.palette.lightBase));
    border = QColor(theme::AppColors::border(look.look.brightness, look.look.brand));
  }
  const bool ring = hasFocus();
  const qreal pen = ring ? 1.5 : 1.0;
  // Focus replaces the border colour chosen above, for tinted buttons too, and widens the pen from
  // 1 to 1.5.
  if (ring) border = DownloadListStyle::focusColor(look.look);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half the pen so that the whole stroke lies inside the widget, at either pen width.
  shape.addRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 6, 6);
  p.fillPath(shape, fill);
  p.setPen(QPen(border, pen));
  p.drawPath(shape);
  const QColor ink = destructive_ || tint_ ? tint_.value_or(content) : content;
  if (compact_) {
    paintToolbarIcon(p, icon_, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), ink);
    return;
  }
  paintToolbarIcon(p, icon_, QRectF(12, (height() - 18) / 2.0, 18, 18), ink);
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QRectF(12 + 18 + 4, 0, width() - (12 + 18 + 4) - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- rename dialog ----

BatchRenameDialog::BatchRenameDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("batch-rename-dialog"));
  const BobLook look;
  const bool dark = look.look.dark();
  const int radius = core::brandTraits(look.look.brand).shape.controlRadius;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(0);
  title_ = new QLabel(this);
  auto* title = title_;
  title->setObjectName(QStringLiteral("batch-rename-title"));
  QFont titleFont = title->font();
  titleFont.setPixelSize(24);
  title->setFont(titleFont);
  if (dark) title->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(look.palette.darkLightText).name()));
  column->addWidget(title);
  column->addSpacing(16);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("batch-rename-pattern"));
  field_->setMinimumWidth(360);
  column->addWidget(field_);
  column->addSpacing(8);
  help_ = new QLabel(this);
  auto* help = help_;
  help->setObjectName(QStringLiteral("batch-rename-help"));
  help->setWordWrap(true);
  QFont helpFont = help->font();
  helpFont.setPixelSize(11);
  help->setFont(helpFont);
  const QColor helpColour = dark ? QColor(look.palette.darkMetaText) : QColor(look.look.scheme().onSurfaceVariant);
  help->setStyleSheet(QStringLiteral("color: %1;").arg(helpColour.name()));
  column->addWidget(help);
  column->addSpacing(20);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("batch-rename-cancel"));
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("batch-rename-ok"));
  // The field starts empty, so OK starts disabled; the textChanged handler below enables it once
  // the text has something other than white space.
  ok_->setEnabled(false);
  ok_->setDefault(true);
  const theme::AppSemanticColors& roles = look.roles;
  // Chained arg() calls fill the lowest markers left: the first takes %1 and %2, the radius %3,
  // the last %4 and %5. The disabled colours are written as HexArgb because the plain name() would
  // drop their alpha.
  ok_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                    " padding: 8px 20px; }"
                                    "QPushButton:disabled { background: %4; color: %5; }")
                         .arg(QColor(roles.accent).name(), QColor(roles.onAccent).name())
                         .arg(radius)
                         .arg(bobAlpha(QColor(roles.text), 0.12).name(QColor::HexArgb),
                              bobAlpha(QColor(roles.text), 0.38).name(QColor::HexArgb)));
  buttons->addWidget(cancel_);
  buttons->addSpacing(8);
  buttons->addWidget(ok_);
  column->addLayout(buttons);
  if (dark) {
    setStyleSheet(QStringLiteral("QDialog#batch-rename-dialog { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(QColor(look.palette.darkBase).name(),
                           bobAlpha(QColor(look.palette.darkMuted), 0.15).name(QColor::HexArgb))
                      .arg(radius));
  }
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.trimmed().isEmpty()); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // pattern_ has to be set before accept(), because accept() emits finished and
  // showBatchRenameDialog() reads the pattern after that signal. Cancelling goes straight to
  // reject() and leaves pattern_ as it was.
  connect(ok_, &QPushButton::clicked, this, [this] {
    const QString trimmed = field_->text().trimmed();
    if (trimmed.isEmpty()) return;
    pattern_ = trimmed;
    accept();
  });
  // click() does nothing on a disabled button, so Return in a blank field leaves the dialog open.
  connect(field_, &QLineEdit::returnPressed, ok_, &QPushButton::click);
  retranslate();
  field_->setFocus(Qt::OtherFocusReason);
}

// Sets the texts that depend on the language, both at construction and when the language changes
// while the dialog is open. What the user has typed is left alone.
void BatchRenameDialog::retranslate() {
  setWindowTitle(AppLocalizations::batchOpsRenameDialogTitle());
  title_->setText(AppLocalizations::batchOpsRenameDialogTitle());
  field_->setPlaceholderText(AppLocalizations::batchOpsRenamePatternHint());
  field_->setAccessibleName(AppLocalizations::batchOpsRenamePatternHint());
  help_->setText(AppLocalizations::batchOpsRenamePatternHelp());
  cancel_->setText(AppLocalizations::commonCancel());
  ok_->setText(AppLocalizations::commonOk());
}

void BatchRenameDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

QCoro::Task<std::optional<QString>> showBatchRenameDialog(QWidget* context) {
  // Parented to the window of the context, which can delete the dialog while this coroutine waits;
  // the guarded pointer turns null in that case.
  QPointer<BatchRenameDialog> dialog = new BatchRenameDialog(context ? context->window() : nullptr);
  // The dialog must survive its own closing, as the pattern is read from it after finished. It is
  // deleted by hand at the end.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  QPointer<QWidget> barrier = context ? dialogs::dialogBarrier(context->window()) : nullptr;
  dialog->field()->setFocus(Qt::OtherFocusReason);
  co_await qCoro(dialog.data(), &QDialog::finished);
  // With the dialog gone there is no pattern to read, which counts as a cancel for the caller.
  if (!dialog) co_return std::nullopt;
  std::optional<QString> pattern = dialog->pattern();
  // The barrier watches the dialog until its own deferred deletion; the dialog goes after it, so
  // the barrier never sees it half destroyed.
  dialog->hide();
  if (barrier) {
    QObject::connect(barrier.data(), &QObject::destroyed, dialog.data(), &QObject::deleteLater);
  } else {
    dialog->deleteLater();
  }
  co_return pattern;
}

// ---- the bar ----

BatchOperationsBar::BatchOperationsBar(BatchOperationsBarServices services, BatchOperationsBarOptions options,
                                       QWidget* parent)
    : QWidget(parent), services_(std::move(services)), options_(std::move(options)) {
  setObjectName(QStringLiteral("batch-operations-bar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Both prompts can be injected. The defaults set here mean that move() and rename() can call
  // them without testing for an empty function.
  if (!services_.pickFolder) {
    services_.pickFolder = [](QWidget* context, QString title) -> QCoro::Task<std::optional<QString>> {
      const QString folder = QFileDialog::getExistingDirectory(context, title);
      // The Qt dialog answers a cancel with an empty string, which becomes none here.
      co_return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    };
  }
  if (!services_.askRenamePattern) services_.askRenamePattern = &showBatchRenameDialog;

  widgets_.layout = new QHBoxLayout(this);
  const int side = options_.inlineBar ? 0 : 12;
  widgets_.layout->setContentsMargins(side, 2, side, 2);
  widgets_.layout->setSpacing(0);
  widgets_.count = new QLabel(this);
  widgets_.count->setObjectName(QStringLiteral("batch-selection-count"));
  widgets_.count->setMaximumWidth(140);
  widgets_.count->setVisible(options_.showSelectionCount);
  widgets_.layout->addWidget(widgets_.count);
  if (options_.showSelectionCount) widgets_.layout->addSpacing(16);
  widgets_.scroll = new QScrollArea(this);
  widgets_.scroll->setFrameShape(QFrame::NoFrame);
  widgets_.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  widgets_.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  widgets_.scroll->setWidgetResizable(true);
  widgets_.scroll->viewport()->setAutoFillBackground(false);
  // The bar's own fill shows through the row.
  widgets_.scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  widgets_.scroll->setMinimumHeight(40);
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  widgets_.row = new QWidget;
  widgets_.row->setAutoFillBackground(false);
  widgets_.rowLayout = new QHBoxLayout(widgets_.row);
  widgets_.rowLayout->setContentsMargins(0, 1, 0, 1);
  widgets_.rowLayout->setSpacing(8);
  widgets_.scroll->setWidget(widgets_.row);
  widgets_.layout->addWidget(widgets_.scroll, 1);
  // An inline bar with a count lays out from the right: the count at the right end.
  if (options_.inlineBar && options_.showSelectionCount) setLayoutDirection(Qt::RightToLeft);

  if (services_.actions && services_.actions->lists.selection) {
    connect(services_.actions->lists.selection, &downloads::BatchSelectionProvider::changed, this, &BatchOperationsBar::refresh);
  }
  if (services_.actions && services_.actions->downloads) {
    // Change signals from the notifier are merged into one refresh per turn of the event loop,
    // while a change of selection refreshes at once. The helper is tied to the bar as its owner,
    // so no call arrives after the bar has been destroyed.
    downloadsChanged_ = std::make_unique<RefreshOncePerTurn>(this, [this] { refresh(); });
    connect(services_.actions->downloads.get(), &downloads::DownloadsNotifier::changed, this,
            [this] { downloadsChanged_->request(); });
  }
  // Comes last, since it measures and fills the widgets created above. With built_ still false it
  // sets the visibility and builds the row in any case.
  refresh();
}

BatchOperationsBar::~BatchOperationsBar() = default;

// The rows set which ids the bar may act on and in what order. Their status is not used: refresh()
// takes that from the notifier's state.
void BatchOperationsBar::setDownloads(QList<downloads::DownloadEntity> downloads) {
  downloads_ = std::move(downloads);
  refresh();
}

QSet<qint64> BatchOperationsBar::currentSelection() const {
  return services_.actions && services_.actions->lists.selection ? services_.actions->lists.selection->value()
                                                                 : QSet<qint64>{};
}

// Without a selection provider there is nothing to change.
void BatchOperationsBar::removeFromSelection(const QSet<qint64>& handled) {
  if (!services_.actions || !services_.actions->lists.selection) return;
  services_.actions->lists.selection->set(
      selectionAfterBatchAction(services_.actions->lists.selection->value(), handled));
}

// The room left for the buttons. A bar 600 wide with side margins of 12 and a count label of 80
// leaves 600 - 24 - (80 + 16) = 480. The 16 is the spacing the constructor puts after the label.
int BatchOperationsBar::actionAreaWidth() const {
  const QMargins m = widgets_.layout->contentsMargins();
  int width = this->width() - m.left() - m.right();
  if (options_.showSelectionCount) width -= widgets_.count->sizeHint().width() + 16;
  return width;
}

void BatchOperationsBar::refresh() {
  // Stands in for the state when there is no notifier. It must be declared here, because state is
  // a reference and may point to it for the rest of the method.
  const downloads::DownloadsState empty;
  const downloads::DownloadsState& state = services_.actions && services_.actions->downloads
                                    ? services_.actions->downloads->state()
                                    : empty;
  const bool canSend = services_.actions && services_.actions->handOffs.sendToDevice;
  BatchSelectionActions offered = batchSelectionActions(currentSelection(), downloads_, state, canSend);
  const bool visible = !offered.scoped.isEmpty();
  const bool wide = actionAreaWidth() >= kBatchBarWideWidth;
  const QList<BatchBarAction> shown =
      batchBarActions(offered, wide, options_.showDelete, !options_.trailing.isNull());
  // The row is rebuilt just when the offered ids, the width class or the button list differ.
  // Downloads can change often for other reasons, and replacing the buttons each time would
  // discard their hover and pressed states. built_ forces the first build and those after a change
  // of language or palette.
  const bool changed = !built_ || offered != offered_ || wide != wide_ || shown != shown_;
  offered_ = std::move(offered);
  wide_ = wide;
  // isHidden() tells whether the bar itself was hidden and ignores its ancestors. isVisible()
  // would be false in a window not yet shown and would lead to a needless setVisible() on each
  // refresh. Showing can bring a resize and with it a nested refresh, so offered_ and wide_ are
  // stored first.
  if (isHidden() == visible || !built_) setVisible(visible);
  if (!changed) return;
  shown_ = shown;
  built_ = true;
  widgets_.count->setText(AppLocalizations::batchOpsSelected(offered_.scoped.size()));
  rebuildButtons();
}

// Throws the old buttons away and makes new ones from shown_, so refresh() has to store shown_,
// offered_ and wide_ before it calls this.
void BatchOperationsBar::rebuildButtons() {
  const BobLook look;
  QFont countFont = widgets_.count->font();
  countFont.setPixelSize(14);
  countFont.setWeight(QFont::Medium);
  widgets_.count->setFont(countFont);
  const QColor countColour = look.look.dark() ? QColor(look.palette.darkLightText) : QColor(look.look.scheme().onSurface);
  widgets_.count->setStyleSheet(QStringLiteral("color: %1;").arg(countColour.name()));
  // Keep the keyboard on the same action when the buttons are made again.
  std::optional<BatchBarAction> focused;
  // The map still holds the old buttons here. It is searched before the layout is emptied, since
  // hiding a button takes its focus away.
  for (auto it = widgets_.buttons.constBegin(); it != widgets_.buttons.constEnd(); ++it) {
    if (it.value()->hasFocus()) focused = static_cast<BatchBarAction>(it.key());
  }
  while (QLayoutItem* item = widgets_.rowLayout->takeAt(0)) {
    // Hidden at once: until its deletion it would still be drawn where it was.
    if (QWidget* widget = item->widget(); widget && widget != options_.trailing) {
      widget->hide();
      // Deleted later and not at once: a click can lead here through a change of selection, while
      // the clicked button is still running its own handler.
      widget->deleteLater();
    }
    // takeAt() passes the item to the caller. Deleting it frees the layout's record and not the
    // widget, which is how the trailing widget stays alive for reuse.
    delete item;
  }
  widgets_.buttons.clear();
  const bool compact = !wide_;
  // Aligned to the end of the reading direction, or to its start when the row runs from the right.
  const bool fromRight = options_.inlineBar && options_.showSelectionCount;
  // The stretch takes the free space and so pushes the buttons to the other side; a row running
  // from the right gets it after the buttons instead.
  if (!fromRight) widgets_.rowLayout->addStretch(1);
  for (const BatchBarAction action : std::as_const(shown_)) {
    QAbstractButton* button = nullptr;
    const auto make = [&](const QString& icon, const QString& label, std::optional<QColor> tint = std::nullopt,
                          bool destructive = false) {
      return new BatchActionButton(icon, label, tint, destructive, compact, widgets_.row);
    };
    switch (action) {
      case BatchBarAction::pause: button = make(QStringLiteral("pause_rounded"), AppLocalizations::downloadsPause()); break;
      case BatchBarAction::resume:
        button = make(QStringLiteral("play_arrow_rounded"), AppLocalizations::downloadsResume());
        break;
      case BatchBarAction::retry:
        button = make(QStringLiteral("refresh_rounded"), AppLocalizations::batchOpsRetry(), QColor(look.roles.accent));
        break;
      case BatchBarAction::sendToDevice:
        button = make(QStringLiteral("send_to_mobile_rounded"), AppLocalizations::contextMenuLabel(QStringLiteral("sendToDevice")));
        break;
      case BatchBarAction::addToPlaylist:
        button = make(QStringLiteral("playlist_add_rounded"), AppLocalizations::playlistRowMenuAddTo());
        break;
      case BatchBarAction::rename: button = make(QStringLiteral("edit_rounded"), AppLocalizations::batchOpsRename()); break;
      case BatchBarAction::move:
        button = make(QStringLiteral("drive_file_move_rounded"), AppLocalizations::batchOpsMove());
        break;
      case BatchBarAction::deleteSelected:
        button = make(QStringLiteral("delete_outline_rounded"), AppLocalizations::batchOpsDelete(),
                      QColor(look.look.scheme().error), true);
        break;
      case BatchBarAction::trailing:
        if (options_.trailing) {
          // Moved into the row that holds the other buttons, then put back into the layout that
          // was just emptied.
          options_.trailing->setParent(widgets_.row);
          options_.trailing->show();
          widgets_.rowLayout->addWidget(options_.trailing, 0, Qt::AlignVCenter);
        }
        // Skips the wiring below: the trailing widget keeps its own object name and click
        // behaviour, is not in the buttons map, and its Escape key does not pass through
        // eventFilter().
        continue;
      case BatchBarAction::clearSelection:
        button = make(QStringLiteral("close_rounded"), AppLocalizations::batchOpsDeselectAll());
        break;
      case BatchBarAction::more: {
        auto* more = new BatchActionButton(QStringLiteral("keyboard_control_rounded"), AppLocalizations::commonMore(),
                                           std::nullopt, false, true, widgets_.row);
        button = more;
        break;
      }
    }
    button->setObjectName(bobObjectName(action));
    // Lets eventFilter() see Escape while one of these buttons has the focus.
    button->installEventFilter(this);
    connect(button, &QAbstractButton::clicked, this, [this, action] { run(action); });
    widgets_.rowLayout->addWidget(button, 0, Qt::AlignVCenter);
    widgets_.buttons.insert(static_cast<int>(action), button);
  }
  if (fromRight) widgets_.rowLayout->addStretch(1);
  widgets_.row->setObjectName(compact ? QStringLiteral("batch-actions-compact") : QStringLiteral("batch-actions-wide"));
  if (focused) {
    // The action may no longer be offered; button() then returns null and the focus is not set
    // again.
    if (QAbstractButton* again = button(*focused)) again->setFocus(Qt::OtherFocusReason);
  }
  updateGeometry();
}

// Null when the action has no button at the moment, as with rename in a narrow bar.
QAbstractButton* BatchOperationsBar::button(BatchBarAction action) const {
  return widgets_.buttons.value(static_cast<int>(action), nullptr);
}

// The one entry for both buttons and menu items. A click handler cannot wait, so the coroutines
// are started detached. Clearing and the menu are done at once, and the trailing widget is not
// wired to this method.
void BatchOperationsBar::run(BatchBarAction action) {
  switch (action) {
    case BatchBarAction::pause: core::runDetached(pause(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::resume: core::runDetached(resume(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::retry: core::runDetached(retry(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::addToPlaylist: core::runDetached(addToPlaylist(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::sendToDevice: core::runDetached(sendToDevice(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::rename: core::runDetached(rename(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::move: core::runDetached(move(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::deleteSelected: core::runDetached(deleteSelected(), QStringLiteral("[BatchOps]")); break;
    case BatchBarAction::clearSelection: clearSelection(); break;
    case BatchBarAction::more: showMoreMenu(); break;
    case BatchBarAction::trailing: break;
  }
}

void BatchOperationsBar::showMoreMenu() {
  // A further press while the menu is still there opens no second one.
  if (widgets_.menu) return;
  const BobLook look;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("batch-actions-more-menu"));
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px 0 8px; }"));
  QAction* rename = menu->addAction(toolbarIcon(QStringLiteral("edit_rounded"), look.content()), AppLocalizations::batchOpsRename());
  rename->setData(QStringLiteral("rename"));
  QAction* move = menu->addAction(toolbarIcon(QStringLiteral("drive_file_move_rounded"), look.content()),
                                  AppLocalizations::batchOpsMove());
  move->setData(QStringLiteral("move"));
  // The menu items go through run() like the wide buttons, so both layouts take the same path. The
  // ids are read when the item is chosen and not when the menu opens.
  connect(rename, &QAction::triggered, this, [this] { run(BatchBarAction::rename); });
  connect(move, &QAction::triggered, this, [this] { run(BatchBarAction::move); });
  widgets_.menu = menu;
  QAbstractButton* anchor = button(BatchBarAction::more);
  // Opens below the more button, or below the bar itself when that button is not there.
  menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint(0, height())));
}

void BatchOperationsBar::clearSelection() {
  // The callback replaces the reset of the provider and does not add to it: a host that sets it
  // must clear the selection itself. The deselect button and Escape both come here.
  if (options_.onClearSelection) {
    options_.onClearSelection();
  } else if (services_.actions && services_.actions->lists.selection) {
    services_.actions->lists.selection->set({});
  }
}

QCoro::Task<void> BatchOperationsBar::pause() {
  // The shape shared by the action coroutines. What is needed after the wait is copied first: a
  // refresh can replace offered_ and the bar can be destroyed meanwhile. The shared pointer keeps
  // the services alive, so the selection can still be updated without the bar.
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  const QList<qint64> ids = offered_.pausable;
  if (!services || !services->downloads || ids.isEmpty()) co_return;
  const QSet<qint64> accepted = co_await services->downloads->bulk().bulkPauseAcceptedIds(ids);
  // The selection is read again after the wait, so downloads selected in the meantime stay
  // selected. Refused ids stay too, ready for another try: {1, 2, 3} with {1, 2} accepted leaves
  // {3}, and failed is 1.
  if (services->lists.selection)
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), accepted));
  const qint64 failed = ids.size() - accepted.size();
  // From here on the bar itself is needed, for the message and the signal.
  if (!self) co_return;
  if (failed > 0) controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(accepted.size(), failed));
  Q_EMIT self->actionFinished(BatchBarAction::pause);
}

// Runs the same steps as pause() on the resumable ids. Full success shows no message in either; a
// partial one shows a warning with both counts.
QCoro::Task<void> BatchOperationsBar::resume() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  const QList<qint64> ids = offered_.resumable;
  if (!services || !services->downloads || ids.isEmpty()) co_return;
  const QSet<qint64> accepted = co_await services->downloads->bulk().bulkResumeAcceptedIds(ids);
  if (services->lists.selection)
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), accepted));
  const qint64 failed = ids.size() - accepted.size();
  if (!self) co_return;
  if (failed > 0) controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(accepted.size(), failed));
  Q_EMIT self->actionFinished(BatchBarAction::resume);
}

QCoro::Task<void> BatchOperationsBar::retry() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  const QList<qint64> ids = offered_.retryable;
  if (!services || !services->downloads) co_return;
  // Ids are not tested for being empty up front as in pause(); the test two lines below ends that
  // case without a message or a signal.
  const QSet<qint64> accepted = co_await services->downloads->retries().bulkRetryAcceptedIds(bobSet(ids));
  const qint64 failed = ids.size() - accepted.size();
  if (accepted.isEmpty() && failed == 0) co_return;
  if (services->lists.selection)
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), accepted));
  if (!self) co_return;
  // Unlike pause() and resume(), a retry also reports full success. If all are refused, accepted
  // is empty and failed is above 0, so the warning appears.
  if (failed > 0) {
    controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(accepted.size(), failed));
  } else {
    controls::AppSnackBar::success(self, AppLocalizations::batchOpsSuccessRetry(accepted.size()));
  }
  Q_EMIT self->actionFinished(BatchBarAction::retry);
}

QCoro::Task<void> BatchOperationsBar::move() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  const QList<qint64> ids = offered_.fileIds;
  // Copied into the coroutine's frame because the original lives in the bar. A lambda that is a
  // coroutine reads its captures from the function object, which therefore has to last as long as
  // the wait does.
  const auto pick = services_.pickFolder;
  if (!services || !services->downloads || ids.isEmpty()) co_return;
  const std::optional<QString> folder = co_await pick(this, AppLocalizations::batchOpsMoveDialogTitle());
  // If the bar goes away while the folder is being picked, nothing is moved. Once the move has
  // begun, it is followed through without the bar.
  if (!folder || folder->isEmpty() || !self) co_return;
  // The folder and the ids go to the notifier as they are: it alone builds and checks the paths.
  const downloads::BatchResult result = co_await services->downloads->bulk().bulkMove(ids, *folder);
  // The result is read as counts, which do not tell which ids failed. So the ids are deselected
  // together or not at all: 4 moved and 1 failed leaves all 5 selected.
  if (result.failed == 0 && services->lists.selection) {
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), bobSet(ids)));
  }
  if (!self) co_return;
  if (result.failed == 0) {
    controls::AppSnackBar::success(self, AppLocalizations::batchOpsSuccessMove(result.succeeded));
  } else {
    controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(result.succeeded, result.failed));
  }
  Q_EMIT self->actionFinished(BatchBarAction::move);
}

// Follows move(), with a pattern asked for in place of the folder. The pattern is tested and
// trimmed here as well, because askRenamePattern can be supplied from outside and may return
// blanks.
QCoro::Task<void> BatchOperationsBar::rename() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  const QList<qint64> ids = offered_.fileIds;
  const auto ask = services_.askRenamePattern;
  if (!services || !services->downloads || ids.isEmpty()) co_return;
  const std::optional<QString> pattern = co_await ask(this);
  if (!pattern || pattern->trimmed().isEmpty() || !self) co_return;
  const downloads::BatchResult result = co_await services->downloads->bulk().bulkRename(ids, pattern->trimmed());
  if (result.failed == 0 && services->lists.selection) {
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), bobSet(ids)));
  }
  if (!self) co_return;
  if (result.failed == 0) {
    controls::AppSnackBar::success(self, AppLocalizations::batchOpsSuccessRename(result.succeeded));
  } else {
    controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(result.succeeded, result.failed));
  }
  Q_EMIT self->actionFinished(BatchBarAction::rename);
}

QCoro::Task<void> BatchOperationsBar::deleteSelected() {
  QPointer<BatchOperationsBar> self = this;
  if (!services_.actions || !services_.actions->downloads) co_return;
  // Offered ids are matched against the notifier's current state, so a download that has gone
  // since the last refresh drops out, and the entities passed on are the current ones.
  const QSet<qint64> deletable = bobSet(offered_.deletable);
  QList<downloads::DownloadEntity> downloads;
  for (const downloads::DownloadEntity& d : services_.actions->downloads->state().downloads) {
    if (deletable.contains(d.id)) downloads.append(d);
  }
  if (downloads.isEmpty()) co_return;
  // No result is read, so the selection is not changed here and actionFinished follows however the
  // call ends, provided the bar still exists.
  co_await deleteDownloadsWithFileAwareness(DownloadActionContext{this, services_.actions}, std::move(downloads));
  if (self) Q_EMIT self->actionFinished(BatchBarAction::deleteSelected);
}

QCoro::Task<void> BatchOperationsBar::addToPlaylist() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  // Works on all scoped ids whatever their status, unlike the actions tied to one of the narrower
  // lists.
  const QList<qint64> ids = offered_.scoped;
  if (!services || !services->dialogs.addToPlaylist || ids.isEmpty()) co_return;
  const std::optional<std::pair<qint64, QString>> added = co_await services->dialogs.addToPlaylist(this, ids);
  // None ends the action without a message, a signal or a change of selection. The bar is tested
  // before the selection is updated here, so without it the ids stay selected, which differs from
  // pause() and move().
  if (!self || !added) co_return;
  if (services->lists.selection)
    services->lists.selection->set(selectionAfterBatchAction(services->lists.selection->value(), bobSet(ids)));
  controls::AppSnackBar::success(self, AppLocalizations::playlistAddSuccess(added->first, added->second));
  Q_EMIT self->actionFinished(BatchBarAction::addToPlaylist);
}

QCoro::Task<void> BatchOperationsBar::sendToDevice() {
  QPointer<BatchOperationsBar> self = this;
  const std::shared_ptr<const DownloadActionServices> services = services_.actions;
  // Either all scoped ids or nothing, as batchSelectionActions() fills this list. The selection is
  // kept after sending.
  const QList<qint64> ids = offered_.sendable;
  if (!services || !services->handOffs.sendToDevice || ids.isEmpty()) co_return;
  co_await services->handOffs.sendToDevice(this, ids);
  if (self) Q_EMIT self->actionFinished(BatchBarAction::sendToDevice);
}

QSize BatchOperationsBar::sizeHint() const { return {QWidget::sizeHint().width(), std::max(44, QWidget::sizeHint().height())}; }

// A minimum width of 0 lets the window shrink the bar below the width of its buttons; the row then
// scrolls sideways.
QSize BatchOperationsBar::minimumSizeHint() const { return {0, 44}; }

void BatchOperationsBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The width decides between the wide and the compact row. Most resizes stay on one side of
  // kBatchBarWideWidth, and refresh() then leaves the buttons as they are.
  refresh();
}

void BatchOperationsBar::paintEvent(QPaintEvent*) {
  // An inline bar paints no fill, so the surface behind it shows.
  if (options_.inlineBar) return;
  const BobLook look;
  QPainter p(this);
  p.fillRect(rect(), bobAlpha(QColor(look.roles.accentContainer), look.look.dark() ? 0.4 : 0.5));
}

bool BatchOperationsBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractButton*>(watched)) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      clearSelection();
      // Consumes the key, so that Escape clears the selection and does not also reach the button
      // or a parent that would act on it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BatchOperationsBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
    // Labels and tints are fixed when a button is made, and refresh() would find the same actions
    // and keep the old buttons. Resetting built_ makes it build them again.
    built_ = false;
    refresh();
  }
  QWidget::changeEvent(event);
}

}  // namespace app::download_views
