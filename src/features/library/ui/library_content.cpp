/*
 * Shows the contents of the selected library location as a table or a grid, with pages for
 * loading, failure and emptiness and a footer for paging. sync() reads the listing from the
 * providers and the selection from state_ and hands both to one shared model, which reports
 * changes instead of resetting. The views keep no selection of their own: an event filter turns
 * mouse and key events into calls and signals on state_, which sync() reads back. Whether files
 * still exist is checked on a worker thread. The delegates paint from model roles and from
 * references to compact_ and tile_.
 */
#include "features/library/ui/library_content.h"

#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/library/domain/library_view_state.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/ui/collections_pane.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen_state.h"
#include "features/library/ui/library_thumbnail.h"
#include "features/library/ui/library_workspace_text.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/scaled_font_cache.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QDrag>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

using core::appLogger;

namespace {

// Given both to the table's vertical header and to the row delegate's size hint, which have to
// agree.
constexpr int kContentRowHeight = 64;

// Converts to local time and joins the locale's short date with a 24-hour clock that does not
// follow the locale.
QString dateText(const QDateTime& time) {
  return QLocale().toString(time.toLocalTime(), QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
}

// Accepts a null row, so the result of rowAt() can be passed on untested; null comes back for a
// folder as well as for no row.
const LibraryMediaItem* itemOf(const LibraryContentModel::Row* row) {
  return row ? std::get_if<LibraryMediaItem>(row) : nullptr;
}

// The counterpart of itemOf(): for one row at most one of the two is non-null.
const LibraryCollection* folderOf(const LibraryContentModel::Row* row) {
  return row ? std::get_if<LibraryCollection>(row) : nullptr;
}

// Folders show their icon; files their thumbnail.
void paintFolderIcon(QPainter& painter, const QRect& box) {
  const auto roles = theme::AppColors::roles();
  // The side is capped at 24 pixels and shrinks with a lower box; the glyph is centred in the box.
  const int side = std::min(box.height(), 24);
  const QRectF glyph(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
  controls::paintGlyph(painter, controls::AppGlyph::folder, glyph, QColor::fromRgba(roles.textMuted));
}

// The name cell of a table row: thumbnail, title on one line, and in compact rows the meta line.
class ContentRowDelegate final : public QStyledItemDelegate {
 public:
  ContentRowDelegate(QObject* parent, const bool& compact) : QStyledItemDelegate(parent), compact_(compact) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto roles = theme::AppColors::roles();
    // The painter is shared between cells; the opacity, font and layout direction set below are
    // undone by the restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(LibraryContentModel::draggingRole).toBool()) painter->setOpacity(0.45);
    const bool selected = index.data(LibraryContentModel::selectedRole).toBool();
    // Selection comes from a model role and not from the option's state, because the views run
    // with NoSelection.
    if (selected) {
      QColor tint = QColor::fromRgba(roles.accent);
      tint.setAlphaF(0.13);
      painter->fillRect(option.rect, tint);
    }
    QColor rule = QColor::fromRgba(roles.border);
    // QRect::bottom() is the last pixel row inside the cell, so the rule stays within it. Drawn
    // after the tint, it also shows on selected rows.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), rule);
    const bool missing = index.data(LibraryContentModel::missingRole).toBool();
    const bool folder = index.data(LibraryContentModel::isFolderRole).toBool();
    QRect text = option.rect.adjusted(8, 0, -8, 0);
    if (index.column() == LibraryContentModel::nameColumn) {
      // The picture is centred vertically. A folder's box is 46 wide: in a cell starting at 0 it
      // covers 8 to 53, and the name begins at 65.
      const QRect thumb(text.left(), text.center().y() - kLibraryThumbnailSize.height() / 2,
                        folder ? 46 : kLibraryThumbnailSize.width(), kLibraryThumbnailSize.height());
      if (folder) paintFolderIcon(*painter, thumb);
      else
        paintLibraryThumbnail(*painter, thumb, index.data(LibraryContentModel::thumbnailRole).value<QImage>(),
                              index.data(LibraryContentModel::metaRole).toString());
      text.setLeft(thumb.right() + 12);
    }
    const QString value = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    if (folder && index.column() == LibraryContentModel::nameColumn) font.setWeight(QFont::Medium);
    painter->setFont(font);
    // A missing file turns its type cell to the error colour. In compact rows, where that column
    // is hidden, the meta line below takes the colour over.
    const bool typeMissing = missing && index.column() == LibraryContentModel::typeColumn;
    painter->setPen(typeMissing ? QColor::fromRgba(roles.error)
                    : index.column() == LibraryContentModel::nameColumn ? QColor::fromRgba(roles.text)
                                                                        : QColor::fromRgba(roles.textSecondary));
    const QString meta = index.data(Qt::UserRole + 50).toString();
    if (index.column() == LibraryContentModel::nameColumn && compact_ && !meta.isEmpty()) {
      const QRect top(text.left(), text.top() + 10, text.width(), text.height() / 2 - 10);
      const QRect bottom(text.left(), text.center().y() + 2, text.width(), text.height() / 2 - 12);
      painter->drawText(top, Qt::AlignLeading | Qt::AlignVCenter, QFontMetrics(font).elidedText(value, Qt::ElideRight, top.width()));
      const QFont& small = smallFont_(option.font);
      painter->setFont(small);
      painter->setPen(missing ? QColor::fromRgba(roles.error) : QColor::fromRgba(roles.textMuted));
      painter->drawText(bottom, Qt::AlignLeading | Qt::AlignVCenter,
                        QFontMetrics(small).elidedText(meta, Qt::ElideRight, bottom.width()));
    } else {
      // Sizes read left to right in every language.
      if (index.column() == LibraryContentModel::sizeColumn && !folder) painter->setLayoutDirection(Qt::LeftToRight);
      painter->drawText(text, Qt::AlignLeading | Qt::AlignVCenter,
                        QFontMetrics(font).elidedText(value, Qt::ElideRight, text.width()));
    }
    painter->restore();
  }

  // The width stays what the style asks for; the height is fixed, so it matches the header's
  // section size.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kContentRowHeight};
  }

 private:
  // The second line's font.
  app::theme::ScaledFontCache smallFont_{0.9, 9};
  // Refers to the flag in LibraryContent, so sync() switches the layout without telling the
  // delegate. The flag has to exist for as long as rows are painted.
  const bool& compact_;
};

// A grid card: the thumbnail over the width, then the title and one muted line.
class ContentCardDelegate final : public QStyledItemDelegate {
 public:
  ContentCardDelegate(QObject* parent, const QSize& tile) : QStyledItemDelegate(parent), tile_(tile) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return tile_; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto roles = theme::AppColors::roles();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(LibraryContentModel::draggingRole).toBool()) painter->setOpacity(0.45);
    const QRect card = option.rect.adjusted(4, 4, -4, -4);
    QColor back = QColor::fromRgba(roles.surface2);
    painter->setPen(QColor::fromRgba(roles.border));
    painter->setBrush(back);
    painter->drawRoundedRect(card, 8, 8);
    // The tint goes over the finished card with the border pen still set, so a selected card keeps
    // its outline.
    if (index.data(LibraryContentModel::selectedRole).toBool()) {
      QColor tint = QColor::fromRgba(roles.accent);
      tint.setAlphaF(0.16);
      painter->setBrush(tint);
      painter->drawRoundedRect(card, 8, 8);
    }
    const bool folder = index.data(LibraryContentModel::isFolderRole).toBool();
    const QRect picture(card.left() + 6, card.top() + 6, card.width() - 12, card.height() - 58);
    if (folder) {
      // At the start edge, as the title below it is.
      const qreal x = option.direction == Qt::RightToLeft ? card.right() - 10 - 32 : card.left() + 10;
      controls::paintGlyph(*painter, controls::AppGlyph::folder, QRectF(x, card.top() + 10, 32, 32),
                           QColor::fromRgba(roles.accent));
    } else {
      paintLibraryThumbnail(*painter, picture, index.data(LibraryContentModel::thumbnailRole).value<QImage>(),
                            index.data(LibraryContentModel::metaRole).toString());
    }
    QFont font = option.font;
    if (folder) font.setWeight(QFont::Medium);
    painter->setFont(font);
    painter->setPen(QColor::fromRgba(roles.text));
    const QRect title(card.left() + 8, card.bottom() - 48, card.width() - 16, 22);
    painter->drawText(title, Qt::AlignLeading | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width()));
    // False for folders, so their count and date stay in the muted colour.
    const bool missing = index.data(LibraryContentModel::missingRole).toBool();
    painter->setPen(missing ? QColor::fromRgba(roles.error) : QColor::fromRgba(roles.textMuted));
    const QRect line(card.left() + 8, card.bottom() - 26, card.width() - 16, 20);
    // Sizes read left to right in every language.
    if (!folder && !missing) painter->setLayoutDirection(Qt::LeftToRight);
    painter->drawText(line, Qt::AlignLeading | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(index.data(Qt::UserRole + 51).toString(), Qt::ElideRight, line.width()));
    painter->restore();
  }

 private:
  // Refers to the tile size in LibraryContent, which sync() recomputes from the viewport's width.
  // The view has to lay out anew before a new size shows.
  const QSize& tile_;
};

}  // namespace

