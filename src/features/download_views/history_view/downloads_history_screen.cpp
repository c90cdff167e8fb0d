/*
 * Shows the filtered downloads with a live search and runs batch actions on the whole list. Data
 * signals pass through dataChanged_ and filter signals go straight to rebuild(), which ends in
 * applySearch(); typing enters at applySearch() directly. There index_ turns the provider's list
 * into shown_, and body_ shows either the list or the no-results view. The sort and batch menus
 * are built afresh for each click. Export and clearing run as detached coroutines that may outlive
 * the screen, so after a wait they reach it only through a QPointer.
 */
#include "features/download_views/history_view/downloads_history_screen.h"

#include "features/download_views/public/list/refresh_once_per_turn.h"

#include <QCoro/QCoroTask>

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/toolbar/platform_filter_chips.h"
#include "features/downloads/public/domain/services/download_history_export_service.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app::download_views {

namespace {

QString hsText(const QString& key, const l10n::NamedArgs& named = {}) { return l10n::translate(key, named); }

// Looks the colour up at the time of the call; the value returned does not follow a later theme
// change, so restyle() asks again for the lasting widgets.
QColor hsRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

bool hsHolds(const QString& haystack, const QString& needle) { return haystack.contains(needle, Qt::CaseInsensitive); }

// The switch has no default, so a compiler can warn when a new tab lacks a title; a value outside
// the enum gives an empty one.
QString hsTabTitle(FilterTab tab) {
  switch (tab) {
    case FilterTab::all: return hsText(QStringLiteral("downloads.allDownloads"));
    case FilterTab::video: return hsText(QStringLiteral("downloads.videoDownloads"));
    case FilterTab::audio: return hsText(QStringLiteral("downloads.audioDownloads"));
    case FilterTab::image: return hsText(QStringLiteral("downloads.imageDownloads"));
    case FilterTab::playlist: return hsText(QStringLiteral("navigation.playlist"));
  }
  return {};
}

// `value` travels in the action's data. The batch menu hands it to runBatchAction(), so both must
// spell it alike.
QAction* hsMenuAction(QMenu* menu, const QString& icon, const QString& label, const QString& value) {
  QAction* action = menu->addAction(materialIcon(icon, hsRole(&theme::AppSemanticColors::text), 18), label);
  action->setData(value);
  return action;
}

}  // namespace

// The plain form of the search, reading the fields afresh on each call. HistorySearchIndex has to
// find the same entries and falls back to this where its joined text could mislead.
QList<DownloadRef> filterHistoryDownloads(const QList<DownloadRef>& downloads, const QString& search) {
  if (search.isEmpty()) return downloads;
  QList<DownloadRef> out;
  for (const DownloadRef d : downloads) {
    // The search text is already lower case; each field is compared without case.
    if (hsHolds(d->filename, search) || hsHolds(d->url, search) || hsHolds(displayLabel(d->status), search) ||
        hsHolds(d->title.value_or(QString()), search) || hsHolds(d->uploader.value_or(QString()), search)) {
      out.append(d);
    }
  }
  return out;
}

void HistorySearchIndex::reset(const QList<DownloadRef>& downloads) {
  // The same buffer and size mean the same list. QList shares its buffer on copy and detaches
  // before a write, and downloads_ keeps a reference, so another list cannot turn up at the old
  // address. This makes the reset on each keystroke cheap.
  if (downloads.constData() == downloads_.constData() && downloads.size() == downloads_.size()) return;
  downloads_ = downloads;
  // haystacks_[i] must belong to downloads_[i], because filter() walks both with one index; they
  // are only ever replaced together.
  haystacks_.clear();
  haystacks_.reserve(downloads.size());
  for (const DownloadRef d : downloads) {
    // The fields joined by line feeds; a search holding one takes the field-by-field path.
    haystacks_ << (d->filename + u'\n' + d->url + u'\n' + displayLabel(d->status) + u'\n' + d->title.value_or(QString()) +
                   u'\n' + d->uploader.value_or(QString()))
                      .toLower();
  }
}

// Expects `search` in lower case, since the haystacks are and the comparison minds case: "clip"
// finds "Clip.MP4", while "Clip" would find nothing.
QList<DownloadRef> HistorySearchIndex::filter(const QString& search) const {
  if (search.isEmpty()) return downloads_;
  // A search that could span two fields takes the exact path.
  if (search.contains(u'\n')) return filterHistoryDownloads(downloads_, search);
  // The line feeds keep the fields apart: a file name ending in "ab" followed by a link starting
  // with "cd" does not match "abcd".
  QList<DownloadRef> out;
  for (qsizetype i = 0; i < downloads_.size(); ++i) {
    if (haystacks_[i].contains(search)) out.append(downloads_[i]);
  }
  return out;
}

