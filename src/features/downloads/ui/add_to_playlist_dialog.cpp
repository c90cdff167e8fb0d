/*
 * Adds downloads or media items to a user playlist, new or existing, through a modal dialog
 * awaited as a coroutine. The dialog draws its list from a shared provider, holds back answers
 * older than the read it asked for on opening, and paints the rows itself. Picking a row or
 * entering a name starts a detached task that locks the controls, writes through the repository
 * or, for media items, in one database transaction, and then refreshes the provider. A failure
 * unlocks the dialog and shows the reason; a success stores the result before closing, since the
 * awaiting function reads it afterwards.
 */
#include "features/downloads/public/ui/add_to_playlist_dialog.h"

#include "core/database/app_database.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/dialogs/dialog_barrier.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app::downloads {

using core::Result;
using l10n::AppLocalizations;

namespace {

// Goes through fromRgba because building a QColor straight from a QRgb drops its alpha and makes
// it opaque.
QColor playlistRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// Replaces the colour's alpha rather than scaling it: a half-transparent colour given 0.08 ends at
// 0.08, not 0.04.
QColor playlistWithAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// A weight of zero or less, such as the default -1, keeps the weight the text role already has.
QFont playlistFont(theme::TextRole role, int weight = -1) {
  QFont font = theme::AppTypography::font(theme::AppTypography::textTheme(role));
  if (weight > 0) font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

bool playlistDarkTheme() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// The repository's own words for the same case.
core::ValidationException playlistGone(const QString& playlistId) {
  return core::AppException::validation(QStringLiteral("Playlist %1 no longer exists").arg(playlistId),
                                        core::TextMap{{QStringLiteral("playlist"), QStringLiteral("notFound")}});
}

}  // namespace

// Turns each control character into a space and then trims the ends, so a pasted "\nRoad\tmix "
// becomes "Road mix". Input made only of spaces and control characters comes out empty, which
// createNew reports as a missing name.
QString cleanPlaylistName(const QString& typed) {
  QString out = typed;
  for (QChar& c : out) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  }
  return out.trimmed();
}

// ---- media items ----

QCoro::Task<Result<UserPlaylistChange>> MediaPlaylistAdditions::createWithItems(database::AppDatabase& db,
                                                                                QStringList mediaItemIds,
                                                                                QString title) {
  // Only the ends are trimmed here; control characters inside the title have to be replaced by the
  // caller, as createNew does with cleanPlaylistName.
  const QString name = title.trimmed();
  // The same names as the download repository's playlists.
  if (const std::optional<QString> problem = userPlaylistTitleProblem(name)) {
    // Refused before the transaction opens, so a bad title writes nothing.
    co_return Result<UserPlaylistChange>::failure(core::AppException::validation(*problem));
  }
  // Chosen ahead of the writes because the playlist row, its items and the returned change must
  // all carry the same id.
  const QString playlistId = download_rules::newUserPlaylistId();
  database::UserPlaylistQueries queries(db);
  // The lambda captures by reference, which holds because this coroutine's frame, with its
  // by-value parameters, stays alive while the transaction is awaited. Both writes must be given
  // tx, or they would not belong to that transaction.
  Result<qint64> added = co_await db.transaction([&](database::QueryScope tx) -> QCoro::Task<Result<qint64>> {
    Result<void> created = co_await queries.upsertUserPlaylist(playlistId, name, tx);
    if (created.isFailure()) co_return Result<qint64>::failure(created.exceptionOrNull());
    co_return co_await queries.addMediaItemsToUserPlaylist(mediaItemIds, playlistId, tx);
  });
  // The transaction's value is the number of items added, which ends up in the change's
  // addedCount.
  if (added.isFailure()) co_return Result<UserPlaylistChange>::failure(added.exceptionOrNull());
  core::appLogger.info(
      QStringLiteral("Created user playlist %1 (%2) with %3 media item(s)").arg(playlistId, name).arg(added.dataOrThrow()));
  co_return Result<UserPlaylistChange>::success(UserPlaylistChange{added.dataOrThrow(), playlistId, name});
}