// ---- model ----

LibraryContentModel::LibraryContentModel(QObject* parent)
    : QAbstractTableModel(parent), thumbnails_(new LibraryThumbnailLoader(this)) {
  // A picture can arrive when the rows have already changed, so its row is looked up by id at that
  // moment, and a picture for a row no longer listed is ignored.
  connect(thumbnails_, &LibraryThumbnailLoader::loaded, this, [this](const QString& id) {
    const int row = rowOfId(id);
    if (row >= 0) Q_EMIT dataChanged(index(row, nameColumn), index(row, nameColumn), {thumbnailRole});
  });
}
// Makes a file check still under way count as outdated.
LibraryContentModel::~LibraryContentModel() { ++generation_; }

// Folders get a prefix so that a folder and a file with the same id stay apart in comparisons and
// in rowOfId(); idRole gives the bare id instead. A row that is not a folder has to hold a media
// item, or std::get throws.
QString LibraryContentModel::idOf(const Row& row) {
  if (const auto* folder = std::get_if<LibraryCollection>(&row)) return QStringLiteral("folder:") + folder->id;
  return std::get<LibraryMediaItem>(row).id;
}

// Changes the rows in place instead of resetting the model, which lets the views keep their scroll
// position and current index. It cuts the surplus, compares the common part and appends the rest.
// From 5 rows to 3, keep is 3 and rows 3 to 4 are removed; from 3 to 5, keep is again 3 and rows 3
// to 4 are inserted.
void LibraryContentModel::setRows(QList<Row> rows, const QHash<QString, qint64>& directCounts) {
  const int keep = static_cast<int>(std::min(rows.size(), rows_.size()));
  // Taken before the cut, since rows_ has already shrunk when the last test needs the old length.
  const qsizetype previous = rows_.size();
  const bool countsChanged = directCounts != counts_;
  counts_ = directCounts;
  if (rows.size() < rows_.size()) {
    // Qt wants the change wrapped in the begin and end calls, and the range includes its last row,
    // hence the minus one.
    beginRemoveRows({}, keep, static_cast<int>(rows_.size()) - 1);
    rows_.resize(keep);
    endRemoveRows();
  }
  int firstChanged = -1;
  int lastChanged = -1;
  for (int i = 0; i < keep; ++i) {
    const bool same = idOf(rows[i]) == idOf(rows_[i]) && rows[i] == rows_[i];
    // A folder's count lives in counts_ and not in the row, so an equal folder row still has to be
    // reported when the counts changed.
    if (same && !(countsChanged && std::holds_alternative<LibraryCollection>(rows[i]))) continue;
    rows_[i] = rows[i];
    if (firstChanged < 0) firstChanged = i;
    lastChanged = i;
  }
  // One signal for the span from the first to the last change, unchanged rows between them
  // included: changes in rows 2 and 7 report 2 to 7.
  if (firstChanged >= 0) Q_EMIT dataChanged(index(firstChanged, 0), index(lastChanged, columnCount_ - 1));
  const bool grew = rows.size() > rows_.size();
  if (grew) {
    beginInsertRows({}, keep, static_cast<int>(rows.size()) - 1);
    for (qsizetype i = keep; i < rows.size(); ++i) rows_.append(rows[i]);
    endInsertRows();
  }
  // A call that changes no row starts no disk check; recheckFiles() is the way to ask regardless.
  if (grew || firstChanged >= 0 || keep < previous) checkFiles();
}

