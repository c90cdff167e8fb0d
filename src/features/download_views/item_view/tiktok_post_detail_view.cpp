/*
 * Builds the detail page of one TikTok post: a back crumb, a header with title and summary, the
 * post's downloads and a footer to select them. The group passed in is first boiled down to a
 * summary; the texts, the menu and the tasks all read that summary, so it has to be computed
 * before the widgets are refreshed. The selection lives in a provider outside the page, which the
 * page writes to and redraws from. Copying, opening the folder, retrying and thumbnail work run as
 * detached tasks that may still be going when the page is gone.
 */
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"

#include <QCoro/QCoroTask>

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/download_views/item_view/tiktok_post_output.h"
#include "features/download_views/list/download_action_icons.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/list/download_list_items.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/list/downloads_list.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/media_output/public/run/download_thumbnail_service.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views {

namespace {

QString tpText(const QString& key, const l10n::NamedArgs& named = {}) { return l10n::translate(key, named); }

// Takes a pointer to a member, so the palette is read when the call is made. A style sheet built
// from the result keeps the colour of that moment.
QColor tpRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }

// The frame's own border is switched off, so the background of the 1 px high widget is the visible
// line.
QFrame* tpDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(tpRole(&theme::AppSemanticColors::border).name()));
  return line;
}

// Gives the upper-case extension used to count file types. "a/clip.mp4" gives "MP4" and "x.tar.gz"
// gives "GZ"; a name without a dot, or with nothing after its last dot, gives "FILE". Both kinds
// of slash count as separators, and without one the index is -1, so the whole name is taken.
QString tpFileType(const QString& filename) {
  // The extension of the name itself: a dot in a folder part ("../clip") is none.
  const qsizetype slash = std::max(filename.lastIndexOf(u'/'), filename.lastIndexOf(u'\\'));
  const QString base = filename.mid(slash + 1);
  const qsizetype dot = base.lastIndexOf(u'.');
  if (dot < 0) return QStringLiteral("FILE");
  const QString type = base.mid(dot + 1).trimmed().toUpper();
  return type.isEmpty() ? QStringLiteral("FILE") : type;
}