// Adds to a playlist that must still exist. The title is neither looked up nor compared with the
// stored one; it is only handed back in the change so that the caller can name the playlist.
QCoro::Task<Result<UserPlaylistChange>> MediaPlaylistAdditions::addItems(database::AppDatabase& db,
                                                                         QStringList mediaItemIds, QString playlistId,
                                                                         QString title) {
  database::UserPlaylistQueries queries(db);
  // The check and the add share one transaction, so a playlist deleted meanwhile gets nothing.
  Result<qint64> added = co_await db.transaction([&](database::QueryScope tx) -> QCoro::Task<Result<qint64>> {
    Result<bool> exists = co_await queries.userPlaylistExists(playlistId, tx);
    if (exists.isFailure()) co_return Result<qint64>::failure(exists.exceptionOrNull());
    // A missing playlist is a successful query that answers false, so it has to be turned into a
    // failure here, before the add.
    if (!exists.dataOrThrow()) co_return Result<qint64>::failure(playlistGone(playlistId));
    co_return co_await queries.addMediaItemsToUserPlaylist(mediaItemIds, playlistId, tx);
  });
  if (added.isFailure()) co_return Result<UserPlaylistChange>::failure(added.exceptionOrNull());
  co_return Result<UserPlaylistChange>::success(UserPlaylistChange{added.dataOrThrow(), playlistId, title});
}

// ---- the rows ----

void UserPlaylistListModel::setPlaylists(QList<UserPlaylistSummary> playlists) {
  // The whole list is replaced under a model reset, so views drop their current row and selection,
  // and indexes taken earlier are no longer valid.
  beginResetModel();
  playlists_ = std::move(playlists);
  endResetModel();
}

// The model is flat: a valid parent is itself a row and has no children, so it must report 0.
int UserPlaylistListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(playlists_.size());
}

// The tooltip repeats the title in full because the delegate may cut it short. Screen readers get
// title and count together, as in "Road mix, 12". An index outside the list gives an empty
// QVariant.
QVariant UserPlaylistListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= playlists_.size()) return {};
  const UserPlaylistSummary& playlist = playlists_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return playlist.title;
    case Qt::AccessibleTextRole:
      return playlist.title + QStringLiteral(", ") + QString::number(playlist.count);
    case countRole: return playlist.count;
    case idRole: return playlist.playlistId;
    default: return {};
  }
}

// The height of 52 is also used by showPlaylists to size the list, and the view is told that its
// rows are uniform, so the two numbers must change together.
QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {0, 52}; }