// Names differ by the second. Two exports within one second share a name, and writeHistoryExport()
// then replaces the first with the second.
QString historyExportFileName(const QString& brandWord, const QDateTime& localNow) {
  // In local time the ISO form has no zone suffix; a UTC time would end in "Z" and carry it into
  // the name.
  QString stamp = localNow.toLocalTime().toString(Qt::ISODateWithMs);
  const qsizetype dot = stamp.indexOf(u'.');
  // Drops the milliseconds: "2024-03-05T14:07:09.123" is cut at position 19. The colons, which
  // some file systems refuse, then become hyphens.
  if (dot >= 0) stamp.truncate(dot);
  stamp.replace(u':', u'-');
  return brandWord.toLower() + QStringLiteral("_history_") + stamp + QStringLiteral(".csv");
}

// A folder counts only if it already exists as a directory; nothing is created. When both fail,
// the nullopt makes exportCsv() show its error.
std::optional<QString> historyExportFolder() {
  for (const QStandardPaths::StandardLocation location :
       {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  }
  return std::nullopt;
}

// Index 0 holds the path, index 1 the error text. Both alternatives are QString, so they can be
// built and told apart only by index. Each error returns before the target is replaced, so an
// earlier export of that name stays as it was.
std::variant<QString, QString> writeHistoryExport(const QString& folder, const QString& fileName,
                                                  const QByteArray& text) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("no folder"));
  // A slash could lead out of `folder`, and a leading dot would give a hidden file or "..", so
  // both are refused before a path is built.
  if (fileName.contains(u'/') || fileName.startsWith(u'.')) {
    return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("unsafe file name"));
  }
  const QString target = QDir(folder).filePath(fileName);
  // The temporary file sits in the target folder because rename(2) works only within one file
  // system. Until auto-remove is turned off below, an early return deletes it through the
  // destructor.
  QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral(".history_export_XXXXXX")));
  if (!temporary.open()) return std::variant<QString, QString>(std::in_place_index<1>, temporary.errorString());
  // write() may only fill a buffer, so a full disk can show up first at flush(). Both are checked
  // before the old file is touched.
  if (temporary.write(text) != text.size() || !temporary.flush()) {
    return std::variant<QString, QString>(std::in_place_index<1>, temporary.errorString());
  }
  temporary.close();
  // rename(2) replaces what stands at the name, a link included, and never writes through it.
  if (std::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
    return std::variant<QString, QString>(std::in_place_index<1>, QString::fromLocal8Bit(std::strerror(errno)));
  }
  // After the rename nothing is left at the temporary name, so the destructor has no file to
  // remove.
  temporary.setAutoRemove(false);
  // QTemporaryFile creates its file for the owner alone, and a rename keeps that mode. This widens
  // it to 0644, so that other users can read the export.
  QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
  return std::variant<QString, QString>(std::in_place_index<0>, target);
}

// ---------------------------------------------------------------------------------------------

