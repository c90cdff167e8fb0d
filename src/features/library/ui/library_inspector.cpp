/*
 * Builds the details panel for one library item and the tags and note editor inside it. showItem
 * is the way in: a new item id raises generation_, replaces the annotations widget and starts the
 * metadata and preview loads, which drop their result when the generation has moved on. rebuild
 * draws the rows from item_ and metadata_, and runs again after the metadata load or a language
 * change. A typed note passes through a timer, saveNote and runSave, while tags are written to the
 * database and come back through a watch. Buttons and menu entries emit command names through
 * state_.
 */
#include "features/library/ui/library_inspector.h"

#include "core/database/app_database.h"
#include "core/database/queries/media_queries.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/library/domain/library_watch.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/ui/library_platform_label.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_service_providers.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include "widgets/controls/flow_layout.h"
#include "widgets/theme/app_typography.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

using core::appLogger;

namespace {

// The pause after the last edit before a note is written. Each edit starts it anew, so keystrokes
// at 0, 300 and 600 ms lead to one save at 1250 ms.
constexpr int kNoteSaveMs = 650;

QString exactSize(qint64 bytes) {
  return core::FileUtils::formatBytes(bytes) + QStringLiteral(" (") + QLocale().toString(bytes) + QStringLiteral(" B)");
}

QString inspectorDate(const QDateTime& time) {
  return QLocale().toString(time.toLocalTime(), QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
}

// Needs a providers object; showItem checks for one before it calls this.
database::AppDatabase& databaseOf(LibraryScreenState& state) { return state.providers()->datasource().database(); }

}  // namespace

// ---- annotations ----

LibraryAnnotations::LibraryAnnotations(LibraryScreenState& state, database::AppDatabase& database, LibraryMediaItem item,
                                       QWidget* parent)
    : QWidget(parent), state_(state), database_(database), item_(std::move(item)) {
  setObjectName(QStringLiteral("library_annotations_") + item_.id);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout();
  tagsTitle_ = new QLabel(this);
  addTag_ = new QToolButton(this);
  addTag_->setObjectName(QStringLiteral("library_add_tag"));
  addTag_->setText(QStringLiteral("+"));
  header->addWidget(tagsTitle_, 1);
  header->addWidget(addTag_);
  column->addLayout(header);
  chips_ = new QWidget(this);
  // Chips of any width wrap as a flow from the leading edge, as many to a row as fit.
  chipGrid_ = new core::FlowLayout(chips_, 6, 6);
  chipGrid_->setContentsMargins(0, 0, 0, 0);
  chipGrid_->setStartAligned(true);
  column->addWidget(chips_);
  noteTitle_ = new QLabel(this);
  column->addWidget(noteTitle_);
  note_ = new QPlainTextEdit(this);
  note_->setObjectName(QStringLiteral("library_media_note"));
  note_->setTabChangesFocus(true);
  note_->setMinimumHeight(note_->fontMetrics().lineSpacing() * 2 + 16);
  note_->setMaximumHeight(note_->fontMetrics().lineSpacing() * 4 + 16);
  column->addWidget(note_);
  auto* statusRow = new QHBoxLayout();
  statusRow->addStretch(1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("library_note_status"));
  retry_ = new QPushButton(this);
  retry_->setFlat(true);
  statusRow->addWidget(status_);
  statusRow->addWidget(retry_);
  column->addLayout(statusRow);

  saveTimer_ = new QTimer(this);
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(kNoteSaveMs);
  connect(saveTimer_, &QTimer::timeout, this, &LibraryAnnotations::saveNote);
  // Filling the field from the store emits textChanged too; without the loadingText_ check the
  // loaded text would count as an edit and be written back.
  connect(note_, &QPlainTextEdit::textChanged, this, [this] {
    if (!loadingText_) scheduleNoteSave();
  });
  connect(retry_, &QPushButton::clicked, this, &LibraryAnnotations::saveNote);
  connect(addTag_, &QToolButton::clicked, this, &LibraryAnnotations::askForTag);

  // state_ must have providers here. Each watch gets its listener before start() below, so the
  // first value has somewhere to go.
  LibraryServiceProviders& services = state_.providers()->services();
  tagsWatch_ = services.watchMediaTags(item_.id);
  tagsWatch_->listen([this](const core::Result<QStringList>& tags) {
    showTags(tags.dataOrNull().value_or(QStringList()));
  });
  noteWatch_ = services.watchMediaNote(item_.id);
  noteWatch_->listen([this](const core::Result<QString>& note) {
    // The stored note fills the field once; later changes of it do not touch what is typed.
    if (noteLoaded_ || note.isFailure()) return;
    // Set only on a successful read, so after a failed one a later value can still fill the field.
    noteLoaded_ = true;
    loadingText_ = true;
    note_->setPlainText(note.dataOrNull().value_or(QString()));
    loadingText_ = false;
  });
  tagsWatch_->start();
  noteWatch_->start();
  retranslate();
}

// A pending save, a failed one and one still under way all leave unsaved_ set, so in each case the
// text is written here. The timer is stopped first, since the flush takes its place.
LibraryAnnotations::~LibraryAnnotations() {
  saveTimer_->stop();
  if (!unsaved_) return;
  // Flushed without waiting: the panel is going.
  database::AppDatabase* db = &database_;
  // The lambda captures nothing and takes its data as parameters, which are copied into the
  // coroutine's frame. Captures would die with the temporary lambda at the end of this statement,
  // and members with the widget, while the write may still be suspended. The database is passed as
  // a plain pointer and has to outlive the write.
  core::runDetached(
      [](database::AppDatabase* db, QString id, QString text) -> QCoro::Task<void> {
        const core::Result<void> saved = co_await database::MediaQueries(*db).saveMediaNote(id, text);
        if (saved.isFailure())
          appLogger.warning(QStringLiteral("Could not flush Library note: "), saved.exceptionOrNull());
      }(db, item_.id, note_->toPlainText().trimmed()),
      QStringLiteral("[Library]"));
}

void LibraryAnnotations::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

// Also ends the constructor, so the widgets must exist by then. Tags and status are drawn again
// from the kept state, without reading the database.
void LibraryAnnotations::retranslate() {
  tagsTitle_->setText(_lx("tags"));
  addTag_->setToolTip(_lx("addTag"));
  addTag_->setAccessibleName(_lx("addTag"));
  noteTitle_->setText(_lx("notes"));
  note_->setPlaceholderText(_lx("addNote"));
  note_->setAccessibleName(_lx("notes"));
  retry_->setText(_tx("common.retry"));
  showTags(tags_);
  showStatus();
}

// The flags can overlap, so the order decides: during a save unsaved_ is still set, and the state
// reads saving; after a failed save it is set too, and the state reads failed.
LibraryAnnotations::NoteState LibraryAnnotations::noteState() const {
  if (failed_) return NoteState::failed;
  if (saving_) return NoteState::saving;
  if (unsaved_) return NoteState::unsaved;
  if (saved_) return NoteState::saved;
  return NoteState::idle;
}

// Rebuilds the chips from scratch on each call. retranslate passes tags_ itself, so the parameter
// may be the very member being assigned. takeAt hands over only the layout item, so the widget and
// the item are deleted separately.
void LibraryAnnotations::showTags(const QStringList& tags) {
  tags_ = tags;
  while (QLayoutItem* item = chipGrid_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (int i = 0; i < tags.size(); ++i) {
    auto* chip = new QToolButton(chips_);
    chip->setObjectName(QStringLiteral("library_tag_") + tags[i]);
    chip->setText(librarySingleLineText(tags[i]) + QStringLiteral("  \u2715"));
    chip->setToolTip(tags[i]);
    chip->setAccessibleName(tags[i]);
    // The handler keeps its own copy, as the list passed in may be gone by the time of the click.
    // Removal needs the full tag, not the chip's display text.
    const QString tag = tags[i];
    connect(chip, &QToolButton::clicked, this, [this, tag] { removeTag(tag); });
    chipGrid_->addWidget(chip);
  }
  Q_EMIT tagsShown();
}

// saved_ and unsaved_ are never set together, so their order in the chain below does not matter.
// After a failure the retry button takes the place of the status text.
void LibraryAnnotations::showStatus() {
  retry_->setVisible(failed_);
  retry_->setEnabled(!saving_);
  status_->setVisible(!failed_);
  status_->setText(saving_ ? _lx("saving") : saved_ ? _tx("notes.noteSaved") : unsaved_ ? _lx("saveNote") : QString());
}

// Blocks in exec() until answered, then reads the field before the dialog on the stack goes away.
// An empty entry needs no check here, as addTag ignores blank text.
void LibraryAnnotations::askForTag() {
  QDialog dialog(this);
  dialog.setWindowTitle(_lx("addTag"));
  auto* column = new QVBoxLayout(&dialog);
  auto* field = new QLineEdit(&dialog);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* cancel = buttons->addButton(_tx("common.cancel"), QDialogButtonBox::RejectRole);
  QPushButton* add = buttons->addButton(_lx("add"), QDialogButtonBox::AcceptRole);
  // Enter in the field does not close the dialog.
  cancel->setAutoDefault(false);
  add->setAutoDefault(false);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  field->setFocus();
  if (dialog.exec() == QDialog::Accepted) addTag(field->text());
}

void LibraryAnnotations::addTag(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  // The chips are not changed here: they follow when tagsWatch_ delivers a new list to showTags.
  // The same holds for removeTag.
  core::runDetached(
      [](database::AppDatabase* db, QString id, QString tag) -> QCoro::Task<void> {
        (void)co_await database::MediaQueries(*db).insertMediaTag(id, tag);
      }(&database_, item_.id, text),
      QStringLiteral("[Library]"));
}

void LibraryAnnotations::removeTag(const QString& tag) {
  core::runDetached(
      [](database::AppDatabase* db, QString id, QString tag) -> QCoro::Task<void> {
        (void)co_await database::MediaQueries(*db).deleteMediaTag(id, tag);
      }(&database_, item_.id, tag),
      QStringLiteral("[Library]"));
}

// Typing after a failure clears failed_, which hides the retry button and gives the new text its
// own attempt. unsaved_ is set at once, so closing the panel before the timer fires still flushes
// the text.
void LibraryAnnotations::scheduleNoteSave() {
  saveTimer_->stop();
  unsaved_ = true;
  saved_ = false;
  failed_ = false;
  saveTimer_->start();
  showStatus();
}

// Reached from the timer, the retry button and the end of runSave. While one save runs another is
// refused, so two runs of runSave do not overlap; text typed meanwhile keeps unsaved_ set and is
// picked up when the running save ends. With nothing unsaved and no failure the call does nothing.
void LibraryAnnotations::saveNote() {
  saveTimer_->stop();
  if (saving_ || (!unsaved_ && !failed_)) return;
  core::runDetached(runSave(), QStringLiteral("[Library]"));
}

QCoro::Task<void> LibraryAnnotations::runSave() {
  // The widget can be deleted while the write is awaited; self turns null then, and no member may
  // be touched after that.
  QPointer<LibraryAnnotations> self(this);
  saving_ = true;
  failed_ = false;
  showStatus();
  const QString text = note_->toPlainText().trimmed();
  const core::Result<void> saved = co_await database::MediaQueries(database_).saveMediaNote(item_.id, text);
  if (saved.isFailure()) {
    appLogger.warning(QStringLiteral("[Library] Could not save note: "), saved.exceptionOrNull());
    if (!self) co_return;
    // failed_ holds back the follow-up save at the end, so a lasting error does not loop. unsaved_
    // stays set for a retry, the next edit or the destructor.
    failed_ = true;
    controls::AppSnackBar::error(this, _lx("saveNoteFailed"));
  } else if (self) {
    // If "A" was written while the field already reads "AB", unsaved_ stays set and the last line
    // starts another save. Both sides are trimmed, so blanks added at the ends do not count as a
    // change.
    if (note_->toPlainText().trimmed() == text) {
      unsaved_ = false;
      saved_ = true;
    } else {
      saved_ = false;
    }
  }
  if (!self) co_return;
  saving_ = false;
  showStatus();
  // Typed during the save: save the newer text now.
  if (unsaved_ && !failed_) saveNote();
}

// ---- inspector ----

LibraryInspector::LibraryInspector(LibraryScreenState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("library_inline_inspector"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* body = new QWidget(scroll);
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);

  auto* header = new QHBoxLayout();
  title_ = new QLabel(body);
  title_->setObjectName(QStringLiteral("library_inspector_title"));
  title_->setWordWrap(true);
  QFont titleFont = app::theme::AppTypography::scaled(title_->font(), 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  // Room for two lines; rebuild shortens the title to about twice the label's width to match.
  title_->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 2 + 4);
  more_ = new QToolButton(body);
  more_->setObjectName(QStringLiteral("library_inspector_more"));
  more_->setText(QStringLiteral("\u22EF"));
  more_->setPopupMode(QToolButton::InstantPopup);
  more_->setMenu(new QMenu(more_));
  close_ = new QToolButton(body);
  close_->setObjectName(QStringLiteral("library_inspector_close"));
  close_->setText(QStringLiteral("\u2715"));
  header->addWidget(title_, 1);
  header->addWidget(more_, 0, Qt::AlignTop);
  header->addWidget(close_, 0, Qt::AlignTop);
  column->addLayout(header);

  preview_ = new QLabel(body);
  preview_->setObjectName(QStringLiteral("library_inspector_preview"));
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setMinimumHeight(150);
  // Its width comes from the panel, never from the picture.
  preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  preview_->installEventFilter(this);
  preview_->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.08); border-radius: 8px;"));
  auto* previewLayout = new QVBoxLayout(preview_);
  play_ = new QToolButton(preview_);
  play_->setObjectName(QStringLiteral("library_inspector_preview_play"));
  play_->setText(QStringLiteral("\u25B6"));
  play_->setMinimumSize(44, 44);
  badges_ = new QLabel(preview_);
  badges_->setObjectName(QStringLiteral("library_inspector_badges"));
  badges_->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,0.72); font-weight: bold; padding: 2px 6px;"));
  previewLayout->addStretch(1);
  previewLayout->addWidget(play_, 0, Qt::AlignCenter);
  previewLayout->addStretch(1);
  previewLayout->addWidget(badges_, 0, Qt::AlignLeading | Qt::AlignBottom);
  column->addWidget(preview_);

