/*
 * Shows the saved bookmarks as a searchable list and lets the user open, remove, export and import
 * them. The service holds the data: its changed signal replaces source_, and rebuild() derives the
 * rows, the count and the empty state from source_ and the search text. Removing and importing run
 * as detached coroutines that can outlast the panel, so they test a QPointer after a wait before
 * touching it. File choices go through the functions in files_.
 */
#include "features/browser/ui/browser_bookmarks_panel.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/browser/data/browser_bookmark_service.h"
#include "features/browser/domain/services/browser_page_panel_rules.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>

#include <utility>

namespace app::browser {
namespace {

QString bookmarksPanelText(const char* key, const QStringList& args = {}) { return l10n::translate(QString::fromLatin1(key), {}, args); }

}  // namespace

// The service must not be null, as its list is read and its signal connected here.
BrowserBookmarksPanel::BrowserBookmarksPanel(QWidget* context, std::shared_ptr<BrowserBookmarkService> bookmarks,
                                             std::function<void(const QString&)> onOpenUrl, core::Brand brand,
                                             BrowserPanelFiles files)
    : BrowserPanelFrame(context, core::BrandConfig::resolve(brand).usesCompactBrowserChrome(),
                        QStringLiteral("browser_bookmarks_panel"), QStringLiteral("browser-bookmarks-close")),
      bookmarks_(std::move(bookmarks)),
      onOpenUrl_(std::move(onOpenUrl)),
      brand_(brand),
      files_(files.withDefaults()) {
  emptyGlyph_ = BrowserGlyph::bookmark;
  more_ = new BrowserIconButton(BrowserGlyph::more, this);
  more_->setObjectName(QStringLiteral("browser_bookmarks_more"));
  menu_ = new QMenu(this);
  // The actions start without text; retranslate(), called at the end of the constructor, fills in
  // labels and icons.
  exportHtml_ = menu_->addAction(QString());
  exportJson_ = menu_->addAction(QString());
  menu_->addSeparator();
  import_ = menu_->addAction(QString());
  connect(exportHtml_, &QAction::triggered, this, &BrowserBookmarksPanel::exportHtml);
  connect(exportJson_, &QAction::triggered, this, &BrowserBookmarksPanel::exportJson);
  connect(import_, &QAction::triggered, this, &BrowserBookmarksPanel::importFile);
  // The menu opens at the button's lower left corner, converted to screen coordinates as popup()
  // expects.
  connect(more_, &QToolButton::clicked, this, [this] { menu_->popup(more_->mapToGlobal(QPoint(0, more_->height()))); });
  headerActions()->addWidget(more_);

  auto* rows = new BrowserPageRowDelegate(isCompact(), BrowserGlyph::bookmark, true,
                                          QStringLiteral("browser.removeBookmark"), this);
  list()->setItemDelegate(rows);
  // Lets the view measure one row and use that size for the others, so the delegate has to give
  // every row the same height.
  list()->setUniformItemSizes(true);
  connect(rows, &BrowserPageRowDelegate::removeRequested, this, &BrowserBookmarksPanel::removeBookmark);
  // The callback runs before the panel closes. Both connections below hold their own copy of this
  // lambda, so it may go out of scope with the constructor.
  const auto open = [this](const QString& url) {
    if (onOpenUrl_) onOpenUrl_(url);
    accept();
  };
  connect(rows, &BrowserPageRowDelegate::openRequested, this, open);
  connect(list(), &QListView::activated, this,
          [open](const QModelIndex& index) { open(index.data(BrowserPageListModel::UrlRole).toString()); });
  // textChanged also reports changes made by code, so the rows follow the field however its text
  // was set.
  connect(searchField(), &QLineEdit::textChanged, this, &BrowserBookmarksPanel::rebuild);
  // The signal below tells only of later changes, so the current list is fetched once;
  // retranslate() then builds the first rows from it.
  source_ = bookmarks_->bookmarks();
  connect(bookmarks_.get(), &BrowserBookmarkService::changed, this, [this](const QList<BrowserBookmark>& list) {
    source_ = list;
    rebuild();
  });
  retranslate();
}

BrowserBookmarksPanel* BrowserBookmarksPanel::show(QWidget* context, std::shared_ptr<BrowserBookmarkService> bookmarks,
                                                   std::function<void(const QString&)> onOpenUrl, core::Brand brand,
                                                   BrowserPanelFiles files) {
  auto* panel = new BrowserBookmarksPanel(context, std::move(bookmarks), std::move(onOpenUrl), brand, std::move(files));
  panel->open();
  return panel;
}

// Also redraws the menu icons, in the text colour that applies at that moment, and ends in
// rebuild() because the empty-state texts are translated as well.
void BrowserBookmarksPanel::retranslate() {
  setHeader(BrowserGlyph::bookmark, bookmarksPanelText("browser.bookmarks"));
  searchField()->setPlaceholderText(bookmarksPanelText("browser.bookmarksSearchHint"));
  searchField()->setAccessibleName(bookmarksPanelText("browser.bookmarksSearchHint"));
  more_->setToolTip(bookmarksPanelText("common.more"));
  more_->setAccessibleName(more_->toolTip());
  // The frame may have no close button, so it is tested before use.
  if (closeButton()) {
    closeButton()->setToolTip(bookmarksPanelText("common.close"));
    closeButton()->setAccessibleName(closeButton()->toolTip());
  }
  const QColor text = QColor::fromRgba(theme::AppColors::roles().text);
  exportHtml_->setText(bookmarksPanelText("browser.bookmarksExportHtml"));
  exportHtml_->setIcon(QIcon(browserPanelGlyph(BrowserGlyph::openExternal, text, 16)));
  exportJson_->setText(bookmarksPanelText("browser.bookmarksExportJson"));
  exportJson_->setIcon(QIcon(browserPanelGlyph(BrowserGlyph::openExternal, text, 16)));
  import_->setText(bookmarksPanelText("browser.bookmarkImport"));
  import_->setIcon(QIcon(browserPanelGlyph(BrowserGlyph::plus, text, 16)));
  rebuild();
}

void BrowserBookmarksPanel::rebuild() {
  const QString query = searchField()->text();
  const QList<BrowserBookmark> shown = filterPages(source_, query);
  QList<BrowserPageListModel::Row> rows;
  rows.reserve(shown.size());
  for (const BrowserBookmark& bookmark : shown) rows.append({QString(), bookmark, QString()});
  model()->setRows(std::move(rows));
  // The count is that of all bookmarks, not of the matches: with 12 saved and 3 found it stays 12.
  setCount(int(source_.size()));
  // An empty store is tested first; otherwise a user without bookmarks would be told that the
  // search found nothing.
  if (source_.isEmpty()) {
    showEmpty(true, BrowserGlyph::bookmark, bookmarksPanelText("browser.noBookmarks"), bookmarksPanelText("browser.noBookmarksHint"));
  } else if (shown.isEmpty()) {
    showEmpty(true, BrowserGlyph::bookmark, bookmarksPanelText("browser.autocompleteNoResults"),
              bookmarksPanelText("browser.noMatchesHint"));
  } else {
    showEmpty(false, BrowserGlyph::bookmark, {}, {});
  }
}

// Starts the removal at once and waits for its result in the background. A stored removal needs
// nothing more here, while a failed one reloads the list and shows an error.
void BrowserBookmarksPanel::removeBookmark(const QString& id) {
  // The lambda captures nothing on purpose of lifetime: parameters are kept in the coroutine's
  // frame, whereas captures would vanish with the lambda object at the first wait.
  auto remove = [](QPointer<BrowserBookmarksPanel> self, QFuture<bool> write) -> QCoro::Task<void> {
    const bool stored = co_await write;
    if (!self || stored) co_return;
    // The store has put its last stored list back; every row is built again from it.
    self->bumpGeneration();
    self->source_ = self->bookmarks_->bookmarks();
    self->rebuild();
    controls::AppSnackBar::error(self, bookmarksPanelText("errors.unexpectedError"));
  };
  QFuture<bool> write = bookmarks_->remove(id);
  core::runDetached(remove(QPointer(this), std::move(write)), QStringLiteral("[Browser] Removing a bookmark failed"));
}

void BrowserBookmarksPanel::exportHtml() { exportText(bookmarks_->exportToNetscapeHtml(), QStringLiteral("html")); }

void BrowserBookmarksPanel::exportJson() { exportText(bookmarks_->exportToJson(), QStringLiteral("json")); }

// The suggested name is the display name followed by, for instance, _bookmarks.html. An empty path
// means that no file was chosen, and nothing is written.
void BrowserBookmarksPanel::exportText(const QString& text, const QString& extension) {
  const QString suggested = core::BrandConfig::resolve(brand_).displayName() + QStringLiteral("_bookmarks.") + extension;
  const QString path = files_.saveFile(this, bookmarksPanelText("browser.bookmarkExport"), suggested,
                                       QStringLiteral("*.%1").arg(extension));
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed export
  // leaves an existing file as it was.
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  // Each step runs only if the one before it succeeded, and a short write counts as a failure.
  const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
  if (written) controls::AppSnackBar::success(this, bookmarksPanelText("browser.bookmarkExportSuccess"));
  else controls::AppSnackBar::error(this, bookmarksPanelText("csvExport.errorFailed"));
}

void BrowserBookmarksPanel::importFile() {
  const QString path = files_.openFile(this, bookmarksPanelText("browser.bookmarkImport"), QStringLiteral("*.html *.json"));
  if (path.isEmpty()) return;
  // The coroutine holds the service itself, so an import goes on to its end after the panel
  // closes; only the message is dropped.
  auto import = [](QPointer<BrowserBookmarksPanel> self, std::shared_ptr<BrowserBookmarkService> bookmarks,
                   QString path) -> QCoro::Task<void> {
    QFile file(path);
    // A file far larger than any bookmark export is refused before it is read.
    if (QFileInfo(path).size() > kMaxImportBytes || !file.open(QIODevice::ReadOnly)) {
      if (self) controls::AppSnackBar::error(self, bookmarksPanelText("browser.bookmarkImportError"));
      co_return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The file name alone chooses the parser, ignoring case: Marks.JSON is read as JSON, and every
    // other name as bookmark HTML.
    core::Result<int> added = path.toLower().endsWith(QLatin1String(".json"))
                                  ? co_await bookmarks->importFromJson(text)
                                  : co_await bookmarks->importFromNetscapeHtml(text);
    if (!self) co_return;
    // The result has three outcomes: a failure, a number of added bookmarks, or zero, which is
    // reported as information and not as an error.
    if (added.isFailure()) controls::AppSnackBar::error(self, bookmarksPanelText("browser.bookmarkImportError"));
    else if (added.dataOrThrow() > 0)
      controls::AppSnackBar::success(self, bookmarksPanelText("browser.bookmarkImportSuccess", {QString::number(added.dataOrThrow())}));
    else controls::AppSnackBar::info(self, bookmarksPanelText("browser.bookmarkImportNone"));
  };
  core::runDetached(import(QPointer(this), bookmarks_, path), QStringLiteral("[Browser] Importing bookmarks failed"));
}

void BrowserBookmarksPanel::changeEvent(QEvent* event) {
  BrowserPanelFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