// Paints one row from the outside in: tile at the left, badge at the right, then the title in the
// space between. Colours are looked up on each call, so a repaint after a theme change picks up
// the new ones.
void PlaylistRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn so that the whole row, text included, fades while an add is
  // running.
  painter->setOpacity(enabled_ ? 1.0 : 0.4);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = playlistDarkTheme();
  const QRect row = option.rect;
  if (enabled_ && (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))) {
    painter->fillRect(row, playlistWithAlpha(playlistRgba(roles.accent), 0.06));
  }
  // Inset by 2 on each side, which leaves the 2-wide pen, reaching 1 beyond its rectangle, inside
  // the row.
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(playlistRgba(roles.focus), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(row).adjusted(2, 2, -2, -2), 8, 8);
  }
  // The icon tile.
  const QColor accent = playlistRgba(theme::AppColors::palette().accentHighlight);
  const QRectF tile(row.left() + 12, row.center().y() - 15.5, 32, 32);
  painter->setPen(QPen(playlistRgba(roles.border), 1));
  painter->setBrush(dark ? playlistRgba(theme::AppColors::palette().homeDarkAccentSoft) : playlistWithAlpha(accent, 0.08));
  painter->drawRoundedRect(tile, 8, 8);
  controls::paintGlyph(*painter, controls::AppGlyph::playlist, tile.adjusted(7, 7, -7, -7), accent);
  // The badge first, so the title takes only what is left.
  const QString count = QString::number(index.data(UserPlaylistListModel::countRole).toLongLong());
  const QFont badgeFont = playlistFont(theme::TextRole::labelMedium, QFont::Bold);
  // Eight pixels of padding on each side of the number, but never narrower than 28: a number 8
  // wide needs 24 and gets 28, one 20 wide gets 36.
  const int badgeWidth = std::max(28, QFontMetrics(badgeFont).horizontalAdvance(count) + 16);
  const QRectF badge(row.right() - 12 - badgeWidth, row.center().y() - 11, badgeWidth, 22);
  painter->setPen(Qt::NoPen);
  painter->setBrush(playlistRgba(roles.surface3));
  painter->drawRoundedRect(badge, 11, 11);
  painter->setFont(badgeFont);
  painter->setPen(playlistRgba(roles.textSecondary));
  painter->drawText(badge, Qt::AlignCenter, count);
  const QFont titleFont = playlistFont(theme::TextRole::bodyLarge, QFont::DemiBold);
  painter->setFont(titleFont);
  painter->setPen(playlistRgba(roles.text));
  // Leaves 12 between tile and title and 12 between title and badge. In a row from 0 to 399 with a
  // 28-wide badge, the tile ends at 44 and the badge starts at 359, so the title box starts at 56,
  // is 291 wide and ends at 347.
  const QRect titleBox(qRound(tile.right()) + 12, row.top(), qRound(badge.left()) - qRound(tile.right()) - 24, row.height());
  painter->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeading,
                    QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, titleBox.width()));
  // The last row gets no divider. QRect's bottom is top + height - 1, so for a row at 0 it is 51,
  // and the line at 51.5 fills exactly the row's last pixel line.
  if (index.row() + 1 < index.model()->rowCount()) {
    painter->setPen(QPen(playlistRgba(roles.border), 1));
    painter->drawLine(QPointF(row.left() + 12, row.bottom() + 0.5), QPointF(row.right() - 12, row.bottom() + 0.5));
  }
  // The view uses the same painter for the next row, so opacity, font and pen must not leak out of
  // this one.
  painter->restore();
}

// ---- the dialog ----