void LibraryContentModel::recheckFiles() { checkFiles(); }

void LibraryContentModel::checkFiles() {
  // Whether each file is there, asked off the UI thread; rows whose files vanished show as missing.
  QList<std::pair<QString, QString>> paths;
  // The worker gets copied ids and paths, because rows_ belongs to the UI thread and may change
  // during the check.
  for (const Row& row : std::as_const(rows_))
    if (const auto* item = std::get_if<LibraryMediaItem>(&row))
      paths.append({item->id, item->path + QLatin1Char('/') + item->fileName});
  // Each check takes a new number. If check 7 is still running when 8 starts, the result of 7 is
  // dropped on arrival, even when it comes last.
  const quint64 generation = ++generation_;
  QPointer<LibraryContentModel> self(this);
  auto* watcher = new QFutureWatcher<QSet<QString>>(this);
  // Connected before setFuture(), so that a check that finishes at once is not missed. The watcher
  // is released first, also when its result is outdated.
  connect(watcher, &QFutureWatcher<QSet<QString>>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != generation_) return;
    const QSet<QString> missing = watcher->result();
    if (missing == missing_) return;
    // Ids newly missing plus ids that are back. With a and b missing now and b and c before, a and
    // c are reported and b is left alone.
    const QSet<QString> changed = (missing - missing_) + (missing_ - missing);
    missing_ = missing;
    for (int i = 0; i < rows_.size(); ++i)
      if (changed.contains(idOf(rows_[i]))) Q_EMIT dataChanged(index(i, 0), index(i, columnCount_ - 1));
  });
  // Runs on the thread pool, since a slow disk would otherwise hold up the interface. isFile() is
  // false for a directory of that name too, so that also counts as missing.
  watcher->setFuture(QtConcurrent::run([paths] {
    QSet<QString> missing;
    for (const auto& [id, path] : paths)
      if (!QFileInfo(path).isFile()) missing.insert(id);
    return missing;
  }));
}

void LibraryContentModel::setSelection(const QSet<QString>& itemIds, const QString& folderId) {
  if (itemIds == selected_ && folderId == selectedFolder_) return;
  // The ids that enter or leave the selection; files in neither group are not repainted.
  const QSet<QString> changed = (itemIds - selected_) + (selected_ - itemIds);
  const QString oldFolder = selectedFolder_;
  selected_ = itemIds;
  selectedFolder_ = folderId;
  for (int i = 0; i < rows_.size(); ++i) {
    const QString id = idOf(rows_[i]);
    // Folders need their own test because the selected folder is held as a bare id outside the
    // set. Both the folder left and the folder chosen are reported.
    const bool folderChange = std::holds_alternative<LibraryCollection>(rows_[i]) &&
                              (id == QStringLiteral("folder:") + oldFolder || id == QStringLiteral("folder:") + folderId);
    if (changed.contains(id) || folderChange) Q_EMIT dataChanged(index(i, 0), index(i, columnCount_ - 1), {selectedRole});
  }
}

// Marks the rows being dragged, which the delegates paint faded. An empty set ends the drag, and
// the rows marked before are then reported as changed.
void LibraryContentModel::setDraggingIds(const QSet<QString>& ids) {
  const QSet<QString> changed = (ids - dragging_) + (dragging_ - ids);
  dragging_ = ids;
  for (int i = 0; i < rows_.size(); ++i)
    if (changed.contains(idOf(rows_[i]))) Q_EMIT dataChanged(index(i, 0), index(i, columnCount_ - 1), {draggingRole});
}

// data() gives out location texts only while this is set; sync() also hides the column outside a
// search.
void LibraryContentModel::setShowLocation(bool show) {
  if (show == showLocation_) return;
  showLocation_ = show;
  Q_EMIT headerDataChanged(Qt::Horizontal, locationColumn, locationColumn);
}

// The pointer goes into rows_, so it holds until the next setRows(). An invalid index has row -1
// and yields null, which itemOf() and folderOf() accept.
const LibraryContentModel::Row* LibraryContentModel::rowAt(int row) const {
  return row >= 0 && row < rows_.size() ? &rows_[row] : nullptr;
}

// Searches the listed rows one by one and expects the prefixed form for a folder; -1 tells that
// the id is no longer listed.
int LibraryContentModel::rowOfId(const QString& id) const {
  for (int i = 0; i < rows_.size(); ++i)
    if (idOf(rows_[i]) == id) return i;
  return -1;
}

// A table's cells have no children, so a valid parent has to give 0.
int LibraryContentModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryContentModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