  details_ = new QWidget(body);
  detailGrid_ = new QGridLayout(details_);
  detailGrid_->setContentsMargins(0, 0, 0, 0);
  detailGrid_->setHorizontalSpacing(10);
  column->addWidget(details_);
  metadataProgress_ = new QProgressBar(body);
  metadataProgress_->setRange(0, 0);
  metadataProgress_->setMaximumHeight(2);
  metadataProgress_->setTextVisible(false);
  column->addWidget(metadataProgress_);
  annotationsSlot_ = new QVBoxLayout();
  column->addLayout(annotationsSlot_);
  auto* rule = new QFrame(body);
  rule->setFrameShape(QFrame::HLine);
  column->addWidget(rule);
  relink_ = new QPushButton(body);
  relink_->setObjectName(QStringLiteral("library_inspector_relink"));
  primary_ = new QPushButton(body);
  primary_->setObjectName(QStringLiteral("library_inspector_primary_action"));
  primary_->setDefault(true);
  openFolder_ = new QPushButton(body);
  openFolder_->setObjectName(QStringLiteral("library_inspector_open_folder"));
  addToPlaylist_ = new QPushButton(body);
  addToPlaylist_->setObjectName(QStringLiteral("library_inspector_add_to_playlist"));
  for (QPushButton* button : {relink_, primary_, openFolder_, addToPlaylist_}) column->addWidget(button);
  column->addStretch(1);