DownloadsHistoryScreen::DownloadsHistoryScreen(DownloadsHistoryScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  // Order matters in this constructor: the widgets first, then the connections, and restyle() and
  // rebuild() last, since both use the widgets and rebuild() fills the list.
  setObjectName(QStringLiteral("downloads_history_screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("downloads_history_title"));
  QFont titleFont = theme::AppTypography::font(theme::AppTypography::appBarTitle());
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setTextFormat(Qt::PlainText);
  // The ignored width lets a long title be cut instead of forcing the window wider; the tool tip
  // keeps the full text.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sort_ = new QToolButton(this);
  sort_->setObjectName(QStringLiteral("downloads_history_sort"));
  sort_->setToolTip(hsText(QStringLiteral("downloads.sortBy")));
  sort_->setAccessibleName(sort_->toolTip());
  batch_ = new QToolButton(this);
  batch_->setObjectName(QStringLiteral("downloads_history_batch"));
  batch_->setToolTip(hsText(QStringLiteral("home.batchActions")));
  batch_->setAccessibleName(batch_->toolTip());
  for (QToolButton* b : {sort_, batch_}) {
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setFixedSize(40, 40);
    b->setIconSize(QSize(22, 22));
  }
  header->addWidget(title_, 1);
  header->addWidget(sort_);
  header->addWidget(batch_);
  column->addLayout(header);

  chips_ = new QWidget(this);
  chips_->setObjectName(QStringLiteral("downloads_history_chips"));
  auto* chipsRow = new QVBoxLayout(chips_);
  chipsRow->setContentsMargins(0, 16, 0, 16);
  // The chips get the same provider and filter as the screen, so both follow one state.
  platformChips_ = new PlatformFilterChips(deps_.filtered, deps_.filter, chips_);
  chipsRow->addWidget(platformChips_);
  column->addWidget(chips_);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("downloads_history_search"));
  field_->setPlaceholderText(hsText(QStringLiteral("home.searchPlaceholder")));
  field_->setAccessibleName(field_->placeholderText());
  field_->setMinimumHeight(40);
  clear_ = new QToolButton(field_);
  clear_->setObjectName(QStringLiteral("downloads_history_clear_search"));
  clear_->setToolTip(hsText(QStringLiteral("home.clearSearch")));
  clear_->setAccessibleName(clear_->toolTip());
  clear_->setAutoRaise(true);
  clear_->setCursor(Qt::PointingHandCursor);
  column->addWidget(field_);
  column->addSpacing(12);

  body_ = new QStackedWidget(this);
  DownloadsList::Sources sources;
  sources.downloads = deps_.downloads;
  sources.progress = deps_.progress;
  sources.actions = deps_.actions;
  // Actions are optional; without them `selection` keeps its default value.
  if (deps_.actions) sources.selection = deps_.actions->lists.selection;
  list_ = new DownloadsList(std::move(sources), body_);
  noResults_ = new controls::AppStateView(controls::AppStateViewType::empty, controls::AppGlyph::searchOff,
                                          hsText(QStringLiteral("home.noResultsTitle")),
                                          hsText(QStringLiteral("home.noResultsSubtitle")), std::nullopt,
                                          std::nullopt, body_);
  noResults_->setObjectName(QStringLiteral("downloads_history_no_results"));
  body_->addWidget(list_);
  body_->addWidget(noResults_);
  column->addWidget(body_, 1);

  connect(sort_, &QToolButton::clicked, this, [this] {
    QMenu* menu = buildSortMenu();
    // popup() returns at once, so the menu has to live on the heap and delete itself on closing.
    // Without the attribute each click would leave one more menu under the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(sort_->mapToGlobal(QPoint(0, sort_->height())));
  });
  connect(batch_, &QToolButton::clicked, this, [this] {
    QMenu* menu = buildBatchMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(batch_->mapToGlobal(QPoint(0, batch_->height())));
  });
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // HistorySearchIndex::filter() relies on this lower-casing. "  Foo " becomes "foo", and a text
    // of blanks alone counts as no search.
    search_ = text.toLower().trimmed();
    applySearch();
  });
  // Clearing the field fires textChanged, so search_ and the list are reset through the handler
  // above.
  connect(clear_, &QToolButton::clicked, field_, &QLineEdit::clear);
  // One change of the downloads reaches the screen twice (the filtered list follows it), and a
  // download's steps come in bursts: both rebuild once, at the next turn.
  dataChanged_ = std::make_unique<RefreshOncePerTurn>(this, [this] { rebuild(); });
  const auto dataChanged = [this] { dataChanged_->request(); };
  if (deps_.filtered) connect(deps_.filtered.get(), &FilteredDownloadsProvider::changed, this, dataChanged);
  // Not deferred like the data signals around it: a new tab or sort order rebuilds the screen
  // within the signal itself.
  if (deps_.filter) connect(deps_.filter.get(), &FilterNotifier::changed, this, &DownloadsHistoryScreen::rebuild);
  if (deps_.downloads) connect(deps_.downloads.get(), &downloads::DownloadsNotifier::changed, this, dataChanged);
  restyle();
  rebuild();
}

// Defaulted here because the header only forward-declares RefreshOncePerTurn, and unique_ptr needs
// the full type to delete it.
DownloadsHistoryScreen::~DownloadsHistoryScreen() = default;

// Read from the tool tip, where rebuild() puts the same text as in the label.
QString DownloadsHistoryScreen::title() const { return title_->toolTip(); }

bool DownloadsHistoryScreen::showsNoResults() const { return body_->currentWidget() == noResults_; }