// The platform's glyph, drawn as the other platform marks are, in white for the black tile.
QPixmap tpTileGlyph(int size, qreal ratio) {
  QImage image = controls::PlatformIcon(QStringLiteral("tiktok"), size).render(ratio);
  QPainter painter(&image);
  // SourceIn keeps the alpha of the glyph already in the image and takes the colour from the fill,
  // so the white fill colours the shape and not the square around it.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(0, 0, size, size), Qt::white);
  // The painter has to let go of the image before the image is turned into a pixmap.
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

// Counts the downloads by status and lists the statuses present in the fixed order below, so the
// text does not depend on the order of the rows. Work in progress comes first, completed last. No
// downloads give an empty string, which redraw() leaves out of the summary line.
QString tikTokPostStatusSummary(const QList<downloads::DownloadEntity>& downloads) {
  // A status that is not in this array is not counted, so a new one has to be added here to show
  // up.
  static const downloads::DownloadStatus order[] = {
      downloads::DownloadStatus::downloading, downloads::DownloadStatus::postProcessing, downloads::DownloadStatus::merging,
      downloads::DownloadStatus::remuxing,    downloads::DownloadStatus::converting,     downloads::DownloadStatus::queued,
      downloads::DownloadStatus::pending,     downloads::DownloadStatus::waitingForNetwork, downloads::DownloadStatus::paused,
      downloads::DownloadStatus::failed,      downloads::DownloadStatus::cancelled,      downloads::DownloadStatus::completed};
  QList<std::pair<downloads::DownloadStatus, int>> kept;
  for (const downloads::DownloadStatus status : order) {
    int count = 0;
    for (const downloads::DownloadEntity& d : downloads) count += d.status == status ? 1 : 0;
    if (count > 0) kept.append({status, count});
  }
  // With a single status the total is added: three completed rows read as the label and "3/3".
  // With mixed ones, two downloading and one failed read as "2" and "1" after their labels, joined
  // by a slash.
  if (kept.size() == 1) {
    return displayLabel(kept[0].first) + u' ' + QString::number(kept[0].second) + u'/' + QString::number(downloads.size());
  }
  QStringList parts;
  for (const auto& [status, count] : kept) parts << displayLabel(status) + u' ' + QString::number(count);
  return parts.join(QStringLiteral(" / "));
}

// Collects what the page shows from one pass over the ordered downloads. The order matters:
// wherever the first match is taken below (title, author, folder, link), it is first in output
// order, so the HD video wins over a photo whichever finished earlier.
TikTokPostSummary summarizeTikTokPost(const TikTokPostGroup& group) {
  TikTokPostSummary out;
  out.downloads = orderTikTokPostDownloads(group.downloads);
  const QString groupTitle = group.title.value_or(QString()).trimmed();
  // The title falls back step by step: the group's title unless it is blank, the first download's
  // title, its file name without the extension, and a fixed text when the group has no downloads.
  if (!groupTitle.isEmpty()) {
    out.title = groupTitle;
  } else if (!out.downloads.isEmpty()) {
    const downloads::DownloadEntity& first = out.downloads.front();
    out.title = first.title && !first.title->isEmpty() ? *first.title : first.filenameWithoutExtension();
  } else {
    out.title = QStringLiteral("TikTok post");
  }
  QStringList types;
  QHash<QString, int> typeCounts;
  for (const downloads::DownloadEntity& d : out.downloads) {
    out.ids.insert(d.id);
    const QString uploader = d.uploader.value_or(QString()).trimmed();
    if (!out.author && !uploader.isEmpty()) out.author = uploader;
    const QString type = tpFileType(d.filename);
    // The list keeps the types in the order they are first met, which the hash alone would lose.
    // MP4, JPG, JPG, MP3 becomes "1 MP4 + 2 JPG + 1 MP3".
    if (!typeCounts.contains(type)) types << type;
    ++typeCounts[type];
    // Only a completed download can be the folder target; while there is none, both ways to open
    // the folder stay disabled.
    if (!out.folderTarget && d.status == downloads::DownloadStatus::completed) out.folderTarget = d;
    if (d.status == downloads::DownloadStatus::failed) out.failedPresent = true;
    // The first download with any usable address settles the link. Its collection address is
    // preferred, then its source address, then its own; if all three are blank, the next download
    // is tried.
    if (out.sourceUrl.isEmpty()) {
      const QString collection = d.sourceCollectionUrl.value_or(QString()).trimmed();
      const QString source = d.sourceUrl.trimmed();
      out.sourceUrl = !collection.isEmpty() ? collection : !source.isEmpty() ? source : d.url.trimmed();
    }
  }
  QStringList parts;
  for (const QString& type : types) parts << QString::number(typeCounts.value(type)) + u' ' + type;
  out.formatSummary = parts.join(QStringLiteral(" + "));
  out.statusSummary = tikTokPostStatusSummary(out.downloads);
  return out;
}

// Looks only at the ids of this post, so rows selected elsewhere do not count: for post {1, 2, 3}
// and selection {2, 9} the state is some.
TikTokSelectAllState tikTokSelectAllState(const QSet<qint64>& postIds, const QSet<qint64>& selection) {
  // Without this check an empty post would compare 0 with 0 and be reported as fully selected.
  if (postIds.isEmpty()) return TikTokSelectAllState::none;
  int selected = 0;
  for (const qint64 id : postIds) selected += selection.contains(id) ? 1 : 0;
  if (selected == postIds.size()) return TikTokSelectAllState::all;
  return selected > 0 ? TikTokSelectAllState::some : TikTokSelectAllState::none;
}

// Clears the post only when all of it is selected; a partial selection is completed first. For
// post {1, 2}, selection {1, 9} becomes {1, 2, 9}, and the next toggle leaves {9}. Ids outside the
// post are kept either way.
QSet<qint64> toggleTikTokPostSelection(const QSet<qint64>& postIds, const QSet<qint64>& selection) {
  QSet<qint64> next = selection;
  if (tikTokSelectAllState(postIds, selection) == TikTokSelectAllState::all) {
    next.subtract(postIds);
  } else {
    next.unite(postIds);
  }
  return next;
}

// ---------------------------------------------------------------------------------------------

TikTokPostDetailView::TikTokPostDetailView(TikTokPostGroup group, std::function<void()> onBack,
                                           std::optional<QString> backLabel, TikTokPostDetailDependencies dependencies,
                                           QWidget* parent)
    : QWidget(parent), group_(std::move(group)), onBack_(std::move(onBack)), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("tiktok_post_detail_") + group_.groupId);
  const QColor text = tpRole(&theme::AppSemanticColors::text);
  const QColor muted = tpRole(&theme::AppSemanticColors::textMuted);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 0);
  column->setSpacing(8);

  auto* crumbs = new QHBoxLayout;
  back_ = new QPushButton(backLabel.value_or(tpText(QStringLiteral("home.downloads.historyTab"))), this);
  back_->setObjectName(QStringLiteral("tiktok_post_back"));
  back_->setFlat(true);
  back_->setCursor(Qt::PointingHandCursor);
  auto* chevron = new QLabel(QStringLiteral("›"), this);
  chevron->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  crumb_ = new QLabel(this);
  // Titles come from the post, so the label is held to plain text; otherwise QLabel would guess
  // the format and could render markup found in a title.
  crumb_->setTextFormat(Qt::PlainText);
  // With the Ignored policy the text's width is no size hint, so a long title cannot push the page
  // wider; the label takes the space that is left in the row.
  crumb_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  crumbs->addWidget(back_);
  crumbs->addWidget(chevron);
  crumbs->addWidget(crumb_, 1);
  column->addLayout(crumbs);
  column->addWidget(tpDivider(this));

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* tile = new QLabel(this);
  tile->setObjectName(QStringLiteral("tiktok_post_tile"));
  tile->setFixedSize(48, 48);
  tile->setAlignment(Qt::AlignCenter);
  tile->setStyleSheet(QStringLiteral("background: black; border-radius: 10px;"));
  tile->setPixmap(tpTileGlyph(28, devicePixelRatioF()));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("tiktok_post_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(theme::AppTypography::font(theme::AppTypography::sectionHeader()));
  title_->setStyleSheet(QStringLiteral("color: %1;").arg(text.name()));
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  summaryLine_ = new QLabel(this);
  summaryLine_->setObjectName(QStringLiteral("tiktok_post_summary"));
  summaryLine_->setTextFormat(Qt::PlainText);
  summaryLine_->setWordWrap(true);
  // Room for two wrapped lines and 2 px of slack, so a long summary cannot keep pushing the list
  // down.
  summaryLine_->setMaximumHeight(summaryLine_->fontMetrics().lineSpacing() * 2 + 2);
  summaryLine_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  texts->addWidget(title_);
  texts->addWidget(summaryLine_);
  openFolder_ = new QPushButton(materialIcon(QStringLiteral("folder_open"), text, 18),
                                tpText(QStringLiteral("notification.openFolder")), this);
  openFolder_->setObjectName(QStringLiteral("tiktok_post_open_folder"));
  more_ = new QToolButton(this);
  more_->setObjectName(QStringLiteral("tiktok_post_more"));
  more_->setToolTip(tpText(QStringLiteral("common.more")));
  more_->setAccessibleName(more_->toolTip());
  more_->setIcon(materialIcon(QStringLiteral("more_vert"), text, 20));
  more_->setAutoRaise(true);
  header->addWidget(tile);
  header->addLayout(texts, 1);
  header->addWidget(openFolder_);
  header->addWidget(more_);
  column->addLayout(header);
  column->addWidget(tpDivider(this));

  DownloadsList::Sources sources;
  sources.downloads = deps_.downloads;
  sources.progress = deps_.progress;
  sources.actions = deps_.actions;
  // The list gets the same selection provider that the footer uses, so ticking a row and ticking
  // the box act on one set.
  if (deps_.actions) sources.selection = deps_.actions->lists.selection;
  list_ = new DownloadsList(std::move(sources), this);
  column->addWidget(list_, 1);
  column->addWidget(tpDivider(this));

  auto* footerBox = new QWidget(this);
  footerBox->setMinimumHeight(60);
  footer_ = new QHBoxLayout(footerBox);
  footer_->setContentsMargins(0, 8, 0, 8);
  count_ = new QLabel(footerBox);
  count_->setObjectName(QStringLiteral("tiktok_post_count"));
  count_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
  // Made a child of the footer box, which redrawSelection() later reads back as the parent for the
  // batch bar.
  selectAll_ = new QCheckBox(tpText(QStringLiteral("batchOps.selectAll")), footerBox);
  selectAll_->setObjectName(QStringLiteral("tiktok_post_select_all"));
  selectAll_->setTristate(true);
  // These positions matter: the count is item 0, the stretch item 1 and the box item 2.
  // redrawSelection() inserts the batch bar at index 2, between the stretch and the box.
  footer_->addWidget(count_);
  footer_->addStretch(1);
  footer_->addWidget(selectAll_);
  column->addWidget(footerBox);

  connect(back_, &QPushButton::clicked, this, [this] {
    if (onBack_) onBack_();
  });
  connect(openFolder_, &QPushButton::clicked, this, [this] { handleMenuAction(TikTokPostMenuAction::openFolder); });
  // The menu is built anew on each click, so its entries match the current summary, and it deletes
  // itself on closing so that menus do not pile up as children of the page.
  connect(more_, &QToolButton::clicked, this, [this] {
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
  });
  // The box's own cycling is replaced by the post's toggle; its state is redrawn from the selection.
  connect(selectAll_, &QCheckBox::clicked, this, [this] {
    if (!deps_.actions || !deps_.actions->lists.selection) return;
    deps_.actions->lists.selection->set(
        toggleTikTokPostSelection(summary_.ids, deps_.actions->lists.selection->value()));
    // The click has already moved the box to its own next state, so it is set back from the
    // selection here without relying on a change signal.
    redrawSelection();
  });
  if (deps_.actions && deps_.actions->lists.selection) {
    // Follows changes made elsewhere, such as rows ticked in the list. With the page as receiver
    // the connection ends when the page is destroyed.
    connect(deps_.actions->lists.selection.data(), &downloads::BatchSelectionProvider::changed, this,
            &TikTokPostDetailView::redrawSelection);
  }
  // Has to come after all widgets exist, since it writes to the crumb, the header, the list and
  // the footer, and before the backfill, which reads the summary it fills.
  redraw();
  // After the first frame.
  QTimer::singleShot(0, this, [this] { schedulePhotoThumbnailBackfill(); });
}