AddToPlaylistDialog::AddToPlaylistDialog(QList<qint64> downloadIds, QStringList mediaItemIds,
                                         AddToPlaylistServices services, QWidget* parent)
    : QDialog(parent),
      downloadIds_(std::move(downloadIds)),
      mediaItemIds_(std::move(mediaItemIds)),
      services_(std::move(services)) {
  setObjectName(QStringLiteral("add-to-playlist-dialog"));
  setModal(true);
  setMinimumWidth(440);
  setMaximumWidth(500);
  // At most 86% of the parent window's height but not below 320: a window 1000 high allows 860,
  // one 300 high gives 258 and so 320. Without a parent no such limit is set.
  if (parent) setMaximumHeight(std::max(320, qRound(parent->window()->height() * 0.86)));
  const theme::AppSemanticColors roles = theme::AppColors::roles();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(controls::glyphPixmap(controls::AppGlyph::playlist, playlistRgba(roles.accent), 22, devicePixelRatioF()));
  title_ = new QLabel;
  title_->setFont(playlistFont(theme::TextRole::titleLarge));
  close_ = new QToolButton;
  close_->setObjectName(QStringLiteral("add-to-playlist-close"));
  close_->setText(QStringLiteral("✕"));
  close_->setAutoRaise(true);
  header->addWidget(icon);
  header->addWidget(title_, 1);
  header->addWidget(close_);
  column->addLayout(header);

  listArea_ = new QStackedWidget;
  listArea_->setMaximumHeight(260);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("add-to-playlist-rows"));
  list_->setModel(&model_);
  delegate_ = new PlaylistRowDelegate(list_);
  list_->setItemDelegate(delegate_);
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->viewport()->setCursor(Qt::PointingHandCursor);
  auto* messageBox = new QWidget;
  auto* messageRow = new QHBoxLayout(messageBox);
  messageRow->setContentsMargins(16, 16, 16, 16);
  messageRow->setSpacing(12);
  messageIcon_ = new QLabel;
  messageIcon_->setFixedSize(34, 34);
  messageIcon_->setAlignment(Qt::AlignCenter);
  message_ = new QLabel;
  message_->setObjectName(QStringLiteral("add-to-playlist-message"));
  message_->setWordWrap(true);
  // Load errors put a reason from elsewhere into this label; as plain text, its angle brackets are
  // shown and not read as markup.
  message_->setTextFormat(Qt::PlainText);
  message_->setFont(playlistFont(theme::TextRole::bodyMedium, QFont::Medium));
  messageRow->addWidget(messageIcon_, 0, Qt::AlignTop);
  messageRow->addWidget(message_, 1);
  auto* loading = new QWidget;
  loading->setFixedHeight(96);
  auto* loadingRow = new QHBoxLayout(loading);
  loadingRow->addWidget(new controls::ProgressRing(controls::ProgressRing::Look{}), 0, Qt::AlignCenter);
  // The order of these three pages matters: showPlaylists and listMessage address the loading page
  // as index 0 and the message page as index 1.
  listArea_->addWidget(loading);
  listArea_->addWidget(messageBox);
  listArea_->addWidget(list_);
  column->addWidget(listArea_);

  createLabel_ = new QLabel;
  createLabel_->setFont(playlistFont(theme::TextRole::titleSmall));
  column->addWidget(createLabel_);
  name_ = new QLineEdit;
  name_->setObjectName(QStringLiteral("add-to-playlist-name"));
  createLabel_->setBuddy(name_);
  column->addWidget(name_);
  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("add-to-playlist-error"));
  error_->setWordWrap(true);
  error_->setTextFormat(Qt::PlainText);
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, playlistRgba(roles.error));
  error_->setPalette(errorPalette);
  error_->hide();
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton;
  cancel_->setObjectName(QStringLiteral("add-to-playlist-cancel"));
  cancel_->setProperty("kind", QStringLiteral("text"));
  // Neither button may become the dialog's automatic default. Otherwise Enter in the name field
  // could press one of them on top of the returnPressed handler below.
  cancel_->setAutoDefault(false);
  busyRing_ = new controls::ProgressRing(controls::ProgressRing::Look{14, 2.0});
  busyRing_->hide();
  create_ = new QPushButton;
  create_->setObjectName(QStringLiteral("add-to-playlist-create"));
  create_->setProperty("kind", QStringLiteral("filled"));
  create_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(busyRing_);
  buttons->addWidget(create_);
  column->addLayout(buttons);

  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  QPointer<AddToPlaylistDialog> self(this);
  connect(create_, &QPushButton::clicked, this, [self] {
    if (self) core::runDetached(self->createNew(), QStringLiteral("[Playlist]"));
  });
  connect(name_, &QLineEdit::returnPressed, this, [self] {
    if (self) core::runDetached(self->createNew(), QStringLiteral("[Playlist]"));
  });
  // textEdited fires for the user's typing and not for setText, so an old error goes away with the
  // first change to the name.
  connect(name_, &QLineEdit::textEdited, this, [this] {
    if (!error_->isHidden()) showError({});
  });
  // Covers the keyboard and styles that activate on a click. The row's summary is passed by value,
  // so a later model reset cannot change what is being added.
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    if (busy_ || !index.isValid()) return;
    core::runDetached(addToExisting(model_.playlists().at(index.row())), QStringLiteral("[Playlist]"));
  });
  // Where the style activates on a single click, activated already fires for that click, and
  // handling both would start two adds. Where it takes a double click, the first click starts the
  // add, and the activation that follows finds busy_ set while it runs.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    // Single-click activation is a style choice; a click always adds here.
    if (busy_ || !index.isValid() || style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick)) return;
    core::runDetached(addToExisting(model_.playlists().at(index.row())), QStringLiteral("[Playlist]"));
  });
  if (services_.playlists) {
    // Connected before start() and refresh(), so that an answer announced during those calls is
    // not missed.
    connect(services_.playlists.get(), &UserPlaylistsProvider::changed, this, &AddToPlaylistDialog::showPlaylists);
    // Read again on open, and shown only once that read answers: the list may have changed since
    // the provider last read it (another writer on the file tells nobody).
    const bool fresh = !services_.playlists->latest().has_value();
    services_.playlists->start();
    if (!fresh) services_.playlists->refresh();
    // Taken after the read has been requested, so it names that read. With openRead_ at 3, an
    // answered generation of 2 keeps the loading page up, while 3 or later is shown.
    openRead_ = services_.playlists->readGeneration();
  }
  // Both calls need every widget above to exist. showPlaylists runs once by hand because the
  // provider may have nothing new to announce, or may not be there at all.
  retranslate();
  showPlaylists();
  name_->setFocus();
}