// Answers in two steps: the first switch handles the roles that return at once, the second gives
// the display text per column. The accessible text breaks out of the first switch as well and so
// shares that text.
QVariant LibraryContentModel::data(const QModelIndex& index, int role) const {
  const Row* row = rowAt(index.row());
  if (!row) return {};
  // From here on exactly one of folder and item is set, which is why the expressions below may
  // test one and use the other.
  const LibraryCollection* folder = folderOf(row);
  const LibraryMediaItem* item = itemOf(row);
  // Goes by the last finished check, so a file not checked yet counts as present.
  const bool missing = item && missing_.contains(item->id);
  switch (role) {
    case idRole:
      return folder ? folder->id : item->id;
    case isFolderRole:
      return folder != nullptr;
    case selectedRole:
      return folder ? folder->id == selectedFolder_ : selected_.contains(item->id);
    case missingRole:
      return missing;
    case draggingRole:
      return item && dragging_.contains(item->id);
    // The kind as a fixed, untranslated word; the delegates pass it to the thumbnail painter.
    case metaRole:
      return item ? (item->isImage() ? QStringLiteral("image") : item->isAudio() ? QStringLiteral("audio") : QStringLiteral("video"))
                  : QStringLiteral("folder");
    // The loader may have no picture yet. An empty variant goes out then, and its loaded signal
    // has the cell painted again later.
    case thumbnailRole: {
      if (!item || index.column() != nameColumn) return {};
      const QImage picture = thumbnails_->image(item->id, libraryThumbnailSources(*item));
      return picture.isNull() ? QVariant() : QVariant(picture);
    }
    case thumbnailKeyRole:
      return item && index.column() == nameColumn ? QVariant(libraryThumbnailKey(item->id)) : QVariant();
    case Qt::UserRole + 50: {
      // The compact meta line.
      if (folder) return _lxp("itemCount", counts_.value(folder->id, 0));
      // mid(1) drops the extension's first character before the upper-casing. Parts that come out
      // empty are removed below, so no stray separator shows.
      QStringList parts{item->fileExtension().mid(1).toUpper()};
      if (const auto duration = item->formattedDuration()) parts << *duration;
      if (missing) parts << _lx("missing");
      parts.removeAll(QString());
      return parts.join(QStringLiteral("  \u00B7  "));
    }
    // On a card the missing text takes the place of the size, whereas the compact line above keeps
    // its other parts and adds it.
    case Qt::UserRole + 51:
      // The card's muted line.
      if (folder) return _lxp("itemCount", counts_.value(folder->id, 0)) + QStringLiteral("  \u00B7  ") + dateText(folder->updatedAt);
      return missing ? _lx("missing") : core::FileUtils::formatBytes(item->sizeBytes);
    // Gives the name in full, since the painted one is elided to the cell's width.
    case Qt::ToolTipRole:
      if (index.column() != nameColumn) return {};
      return folder ? folder->name : item->displayTitle();
    case Qt::AccessibleTextRole:
    case Qt::DisplayRole:
      break;
    default:
      return {};
  }
  switch (index.column()) {
    case nameColumn:
      return librarySingleLineText(folder ? folder->name : item->displayTitle());
    case typeColumn:
      if (folder) return _lx("folder");
      if (missing) return _lx("missing");
      return item->fileExtension().mid(1).toUpper() + QLatin1Char(' ') + l10n::translate(_mediaKindKey(*item));
    case sizeColumn:
      return folder ? _lxp("itemCount", counts_.value(folder->id, 0)) : core::FileUtils::formatBytes(item->sizeBytes);
    case locationColumn:
      return item && showLocation_ ? librarySingleLineText(_libraryRootLabel(item->path)) : QString();
    case modifiedColumn:
      return dateText(folder ? folder->updatedAt : item->updatedAt);
    // Covers the actions column, which has no text; clicks on it are handled by the event filter
    // of LibraryContent.
    default:
      return QString();
  }
}

// Translated on each call, so after a language change it is enough to emit headerDataChanged.
QVariant LibraryContentModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case nameColumn: return _lx("name");
    case typeColumn: return _lx("type");
    case sizeColumn: return _lx("size");
    case locationColumn: return _lx("location");
    case modifiedColumn: return _lx("modified");
    default: return QString();
  }
}

// Folders get no drag flag, in line with mimeData(), which returns null for them.
Qt::ItemFlags LibraryContentModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (itemOf(rowAt(index.row()))) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

QStringList LibraryContentModel::mimeTypes() const { return {QLatin1String(kLibraryMediaIdsMime)}; }

QMimeData* LibraryContentModel::mimeData(const QModelIndexList& indexes) const {
  // Goes by the first index alone; startRowDrag() passes just one.
  const LibraryMediaItem* item = indexes.isEmpty() ? nullptr : itemOf(rowAt(indexes.first().row()));
  if (!item) return nullptr;
  // A selected row carries the whole selection, in selection order; another row only itself.
  QStringList ids{item->id};
  if (selected_.contains(item->id)) {
    ids.clear();
    // Walks the rows, so the ids come out in the order listed.
    for (const Row& row : rows_)
      if (const auto* each = std::get_if<LibraryMediaItem>(&row); each && selected_.contains(each->id)) ids << each->id;
  }
  auto* mime = new QMimeData();
  // One id per line in UTF-8. startRowDrag() splits the data the same way, so an id must not
  // contain a line break.
  mime->setData(QLatin1String(kLibraryMediaIdsMime), ids.join(QLatin1Char('\n')).toUtf8());
  return mime;
}

QPixmap libraryDragFeedback(qint64 count, const QFont& font, qreal devicePixelRatio) {
  const auto roles = theme::AppColors::roles();
  const QString text = _lxp("moveFiles", count);
  const QFontMetrics metrics(font);
  // Start margin 12, icon 20, gap 8, the text and end margin 14: a text 60 wide gives a chip of
  // 114 by 36.
  const QSize size(12 + 20 + 8 + metrics.horizontalAdvance(text) + 14, 36);
  // Sized in device pixels and then told its ratio, so the painting below goes on in logical
  // units: at ratio 2 a chip of 114 by 36 has 228 by 72 pixels.
  QPixmap chip(size * devicePixelRatio);
  chip.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap has undefined contents, which would otherwise show in the corners outside the
  // rounded surface.
  chip.fill(Qt::transparent);
  QPainter painter(&chip);
  painter.setRenderHint(QPainter::Antialiasing);
  // Raised: a soft shadow under the surface.
  QColor shadow(0, 0, 0, 40);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shadow);
  painter.drawRoundedRect(QRectF(1, 2, size.width() - 2, size.height() - 2), 10, 10);
  painter.setBrush(QColor::fromRgba(roles.surface1));
  painter.setPen(QColor::fromRgba(roles.border));
  // The half-pixel offset sets the thin border onto whole pixels, and the smaller size leaves the
  // shadow to show at the right and below.
  painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 2, size.height() - 3), 10, 10);
  // The icon at the start edge, as the text reads.
  const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
  // Mirrored by hand, because the painter's layout direction turns the text alignment but not
  // coordinates. At width 114 the icon starts at 80 and the text box covers 12 to 71, which keeps
  // the gap of 8.
  const qreal iconX = rtl ? size.width() - 2 - 12 - 20 : 12;
  controls::paintGlyph(painter, controls::AppGlyph::folder, QRectF(iconX, 7, 20, 20), QColor::fromRgba(roles.accent));
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(roles.text));
  painter.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  const QRect textBox = rtl ? QRect(12, 0, size.width() - 2 - 40 - 12, size.height() - 2)
                            : QRect(40, 0, size.width() - 40 - 12, size.height() - 2);
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeading, text);
  return chip;
}

// ---- contents ----