TikTokPostDetailView::~TikTokPostDetailView() = default;

// Replaces the post shown while keeping the widgets. The selection provider is left alone. The
// deferred backfill reads the summary when it runs, so after two quick calls both runs see the
// latest group; the timer is bound to the page and does not fire once it is gone.
void TikTokPostDetailView::setGroup(TikTokPostGroup group) {
  group_ = std::move(group);
  redraw();
  QTimer::singleShot(0, this, [this] { schedulePhotoThumbnailBackfill(); });
}

TikTokSelectAllState TikTokPostDetailView::selectAllState() const {
  // Without a provider the selection counts as empty, which makes the state none.
  const QSet<qint64> selection =
      deps_.actions && deps_.actions->lists.selection ? deps_.actions->lists.selection->value() : QSet<qint64>{};
  return tikTokSelectAllState(summary_.ids, selection);
}

// Recomputes the summary first and then fills each part of the page from it, ending with the
// selection because the set of ids may have changed.
void TikTokPostDetailView::redraw() {
  summary_ = summarizeTikTokPost(group_);
  // The crumb is shortened to the width the label has now, but never to less than 80 px, so a
  // label that is still very narrow does not reduce the title to an ellipsis. The tooltip holds
  // the full title.
  crumb_->setText(crumb_->fontMetrics().elidedText(summary_.title, Qt::ElideRight, std::max(80, crumb_->width())));
  crumb_->setToolTip(summary_.title);
  title_->setText(summary_.title);
  // Empty parts are skipped so that no stray separators appear; a post without an uploader starts
  // with its file types.
  QStringList parts;
  if (summary_.author) parts << *summary_.author;
  if (!summary_.formatSummary.isEmpty()) parts << summary_.formatSummary;
  if (!summary_.statusSummary.isEmpty()) parts << summary_.statusSummary;
  summaryLine_->setText(parts.join(QStringLiteral(" / ")));
  openFolder_->setEnabled(summary_.folderTarget.has_value());
  count_->setText(l10n::plural(QStringLiteral("tiktokDownload.filesFromSelectionCount"), summary_.downloads.size(),
                               {{QStringLiteral("count"), QString::number(summary_.downloads.size())}}));
  // Ready-made single items: the list does no grouping of its own.
  FilteredDownloads shown;
  shown.source = summary_.downloads;
  QList<DownloadListItem> items;
  // The list items point to the elements of shown.source, not to those of the summary. The source
  // therefore has to be filled before the loop and must not be changed after it, or the pointers
  // would dangle.
  for (const downloads::DownloadEntity& d : shown.source) {
    shown.downloads.append(&d);
    items.append(SingleItem{&d});
  }
  DownloadsListOptions options;
  options.viewMode = QStringLiteral("list");
  options.items = items;
  list_->setDownloads(shown, options);
  redrawSelection();
}