AddToPlaylistDialog::~AddToPlaylistDialog() = default;

void AddToPlaylistDialog::retranslate() {
  const int itemCount = static_cast<int>(downloadIds_.size() + mediaItemIds_.size());
  setWindowTitle(AppLocalizations::playlistAddDialogTitle(itemCount));
  title_->setText(AppLocalizations::playlistAddDialogTitle(itemCount));
  close_->setToolTip(AppLocalizations::commonCancel());
  close_->setAccessibleName(AppLocalizations::commonCancel());
  list_->setAccessibleName(AppLocalizations::playlistAddDialogTitle(itemCount));
  createLabel_->setText(AppLocalizations::playlistAddDialogCreateNew());
  name_->setPlaceholderText(AppLocalizations::playlistAddDialogNameHint());
  name_->setAccessibleName(AppLocalizations::playlistAddDialogNameHint());
  cancel_->setText(AppLocalizations::commonCancel());
  create_->setText(AppLocalizations::playlistAddDialogCreateButton());
  // Message and error are kept as functions and called again here, so text already on screen
  // changes language too. Both are empty when there is nothing to show.
  if (messageText_) message_->setText(messageText_());
  if (errorText_) error_->setText(errorText_());
}

void AddToPlaylistDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Tells which page is up: an empty string for the list, "loading" while waiting, otherwise the
// message as displayed.
QString AddToPlaylistDialog::listMessage() const {
  if (listArea_->currentWidget() == list_) return QString();
  if (listArea_->currentIndex() == 0) return QStringLiteral("loading");
  return message_->text();
}