  // Makes a slot that reads item_ at the time of the click, so the connections hold for whichever
  // item is shown; without one nothing is sent. The name is kept as a bare pointer, so pass only
  // string literals.
  const auto command = [this](const char* name) {
    return [this, name] {
      if (item_) Q_EMIT state_.mediaCommandRequested(QString::fromLatin1(name), {item_->id});
    };
  };
  connect(close_, &QToolButton::clicked, this, &LibraryInspector::closeRequested);
  connect(play_, &QToolButton::clicked, this, command("open"));
  connect(primary_, &QPushButton::clicked, this, command("open"));
  connect(relink_, &QPushButton::clicked, this, command("relink"));
  connect(openFolder_, &QPushButton::clicked, this, command("openFolder"));
  connect(addToPlaylist_, &QPushButton::clicked, this, command("playlist"));
  retranslate();
}

LibraryInspector::~LibraryInspector() = default;

void LibraryInspector::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void LibraryInspector::retranslate() {
  more_->setToolTip(_lx("moreActions"));
  more_->setAccessibleName(_lx("moreActions"));
  close_->setToolTip(_lx("closeDetails"));
  close_->setAccessibleName(_lx("closeDetails"));
  play_->setToolTip(_lx("play"));
  play_->setAccessibleName(_lx("play"));
  relink_->setText(_lx("locateFile"));
  openFolder_->setText(_lx("openFolder"));
  addToPlaylist_->setText(_lx("addToPlaylist"));
  QMenu* menu = more_->menu();
  // clear() deletes the actions the menu owns along with their connections, so a language change
  // leaves no second handler behind when they are made again.
  menu->clear();
  QAction* move = menu->addAction(_lx("moveToCollection"));
  move->setObjectName(QStringLiteral("library_inspector_move"));
  connect(move, &QAction::triggered, this, [this] {
    if (item_) Q_EMIT state_.mediaCommandRequested(QStringLiteral("move"), {item_->id});
  });
  QAction* copy = menu->addAction(_lx("copyFilePath"));
  copy->setObjectName(QStringLiteral("library_inspector_copy_path"));
  connect(copy, &QAction::triggered, this, [this] {
    if (item_) Q_EMIT state_.mediaCommandRequested(QStringLiteral("copyPath"), {item_->id});
  });
  rebuild();
}