LibraryContent::LibraryContent(LibraryScreenState& state, QWidget* parent) : QWidget(parent), state_(state) {
  // Builds the widgets once. Their texts are set in retranslate(), and data and visibility in
  // sync(), which retranslate() calls as its last step.
  setObjectName(QStringLiteral("library_content"));
  model_ = new LibraryContentModel(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pages_.status = new QLabel(this);
  pages_.status->setObjectName(QStringLiteral("library_search_results_status"));
  pages_.status->setMinimumHeight(34);
  pages_.status->setContentsMargins(12, 0, 12, 0);
  column->addWidget(pages_.status);
  pages_.stack = new QStackedWidget(this);
  column->addWidget(pages_.stack, 1);

  pages_.loading = new QLabel(this);
  pages_.loading->setObjectName(QStringLiteral("library_loading_rows"));
  pages_.error = new QLabel(this);
  pages_.error->setAlignment(Qt::AlignCenter);
  pages_.error->setWordWrap(true);
  pages_.empty = new QWidget(this);
  pages_.empty->setObjectName(QStringLiteral("library_empty"));
  auto* emptyColumn = new QVBoxLayout(pages_.empty);
  emptyColumn->addStretch(1);
  pages_.emptyText = new QLabel(pages_.empty);
  pages_.emptyText->setAlignment(Qt::AlignCenter);
  pages_.emptyText->setWordWrap(true);
  pages_.emptyAdd = new QPushButton(pages_.empty);
  pages_.emptyAdd->setObjectName(QStringLiteral("library_empty_add_files"));
  pages_.emptyClear = new QPushButton(pages_.empty);
  pages_.emptyClear->setObjectName(QStringLiteral("library_clear_search_empty"));
  emptyColumn->addWidget(pages_.emptyText);
  emptyColumn->addWidget(pages_.emptyAdd, 0, Qt::AlignHCenter);
  emptyColumn->addWidget(pages_.emptyClear, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);

  // Table and grid both stay alive and share model_, so switching between them loads nothing
  // again.
  pages_.views = new QStackedWidget(this);
  table_ = new QTableView(pages_.views);
  table_->setObjectName(QStringLiteral("library_table"));
  table_->setModel(model_);
  table_->setItemDelegate(new ContentRowDelegate(table_, compact_));
  table_->setShowGrid(false);
  // The selection lives in state_ and is painted from model roles; a second one in the view could
  // disagree with it. The view still keeps a current index, which the keys work from.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setDragEnabled(true);
  table_->setDragDropMode(QAbstractItemView::DragOnly);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(kContentRowHeight);
  // A fixed height spares the table from measuring its rows.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->horizontalHeader()->setObjectName(QStringLiteral("library_table_header"));
  table_->horizontalHeader()->setMinimumHeight(42);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  table_->horizontalHeader()->setSectionResizeMode(LibraryContentModel::nameColumn, QHeaderView::Stretch);
  table_->setColumnWidth(LibraryContentModel::typeColumn, 130);
  table_->setColumnWidth(LibraryContentModel::sizeColumn, 110);
  table_->setColumnWidth(LibraryContentModel::locationColumn, 150);
  table_->setColumnWidth(LibraryContentModel::modifiedColumn, 166);
  table_->setColumnWidth(LibraryContentModel::actionsColumn, 40);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setWordWrap(false);
  grid_ = new QListView(pages_.views);
  grid_->setObjectName(QStringLiteral("library_grid"));
  grid_->setModel(model_);
  grid_->setViewMode(QListView::IconMode);
  grid_->setResizeMode(QListView::Adjust);
  // Keeps the cards where the layout puts them: a drag carries files out of the grid and does not
  // rearrange it.
  grid_->setMovement(QListView::Static);
  // Lets the view measure one card for all, which holds because sizeHint() returns the same tile
  // for each index.
  grid_->setUniformItemSizes(true);
  grid_->setSpacing(4);
  grid_->setItemDelegate(new ContentCardDelegate(grid_, tile_));
  grid_->setSelectionMode(QAbstractItemView::NoSelection);
  grid_->setDragEnabled(true);
  grid_->setDragDropMode(QAbstractItemView::DragOnly);
  grid_->setFrameShape(QFrame::NoFrame);
  pages_.views->addWidget(table_);
  pages_.views->addWidget(grid_);
  // View and viewport both get the filter, since mouse events arrive at the viewport and keys at
  // the view. The loop comes after both views exist, because eventFilter() reads both pointers.
  for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{table_, grid_}) {
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    view->setFocusPolicy(Qt::StrongFocus);
    new controls::KeyboardFocusRing(view);
  }
  pages_.stack->addWidget(pages_.loading);
  pages_.stack->addWidget(pages_.error);
  pages_.stack->addWidget(pages_.empty);
  pages_.stack->addWidget(pages_.views);

  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("library_footer"));
  footer->setMinimumHeight(44);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 0, 12, 0);
  footer_.count = new QLabel(footer);
  footer_.count->setObjectName(QStringLiteral("library_item_count"));
  footer_.selectedCount = new QLabel(footer);
  footer_.previous = new QToolButton(footer);
  footer_.previous->setObjectName(QStringLiteral("library_previous_page"));
  footer_.previous->setText(QStringLiteral("\u2039"));
  footer_.pageText = new QLabel(footer);
  footer_.next = new QToolButton(footer);
  footer_.next->setObjectName(QStringLiteral("library_next_page"));
  footer_.next->setText(QStringLiteral("\u203A"));
  row->addWidget(footer_.count);
  row->addWidget(footer_.selectedCount);
  row->addStretch(1);
  row->addWidget(footer_.previous);
  row->addWidget(footer_.pageText);
  row->addWidget(footer_.next);
  column->addWidget(footer);

  // Steps from the page current at the click. The range is not tested here: sync() disables the
  // button when there is no page on that side.
  connect(footer_.previous, &QToolButton::clicked, this, [this] {
    if (state_.providers()) state_.switches().pageChanged(state_.providers()->viewState().page - 1);
  });
  connect(footer_.next, &QToolButton::clicked, this, [this] {
    if (state_.providers()) state_.switches().pageChanged(state_.providers()->viewState().page + 1);
  });
  connect(pages_.emptyAdd, &QPushButton::clicked, this,
          [this] { Q_EMIT state_.mediaCommandRequested(QStringLiteral("addFiles"), {}); });
  connect(pages_.emptyClear, &QPushButton::clicked, &state_, [this] { state_.switches().clearSearch(); });
  // After a pass over the disk, rows whose files went or came back show it.
  connect(&state_, &LibraryScreenState::passFinished, model_, &LibraryContentModel::recheckFiles);
  retranslate();
}