// Sets the box from the shared selection and then adds or removes the batch bar to match. It runs
// after each redraw, each click on the box and each change of the provider, so it has to be
// harmless when nothing changed.
void TikTokPostDetailView::redrawSelection() {
  const TikTokSelectAllState state = selectAllState();
  selectAll_->setCheckState(state == TikTokSelectAllState::all    ? Qt::Checked
                            : state == TikTokSelectAllState::some ? Qt::PartiallyChecked
                                                                  : Qt::Unchecked);
  const bool showBar = state != TikTokSelectAllState::none && deps_.batchBar;
  // The bar is made once when the first row of the post becomes selected and is kept while the
  // state moves between some and all. The factory is optional and may return null; then nothing is
  // inserted and the next call asks again.
  if (showBar && !batchBar_) {
    batchBar_ = deps_.batchBar(summary_.downloads, selectAll_->parentWidget());
    if (batchBar_) footer_->insertWidget(2, batchBar_);
  } else if (!showBar && batchBar_) {
    // Deleting the widget also takes it out of the footer layout. The pointer is cleared because
    // the next call uses it to tell whether a bar exists.
    delete batchBar_;
    batchBar_ = nullptr;
  }
}

// Returns a new menu parented to the page; the caller shows it and arranges its deletion. Copy and
// open folder are always listed and greyed out when they have nothing to act on, while retry is
// left out unless a download has failed.
QMenu* TikTokPostDetailView::buildMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("tiktok_post_menu"));
  const QColor text = tpRole(&theme::AppSemanticColors::text);
  QAction* copy = menu->addAction(materialIcon(QStringLiteral("link"), text, 18), tpText(QStringLiteral("downloads.copyUrl")));
  copy->setEnabled(!summary_.sourceUrl.isEmpty());
  connect(copy, &QAction::triggered, this, [this] { handleMenuAction(TikTokPostMenuAction::copyUrl); });
  QAction* folder =
      menu->addAction(materialIcon(QStringLiteral("folder_open"), text, 18), tpText(QStringLiteral("notification.openFolder")));
  folder->setEnabled(summary_.folderTarget.has_value());
  connect(folder, &QAction::triggered, this, [this] { handleMenuAction(TikTokPostMenuAction::openFolder); });
  if (summary_.failedPresent) {
    QAction* retry =
        menu->addAction(materialIcon(QStringLiteral("refresh"), text, 18), tpText(QStringLiteral("downloads.retryFailed")));
    connect(retry, &QAction::triggered, this, [this] { handleMenuAction(TikTokPostMenuAction::retryFailed); });
  }
  return menu;
}

