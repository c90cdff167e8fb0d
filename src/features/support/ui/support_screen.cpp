#include "features/support/ui/support_screen.h"

#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/segmented_button.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace app::support {
namespace {

using L = l10n::AppLocalizations;

QLabel* plainLabel(const QString& name, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
  }
  return label;
}

QPushButton* button(const QString& name, QWidget* parent, bool filled = false) {
  auto* made = new QPushButton(parent);
  made->setObjectName(name);
  made->setAutoDefault(false);
  if (filled) made->setProperty("kind", QStringLiteral("filled"));
  return made;
}

// A quick-help card: a button holding its title and a wrapped line under it.
QPushButton* quickCard(const QString& name, QWidget* parent) {
  QPushButton* made = button(name, parent);
  made->setMinimumHeight(96);
  made->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QLabel* title = plainLabel(name + QStringLiteral("-title"), made, true);
  QLabel* body = plainLabel(name + QStringLiteral("-body"), made);
  for (QLabel* label : {title, body}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(made);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(title);
  layout->addWidget(body, 1, Qt::AlignTop);
  return made;
}

void setQuickCard(QPushButton* card, const QString& title, const QString& body) {
  card->findChild<QLabel*>(card->objectName() + QStringLiteral("-title"))->setText(title);
  card->findChild<QLabel*>(card->objectName() + QStringLiteral("-body"))->setText(body);
  card->setAccessibleName(title + QStringLiteral(". ") + body);
}

QFrame* card(const QString& name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  return frame;
}

// Isolated and on one line: a title's own direction or line breaks must not leak into the row.
QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.size() > 300) text = text.left(300) + QChar(0x2026);
  return QChar(0x2068) + text + QChar(0x2069);
}

}  // namespace

void FailureGroupsModel::setGroups(QList<FailureGroup> groups) {
  if (groups == groups_) return;
  beginResetModel();
  groups_ = std::move(groups);
  endResetModel();
}

void FailureGroupsModel::refreshTexts() {
  if (!groups_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(groups_.size()) - 1));
}

int FailureGroupsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(groups_.size()); }

QVariant FailureGroupsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= groups_.size()) return {};
  const FailureGroup& group = groups_[index.row()];
  const downloads::DownloadEntity& latest = group.latestDownload();
  switch (role) {
    case Qt::DisplayRole: {
      const QString title = latest.title.value_or(latest.filename);
      QString line = oneLine(title.isEmpty() ? latest.url : title);
      if (!latest.platform.isEmpty()) line += QStringLiteral(" · ") + latest.platform;
      if (group.count() > 1) line += QStringLiteral(" · ") + L::supportAttempts(group.count());
      return line;
    }
    case Qt::ToolTipRole:
      return SupportReport::describeFailure(latest);
    case kCountRole:
      return qint64(group.count());
    case kKeyRole:
      return failureGroupKey(latest);
    default:
      return {};
  }
}