// The same id with changed fields, such as a new path, only redraws: metadata, preview and a note
// being typed are kept. A different id, or none, resets all three.
void LibraryInspector::showItem(const std::optional<LibraryMediaItem>& item) {
  const bool sameItem = item && item_ && item->id == item_->id;
  if ((sameItem && *item == *item_) || (!item && !item_)) return;
  item_ = item;
  if (!sameItem) {
    // Loads still running for the previous item carry the old number. If A started with 1 and B
    // raised it to 2, a late result for A is dropped.
    ++generation_;
    metadata_.reset();
    metadataLoaded_ = false;
    metadataFailed_ = false;
    // The old item's annotations go first, so that its unsaved note is flushed.
    delete annotations_;
    previewImage_ = QImage();
    // rebuild sets the placeholder only when there is no pixmap, so the old picture has to be
    // cleared here.
    preview_->setPixmap(QPixmap());
    if (item_ && state_.providers()) {
      annotations_ = new LibraryAnnotations(state_, databaseOf(state_), *item_, this);
      annotationsSlot_->addWidget(annotations_);
      core::runDetached(loadMetadata(*item_, generation_), QStringLiteral("[Library]"));
      core::runDetached(loadPreview(*item_, generation_), QStringLiteral("[Library]"));
    }
  }
  rebuild();
}

