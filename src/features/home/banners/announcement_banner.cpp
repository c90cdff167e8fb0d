/*
 * Shows the first entry of a notifier's announcement list as a coloured strip, with a dialog for
 * the whole text. redraw() is the one place that fills or clears shown_ and link_; the open
 * button, the dialog and the dismissal only read them. It runs at the end of construction, on the
 * notifier's changed signal and on palette or language changes. dismiss() leaves both fields alone
 * and tells the notifier, so the strip moves on only when redraw() runs again.
 */
#include "features/home/banners/announcement_banner.h"

#include "core/desktop/external_link_opener.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/home/banners/announcement_rules.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QCoro/QCoroTask>

namespace app::home {
namespace {

using l10n::AppLocalizations;

// A heading longer than this is cut in the dialog; the text itself is shown whole.
constexpr int kAnnouncementHeadingLimit = 500;

struct AnnouncementLook {
  QColor background;
  QColor foreground;
  BannerIcon icon;
};

// Resolves the colours afresh on each call, so a theme change takes effect at the next redraw. An
// appearance without a brand of its own uses the running one.
AnnouncementLook announcementLookFor(AnnouncementSeverity severity) {
  const theme::Appearance appearance = theme::Appearance::current();
  const core::Brand brand = appearance.brand.value_or(theme::AppColors::runningBrand());
  const theme::ColorScheme& scheme = theme::AppColors::colorScheme(appearance.brightness, brand);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  switch (severity) {
    case AnnouncementSeverity::critical:
      return {QColor::fromRgba(scheme.errorContainer), QColor::fromRgba(scheme.error), BannerIcon::announcement};
    case AnnouncementSeverity::warning: {
      const theme::StatusColors status = theme::AppColors::status(appearance.brightness);
      return {QColor::fromRgba(status.warningBg), QColor::fromRgba(status.warningText), BannerIcon::announcement};
    }
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    case AnnouncementSeverity::info: break;
  }
  // Each colour falls back by itself: a scheme with a secondary colour but no container for it
  // gets its own secondary on the general accent container.
  return {QColor::fromRgba(scheme.secondaryContainer.value_or(roles.accentContainer)),
          QColor::fromRgba(scheme.secondary.value_or(roles.accent)), BannerIcon::info};
}

}  // namespace

AnnouncementBanner::AnnouncementBanner(AnnouncementBannerServices services, QWidget* parent)
    : BannerStrip(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("announcement-banner"));
  // Filled in once here so that openLink() can use the opener without a null check.
  if (!services_.opener) services_.opener = std::make_shared<desktop::DesktopLinkOpener>();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 10, 10);
  row->setSpacing(12);
  mark_ = new BannerMark(this);
  row->addWidget(mark_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new BannerText(QStringLiteral("announcement-banner-title"), this);
  title_->setBold(true);
  content_ = new BannerText(QStringLiteral("announcement-banner-content"), this);
  content_->setMaxLines(2);
  texts->addWidget(title_);
  texts->addWidget(content_);
  row->addLayout(texts, 1);
  open_ = makeBannerActionButton(QStringLiteral("announcement-banner-open"), this);
  open_->setFlat(true);
  row->addWidget(open_, 0, Qt::AlignVCenter);
  dismiss_ = makeBannerCloseButton(QStringLiteral("announcement-banner-dismiss"), this);
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);
  // Reads link_ at the time of the click, so the button follows whichever announcement redraw()
  // showed last.
  connect(open_, &QPushButton::clicked, this, [this] {
    if (link_) openLink(*link_);
  });
  connect(dismiss_, &QToolButton::clicked, this, &AnnouncementBanner::dismiss);
  connect(this, &BannerStrip::tapped, this, [this] { (void)showFullAnnouncement(); });
  if (services_.announcements) {
    connect(services_.announcements, &backend::AnnouncementsNotifier::changed, this, &AnnouncementBanner::redraw);
  }
  setTappable(true);
  // Has to come after all the child widgets exist, because redraw() uses them without checking.
  redraw();
}

AnnouncementBanner::~AnnouncementBanner() = default;

void AnnouncementBanner::changeEvent(QEvent* event) {
  BannerStrip::changeEvent(event);
  // The icons and the button's style sheet have their colours baked in and the labels their
  // language, so neither follows such a change without a redraw.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) redraw();
}