// The one place where the header button and the menu entries meet. It starts the work and returns
// at once; the tag goes along with each detached task.
void TikTokPostDetailView::handleMenuAction(TikTokPostMenuAction action) {
  const QString tag = QStringLiteral("[TikTokPost]");
  switch (action) {
    case TikTokPostMenuAction::copyUrl: core::runDetached(copyUrl(), tag); break;
    case TikTokPostMenuAction::openFolder:
      // The reveal resolves the file inside its save folder and refuses anything outside it.
      if (summary_.folderTarget && deps_.actions) {
        core::runDetached(openFileLocation(DownloadActionContext{this, deps_.actions}, *summary_.folderTarget), tag);
      }
      break;
    case TikTokPostMenuAction::retryFailed: core::runDetached(retryFailed(), tag); break;
  }
}

QCoro::Task<void> TikTokPostDetailView::copyUrl() {
  if (summary_.sourceUrl.isEmpty() || !deps_.actions) co_return;
  // The page can be closed while the clipboard call is pending. The guarded pointer lives in the
  // coroutine frame and turns null then, so it is tested before the page is used as the parent of
  // a message.
  QPointer<TikTokPostDetailView> self(this);
  const bool copied = co_await copyUrlToClipboardForHomePreview(deps_.actions, summary_.sourceUrl);
  if (!self) co_return;
  if (copied) {
    controls::AppSnackBar::success(self, tpText(QStringLiteral("downloads.urlCopied")));
  } else {
    controls::AppSnackBar::error(self, tpText(QStringLiteral("qoltUi.dynamic.clipboardUnavailable")));
  }
}

