/*
 * Shows the extraction history as a panel with a header, tabs, a list or an empty page, and a bulk
 * bar. Entries flow from the services into state_, and refreshView() hands the active tab's part
 * to the model, the chips and the bar. Selection lives in state_ too, so code that changes it must
 * refresh the bar and repaint the list. Downloads and deletions run as detached coroutines that
 * may outlive the panel; they hold the history by shared pointer and check a QPointer before
 * touching the panel again after a wait.
 */
#include "features/home/drawer/extraction_history_drawer.h"

#include "core/utils/detached_task.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/home/drawer/drawer_texts.h"
#include "features/home/drawer/history_drawer_bulk_bar.h"
#include "features/home/drawer/history_drawer_list.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using l10n::AppLocalizations;

namespace {

// The given alpha replaces the role's own one, so with the default of 255 the colour is opaque
// whatever alpha the role carried.
QColor drawerRole(QRgb rgb, int alpha = 255) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlpha(alpha);
  return colour;
}

constexpr int kClipboardTabChipTransitionMs = 150;

// Blends each channel linearly, alpha included: t = 0 gives a, t = 1 gives b, and an alpha going
// from 0 to 1 is 0.25 at t = 0.25. The caller keeps t within 0 to 1.
QColor drawerBlend(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A tab of the tab row: the label, then its count in smaller bold type; filled while active.
class ClipboardTabChip final : public QAbstractButton {
 public:
  ClipboardTabChip(ClipboardHistoryTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setObjectName(QStringLiteral("clipboard_history_tab_") + name(tab));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(label(tab));
    // The chip draws its own ring.
    setProperty("focusRing", false);
    // The ring depends on this shared flag as well as on focus, so a change of the flag alone must
    // also repaint the chip.
    connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
    transition_ = new QVariantAnimation(this);
    transition_->setDuration(kClipboardTabChipTransitionMs);
    transition_->setEasingCurve(QEasingCurve::OutCubic);
    connect(transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      fill_ = value.toDouble();
      // The "selection" property mirrors fill_ and has to be written wherever fill_ changes.
      setProperty("selection", fill_);
      update();
    });
    setProperty("selection", fill_);
  }

  void set(int count, bool active) {
    // The view refreshes often with the same values; returning here leaves a running transition
    // undisturbed.
    if (count == count_ && active == active_) return;
    count_ = count;
    // Compared before active_ is overwritten, because a new count alone must not restart the fill.
    const bool changed = active != active_;
    active_ = active;
    applyName();
    if (changed) {
      // The fill follows the active tab over 150 ms; before the chip is on screen, or with
      // animations off, it takes its new look at once.
      transition_->stop();
      const double target = active ? 1.0 : 0.0;
      if (isVisible() && theme::Appearance::current().animations) {
        // Starts from the current fill, not from 0 or 1: a chip deactivated at 0.6 fades back from
        // 0.6 without a jump.
        transition_->setStartValue(fill_);
        transition_->setEndValue(target);
        transition_->start();
      } else {
        // The transition was stopped above, so no later tick overwrites this value. The property
        // is set by hand because valueChanged does not deliver this step.
        fill_ = target;
        setProperty("selection", fill_);
      }
    }
    update();
  }
  bool active() const { return active_; }
  double fill() const { return fill_; }
  int count() const { return count_; }
  QSize sizeHint() const override { return {96, 34}; }
  // Half the preferred width, so a narrow panel can squeeze the chips; paintEvent() then cuts the
  // label and keeps the count whole.
  QSize minimumSizeHint() const override { return {48, 34}; }

 protected:
  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // The accessible name contains the translated label, and set() returns early while count and
    // state are unchanged, so the name is rebuilt here.
    applyName();
    update();
  }

  // Everything is derived from fill_: background, border, weight and ink move together, so a
  // half-finished transition still looks consistent.
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by one pixel so the antialiased outline is not clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double t = std::clamp(fill_, 0.0, 1.0);
    // The idle colour is the active one at alpha 0, so without hover the blend changes only
    // opacity. Under the mouse it starts from a faint accent instead, 16 of 255.
    const QColor idle = underMouse() ? drawerRole(roles.accent, 16) : drawerRole(roles.accentContainer, 0);
    QColor border = drawerRole(roles.border);
    // The border fades out as the fill comes in; at a full fill no pen is used at all.
    border.setAlphaF(static_cast<float>(border.alphaF() * (1.0 - t)));
    painter.setPen(t >= 1.0 ? QPen(Qt::NoPen) : QPen(border, 1));
    painter.setBrush(drawerBlend(idle, drawerRole(roles.accentContainer), t));
    painter.drawRoundedRect(box, 10, 10);
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    // The weight switches halfway instead of blending. It must be settled before measuring, since
    // bold text is wider.
    labelFont.setWeight(t >= 0.5 ? QFont::Bold : QFont::Medium);
    QFont countFont = font();
    countFont.setPixelSize(11);
    countFont.setWeight(QFont::Bold);
    const QString countText = QString::number(count_);
    const QFontMetrics labelMetrics(labelFont);
    const QFontMetrics countMetrics(countFont);
    const int countWidth = countMetrics.horizontalAdvance(countText);
    // Leaves 10 pixels at each side, the count and the 5 pixel gap. At width 96 with a 14 pixel
    // count, the label gets 96 - 20 - 14 - 5 = 57; a very narrow chip gets 0, not a negative
    // width.
    const int room = std::max(0, width() - 20 - countWidth - 5);
    const QString text = labelMetrics.elidedText(label(tab_), Qt::ElideRight, room);
    const int textWidth = labelMetrics.horizontalAdvance(text);
    // Centres label, gap and count as one group. At width 96 with a 40 pixel label and a 14 pixel
    // count, it starts at (96 - 40 - 5 - 14) / 2 = 18, and the count at 18 + 40 + 5 = 63.
    const int start = (width() - textWidth - 5 - countWidth) / 2;
    QRect labelBox(start, 0, textWidth + 1, height());
    QRect countBox(start + textWidth + 5, 0, countWidth + 1, height());
    // The boxes are computed left to right and mirrored here, so the count follows the label in
    // reading order in right-to-left layouts too.
    labelBox = QStyle::visualRect(layoutDirection(), rect(), labelBox);
    countBox = QStyle::visualRect(layoutDirection(), rect(), countBox);
    const QColor ink = drawerBlend(drawerRole(roles.text), drawerRole(roles.onAccentContainer), t);
    painter.setPen(ink);
    painter.setFont(labelFont);
    painter.drawText(labelBox, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.setFont(countFont);
    painter.setPen(drawerBlend(drawerRole(roles.textSecondary), drawerRole(roles.onAccentContainer), t));
    painter.drawText(countBox, Qt::AlignCenter | Qt::TextSingleLine, countText);
    // Drawn last so that neither the fill nor the text covers the ring.
    if (hasFocus() && controls::FocusVisible::instance().value()) {
      painter.setPen(QPen(drawerRole(roles.focus), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    // paintEvent() reads underMouse(), so entering and leaving each request a repaint.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }

 private:
  void applyName() { setAccessibleName(label(tab_) + QStringLiteral(" ") + QString::number(count_)); }

  ClipboardHistoryTab tab_;
  // Differs from an empty tab's count of 0, so the first set(0, false) passes the early return and
  // gives the chip its accessible name.
  int count_ = -1;
  bool active_ = false;
  double fill_ = 0;
  QVariantAnimation* transition_ = nullptr;
};

// The button comes without icon, tooltip or accessible name; refreshIcons() and applyTexts() of
// the header supply them, and have to run before the button is usable.
QToolButton* drawerHeaderButton(const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setFixedSize(32, 32);
  button->setIconSize(QSize(18, 18));
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// The order matters: buildBody() needs the layout, images_ and model_, and appends the body
// between the rule and the bulk bar. applyTexts(), refreshIcons() and refreshEntries() reach into
// the header, body and bar, so they come after all three exist.
ExtractionHistoryDrawer::ExtractionHistoryDrawer(ExtractionHistoryDrawerServices services,
                                                 ExtractionHistoryDrawerActions actions, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("clipboard_radar_drawer"));
  setAttribute(Qt::WA_StyledBackground, false);
  images_ = new controls::DownloadRowImages(this);
  model_ = new ClipboardHistoryModel(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = new HistoryDrawerHeader(this, services_);
  connect(header_, &HistoryDrawerHeader::tabChosen, this, &ExtractionHistoryDrawer::chooseTab);
  connect(header_, &HistoryDrawerHeader::clearAllClicked, this, &ExtractionHistoryDrawer::showClearDialog);
  connect(header_, &HistoryDrawerHeader::closeClicked, this, [this] {
    if (actions_.onClose) actions_.onClose();
  });
  layout->addWidget(header_->widget());
  auto* rule = new QFrame(this);
  rule->setObjectName(QStringLiteral("clipboard_history_rule"));
  rule->setFixedHeight(1);
  layout->addWidget(rule);
  buildBody();
  bulk_ = new HistoryDrawerBulkBar(this);
  connect(bulk_, &HistoryDrawerBulkBar::selectAllClicked, this, [this] {
    // Changes the marks without changing the rows, so the bar and the painted list are refreshed
    // but the model is left alone.
    state_.toggleAllVisible();
    refreshBulkBar();
    list_->viewport()->update();
  });
  connect(bulk_, &HistoryDrawerBulkBar::clearSelectionClicked, this, [this] {
    state_.clearSelection();
    refreshBulkBar();
    list_->viewport()->update();
  });
  // The selected entries are taken as a list at the click; later changes of tab or selection do
  // not alter what gets deleted.
  connect(bulk_, &HistoryDrawerBulkBar::deleteSelectedClicked, this,
          [this] { core::runDetached(deleteEntries(state_.selectedVisible()), QStringLiteral("[Home]")); });
  connect(bulk_, &HistoryDrawerBulkBar::downloadSelectedClicked, this,
          [this] { core::runDetached(downloadEntries(state_.selectedVisible()), QStringLiteral("[Home]")); });
  // Covers the active tab's entries, selected or not, and not those of the other tabs.
  connect(bulk_, &HistoryDrawerBulkBar::downloadAllClicked, this,
          [this] { core::runDetached(downloadEntries(state_.visible()), QStringLiteral("[Home]")); });
  layout->addWidget(bulk_->widget());
  applyTexts();

  if (services_.history) {
    connect(services_.history.get(), &downloads::ExtractionHistoryNotifier::changed, this,
            &ExtractionHistoryDrawer::refreshEntries);
  }
  refreshIcons();
  refreshEntries();
}

ExtractionHistoryDrawer::~ExtractionHistoryDrawer() {
  // The dialog is a child of the top-level window, not of this panel, so it would otherwise stay
  // open after the panel is gone. The pointer is null once a closed dialog has been deleted.
  if (clearDialog_) delete clearDialog_.data();
}

// The services are read only while constructing; callbacks that run later hold their own QPointer
// or weak_ptr copies, never this reference.
HistoryDrawerHeader::HistoryDrawerHeader(QWidget* drawer, const ExtractionHistoryDrawerServices& services)
    : QObject(drawer) {
  header_ = new QWidget(drawer);
  header_->setObjectName(QStringLiteral("clipboard_radar_header"));
  auto* column = new QVBoxLayout(header_);
  column->setContentsMargins(16, 14, 16, 10);
  column->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  radarIcon_ = new QLabel(header_);
  radarIcon_->setFixedSize(22, 22);
  titleRow->addWidget(radarIcon_);
  title_ = drawerText(QString(), 18, QFont::Bold, header_);
  title_->setObjectName(QStringLiteral("clipboard_radar_title"));
  titleRow->addWidget(title_, 1);
  // Without a settings notifier the switch starts off, and using it changes no setting.
  const bool detecting = services.settings ? services.settings->state().autoClipboardDetection : false;
  QPointer<settings::SettingsNotifier> settings = services.settings;
  radar_ = new controls::BrandSwitch(
      detecting,
      [settings](bool) {
        // The stored value flips whatever the switch reported.
        core::runDetached(
            [](QPointer<settings::SettingsNotifier> notifier) -> QCoro::Task<void> {
              // The notifier comes in as a parameter because a coroutine frame copies its
              // parameters, whereas captures would stay in the temporary lambda and be gone after
              // the first wait.
              if (notifier) co_await notifier->toggle(settings::table::autoClipboardDetection);
            }(settings),
            QStringLiteral("[Home]"));
      },
      header_);
  radar_->setObjectName(QStringLiteral("clipboard_radar_switch"));
  titleRow->addWidget(radar_);
  QToolButton* clearAll = drawerHeaderButton(QStringLiteral("clipboard_history_clear_all"), header_);
  connect(clearAll, &QToolButton::clicked, this, &HistoryDrawerHeader::clearAllClicked);
  clearAll_ = clearAll;
  titleRow->addWidget(clearAll);
  QToolButton* close = drawerHeaderButton(QStringLiteral("clipboard_history_close"), header_);
  connect(close, &QToolButton::clicked, this, &HistoryDrawerHeader::closeClicked);
  close_ = close;
  titleRow->addWidget(close);
  column->addLayout(titleRow);

  const bool keep = services.keepAfterDownload && services.keepAfterDownload->state();
  // Weak, so the switch's callback does not keep the notifier alive; once it is gone, the callback
  // does nothing.
  std::weak_ptr<downloads::PendingClipboardKeepAfterDownloadNotifier> keepNotifier = services.keepAfterDownload;
  keepTile_ = new controls::BrandSwitchListTile(
      keep,
      [keepNotifier](bool value) {
        if (const auto notifier = keepNotifier.lock())
          core::runDetached(notifier->setKeepAfterDownload(value), QStringLiteral("[Home]"));
      },
      AppLocalizations::extractionHistoryKeepAfterDownload(),
      AppLocalizations::extractionHistoryKeepAfterDownloadDesc(), controls::AppGlyph::none, header_);
  keepTile_->setObjectName(QStringLiteral("clipboard_history_keep_after_download"));
  // Title and description each keep to one line.
  if (auto* keepTitle = keepTile_->findChild<QLabel*>(QStringLiteral("brand_switch_tile_title"))) {
    // The elider gets the full text from the translations, because the label itself may hold only
    // the cut version later. If no label has this object name, the elider is not created and
    // applyTexts() skips it.
    keepTitleElider_ = new DrawerLabelElider(keepTitle, AppLocalizations::extractionHistoryKeepAfterDownload());
  }
  if (auto* keepDescription = keepTile_->findChild<QLabel*>(QStringLiteral("brand_switch_tile_subtitle"))) {
    keepDescriptionElider_ = new DrawerLabelElider(keepDescription, AppLocalizations::extractionHistoryKeepAfterDownloadDesc());
  }
  column->addWidget(keepTile_);

  tabRow_ = new QWidget(header_);
  tabRow_->setObjectName(QStringLiteral("clipboard_history_tabs"));
  auto* tabs = new QHBoxLayout(tabRow_);
  tabs->setContentsMargins(0, 2, 0, 0);
  tabs->setSpacing(6);
  // Chips are stored in the order of kClipboardHistoryTabs; showTabs() relies on that order to
  // match a chip with its tab.
  for (ClipboardHistoryTab tab : kClipboardHistoryTabs) {
    auto* chip = new ClipboardTabChip(tab, tabRow_);
    connect(chip, &QAbstractButton::clicked, this, [this, tab] { Q_EMIT tabChosen(tab); });
    tabs->addWidget(chip, 1);
    chips_.append(chip);
  }
  column->addWidget(tabRow_);

  if (const std::shared_ptr<downloads::PendingClipboardKeepAfterDownloadNotifier> notifier =
          services.keepAfterDownload) {
    connect(notifier.get(), &downloads::PendingClipboardKeepAfterDownloadNotifier::changed, this, [this, keepNotifier] {
      // Brings the tile in line when the stored value changes elsewhere. The lock is needed
      // because the callback holds only a weak reference.
      if (const auto live = keepNotifier.lock()) keepTile_->setValue(live->state());
    });
  }
  if (settings) {
    // A changed setting moves the switch, so it follows the stored value rather than its own last
    // click.
    connect(settings, &settings::SettingsNotifier::changed, this,
            [this, settings] { radar_->setValue(settings->state().autoClipboardDetection); });
  }
}

// hasEntries speaks of all tabs together. An empty tab beside a filled one keeps the chips
// visible, so the user can switch back; with no entries at all both the chips and the clear button
// go.
void HistoryDrawerHeader::showTabs(const ClipboardTabCounts& counts, ClipboardHistoryTab active, bool hasEntries) {
  clearAll_->setVisible(hasEntries);
  tabRow_->setVisible(hasEntries);
  for (qsizetype i = 0; i < chips_.size(); ++i) {
    const ClipboardHistoryTab tab = kClipboardHistoryTabs[static_cast<std::size_t>(i)];
    // The cast holds because the constructor puts nothing but ClipboardTabChip objects into
    // chips_.
    static_cast<ClipboardTabChip*>(chips_.at(i))->set(counts.count(tab), tab == active);
  }
}

// Colour and pixel ratio are drawn into the pixmaps, so this has to run again whenever the theme's
// colours change.
void HistoryDrawerHeader::refreshIcons(qreal ratio) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  radarIcon_->setPixmap(
      drawerGlyphIcon(DrawerGlyph::radar, drawerRole(roles.accent), 22, ratio).pixmap(QSize(22, 22), ratio));
  clearAll_->setIcon(drawerGlyphIcon(DrawerGlyph::clearAll, drawerRole(roles.textSecondary), 18, ratio));
  close_->setIcon(drawerGlyphIcon(DrawerGlyph::close, drawerRole(roles.textSecondary), 18, ratio));
}

void HistoryDrawerHeader::applyTexts() {
  title_->setText(AppLocalizations::homeClipboardRadar());
  radar_->setToolTip(AppLocalizations::settingsAutoClipboardDetection());
  radar_->setAccessibleName(AppLocalizations::settingsAutoClipboardDetection());
  const auto name = [](QAbstractButton* button, const QString& text) {
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  name(clearAll_, AppLocalizations::extractionHistoryClearAllTooltip());
  name(close_, AppLocalizations::extractionHistoryCloseTooltip());
  keepTile_->setAccessibleName(AppLocalizations::extractionHistoryKeepAfterDownload());
  // Goes through the elider instead of the label; a text set directly on the label would be
  // replaced by the old one at the next resize.
  if (keepTitleElider_)
    static_cast<DrawerLabelElider*>(keepTitleElider_)->setText(AppLocalizations::extractionHistoryKeepAfterDownload());
  if (keepDescriptionElider_) {
    static_cast<DrawerLabelElider*>(keepDescriptionElider_)
        ->setText(AppLocalizations::extractionHistoryKeepAfterDownloadDesc());
  }
}

QAbstractButton* HistoryDrawerHeader::tabChip(ClipboardHistoryTab tab) const {
  // Uses the enumerator's value as an index, so kClipboardHistoryTabs has to list the tabs in
  // enumerator order. A value out of range gives null.
  return chips_.value(static_cast<qsizetype>(tab), nullptr);
}

void ExtractionHistoryDrawer::buildBody() {
  body_ = new QStackedWidget(this);
  ClipboardHistoryViewActions rows;
  // The row callbacks hold a guarded pointer, since the view can keep them and call them at any
  // later time.
  QPointer<ExtractionHistoryDrawer> self(this);
  rows.toggleSelection = [self](int row, bool value) {
    // Turns the row into its link at once, because selection is kept by link; a row number means
    // another entry as soon as the model's list changes.
    if (self) self->toggleSelection(self->model_->entry(row).videoInfo.url, value);
  };
  rows.tap = [self](int row) {
    if (self && self->actions_.onItemTap) self->actions_.onItemTap(self->model_->entry(row).videoInfo);
  };
  rows.options = [self](int row) {
    if (self && self->actions_.onItemOptions) self->actions_.onItemOptions(self->model_->entry(row).videoInfo);
  };
  rows.download = [self](int row) {
    // Wraps the single row in a list, so it takes the same path as the bulk downloads, including
    // the keep marks.
    if (self) core::runDetached(self->downloadEntries({self->model_->entry(row)}), QStringLiteral("[Home]"));
  };
  rows.dismiss = [self](int row, std::function<void(bool)> done) {
    if (!self) return;
    // Read before the removal starts: during the wait the model may be refilled and the row may
    // then stand for another entry.
    const QString url = self->model_->entry(row).videoInfo.url;
    core::runDetached(
        [](QPointer<ExtractionHistoryDrawer> drawer, QString link,
           std::function<void(bool)> answer) -> QCoro::Task<void> {
          // Link and answer are parameters, so they survive the wait even if the panel does not. A
          // panel that is already gone counts as not removed.
          const bool removed = drawer ? co_await drawer->deleteItem(link) : false;
          answer(removed);
        }(self, url, std::move(done)),
        QStringLiteral("[Home]"));
  };
  // The view gets the address of state_, not a copy, so it has no signal for changed marks; that
  // is why selection changes here end with a viewport update.
  list_ = new ClipboardHistoryView(model_, &state_, images_, std::move(rows), body_);
  body_->addWidget(list_);

  empty_ = new QWidget(body_);
  empty_->setObjectName(QStringLiteral("clipboard_history_empty"));
  auto* column = new QVBoxLayout(empty_);
  column->setContentsMargins(32, 24, 32, 24);
  column->setSpacing(8);
  // One part of stretch above and two below put the block in the upper half: of 90 spare pixels,
  // 30 go above it and 60 below.
  column->addStretch(1);
  auto* icon = new QLabel(empty_);
  icon->setObjectName(QStringLiteral("clipboard_history_empty_icon"));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  emptyTitle_ = drawerText(QString(), 16, QFont::DemiBold, empty_);
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyTitle_->setWordWrap(true);
  column->addWidget(emptyTitle_);
  emptySubtitle_ = drawerText(QString(), 13, QFont::Normal, empty_);
  emptySubtitle_->setObjectName(QStringLiteral("clipboard_history_empty_subtitle"));
  emptySubtitle_->setAlignment(Qt::AlignCenter);
  emptySubtitle_->setWordWrap(true);
  column->addWidget(emptySubtitle_);
  column->addStretch(2);
  body_->addWidget(empty_);
  // The body is the one item with a stretch factor, so it takes the height that the header, rule
  // and bulk bar leave.
  static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}

void ExtractionHistoryDrawer::refreshIcons() {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const qreal ratio = devicePixelRatioF();
  header_->refreshIcons(ratio);
  if (auto* icon = empty_->findChild<QLabel*>(QStringLiteral("clipboard_history_empty_icon"))) {
    icon->setPixmap(drawerGlyphIcon(DrawerGlyph::radar, drawerRole(roles.textMuted), 48, ratio).pixmap(QSize(48, 48), ratio));
  }
  if (auto* rule = findChild<QFrame*>(QStringLiteral("clipboard_history_rule"))) {
    // name() gives the colour as #rrggbb without alpha, which suits the opaque colours
    // drawerRole() returns by default.
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(drawerRole(roles.border).name()));
  }
  if (auto* subtitle = empty_->findChild<QLabel*>(QStringLiteral("clipboard_history_empty_subtitle"))) {
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(drawerRole(roles.textSecondary).name()));
  }
  bulk_->setDeleteColour(drawerRole(roles.error));
}

// An entries function in the services takes precedence over the history's own state. With neither,
// the list is empty and the empty page is shown.
void ExtractionHistoryDrawer::refreshEntries() {
  QList<downloads::CacheEntry> entries;
  if (services_.entries) entries = services_.entries();
  else if (services_.history) entries = services_.history->state();
  state_.setEntries(std::move(entries));
  refreshView();
}

void ExtractionHistoryDrawer::chooseTab(ClipboardHistoryTab tab) {
  state_.chooseTab(tab);
  refreshView();
}

// Pushes state_ into all the widgets and changes nothing in it, so state_ must be updated first;
// refreshEntries() and chooseTab() both do so.
void ExtractionHistoryDrawer::refreshView() {
  header_->showTabs(state_.counts(), state_.tab(), !state_.entries().isEmpty());
  model_->setEntries(state_.visible());
  // Looks at the active tab only: an empty tab shows the empty page and hides the bulk bar even
  // when other tabs have entries.
  const bool hasVisible = !state_.visible().isEmpty();
  body_->setCurrentWidget(hasVisible ? static_cast<QWidget*>(list_) : empty_);
  bulk_->widget()->setVisible(hasVisible);
  refreshBulkBar();
  list_->viewport()->update();
}

void ExtractionHistoryDrawer::refreshBulkBar() {
  // Counts selected entries of the active tab, the same set that the bulk delete and download act
  // on.
  bulk_->showSelection(state_.selectedVisibleCount(), state_.selectAllState());
}

void ExtractionHistoryDrawer::toggleSelection(const QString& url, bool value) {
  state_.toggle(url, value);
  refreshBulkBar();
  list_->viewport()->update();
}

void ExtractionHistoryDrawer::focusCloseButton() { header_->closeButton()->setFocus(Qt::OtherFocusReason); }

void ExtractionHistoryDrawer::showPersistenceError() {
  controls::AppSnackBar::error(this, AppLocalizations::extractionHistorySaveFailed());
}

// Takes the list by value so that it lives in the coroutine frame. Members are used only before
// the first wait; afterwards the code works on local copies, because the panel may be gone.
QCoro::Task<void> ExtractionHistoryDrawer::downloadEntries(QList<downloads::CacheEntry> entries) {
  QList<downloads::VideoInfo> items;
  QStringList urls;
  for (const downloads::CacheEntry& entry : entries) {
    // An entry with a blank link cannot be requested, so it is dropped; if none remain, nothing
    // happens and the selection stays.
    if (entry.videoInfo.url.trimmed().isEmpty()) continue;
    items.append(entry.videoInfo);
    urls.append(entry.videoInfo.url);
  }
  if (items.isEmpty()) co_return;
  // Cleared before any wait, while the panel certainly exists, so the selection goes at once and
  // not when the marks are stored.
  state_.unselect(urls);
  refreshBulkBar();
  list_->viewport()->update();
  QPointer<ExtractionHistoryDrawer> self(this);
  // Copied now: the request is made even when the panel closes while the marks are stored.
  const auto download = actions_.onDownloadItems;
  // The shared pointer in the frame keeps the history alive across the waits below.
  const std::shared_ptr<downloads::ExtractionHistoryNotifier> history = services_.history;
  // The marks go in first, so that the entries stay listed once downloads for them exist.
  if (services_.keepAfterDownload && services_.keepAfterDownload->state() && history) {
    for (const QString& url : urls) co_await history->keepItemAfterDownload(url);
  }
  if (download) download(items);
}

QCoro::Task<void> ExtractionHistoryDrawer::deleteEntries(QList<downloads::CacheEntry> entries) {
  const QStringList urls = actionableUrls(entries);
  if (urls.isEmpty()) co_return;
  QPointer<ExtractionHistoryDrawer> self(this);
  const std::shared_ptr<downloads::ExtractionHistoryNotifier> history = services_.history;
  // A missing history counts as a failed removal and leads to the error message.
  const bool removed = history ? co_await history->removeItems(urls) : false;
  // The panel may have been destroyed during the wait, so from here on members are reached through
  // self.
  if (!self) co_return;
  if (!removed) {
    self->showPersistenceError();
    co_return;
  }
  // Unselected only after success; a failed removal keeps the marks, so the user can try again
  // without selecting anew.
  self->state_.unselect(urls);
  self->refreshBulkBar();
  self->list_->viewport()->update();
}

// Serves the dismissal of a single row, whose view waits for the result: true means the entry was
// removed, false that the row has to stay.
QCoro::Task<bool> ExtractionHistoryDrawer::deleteItem(QString url) {
  QPointer<ExtractionHistoryDrawer> self(this);
  const std::shared_ptr<downloads::ExtractionHistoryNotifier> history = services_.history;
  const bool removed = history ? co_await history->removeItem(url) : false;
  // With the panel gone there is nothing to refresh and nowhere to show an error, but the caller
  // still gets the real outcome.
  if (!self) co_return removed;
  if (!removed) {
    self->showPersistenceError();
    co_return false;
  }
  self->state_.unselect({url});
  self->refreshBulkBar();
  co_return true;
}

void ExtractionHistoryDrawer::showClearDialog() {
  // A repeated request brings the open dialog forward instead of stacking a second one.
  if (clearDialog_) {
    clearDialog_->raise();
    clearDialog_->activateWindow();
    return;
  }
  // Every tab's entries, taken as the dialog opens.
  const QStringList urls = actionableUrls(state_.entries());
  auto* dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("clipboard_history_clear_dialog"));
  // Deleting on close resets the guarded clearDialog_, so the next request builds a new dialog
  // with the entries of that moment.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(AppLocalizations::extractionHistoryClearTitle());
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(12);
  QLabel* title = drawerText(AppLocalizations::extractionHistoryClearTitle(), 18, QFont::Bold, dialog);
  column->addWidget(title);
  QLabel* message = drawerText(AppLocalizations::extractionHistoryClearMessage(), 14, QFont::Normal, dialog);
  message->setWordWrap(true);
  message->setMinimumWidth(320);
  column->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(AppLocalizations::commonCancel(), dialog);
  cancel->setObjectName(QStringLiteral("clipboard_history_clear_cancel"));
  cancel->setProperty("kind", QStringLiteral("text"));
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* confirm = new QPushButton(AppLocalizations::extractionHistoryClearConfirm(), dialog);
  confirm->setObjectName(QStringLiteral("clipboard_history_clear_confirm"));
  const QColor error = drawerRole(theme::AppColors::roles().error);
  // %1 fills both the background and the border, while %2 is a text colour chosen to be readable
  // on that background.
  confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-color: %1; }")
                             .arg(error.name(), QColor::fromRgba(theme::AppColors::readableForeground(error.rgba())).name()));
  confirm->setDefault(true);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  QPointer<QDialog> shown(dialog);
  QPointer<ExtractionHistoryDrawer> self(this);
  const std::shared_ptr<downloads::ExtractionHistoryNotifier> history = services_.history;
  // The links are captured as the dialog opens, so entries that arrive while it is shown are not
  // removed by the confirmation.
  connect(confirm, &QPushButton::clicked, dialog, [shown, self, history, urls] {
    core::runDetached(
        [](QPointer<QDialog> dialog, QPointer<ExtractionHistoryDrawer> drawer,
           std::shared_ptr<downloads::ExtractionHistoryNotifier> store, QStringList links) -> QCoro::Task<void> {
          const bool removed = store ? co_await store->removeItems(links) : false;
          // The dialog can be cancelled during the wait; then there is nothing left to close.
          if (!dialog) co_return;
          // Closes only after a successful removal. On failure the dialog stays open beside the
          // error, and the user can confirm again or cancel.
          if (removed) {
            dialog->accept();
            co_return;
          }
          if (drawer)
            drawer->showPersistenceError();
          else
            controls::AppSnackBar::error(dialog, AppLocalizations::extractionHistorySaveFailed());
        }(shown, self, history, urls),
        QStringLiteral("[Home]"));
  });
  clearDialog_ = dialog;
  // open() returns at once and runs no nested event loop, so the outcome arrives through the
  // button connections above.
  dialog->open();
}

void ExtractionHistoryDrawer::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.fillRect(rect(), drawerRole(roles.surface1));
  // A rule on the side that meets the page.
  painter.setPen(QPen(drawerRole(roles.border), 1));
  // Left to right the line is at x = 0; right to left it is at the last pixel column, 399 for a
  // width of 400.
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
  painter.drawLine(x, 0, x, height());
}

void ExtractionHistoryDrawer::applyTexts() {
  header_->applyTexts();
  emptyTitle_->setText(AppLocalizations::extractionHistoryEmpty());
  emptySubtitle_->setText(AppLocalizations::extractionHistoryEmptySubtitle());
  bulk_->applyTexts();
}

void ExtractionHistoryDrawer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    applyTexts();
    // The chips' names and counts, the selection line and the painted rows.
    refreshView();
    list_->viewport()->update();
  }
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // The bar is built after the header and body, so once it exists refreshIcons() finds all it
    // needs. The test covers palette and style events that arrive during construction.
    if (bulk_) refreshIcons();
    update();
  }
}

QWidget* ExtractionHistoryDrawer::bulkBar() const { return bulk_->widget(); }

}  // namespace app::home