// The notifier is held by a QPointer, which turns null when the notifier is destroyed; that case
// is handled like an empty list.
void AnnouncementBanner::redraw() {
  if (!services_.announcements || services_.announcements->announcements().empty()) {
    // Both are cleared along with hiding, so showFullAnnouncement() and dismiss() return early
    // while there is nothing on the strip.
    shown_.reset();
    link_.reset();
    setVisible(false);
    return;
  }
  shown_ = services_.announcements->announcements().front();
  link_ = announcementLink(shown_->content);
  const AnnouncementLook look = announcementLookFor(announcementSeverity(shown_->type));
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // The border is the severity's foreground at 35 percent opacity, taken before any contrast
  // correction.
  QColor border = look.foreground;
  border.setAlphaF(0.35);
  setColours(look.background, border);
  // Some brands' tints and secondary text are too faint on their own container colours: every word
  // and mark on the strip reads as body text must.
  const QColor ink = readableBannerAccent(look.foreground, look.background);
  mark_->setIcon(look.icon, ink);
  title_->setText(shown_->title);
  title_->setColour(readableBannerAccent(QColor::fromRgba(roles.text), look.background));
  // A hidden label takes no room in the layout, so an announcement without a title does not leave
  // a blank row.
  title_->setVisible(!shown_->title.isEmpty());
  content_->setText(shown_->content);
  content_->setColour(readableBannerAccent(QColor::fromRgba(roles.textSecondary), look.background));
  content_->setVisible(!shown_->content.isEmpty());
  open_->setVisible(link_.has_value());
  open_->setText(AppLocalizations::homeOpen());
  open_->setIcon(bannerIcon(BannerIcon::openInNew, ink));
  open_->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; font-weight: 600; }").arg(ink.name()));
  // Lets the user see the target before clicking. An older tooltip may stay behind when there is
  // no link, but the button is hidden then.
  if (link_) open_->setToolTip(link_->toDisplayString());
  restyleBannerCloseButton(dismiss_, ink);
  setAccessibleName(shown_->title.left(200));
  setAccessibleDescription(shown_->content.left(200));
  setVisible(true);
}

QDialog* AnnouncementBanner::showFullAnnouncement() {
  if (!shown_) return nullptr;
  // Copies, because redraw() may replace or clear shown_ and link_ while the dialog is still open.
  const backend::AnnouncementResponse announcement = *shown_;
  const std::optional<QUrl> link = link_;
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("announcement-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(announcement.title.left(kAnnouncementHeadingLimit));
  dialog->resize(520, 360);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(announcement.title.left(kAnnouncementHeadingLimit), dialog);
  heading->setObjectName(QStringLiteral("announcement-dialog-title"));
  // A QLabel detects rich text by default; plain text keeps markup in a title from being rendered.
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  QFont bold = heading->font();
  bold.setWeight(QFont::DemiBold);
  // pixelSize() is -1 for a font set in points, which gives 18 here; a font of 22 pixels stays at
  // 22.
  bold.setPixelSize(std::max(bold.pixelSize(), 18));
  heading->setFont(bold);
  layout->addWidget(heading);
  auto* body = new QPlainTextEdit(dialog);
  body->setObjectName(QStringLiteral("announcement-dialog-content"));
  body->setReadOnly(true);
  // Allows selecting and copying with mouse and keyboard, but no editing.
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setPlainText(announcement.content);
  layout->addWidget(body, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  if (link) {
    auto* open = new QPushButton(AppLocalizations::homeOpen(), dialog);
    open->setObjectName(QStringLiteral("announcement-dialog-open"));
    QPointer<AnnouncementBanner> self(this);
    // WA_DeleteOnClose deletes later, from the event loop, so the captured values outlive close()
    // here. The link is captured by value, and the QPointer covers a banner that goes away while
    // the dialog closes.
    connect(open, &QPushButton::clicked, dialog, [dialog, self, url = *link] {
      dialog->close();
      if (self) self->openLink(url);
    });
    buttons->addWidget(open);
  }
  auto* close = new QPushButton(AppLocalizations::commonClose(), dialog);
  close->setObjectName(QStringLiteral("announcement-dialog-close"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // open() returns at once instead of blocking, which is why the caller gets a pointer to a live
  // dialog. That pointer must not be kept past closing.
  dialog->open();
  close->setFocus(Qt::OtherFocusReason);
  return dialog;
}

void AnnouncementBanner::openLink(const QUrl& url) {
  // Only links the banner found ever get here; the opener drops anything but https again.
  if (desktop::isOpenableWebLink(url)) services_.opener->open(url);
}

void AnnouncementBanner::dismiss() {
  if (!shown_ || !services_.announcements) return;
  // A copy, because a changed signal sent during the next call would run redraw() on the spot and
  // replace shown_, while the id and the rest are still needed for the preference write.
  const backend::AnnouncementResponse announcement = *shown_;
  // In memory first: the banner moves on whether or not the preference file takes the id.
  services_.announcements->dismissForThisRun(announcement.id);
  if (services_.preferences) {
    core::runDetached(backend::rememberAnnouncementDismissal(services_.preferences, announcement),
                      QStringLiteral("[Home] announcement dismissal"));
  }
}

}  // namespace app::home