QCoro::Task<void> LibraryInspector::loadMetadata(LibraryMediaItem item, quint64 generation) {
  QPointer<LibraryInspector> self(this);
  // The probe runs on inside the services when the inspector and its library go meanwhile.
  const std::shared_ptr<const void> held = state_.providers()->holdServices();
  const core::Result<LibraryMediaMetadata> read = co_await state_.providers()->services().mediaMetadata(item);
  // self is tested first, as generation_ is a member and cannot be read once the inspector is
  // gone.
  if (!self || generation != generation_) co_return;
  // Set for a failed read too, so the progress bar goes away in either case.
  metadataLoaded_ = true;
  if (read.isSuccess()) metadata_ = std::make_unique<LibraryMediaMetadata>(*read.dataOrNull());
  else metadataFailed_ = true;
  rebuild();
}

QCoro::Task<void> LibraryInspector::loadPreview(LibraryMediaItem item, quint64 generation) {
  const std::optional<QString> thumbnail = item.thumbnail();
  // Only local thumbnails are read; for others the placeholder stays.
  if (!thumbnail || !controls::AppCachedImage::isLocalPath(*thumbnail)) co_return;
  QPointer<LibraryInspector> self(this);
  const QString path = controls::AppCachedImage::localFilePath(*thumbnail);
  // Decoded at its size off the UI thread; a missing or oversized file keeps the placeholder.
  const QImage image = co_await QtConcurrent::run(&controls::cachedImageDecodePool(), [path] {
    const std::optional<QByteArray> bytes = controls::readRegularImageFile(path);
    return bytes ? controls::decodeImageBounded(*bytes, {480, 270}) : QImage();
  });
  if (!self || generation != generation_ || image.isNull()) co_return;
  // Kept as decoded, so each resize scales from this image rather than from an already scaled
  // pixmap.
  previewImage_ = image;
  fitPreview();
}