SupportScreen::SupportScreen(Dependencies deps, QList<downloads::DownloadEntity> downloads, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), downloads_(std::move(downloads)) {
  setObjectName(QStringLiteral("support-screen"));
  dismissed_ = new DismissedFailuresNotifier(deps_.preferences, this);
  connect(dismissed_, &DismissedFailuresNotifier::changed, this, &SupportScreen::refreshGroups);
  groups_ = new FailureGroupsModel(this);

  tabs_ = new controls::SegmentedButton(this);
  tabs_->setObjectName(QStringLiteral("support-tabs"));
  tabs_->addSegment(QString());
  tabs_->addSegment(QString());
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("support-pages"));
  connect(tabs_, &controls::SegmentedButton::selectedChanged, pages_, &QStackedWidget::setCurrentIndex);

  // Problems.
  auto* problems = new QWidget(pages_);
  problems->setObjectName(QStringLiteral("support-problems"));
  problemsTitle_ = plainLabel(QStringLiteral("support-problems-title"), problems, true);
  problemsSubtitle_ = plainLabel(QStringLiteral("support-problems-subtitle"), problems);
  problemStates_ = new QStackedWidget(problems);
  auto* listPage = new QWidget(problemStates_);
  problemList_ = new QListView(listPage);
  problemList_->setObjectName(QStringLiteral("support-problem-list"));
  problemList_->setModel(groups_);
  problemList_->setUniformItemSizes(true);
  problemList_->setWordWrap(false);
  problemList_->setTextElideMode(Qt::ElideRight);
  problemList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dismiss_ = button(QStringLiteral("support-dismiss"), listPage);
  connect(dismiss_, &QPushButton::clicked, this, &SupportScreen::dismissSelected);
  dismissAll_ = button(QStringLiteral("support-dismiss-all"), listPage);
  connect(dismissAll_, &QPushButton::clicked, this, &SupportScreen::dismissAll);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(dismiss_);
  listButtons->addWidget(dismissAll_);
  listButtons->addStretch(1);
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(problemList_, 1);
  listLayout->addLayout(listButtons);
  QFrame* allClear = card(QStringLiteral("support-all-clear"), problemStates_);
  allClearTitle_ = plainLabel(QStringLiteral("support-all-clear-title"), allClear, true);
  allClearHint_ = plainLabel(QStringLiteral("support-all-clear-hint"), allClear);
  auto* clearLayout = new QVBoxLayout(allClear);
  clearLayout->setContentsMargins(20, 20, 20, 20);
  clearLayout->addWidget(allClearTitle_);
  clearLayout->addWidget(allClearHint_);
  problemStates_->addWidget(listPage);
  problemStates_->addWidget(allClear);
  restore_ = button(QStringLiteral("support-restore"), problems);
  connect(restore_, &QPushButton::clicked, this, &SupportScreen::restoreAll);
  auto* problemsLayout = new QVBoxLayout(problems);
  problemsLayout->setContentsMargins(0, 0, 0, 0);
  problemsLayout->addWidget(problemsTitle_);
  problemsLayout->addWidget(problemsSubtitle_);
  problemsLayout->addWidget(problemStates_, 1);
  problemsLayout->addWidget(restore_, 0, Qt::AlignLeading);

  // Help.
  auto* help = new QWidget(pages_);
  help->setObjectName(QStringLiteral("support-help"));
  helpTitle_ = plainLabel(QStringLiteral("support-help-title"), help, true);
  helpSubtitle_ = plainLabel(QStringLiteral("support-help-subtitle"), help);
  quickFailed_ = quickCard(QStringLiteral("support-quick-failed"), help);
  connect(quickFailed_, &QPushButton::clicked, this, [this] { showTab(Tab::problems); });
  quickSettings_ = quickCard(QStringLiteral("support-quick-settings"), help);
  connect(quickSettings_, &QPushButton::clicked, this, [this] {
    if (deps_.openSettings) deps_.openSettings();
  });
  quickTickets_ = quickCard(QStringLiteral("support-quick-tickets"), help);
  connect(quickTickets_, &QPushButton::clicked, this, [this] {
    if (deps_.openTickets) deps_.openTickets();
  });
  auto* quick = new QHBoxLayout;
  for (QPushButton* each : {quickFailed_, quickSettings_, quickTickets_}) quick->addWidget(each, 1);
  QFrame* contact = card(QStringLiteral("support-contact"), help);
  contactTitle_ = plainLabel(QStringLiteral("support-contact-title"), contact, true);
  contactBody_ = plainLabel(QStringLiteral("support-contact-body"), contact);
  newTicket_ = button(QStringLiteral("support-contact-new-ticket"), contact, true);
  connect(newTicket_, &QPushButton::clicked, this, [this] {
    if (deps_.openNewTicket) deps_.openNewTicket();
  });
  listTickets_ = button(QStringLiteral("support-contact-tickets"), contact);
  connect(listTickets_, &QPushButton::clicked, this, [this] {
    if (deps_.openTickets) deps_.openTickets();
  });
  writeToUs_ = button(QStringLiteral("support-contact-write"), contact);
  connect(writeToUs_, &QPushButton::clicked, this, [this] {
    if (deps_.writeToUs) deps_.writeToUs();
  });
  auto* contactButtons = new QHBoxLayout;
  contactButtons->addWidget(newTicket_);
  contactButtons->addWidget(listTickets_);
  contactButtons->addWidget(writeToUs_);
  contactButtons->addStretch(1);
  auto* contactLayout = new QVBoxLayout(contact);
  contactLayout->setContentsMargins(20, 20, 20, 20);
  contactLayout->addWidget(contactTitle_);
  contactLayout->addWidget(contactBody_);
  contactLayout->addLayout(contactButtons);
  auto* helpLayout = new QVBoxLayout(help);
  helpLayout->setContentsMargins(0, 0, 0, 0);
  helpLayout->setSpacing(12);
  helpLayout->addWidget(helpTitle_);
  helpLayout->addWidget(helpSubtitle_);
  helpLayout->addSpacing(8);
  helpLayout->addLayout(quick);
  helpLayout->addSpacing(20);
  helpLayout->addWidget(contact);
  helpLayout->addStretch(1);

  pages_->addWidget(problems);
  pages_->addWidget(help);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(16);
  layout->addWidget(tabs_, 0, Qt::AlignLeading);
  layout->addWidget(pages_, 1);

  retranslate();
  refreshGroups();
  // Problems first while anything failed; later failures only change the badge.
  showTab(groups_->rowCount() > 0 ? Tab::problems : Tab::help);
}

