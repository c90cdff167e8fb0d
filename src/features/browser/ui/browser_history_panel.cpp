/*
 * Shows the visited pages grouped by day in the shared panel frame and passes removals and
 * clearing on to the history service. Typing in the search field, a language change and a change
 * to the history all lead to one rebuild, which reads the service again and replaces the rows as a
 * whole. A removal or a clearing first calls the service, then rebuilds before the write's result
 * is known, and finally leaves the pending result to a detached task that rebuilds once more and
 * shows an error if nothing was stored.
 */
#include "features/browser/ui/browser_history_panel.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/domain/services/browser_page_panel_rules.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace app::browser {
namespace {

QString historyText(const char* key, const QStringList& args = {}) {
  return l10n::translate(QString::fromLatin1(key), {}, args);
}

}  // namespace

// The rule answers in one of two forms: an empty key means that a finished date text is to be
// shown as it is, otherwise the key is translated with the count as its argument.
QString browserRelativeVisitText(const QDateTime& visitedAt, const QDateTime& now) {
  const RelativeVisitTime relative = relativeVisitTime(visitedAt, now);
  if (relative.key.isEmpty()) return relative.date;
  return l10n::translate(relative.key, {}, {QString::number(relative.count)});
}

BrowserHistoryPanel::BrowserHistoryPanel(QWidget* context, std::shared_ptr<BrowserHistoryService> history,
                                         std::function<void(const QString&)> onOpenUrl, core::Brand brand, Clock clock)
    : BrowserPanelFrame(context, core::BrandConfig::resolve(brand).usesCompactBrowserChrome(),
                        QStringLiteral("browser_history_panel"), QStringLiteral("browser-history-close")),
      history_(std::move(history)),
      onOpenUrl_(std::move(onOpenUrl)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {
  // The frame's form, settled by the brand in the base class, decides which clear control exists:
  // an icon in the compact form, a labelled button in the other. Both carry the same object name,
  // and the unused pointer stays null.
  const QColor error = QColor::fromRgba(theme::AppColors::roles().error);
  if (isCompact()) {
    clearIcon_ = new BrowserIconButton(BrowserGlyph::trash, this);
    clearIcon_->setObjectName(QStringLiteral("browser_history_clear"));
    clearIcon_->setColour(error);
    connect(clearIcon_, &QToolButton::clicked, this, [this] { askToClear(); });
    headerActions()->addWidget(clearIcon_);
  } else {
    clearText_ = new QPushButton(this);
    clearText_->setObjectName(QStringLiteral("browser_history_clear"));
    clearText_->setFlat(true);
    clearText_->setIcon(QIcon(browserPanelGlyph(BrowserGlyph::trash, error, 16)));
    clearText_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(error.name()));
    connect(clearText_, &QPushButton::clicked, this, [this] { askToClear(); });
    headerActions()->addWidget(clearText_);
  }
  // A view does not take ownership of its delegate, so the panel is made its parent. The first
  // argument keeps the trash icon on each page row in the compact form; otherwise it appears on
  // hover.
  auto* rows = new BrowserPageRowDelegate(isCompact(), BrowserGlyph::globe, false, QStringLiteral("common.delete"), this);
  list()->setItemDelegate(rows);
  connect(rows, &BrowserPageRowDelegate::removeRequested, this, &BrowserHistoryPanel::removeEntry);
  // The callback runs before accept() because accepting closes the panel, which is set to delete
  // itself on close. Without a callback the panel just closes.
  const auto open = [this](const QString& url) {
    if (onOpenUrl_) onOpenUrl_(url);
    accept();
  };
  connect(rows, &BrowserPageRowDelegate::openRequested, this, open);
  // Return on the current row arrives through this signal, while a click goes through the
  // delegate. Day headings are rows too and carry no address, so they are filtered out.
  connect(list(), &QListView::activated, this, [open](const QModelIndex& index) {
    if (index.data(BrowserPageListModel::HeaderRole).toString().isEmpty())
      open(index.data(BrowserPageListModel::UrlRole).toString());
  });
  connect(searchField(), &QLineEdit::textChanged, this, &BrowserHistoryPanel::rebuild);
  retranslate();
}

// The panel deletes itself when it closes, so the returned pointer is good until then; a caller
// that keeps it longer needs a QPointer. open() does not block.
BrowserHistoryPanel* BrowserHistoryPanel::show(QWidget* context, std::shared_ptr<BrowserHistoryService> history,
                                               std::function<void(const QString&)> onOpenUrl, core::Brand brand,
                                               Clock clock) {
  auto* panel = new BrowserHistoryPanel(context, std::move(history), std::move(onOpenUrl), brand, std::move(clock));
  panel->open();
  return panel;
}

QWidget* BrowserHistoryPanel::clearControl() const {
  return clearIcon_ ? static_cast<QWidget*>(clearIcon_) : static_cast<QWidget*>(clearText_);
}