// Picks the page from the provider's state, in this order: no provider, no recent enough answer,
// failed read, empty list, rows. Runs on each change the provider announces, so it may replace the
// rows while the dialog is open.
void AddToPlaylistDialog::showPlaylists() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const auto showMessage = [this](controls::AppGlyph glyph, l10n::LiveText text, const QColor& colour) {
    // Sized in device pixels, 68 by 68 at a ratio of 2, then given that ratio so that the drawing
    // below can use the logical 34 by 34.
    QPixmap tile(QSize(34, 34) * devicePixelRatioF());
    tile.setDevicePixelRatio(devicePixelRatioF());
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(playlistWithAlpha(colour, 0.08));
    painter.drawRoundedRect(QRectF(0, 0, 34, 34), 8, 8);
    controls::paintGlyph(painter, glyph, QRectF(8, 8, 18, 18), colour);
    // Painting has to end before the label takes its copy of the pixmap.
    painter.end();
    messageIcon_->setPixmap(tile);
    messageText_ = std::move(text);
    message_->setText(messageText_());
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, playlistRgba(playlistDarkTheme() ? theme::AppColors::palette().darkMetaText
                                                                            : theme::AppColors::roles().textSecondary));
    message_->setPalette(palette);
    listArea_->setCurrentIndex(1);
  };
  // A pointer to the optional keeps two cases apart: null means there is no provider, an empty
  // optional means it has not answered yet.
  const std::optional<UserPlaylistsProvider::Value>* latest = services_.playlists ? &services_.playlists->latest() : nullptr;
  if (!latest || !latest->has_value() || services_.playlists->answeredGeneration() < openRead_) {
    if (!services_.playlists) {
      showMessage(controls::AppGlyph::playlist, &AppLocalizations::playlistAddDialogEmpty,
                  playlistRgba(theme::AppColors::palette().accentHighlight));
    } else {
      listArea_->setCurrentIndex(0);
    }
    return;
  }
  const UserPlaylistsProvider::Value& value = **latest;
  if (value.isFailure()) {
    // The reason is captured as finished text; only the sentence around it is built again when the
    // language changes.
    showMessage(controls::AppGlyph::errorOutline,
                [reason = core::readableMessage(value.exceptionOrNull())] {
                  return AppLocalizations::playlistAddDialogLoadError(reason);
                },
                playlistRgba(roles.error));
    return;
  }
  if (value.dataOrThrow().isEmpty()) {
    showMessage(controls::AppGlyph::playlist, &AppLocalizations::playlistAddDialogEmpty,
                playlistRgba(theme::AppColors::palette().accentHighlight));
    return;
  }
  // Cleared so that retranslate leaves the hidden message label alone while the rows are up.
  messageText_ = {};
  model_.setPlaylists(value.dataOrThrow());
  // Fits the list to its rows until it reaches the area's limit of 260: three rows give 158, four
  // give 210, and five would need 262, so from there on it scrolls.
  list_->setFixedHeight(std::min(260, static_cast<int>(model_.rowCount()) * 52 + 2));
  listArea_->setCurrentWidget(list_);
}

// busy_ is what stops a second add, since the row handlers and both coroutines test it; disabling
// the controls makes that visible. The explicit viewport update is needed because the view does
// not notice a flag changed in its delegate.
void AddToPlaylistDialog::setBusy(bool busy) {
  busy_ = busy;
  delegate_->setEnabledRows(!busy);
  list_->viewport()->setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
  list_->viewport()->update();
  name_->setEnabled(!busy);
  cancel_->setEnabled(!busy);
  close_->setEnabled(!busy);
  create_->setEnabled(!busy);
  busyRing_->setVisible(busy);
}

// An empty function, or one that returns an empty string, hides the label.
void AddToPlaylistDialog::showError(l10n::LiveText message) {
  errorText_ = std::move(message);
  error_->setText(errorText_ ? errorText_() : QString());
  error_->setVisible(!error_->text().isEmpty());
}