SupportScreen::~SupportScreen() = default;

SupportScreen::Tab SupportScreen::tab() const { return tabs_->selected() == 0 ? Tab::problems : Tab::help; }

void SupportScreen::showTab(Tab tab) {
  tabs_->setSelected(tab == Tab::problems ? 0 : 1);
  pages_->setCurrentIndex(tab == Tab::problems ? 0 : 1);
}

void SupportScreen::setDownloads(QList<downloads::DownloadEntity> downloads) {
  downloads_ = std::move(downloads);
  refreshGroups();
}

void SupportScreen::refreshGroups() {
  groups_->setGroups(recentFailureGroups(downloads_, dismissed_->state()));
  const int count = groups_->rowCount();
  problemStates_->setCurrentIndex(count > 0 ? 0 : 1);
  // Only dismissed ones that are still failures count.
  qsizetype hidden = 0;
  for (const downloads::DownloadEntity& download : downloads_) {
    if (download.status == downloads::DownloadStatus::failed && dismissed_->state().contains(download.id)) ++hidden;
  }
  restore_->setVisible(hidden > 0);
  restore_->setText(L::supportRestoreDismissed(hidden));
  tabs_->segment(0)->setText(count > 0 ? L::supportTabProblems() + QStringLiteral("  ") + QString::number(count) : L::supportTabProblems());
  setQuickCard(quickFailed_, L::supportQuickFailedTitle(), count > 0 ? L::supportQuickFailedBodyCount(count) : L::supportQuickFailedBody());
}

void SupportScreen::dismissSelected() {
  QList<qint64> ids;
  for (const QModelIndex& index : problemList_->selectionModel()->selectedRows()) ids += groups_->groups().at(index.row()).ids();
  if (ids.isEmpty()) return;
  core::runDetached([](QPointer<DismissedFailuresNotifier> notifier, QList<qint64> hidden) -> QCoro::Task<void> {
    if (notifier) co_await notifier->dismiss(std::move(hidden));
  }(dismissed_, ids), QStringLiteral("[Support]"));
}

void SupportScreen::dismissAll() {
  QList<qint64> ids;
  for (const FailureGroup& group : groups_->groups()) ids += group.ids();
  if (ids.isEmpty()) return;
  core::runDetached([](QPointer<DismissedFailuresNotifier> notifier, QList<qint64> hidden) -> QCoro::Task<void> {
    if (notifier) co_await notifier->dismiss(std::move(hidden));
  }(dismissed_, ids), QStringLiteral("[Support]"));
}

void SupportScreen::restoreAll() {
  core::runDetached([](QPointer<DismissedFailuresNotifier> notifier) -> QCoro::Task<void> {
    if (notifier) co_await notifier->restoreAll();
  }(dismissed_), QStringLiteral("[Support]"));
}

void SupportScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

void SupportScreen::retranslate() {
  tabs_->segment(1)->setText(L::supportTabHelp());
  problemsTitle_->setText(L::supportRecentProblems());
  problemsSubtitle_->setText(L::supportProblemsSubtitle());
  dismiss_->setText(L::supportDismissProblem());
  dismissAll_->setText(L::supportDismissAll());
  allClearTitle_->setText(L::supportNothingFailed());
  allClearHint_->setText(L::supportNothingFailedHint());
  helpTitle_->setText(L::supportHelpCentreTitle());
  helpSubtitle_->setText(L::supportHelpCentreSubtitle());
  setQuickCard(quickSettings_, L::supportQuickSettingsTitle(), L::supportQuickSettingsBody());
  setQuickCard(quickTickets_, L::supportYourTickets(), L::supportNoTicketsSubtitle());
  contactTitle_->setText(L::supportStillStuck());
  contactBody_->setText(L::supportNewTicketDesc());
  newTicket_->setText(L::supportNewTicket());
  listTickets_->setText(L::supportYourTickets());
  writeToUs_->setText(L::supportWriteToUs());
  groups_->refreshTexts();
  refreshGroups();
}

}  // namespace app::support