bool LibraryInspector::eventFilter(QObject* watched, QEvent* event) {
  if (watched == preview_ && event->type() == QEvent::Resize) fitPreview();
  return QWidget::eventFilter(watched, event);
}

// With a 480 by 270 image, a label 600 wide shows it at that size, and one 320 wide shows it at
// 320 by 180. At a device pixel ratio of 2 the latter pixmap holds 640 by 360 pixels.
void LibraryInspector::fitPreview() {
  if (previewImage_.isNull()) return;
  constexpr int kPreviewMaxHeight = 270;
  const QSize room(std::max(1, preview_->width()), kPreviewMaxHeight);
  // Never enlarged past its own size; scaled in device pixels so it stays sharp.
  const QSize own = previewImage_.size();
  const QSize fitted =
      own.width() <= room.width() && own.height() <= room.height() ? own : own.scaled(room, Qt::KeepAspectRatio);
  const qreal ratio = devicePixelRatioF();
  if (!preview_->pixmap().isNull() && preview_->pixmap().deviceIndependentSize().toSize() == fitted) return;
  QPixmap pixmap = QPixmap::fromImage(
      previewImage_.scaled(fitted * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(ratio);
  preview_->setPixmap(pixmap);
}

QList<std::pair<QString, QString>> LibraryInspector::detailRows() const { return rows_; }
QStringList LibraryInspector::badges() const { return badgeTexts_; }

// Starts by emptying the grid and the two text lists, so repeated calls do not pile up rows.
// Without an item it stops there, and the title, buttons and preview are left as they were.
void LibraryInspector::rebuild() {
  while (QLayoutItem* row = detailGrid_->takeAt(0)) {
    delete row->widget();
    delete row;
  }
  rows_.clear();
  badgeTexts_.clear();
  if (!item_) return;
  const LibraryMediaItem& item = *item_;
  const LibraryMediaMetadata* m = metadata_.get();
  const QString title = librarySingleLineText(item.displayTitle());
  // Twice the width stands for the label's two lines. Before layout has given a useful width, at
  // least 120 is assumed, so 240 pixels of text are kept. The tooltip holds the full title.
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(120, title_->width()) * 2));
  title_->setToolTip(item.displayTitle());

  // m is null while the metadata loads and after a failed read; the facts from the item itself are
  // shown regardless.
  if (m) {
    if (m->container) badgeTexts_ << *m->container;
    if (const auto resolution = m->resolution()) badgeTexts_ << *resolution;
    if (const auto aspect = _aspectRatio(m->width, m->height)) badgeTexts_ << *aspect;
    if (m->frameRate) badgeTexts_ << QString::number(*m->frameRate, 'f', 2) + QStringLiteral(" FPS");
  }
  badges_->setText(badgeTexts_.join(QStringLiteral("  ")));
  badges_->setVisible(!badgeTexts_.isEmpty());
  play_->setVisible(item.isAvailable() && !item.isImage());
  const auto roles = theme::AppColors::roles();
  // A loaded picture is left alone when rebuild runs again, for instance after the metadata
  // arrives.
  if (preview_->pixmap().isNull())
    preview_->setPixmap(controls::glyphPixmap(item.isImage() ? controls::AppGlyph::camera : controls::AppGlyph::film,
                                              QColor::fromRgba(roles.textMuted), 36, devicePixelRatioF()));

  // rows_ records the value as given, while the label gets its single-line form unless unlimited
  // is set. detailRows can thus be read without going through the widgets.
  const auto add = [&](const QString& label, const QString& value, const char* key = nullptr, bool unlimited = false) {
    rows_.append({label, value});
    const int row = detailGrid_->rowCount();
    auto* name = new QLabel(label, details_);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textMuted).name()));
    name->setWordWrap(true);
    auto* text = new QLabel(unlimited ? value : librarySingleLineText(value), details_);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (key) text->setObjectName(QString::fromLatin1(key));
    detailGrid_->addWidget(name, row, 0, Qt::AlignTop);
    detailGrid_->addWidget(text, row, 1);
  };
  add(_lx("type"), m && !m->mediaType.isEmpty() ? m->mediaType : l10n::translate(_mediaKindKey(item)));
  if (m && m->durationMillis) add(_tx("home.durationLabel"), _formatMediaDuration(*m->durationMillis), "library_inspector_duration");
  add(_lx("size"), exactSize(item.sizeBytes));
  add(_lx("modified"), inspectorDate(item.updatedAt));
  add(_lx("createdDate"), inspectorDate(item.createdAt));
  // An item with no download record counts as local.
  const QString source = libraryPlatformLabel(item.download ? item.download->platform : QStringLiteral("local"));
  if (!source.isEmpty()) add(_tx("videoDetail.metaSource"), source);
  add(_lx("folder"), _libraryRootLabel(item.path));
  if (m) {
    if (const auto resolution = m->resolution()) add(_tx("mediaInfo.resolution"), *resolution);
    if (m->frameRate) add(_tx("mediaInfo.frameRate"), QString::number(*m->frameRate, 'f', 2) + QStringLiteral(" FPS"));
    QStringList codecs;
    if (m->videoCodec) codecs << *m->videoCodec;
    if (m->audioCodec) codecs << *m->audioCodec;
    if (!codecs.isEmpty()) add(_tx("mediaInfo.codec"), codecs.join(QStringLiteral(" / ")));
    if (m->container) add(_tx("settings.containerFormat"), *m->container);
    if (m->bitrate) add(_tx("mediaInfo.bitrate"), _formatBitrate(*m->bitrate));
    // A successful read can still carry a probe error, which is shown in full, without the
    // single-line treatment of the other values.
    if (m->probeError) add(_tx("common.info"), l10n::translate(_probeErrorTextKey(*m->probeError)), nullptr, true);
  }
  detailGrid_->setColumnStretch(1, 1);
  metadataProgress_->setVisible(!metadataLoaded_);
  relink_->setVisible(!item.isAvailable());
  primary_->setText(item.isImage() ? _lx("openImage") : _lx("play"));
}

}  // namespace app::library