// The labels hold finished strings, so they have to be set again when the language changes.
void LibraryContent::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void LibraryContent::retranslate() {
  pages_.status->setText(_lx("searchResults"));
  pages_.error->setText(_lx("loadLibraryFailed"));
  pages_.emptyText->setText(_lx("noMediaInLocation"));
  pages_.emptyAdd->setText(_lx("addFiles"));
  pages_.emptyClear->setText(_tx("common.clear"));
  footer_.previous->setToolTip(_lx("previousPage"));
  footer_.previous->setAccessibleName(_lx("previousPage"));
  footer_.next->setToolTip(_lx("nextPage"));
  footer_.next->setAccessibleName(_lx("nextPage"));
  pages_.loading->setText(QString());
  Q_EMIT model_->headerDataChanged(Qt::Horizontal, 0, LibraryContentModel::columnCount_ - 1);
  // The counts and page numbers are turned into text by sync(), so it runs again with the last
  // layout flags.
  sync(compact_, inlineFits_);
}

// Read from the page on show and not kept as a separate value, so it cannot fall out of step with
// the stack. The views page is the last case and gives list for table and grid alike.
QString LibraryContent::shownState() const {
  QWidget* page = pages_.stack->currentWidget();
  if (page == pages_.loading) return QStringLiteral("loading");
  if (page == pages_.error) return QStringLiteral("error");
  if (page == pages_.empty) return QStringLiteral("empty");
  return QStringLiteral("list");
}

// Brings the whole widget in line with the state and may be called repeatedly. The two flags are
// stored first, even without providers, because activate(), showMenu(), the event filter and the
// row delegate read them later.
void LibraryContent::sync(bool compact, bool inlineInspectorFits) {
  compact_ = compact;
  inlineFits_ = inlineInspectorFits;
  LibraryProviders* providers = state_.providers();
  if (!providers) return;
  const LibraryViewState view = providers->viewState();
  const bool searchActive = view.searchResults();
  pages_.status->setVisible(searchActive);
  const LibraryItemsState& items = providers->listing().items();
  const LibraryItemCountState& count = providers->listing().itemCount();
  const QList<LibraryCollection> collections = state_.collections();
  const QList<LibraryCollection> allFolders = _visibleFolders(collections, *view.selection);
  // Folders head the first page alone; a search or a later page lists files. allFolders is kept
  // apart for the footer's count.
  const QList<LibraryCollection> folders = searchActive || view.page > 0 ? QList<LibraryCollection>() : allFolders;

  // No value yet means still loading. Here and on failure the model keeps its former rows, which
  // the page on show hides.
  if (!items) {
    pages_.stack->setCurrentWidget(pages_.loading);
  } else if (items->isFailure()) {
    // Logged once for a run of failures, as repeated calls would otherwise repeat the entry. A
    // success resets the flag, while a return to loading does not.
    if (!loggedFailure_) appLogger.warning(QStringLiteral("Library failed to load"), items->exceptionOrNull());
    loggedFailure_ = true;
    pages_.stack->setCurrentWidget(pages_.error);
  } else {
    loggedFailure_ = false;
    const QList<LibraryMediaItem> list = items->dataOrNull().value_or(QList<LibraryMediaItem>());
    QList<LibraryContentModel::Row> rows;
    rows.reserve(folders.size() + list.size());
    for (const LibraryCollection& c : folders) rows.append(c);
    for (const LibraryMediaItem& item : list) rows.append(item);
    // Counts that are not there yet or have failed give an empty hash; the folders then show 0,
    // and the list does not wait for them.
    const LibraryDirectCountsState& direct = providers->listing().directCounts();
    QHash<QString, qint64> counts;
    if (direct && direct->isSuccess()) {
      const QMap<QString, qint64> directCounts = direct->dataOrNull().value_or(QMap<QString, qint64>());
      for (auto it = directCounts.cbegin(); it != directCounts.cend(); ++it) counts.insert(it.key(), it.value());
    }
    model_->setRows(std::move(rows), counts);
    // The empty page belongs to the first page alone; a later page without rows keeps the views on
    // show.
    if (folders.isEmpty() && list.isEmpty() && view.page == 0) {
      pages_.stack->setCurrentWidget(pages_.empty);
      // One button at a time: an empty location offers to add files, a search without results
      // offers to clear it.
      pages_.emptyAdd->setVisible(!searchActive);
      pages_.emptyClear->setVisible(searchActive);
    } else {
      pages_.stack->setCurrentWidget(pages_.views);
    }
  }
  model_->setShowLocation(searchActive);
  // Done whichever page is on show, so a new selection reaches the model even when the listing is
  // the same.
  QSet<QString> selected(state_.picks().selectedIds.begin(), state_.picks().selectedIds.end());
  model_->setSelection(selected, state_.picks().selectedFolderId.value_or(QString()));
  pages_.views->setCurrentWidget(state_.panes().gridView ? static_cast<QWidget*>(grid_) : table_);
  // As many tiles as fit, each at most 210 wide (240 when not compact), 154 high, 8 apart.
  const int most = compact ? 210 : 240;
  const int room = std::max(1, grid_->viewport()->width() - 8);
  // A viewport 750 wide, not compact, leaves a room of 742; 750 / 248 gives 3 columns, and 742 / 3
  // - 8 makes each tile 239 wide. At 900 there are still 3 columns, and the 289 that would fit are
  // cut to 240.
  const int columns = std::max(1, (room + 8) / (most + 8));
  const QSize tile(std::min(most, room / columns - 8), 154);
  // The grid is laid out anew only when the tile differs. tile_ is set first because the layout
  // asks the delegate for its size, and the delegate reads tile_.
  if (tile != tile_) {
    tile_ = tile;
    grid_->setGridSize(QSize(tile.width() + 8, tile.height() + 8));
    grid_->doItemsLayout();
  }
  // Compact rows drop these columns; the delegate's second line carries the file's type and
  // missing state instead.
  table_->setColumnHidden(LibraryContentModel::typeColumn, compact);
  table_->setColumnHidden(LibraryContentModel::sizeColumn, compact);
  table_->setColumnHidden(LibraryContentModel::locationColumn, compact || !searchActive);

  // The optional may be dereferenced because success was tested first; while loading or after a
  // failure the count is 0.
  const int loaded = items && items->isSuccess() ? static_cast<int>(items->dataOrNull()->size()) : 0;
  // Stays empty while the total is unknown or its query failed. The footer shows the counting text
  // whenever libraryFooterValues() gives no total.
  const std::optional<qint64> known = count && count->isSuccess() ? count->dataOrNull() : std::nullopt;
  const LibraryFooterValues footer =
      libraryFooterValues(view.page, known, loaded, static_cast<int>(allFolders.size()), searchActive);
  footer_.count->setText(footer.totalCount ? _lxp("itemCount", *footer.totalCount) : _lx("countingItems"));
  const qsizetype chosen = state_.picks().selectedIds.size();
  footer_.selectedCount->setVisible(chosen > 0);
  if (chosen > 0) footer_.selectedCount->setText(_lxp("selectedCount", chosen));
  footer_.previous->setEnabled(footer.hasPreviousPage);
  footer_.next->setEnabled(footer.hasNextPage);
  // Without a known number of pages the text names the current page alone.
  footer_.pageText->setText(footer.pages ? _lx("pageOf", {{QStringLiteral("page"), QString::number(footer.shownPage)},
                                                          {QStringLiteral("pages"), QString::number(*footer.pages)}})
                                         : _lx("page", {{QStringLiteral("page"), QString::number(footer.shownPage)}}));
}