// Makes a new playlist from the typed name. Between the busy_ test and setBusy(true) nothing is
// awaited, so the button and the Enter key cannot both get through.
QCoro::Task<void> AddToPlaylistDialog::createNew() {
  if (busy_) co_return;
  const QString name = cleanPlaylistName(name_->text());
  if (name.isEmpty()) {
    showError(&AppLocalizations::playlistAddDialogNameRequired);
    name_->setFocus();
    co_return;
  }
  setBusy(true);
  showError({});
  // The dialog may be destroyed while the write is awaited. The guard and the copied services live
  // in the coroutine's frame, so the code after the await can run without touching the dialog's
  // members.
  QPointer<AddToPlaylistDialog> self(this);
  AddToPlaylistServices services = services_;
  // Stays the answer when there are media items but no database to write them to, so the user sees
  // an error and the dialog is unlocked again.
  Result<UserPlaylistChange> outcome = Result<UserPlaylistChange>::failure(
      core::AppException::validation(QStringLiteral("Nothing to add")));
  if (mediaItemIds_.isEmpty()) {
    std::vector<qint64> ids(downloadIds_.begin(), downloadIds_.end());
    // No playlist id together with a name asks for a new playlist; addToExisting passes an id and
    // no name.
    outcome = co_await services.repository->addToUserPlaylist(std::move(ids), std::nullopt, name);
  } else if (services.database) {
    outcome = co_await MediaPlaylistAdditions::createWithItems(*services.database, mediaItemIds_, name);
  }
  // Comes before the check of self on purpose: the playlists have changed even if the dialog is
  // gone, and others may be showing the provider's list.
  if (outcome.isSuccess() && services.playlists) services.playlists->refresh();
  if (!self) co_return;
  finishWith(outcome);
}

// The summary is a by-value parameter and so is copied into the coroutine's frame. A reference
// into the model would dangle once showPlaylists replaced the rows during the await.
QCoro::Task<void> AddToPlaylistDialog::addToExisting(UserPlaylistSummary playlist) {
  if (busy_) co_return;
  setBusy(true);
  QPointer<AddToPlaylistDialog> self(this);
  AddToPlaylistServices services = services_;
  Result<UserPlaylistChange> outcome = Result<UserPlaylistChange>::failure(
      core::AppException::validation(QStringLiteral("Nothing to add")));
  if (mediaItemIds_.isEmpty()) {
    std::vector<qint64> ids(downloadIds_.begin(), downloadIds_.end());
    outcome = co_await services.repository->addToUserPlaylist(std::move(ids), playlist.playlistId);
  } else if (services.database) {
    outcome = co_await MediaPlaylistAdditions::addItems(*services.database, mediaItemIds_, playlist.playlistId,
                                                         playlist.title);
  }
  if (outcome.isSuccess() && services.playlists) services.playlists->refresh();
  if (!self) co_return;
  finishWith(outcome);
}

void AddToPlaylistDialog::finishWith(const Result<UserPlaylistChange>& outcome) {
  if (outcome.isFailure()) {
    // Unlocks first, because a disabled name field could not take the focus given below.
    setBusy(false);
    showError(l10n::fixedText(core::readableMessage(outcome.exceptionOrNull())));
    name_->setFocus();
    return;
  }
  const UserPlaylistChange& change = outcome.dataOrThrow();
  // Must be set before accept(), which emits finished and lets showAddToPlaylistDialog go on to
  // read it. The controls stay locked, as the dialog is closing.
  result_ = AddToPlaylistResult{change.addedCount, change.title};
  accept();
}

// Gives nullopt when there is nothing to add, when the dialog is dismissed without a successful
// add, or when it is destroyed while open.
QCoro::Task<std::optional<AddToPlaylistResult>> showAddToPlaylistDialog(QWidget* context, QList<qint64> downloadIds,
                                                                        QStringList mediaItemIds,
                                                                        AddToPlaylistServices services) {
  if (downloadIds.isEmpty() && mediaItemIds.isEmpty()) co_return std::nullopt;
  // The context's window owns the dialog and may delete it during the wait, hence the QPointer and
  // the check after the await.
  QPointer<AddToPlaylistDialog> dialog = new AddToPlaylistDialog(
      std::move(downloadIds), std::move(mediaItemIds), std::move(services), context ? context->window() : nullptr);
  // The dialog has to outlive its closing so that the result can still be read; deleteLater below
  // then disposes of it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialogs::openDismissible(dialog);
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  std::optional<AddToPlaylistResult> result = dialog->result();
  // Deferred, since this code may be running from within the dialog's own finished signal, where
  // deleting it at once would pull the object from under its caller.
  dialog->deleteLater();
  co_return result;
}

}  // namespace app::downloads