// The colours are baked into icons and style sheets, so this has to run again whenever the theme
// changes; changeEvent() sees to that.
void DownloadsHistoryScreen::restyle() {
  const QColor text = hsRole(&theme::AppSemanticColors::text);
  sort_->setIcon(materialIcon(QStringLiteral("low_priority"), text, 22));
  batch_->setIcon(materialIcon(QStringLiteral("more_vert"), text, 22));
  clear_->setIcon(materialIcon(QStringLiteral("close"), hsRole(&theme::AppSemanticColors::textMuted), 18));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
  // The 36px of right padding keep typed text from running under the clear button.
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                                       " padding: 0 36px 0 12px; } QLineEdit:focus { border: 2px solid %4; }")
                            .arg(hsRole(&theme::AppSemanticColors::surface2).name(), text.name(),
                                 hsRole(&theme::AppSemanticColors::border).name(),
                                 hsRole(&theme::AppSemanticColors::focus).name()));
}

void DownloadsHistoryScreen::changeEvent(QEvent* event) {
  // The style sheets are set on children, so the StyleChange events they cause go to those
  // children and do not re-enter this handler.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
  QWidget::changeEvent(event);
}

// Brings the whole screen in line with the current filter and downloads. search_ is left alone, so
// a search survives a tab change or new data.
void DownloadsHistoryScreen::rebuild() {
  const FilterState filter = deps_.filter ? deps_.filter->state() : FilterState{};
  const QString tabTitle = hsTabTitle(filter.selectedTab);
  title_->setToolTip(tabTitle);
  title_->setText(tabTitle);
  // Looks at all downloads, not the filtered ones: an empty tab still offers sorting and
  // searching, and the controls go away only when there is no download at all.
  const bool any = deps_.downloads && !deps_.downloads->state().downloads.isEmpty();
  sort_->setVisible(any);
  batch_->setVisible(any);
  field_->setVisible(any);
  rebuildChips();
  applySearch();
}

void DownloadsHistoryScreen::rebuildChips() {
  // The chips follow the filter themselves; a tab without platforms leaves no gap either.
  chips_->setVisible(deps_.filtered && !deps_.filtered->availablePlatformsForCurrentTab().isEmpty());
}

void DownloadsHistoryScreen::applySearch() {
  clear_->setVisible(!search_.isEmpty());
  const int size = field_->height();
  clear_->setGeometry(field_->width() - size, 0, size, size);
  // Without a provider the empty filteredCopy_ stands in, so the steps below need no special case.
  const FilteredDownloads& filtered = deps_.filtered ? deps_.filtered->filteredDownloads() : filteredCopy_;
  // Must run before filter(), which would otherwise search the previous list.
  index_.reset(filtered.downloads);
  shown_ = index_.filter(search_);
  // A search without hits gets its own page, while list_ keeps its old content behind it. An empty
  // list without a search goes on to list_ instead. shown_ is already set in both cases.
  if (shown_.isEmpty() && !search_.isEmpty()) {
    body_->setCurrentWidget(noResults_);
    return;
  }
  FilteredDownloads view;
  // The hits were picked from this list, so they are passed on with its `source`.
  view.source = filtered.source;
  view.downloads = shown_;
  DownloadsListOptions options;
  // Asked on each pass, so a changed view mode shows at the next rebuild or keystroke.
  options.viewMode = deps_.viewMode ? deps_.viewMode() : QStringLiteral("list");
  list_->setDownloads(view, options);
  body_->setCurrentWidget(list_);
}

// The menu is a child of the screen, and whoever opens it decides when it goes. The check mark is
// fixed at build time, so each opening needs a new menu.
QMenu* DownloadsHistoryScreen::buildSortMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("downloads_history_sort_menu"));
  const SortOption current = deps_.filter ? deps_.filter->state().sortOption : SortOption::dateNewest;
  const QColor text = hsRole(&theme::AppSemanticColors::text);
  for (const SortOption option :
       {SortOption::dateNewest, SortOption::dateOldest, SortOption::nameAZ, SortOption::nameZA,
        SortOption::sizeLargest, SortOption::sizeSmallest, SortOption::status, SortOption::durationLongest,
        SortOption::durationShortest, SortOption::viewsHighest, SortOption::uploaderAZ}) {
    QAction* action = menu->addAction(option == current ? materialIcon(QStringLiteral("check"), text, 18) : QIcon(),
                                      displayName(option));
    connect(action, &QAction::triggered, this, [this, option] {
      // Only the filter is told; the screen itself is redrawn when the filter sends its changed
      // signal.
      if (deps_.filter) deps_.filter->updateSort(option);
    });
  }
  return menu;
}