// What a click or Space does: a folder is entered, a file is selected. showDetails is false when
// the arrow keys move through the rows.
void LibraryContent::activate(const QModelIndex& index, bool showDetails, Qt::KeyboardModifiers modifiers) {
  const LibraryContentModel::Row* row = model_->rowAt(index.row());
  if (const LibraryCollection* folder = folderOf(row)) {
    // One tap enters the folder.
    state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(folder->id), false);
    return;
  }
  if (const LibraryMediaItem* item = itemOf(row)) {
    // Copied because selecting may lead to new rows in the model while the pointer still refers to
    // the old ones.
    const LibraryMediaItem copy = *item;
    if (state_.selectDownload(copy, inlineFits_, showDetails, modifiers)) Q_EMIT compactInspectorRequested(copy);
  }
}

// What Enter does, and a double click on a file. A folder is entered just as by activate(), while
// a file is handed on as a media command.
void LibraryContent::open(const QModelIndex& index) {
  const LibraryContentModel::Row* row = model_->rowAt(index.row());
  if (const LibraryCollection* folder = folderOf(row)) {
    state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(folder->id), false);
  } else if (const LibraryMediaItem* item = itemOf(row)) {
    Q_EMIT state_.mediaCommandRequested(QStringLiteral("open"), {item->id});
  }
}

void LibraryContent::showMenu(const QModelIndex& index, const QPoint& globalPosition) {
  const LibraryContentModel::Row* row = model_->rowAt(index.row());
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("library_content_menu"));
  const auto entry = [&](const char* value, const QString& text) { menu.addAction(text)->setData(QString::fromLatin1(value)); };
  if (const LibraryCollection* folder = folderOf(row)) {
    // Copied before the selection changes and the menu runs its own event loop, as the rows, and
    // the folder pointer with them, may be replaced meanwhile.
    const QString id = folder->id;
    if (state_.picks().selectedFolderId != id) state_.selectFolder(id);
    entry("open", _lx("open"));
    menu.addSeparator();
    entry("rename", _lx("rename"));
    entry("move", _lx("move"));
    menu.addSeparator();
    entry("delete", _tx("common.delete"));
    // Waits in a nested event loop and returns null when the menu is dismissed.
    QAction* chosen = menu.exec(globalPosition);
    if (!chosen) return;
    const QString value = chosen->data().toString();
    // Entering the folder is plain navigation and is done here; the other values are command names
    // that LibraryCollectionCommands::run() takes.
    if (value == QLatin1String("open"))
      state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(id), false);
    else Q_EMIT state_.collectionCommandRequested(value, id);
    return;
  }
  const LibraryMediaItem* found = itemOf(row);
  if (!found) return;
  const LibraryMediaItem item = *found;
  // As in a file manager: a click on a selected row acts on the whole selection, a click elsewhere
  // selects that row alone.
  if (!state_.isSelected(item.id)) state_.selectDownload(item, inlineFits_, false, Qt::NoModifier);
  entry("open", _lx("openFile"));
  entry("location", _lx("showInFolder"));
  menu.addSeparator();
  entry("move", _lx("moveToCollection"));
  entry("playlist", _lx("addToPlaylist"));
  entry("details", _lx("fileDetails"));
  QAction* chosen = menu.exec(globalPosition);
  if (!chosen) return;
  const QString value = chosen->data().toString();
  if (value == QLatin1String("details")) {
    if (state_.revealDownloadDetails(item, !inlineFits_)) Q_EMIT compactInspectorRequested(item);
  } else if (value == QLatin1String("move") || value == QLatin1String("playlist")) {
    // These two commands take several files, while open and location take the clicked one alone.
    // The selection is read after the menu has closed, so if the clicked file is no longer part of
    // it, that file is used by itself.
    QStringList ids = state_.picks().selectedIds;
    if (!ids.contains(item.id)) ids = {item.id};
    Q_EMIT state_.mediaCommandRequested(value, ids);
  } else {
    Q_EMIT state_.mediaCommandRequested(value, {item.id});
  }
}