// Retries the downloads that are marked failed in the summary at the moment the task starts, and
// does nothing when there are none.
QCoro::Task<void> TikTokPostDetailView::retryFailed() {
  QSet<qint64> ids;
  for (const downloads::DownloadEntity& d : summary_.downloads) {
    if (d.status == downloads::DownloadStatus::failed) ids.insert(d.id);
  }
  if (ids.isEmpty() || !deps_.downloads) co_return;
  QPointer<TikTokPostDetailView> self(this);
  // A local copy of the shared pointer keeps the notifier alive across the wait even if the page
  // and its dependencies are destroyed meanwhile.
  std::shared_ptr<downloads::DownloadsNotifier> notifier = deps_.downloads;
  const auto [succeeded, failed] = co_await notifier->retries().bulkRetry(std::move(ids));
  // Only a shortfall is reported: with three failed rows of which two could be retried, the
  // warning carries 2 and 1. If all succeed no message is shown, and if the page is gone the
  // result is dropped.
  if (failed != 0 && self) {
    controls::AppSnackBar::warning(self, tpText(QStringLiteral("batchOps.partialFailure"),
                                                {{QStringLiteral("succeeded"), QString::number(succeeded)},
                                                 {QStringLiteral("failed"), QString::number(failed)}}));
  }
}

// Asks for thumbnails of the post's photos that have no local one yet; a path of blanks counts as
// none. Videos and audio are left out, and so are downloads whose plan names no post output.
void TikTokPostDetailView::schedulePhotoThumbnailBackfill() {
  QList<downloads::DownloadEntity> photos;
  for (const downloads::DownloadEntity& d : summary_.downloads) {
    const std::optional<TikTokPostOutput> output = TikTokPostOutput::fromDownload(d);
    if (output && output->isPhoto() && d.localThumbnailPath.value_or(QString()).trimmed().isEmpty()) photos << d;
  }
  // The ids are recorded before the early return, so they are up to date even without a thumbnail
  // service, and before the list is moved into the task, which leaves it unusable here.
  lastBackfill_.clear();
  for (const downloads::DownloadEntity& d : photos) lastBackfill_ << d.id;
  if (photos.isEmpty() || !deps_.thumbnails) return;
  core::runDetached(deps_.thumbnails->ensureThumbnails(std::move(photos)), QStringLiteral("[TikTokPost]"));
}

}  // namespace app::download_views