QMenu* DownloadsHistoryScreen::buildBatchMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("downloads_history_batch_menu"));
  hsMenuAction(menu, QStringLiteral("download"), hsText(QStringLiteral("csvExport.menuItem")), QStringLiteral("exportCsv"));
  menu->addSeparator();
  hsMenuAction(menu, QStringLiteral("check_circle"), hsText(QStringLiteral("home.clearCompleted")),
               QStringLiteral("clearCompleted"));
  hsMenuAction(menu, QStringLiteral("error"), hsText(QStringLiteral("home.clearFailed")), QStringLiteral("clearFailed"));
  menu->addSeparator();
  hsMenuAction(menu, QStringLiteral("pause"), hsText(QStringLiteral("home.pauseAll")), QStringLiteral("pauseAll"));
  hsMenuAction(menu, QStringLiteral("play_arrow"), hsText(QStringLiteral("home.resumeAll")), QStringLiteral("resumeAll"));
  // One connection serves all entries. The data string tells them apart, so the translated labels
  // play no part in the choice.
  connect(menu, &QMenu::triggered, this, [this](QAction* action) { runBatchAction(action->data().toString()); });
  return menu;
}

// A value that matches nothing is ignored, and so are "pauseAll" and "resumeAll" without services.
// Export and clearing go ahead without them.
void DownloadsHistoryScreen::runBatchAction(const QString& value) {
  const DownloadActionContext context{this, deps_.actions};
  const QString tag = QStringLiteral("[History]");
  if (value == QLatin1String("exportCsv")) {
    core::runDetached(exportCsv(), tag);
  } else if (value == QLatin1String("clearCompleted")) {
    showClearDialog(true);
  } else if (value == QLatin1String("clearFailed")) {
    showClearDialog(false);
  } else if (value == QLatin1String("pauseAll") && context.services) {
    core::runDetached(pauseAllDownloadsWithFeedback(context), tag);
  } else if (value == QLatin1String("resumeAll") && context.services) {
    core::runDetached(resumeAllDownloadsWithFeedback(context), tag);
  }
}

QCoro::Task<void> DownloadsHistoryScreen::exportCsv() {
  // The screen can be destroyed while the file is being written. What is needed after the wait is
  // copied into locals first, and the screen is reached only through this pointer.
  QPointer<DownloadsHistoryScreen> self(this);
  // All downloads go into the file, whatever the tab, filter or search shows. The copy is a
  // snapshot for the worker thread, cheap because QList shares its buffer.
  const QList<downloads::DownloadEntity> all = deps_.downloads ? deps_.downloads->state().downloads : QList<downloads::DownloadEntity>{};
  if (all.isEmpty()) {
    controls::AppSnackBar::info(this, hsText(QStringLiteral("csvExport.noDownloads")));
    co_return;
  }
  // An injected function has the last word, even when it returns none; historyExportFolder() is
  // asked only if there is no such function.
  const std::optional<QString> folder = deps_.exportFolder ? deps_.exportFolder() : historyExportFolder();
  const QString brand = deps_.brandWord.isEmpty() ? core::BrandConfig::current().brandWord() : deps_.brandWord;
  const QString name = historyExportFileName(brand, deps_.clock ? deps_.clock() : QDateTime::currentDateTime());
  std::shared_ptr<const DownloadActionServices> services = deps_.actions;
  // Making the text and writing it run off the UI thread.
  const std::variant<QString, QString> written = co_await QtConcurrent::run([all, folder, name] {
    if (!folder) return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("no folder"));
    const QByteArray text = downloads::DownloadHistoryExportService::instance().generateCsv(all).toUtf8();
    return writeHistoryExport(*folder, name, text);
  });
  // The failure is logged even when the screen is gone; only the snack bar needs it. The user sees
  // a general message, the log holds the error text.
  if (written.index() == 1) {
    core::appLogger.warning(QStringLiteral("[History] Export failed: ") + std::get<1>(written));
    if (self) controls::AppSnackBar::error(self, hsText(QStringLiteral("csvExport.errorFailed")));
    co_return;
  }
  const QString path = std::get<0>(written);
  // The file stays in place when the screen has gone, but then there is no notice, no signal and
  // no reveal.
  if (!self) co_return;
  controls::AppSnackBar::success(self, hsText(QStringLiteral("csvExport.success"), {{QStringLiteral("path"), path}}));
  Q_EMIT self->exported(path);
  // `folder` holds a value here, since a missing one would have come back as index 1 above.
  if (services && services->desktop.revealInFileManager) {
    // The lambda captures nothing and takes its data as parameters. A coroutine copies its
    // parameters into its own frame, while captures would die with the temporary lambda at the end
    // of this statement, before the wait is over.
    core::runDetached(
        [](std::shared_ptr<const DownloadActionServices> s, QString file, QString dir) -> QCoro::Task<void> {
          // Not reported: the file is written and the snack bar said where.
          const auto revealed = co_await s->desktop.revealInFileManager(file, dir);
          if (revealed.isFailure()) core::appLogger.info(QStringLiteral("[History] The export was not revealed"));
        }(services, path, *folder),
        QStringLiteral("[History]"));
  }
}