void LibraryContent::startRowDrag(QAbstractItemView* view, const QModelIndex& index) {
  // Null for a folder or a row that is gone, which ends the method before a drag exists. Later the
  // QDrag takes ownership of the data.
  QMimeData* data = model_->mimeData({index});
  if (!data) return;
  const QStringList ids =
      QString::fromUtf8(data->data(QLatin1String(kLibraryMediaIdsMime))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The view or the model can be destroyed while the drag runs its event loop, so the lines after
  // exec() use these guards and no members.
  QPointer<QAbstractItemView> guard(view);
  QPointer<LibraryContentModel> model(model_);
  auto* drag = new QDrag(view);
  drag->setMimeData(data);
  const QPixmap chip = libraryDragFeedback(ids.size(), font(), devicePixelRatioF());
  drag->setPixmap(chip);
  // A negative hot spot lies outside the chip and puts it 12 pixels to the right of and below the
  // pointer, not under it.
  drag->setHotSpot(QPoint(-12, -12));
  model_->setDraggingIds(QSet<QString>(ids.begin(), ids.end()));
  // Runs its own loop until the drop; the drop target moves the files.
  drag->exec(Qt::MoveAction, Qt::MoveAction);
  if (model) model->setDraggingIds({});
  // The drag is a child of the view: if the view is gone, the drag went with it and must not be
  // touched.
  if (guard) drag->deleteLater();
}

bool LibraryContent::eventFilter(QObject* watched, QEvent* event) {
  QAbstractItemView* view = watched == table_ || watched == table_->viewport() ? static_cast<QAbstractItemView*>(table_)
                            : watched == grid_ || watched == grid_->viewport() ? static_cast<QAbstractItemView*>(grid_)
                                                                               : nullptr;
  // Events of other objects pass untouched, and so does the key copy that this filter itself sends
  // to the view below.
  if (!view || forwarding_) return QWidget::eventFilter(watched, event);
  const bool onViewport = watched == view->viewport();
  if (onViewport && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex at = view->indexAt(mouse->position().toPoint());
    const bool media = mouse->button() == Qt::LeftButton && at.isValid() && itemOf(model_->rowAt(at.row()));
    // A left press on a file only notes a possible drag; selecting waits for the release. The
    // persistent index follows its row if rows are inserted or removed before the pointer moves.
    press_.index = media ? QPersistentModelIndex(at) : QPersistentModelIndex();
    press_.at = mouse->position().toPoint();
    return false;
  }
  if (onViewport && event->type() == QEvent::MouseMove) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!press_.index.isValid() || !(mouse->buttons() & Qt::LeftButton)) return false;
    // Moves within the drag distance are swallowed, so the view does not act on them. With a
    // distance of 10, going 6 across and 5 down adds up to 11 and starts the drag.
    if ((mouse->position().toPoint() - press_.at).manhattanLength() < QApplication::startDragDistance()) return true;
    const QModelIndex index = press_.index;
    // Cleared before the drag, whose own event loop could otherwise bring a move here and start a
    // second one.
    press_.index = QPersistentModelIndex();
    startRowDrag(view, index);
    return true;
  }
  if (onViewport && event->type() == QEvent::MouseButtonRelease) press_.index = QPersistentModelIndex();
  if (onViewport && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex at = view->indexAt(mouse->position().toPoint());
    // A left click beside the rows drops the selection.
    if (!at.isValid()) {
      state_.clearSelection();
      return false;
    }
    // Makes the clicked cell the starting point for the keys; the selection itself is left to
    // activate().
    view->setCurrentIndex(at);
    // The actions column acts as a button for the same menu that a right click opens.
    if (view == table_ && at.column() == LibraryContentModel::actionsColumn) {
      showMenu(at, mouse->globalPosition().toPoint());
      return true;
    }
    activate(at, true, mouse->modifiers());
    return false;
  }
  if (onViewport && event->type() == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Only files are opened below: the first click of the pair has already entered a folder.
    const QModelIndex at = view->indexAt(mouse->position().toPoint());
    // In compact rows a double tap is only a tap.
    if (at.isValid() && !(compact_ && view == table_) && itemOf(model_->rowAt(at.row()))) open(at);
    return true;
  }
  if (onViewport && event->type() == QEvent::ContextMenu) {
    auto* menu = static_cast<QContextMenuEvent*>(event);
    const QModelIndex at = view->indexAt(menu->pos());
    if (at.isValid()) showMenu(at, menu->globalPos());
    return true;
  }
  if (!onViewport && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = view->currentIndex();
    // Select all and Escape come before the test for a current row and so work without one; the
    // keys after it need a row.
    if (key->matches(QKeySequence::SelectAll)) {
      state_.selectAllDownloads(state_.loadedItems());
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      state_.clearSelection();
      return true;
    }
    if (!current.isValid()) return false;
    const LibraryContentModel::Row* row = model_->rowAt(current.row());
    // A menu opened by key appears at the middle of the current cell, in screen coordinates.
    const QPoint centre = view->viewport()->mapToGlobal(view->visualRect(current).center());
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        open(current);
        return true;
      case Qt::Key_Space:
        activate(current, true, key->modifiers());
        return true;
      case Qt::Key_Menu:
        showMenu(current, centre);
        return true;
      case Qt::Key_F10:
        // Shift+F10 is the usual key for a context menu; F10 without Shift goes on to the view.
        if (!(key->modifiers() & Qt::ShiftModifier)) return false;
        showMenu(current, centre);
        return true;
      // Rename here and delete below answer for folders; on a file the key goes on to the view
      // unhandled.
      case Qt::Key_F2:
        if (const LibraryCollection* folder = folderOf(row)) {
          Q_EMIT state_.collectionCommandRequested(QStringLiteral("rename"), folder->id);
          return true;
        }
        return false;
      case Qt::Key_Delete:
        if (const LibraryCollection* folder = folderOf(row)) {
          Q_EMIT state_.collectionCommandRequested(QStringLiteral("delete"), folder->id);
          return true;
        }
        return false;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown: {
        // Moving through the rows selects as a click would; Shift extends from the anchor.
        QKeyEvent copy(QEvent::KeyPress, key->key(), Qt::NoModifier);
        // sendEvent() runs this filter again for the copy; without the flag the key would be
        // caught here once more and sent on without end.
        forwarding_ = true;
        QCoreApplication::sendEvent(view, &copy);
        forwarding_ = false;
        const QModelIndex moved = view->currentIndex();
        // At the edge of the list the index stays the same and nothing is selected anew. A folder
        // becomes current without being entered, which calling activate() on it would do.
        if (moved.isValid() && moved != current && itemOf(model_->rowAt(moved.row())))
          activate(moved, false, key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        // Reported as handled in each case, or the view would move a second time on the original
        // key.
        return true;
      }
      default:
        return false;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::library