// Runs from the constructor as well as on a language change. It ends in a rebuild because the rows
// hold translated text, the day labels and relative times, that would otherwise stay in the old
// language.
void BrowserHistoryPanel::retranslate() {
  setHeader(BrowserGlyph::history, historyText("browser.history"));
  const char* hint = isCompact() ? "common.search" : "browser.urlPlaceholder";
  searchField()->setPlaceholderText(historyText(hint));
  searchField()->setAccessibleName(historyText(hint));
  if (clearIcon_) {
    clearIcon_->setToolTip(historyText("browser.clearHistory"));
    clearIcon_->setAccessibleName(clearIcon_->toolTip());
  }
  if (clearText_) clearText_->setText(historyText("browser.clearHistory"));
  if (closeButton()) {
    closeButton()->setToolTip(historyText("common.close"));
    closeButton()->setAccessibleName(closeButton()->toolTip());
  }
  rebuild();
}

void BrowserHistoryPanel::rebuild() {
  const QString query = searchField()->text();
  const QList<BrowserHistoryEntry> all = history_->entries();
  const QList<BrowserHistoryEntry> shown = query.isEmpty() ? all : history_->search(query);
  // The time is read once per rebuild, so the grouping and the relative texts agree even when
  // midnight falls in between.
  const QDateTime now = clock_();
  QList<BrowserPageListModel::Row> rows;
  // The extra four leave room for the day headings.
  rows.reserve(shown.size() + 4);
  for (const HistoryDayGroup& group : groupHistoryByDay(shown, now)) {
    // A non-empty first field is what makes a row a heading; page rows must leave it empty, or
    // they would be drawn as headings and could not be opened or removed.
    rows.append({l10n::translate(group.labelKey), {}, {}});
    for (const BrowserHistoryEntry& entry : group.entries)
      rows.append({QString(), entry, browserRelativeVisitText(entry.time, now)});
  }
  model()->setRows(std::move(rows));
  // Counts pages, not rows: twelve pages under three headings make fifteen rows and a count of 12.
  setCount(int(shown.size()));
  // Depends on the whole history rather than on the search result, so a search without matches
  // does not hide the control.
  if (QWidget* clear = clearControl()) clear->setVisible(!all.isEmpty());
  if (shown.isEmpty()) {
    if (!query.isEmpty()) showEmpty(true, BrowserGlyph::history, historyText("findInPage.noMatches"), {});
    else showEmpty(true, BrowserGlyph::history, historyText("browser.noHistory"), historyText("browser.noHistoryHint"));
  } else {
    showEmpty(false, BrowserGlyph::history, {}, {});
  }
}

void BrowserHistoryPanel::reportIfNotStored(QFuture<bool> write) {
  // The panel and the future are passed as parameters because a coroutine copies its parameters
  // into its own frame. Captures would live in the lambda object, which is gone once this method
  // returns, while the task may still be waiting.
  auto report = [](QPointer<BrowserHistoryPanel> self, QFuture<bool> pending) -> QCoro::Task<void> {
    const bool stored = co_await pending;
    // The guarded pointer is null when the panel was closed during the write. After a success
    // there is nothing to do, since the list was already rebuilt.
    if (!self || stored) co_return;
    // The store has put its last stored list back; the groups are built again from it.
    self->bumpGeneration();
    self->rebuild();
    controls::AppSnackBar::error(self, historyText("errors.unexpectedError"));
  };
  core::runDetached(report(QPointer(this), std::move(write)), QStringLiteral("[Browser] Changing the history failed"));
}

void BrowserHistoryPanel::removeEntry(const QString& id) {
  QFuture<bool> write = history_->remove(id);
  rebuild();
  reportIfNotStored(std::move(write));
}

// Builds the dialog, opens it without blocking and returns it. It deletes itself on closing, so
// the pointer must not be kept beyond that.
QDialog* BrowserHistoryPanel::askToClear() {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("browser_clear_history_confirm"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(historyText("browser.clearHistory"));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(20, 20, 20, 16);
  box->setSpacing(12);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(dialog);
  icon->setPixmap(browserPanelGlyph(BrowserGlyph::warning, QColor::fromRgba(roles.error), 24));
  auto* title = new QLabel(historyText("browser.clearHistory"), dialog);
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  head->addWidget(icon);
  head->addWidget(title, 1);
  box->addLayout(head);
  auto* body = new QLabel(historyText("browser.clearHistoryConfirm"), dialog);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  box->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* back = new QPushButton(historyText("browser.back"), dialog);
  back->setObjectName(QStringLiteral("browser_clear_history_back"));
  auto* confirm = new QPushButton(historyText("browser.clearHistory"), dialog);
  confirm->setObjectName(QStringLiteral("browser_clear_history_confirm_button"));
  confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px 14px; }")
                             .arg(QColor::fromRgba(roles.error).name()));
  buttons->addWidget(back);
  buttons->addWidget(confirm);
  box->addLayout(buttons);
  // Return then goes to the harmless answer unless another button has the focus.
  back->setDefault(true);
  connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
  // The panel is the connection's context, so the handler cannot run on a destroyed panel. The
  // future is kept through the rebuild and handed over last.
  connect(confirm, &QPushButton::clicked, this, [this, dialog] {
    QFuture<bool> write = history_->clearAll();
    dialog->accept();
    rebuild();
    reportIfNotStored(std::move(write));
  });
  dialog->open();
  return dialog;
}

void BrowserHistoryPanel::changeEvent(QEvent* event) {
  BrowserPanelFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