// Counts first, then asks, and deletes only after the dialog has closed with a choice. `completed`
// picks the completed downloads, otherwise the failed ones are meant.
void DownloadsHistoryScreen::showClearDialog(bool completed) {
  if (!deps_.downloads) return;
  const downloads::DownloadsState& state = deps_.downloads->state();
  qint64 count = 0;
  if (completed) {
    for (const downloads::DownloadEntity& d : state.downloads) count += d.status == downloads::DownloadStatus::completed ? 1 : 0;
  } else {
    count = state.clearableFailedCount();
  }
  // With nothing to clear, a notice takes the place of a dialog that would offer to remove 0
  // entries.
  if (count == 0) {
    controls::AppSnackBar::info(this, hsText(completed ? QStringLiteral("home.noCompletedDownloads")
                                                       : QStringLiteral("home.noFailedDownloads")));
    return;
  }
  // The text callables capture by value because the dialog opens without blocking, so they are
  // still in use after this function has returned.
  auto* dialog = new DownloadDeleteDialog(
      [completed] {
        return hsText(completed ? QStringLiteral("home.clearCompletedTitle") : QStringLiteral("home.clearFailedTitle"));
      },
      [completed, count] {
        return l10n::plural(completed ? QStringLiteral("home.clearCompletedMessage") : QStringLiteral("home.clearFailedMessage"),
                            count, {{QStringLiteral("count"), QString::number(count)}});
      },
      [] { return hsText(QStringLiteral("downloads.deleteRecordOnly")); },
      [] { return hsText(QStringLiteral("downloads.deleteFileAndRecord")); }, this);
  dialog->setObjectName(QStringLiteral("downloads_history_clear_dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<DownloadsHistoryScreen> self(this);
  // A weak pointer, so an open dialog does not keep the notifier alive.
  std::weak_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads;
  std::shared_ptr<const DownloadActionServices> services = deps_.actions;
  // The signal comes from the dialog itself, so the raw pointer is still good when choice() is
  // read. Closing without a choice ends here and deletes nothing.
  connect(dialog, &QDialog::finished, this, [self, dialog, notifier, services, completed, count](int) {
    const DownloadDeleteDialog::Choice choice = dialog->choice();
    if (choice == DownloadDeleteDialog::Choice::none) return;
    const bool files = choice == DownloadDeleteDialog::Choice::deleteFiles;
    core::runDetached(
        [](QPointer<DownloadsHistoryScreen> screen, std::weak_ptr<downloads::DownloadsNotifier> weak,
           std::shared_ptr<const DownloadActionServices> s, bool completedOnes, bool deleteFiles,
           qint64 expected) -> QCoro::Task<void> {
          // Holds the notifier through the wait below. If it has already gone, nothing is deleted
          // and no result is shown.
          const std::shared_ptr<downloads::DownloadsNotifier> n = weak.lock();
          if (!n) co_return;
          const std::optional<qint64> removed = completedOnes ? co_await n->bulk().deleteCompletedDownloads(deleteFiles)
                                                              : co_await n->bulk().deleteFailedDownloads(deleteFiles);
          // Deleting can outlast the screen, and the result needs it as the place to appear.
          if (!screen) co_return;
          // `expected` is the number the dialog announced. The list may have changed while it was
          // open, so the number removed can differ, and both are passed on.
          showDownloadClearResult(DownloadActionContext{screen.data(), s}, deleteFiles, removed, expected);
        }(self, notifier, services, completed, files, count),
        QStringLiteral("[History]"));
  });
  // Enter and the first focus land on keeping, so a stray key press deletes nothing.
  dialog->keepButton()->setDefault(true);
  dialog->keepButton()->setFocus();
  // open() returns at once; the work goes on in the finished handler, which therefore has to be
  // connected before this.
  dialog->open();
}

}  // namespace app::download_views
