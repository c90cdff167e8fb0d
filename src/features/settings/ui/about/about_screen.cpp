/*
 * Builds the about page as one scrolling column: the app's identity with the update row and links,
 * laid out by brand, then the components card. The card's rows follow an AboutComponentsReader:
 * each change it signals leads to refreshComponents(), which redraws the rows that differ from
 * what was last shown. A finished tool repair makes the reader start again. The update check runs
 * as a detached coroutine, with checking_ keeping a second one from starting. Changes of language,
 * palette and layout direction arrive through changeEvent().
 */
#include "features/settings/ui/about/about_screen.h"

#include "core/config/brand_config.h"
#include "core/constants/build_info.h"
#include "core/desktop/external_link_opener.h"
#include "core/logging/app_logger.h"
#include "core/update/app_update_check.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/progress_ring.h"
#include "core/update/auto_update_notifier.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/navigation/tool_repair.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <array>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// In a content area 1200 wide the column stays at 980, with 110 left free on each side.
constexpr int kAboutMaxWidth = 980;

QLabel* aboutChevron(const QString& glyph) {
  auto* label = new QLabel(glyph);
  label->setObjectName(QStringLiteral("about_row_trailing"));
  return label;
}

// Returns the text in the language of the moment, so it has to be asked again after a language
// change. No origin gives an empty subtitle.
QString originText(AboutComponent::Origin origin) {
  switch (origin) {
    case AboutComponent::Origin::app: return AppLocalizations::settingsBinaryComponentsAppInstalled();
    case AboutComponent::Origin::system: return AppLocalizations::settingsBinaryComponentsSystem();
    case AboutComponent::Origin::none: break;
  }
  return {};
}

// A plain label aligns by its text's own direction, so a Latin name (a program, the app) would sit
// on the far side of a right-to-left window, away from its Arabic subtitle; the row's texts keep to
// the side the window reads from.
void keepRowTextsToReadingSide(QWidget* screen) {
  // Works on the rows that exist at the time of the call, which is why it runs at the end of the
  // constructor and again when the layout direction changes.
  const Qt::Alignment side = screen->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  for (SettingsRow* row : screen->findChildren<SettingsRow*>()) {
    for (QLabel* label : {row->titleLabel(), row->subtitleLabel()}) {
      // Without AlignAbsolute, Qt would mirror the alignment in a right-to-left layout and
      // AlignRight would end up on the left. The vertical part of the label's own alignment is
      // kept.
      const Qt::Alignment wanted = side | Qt::AlignAbsolute | (label->alignment() & Qt::AlignVertical_Mask);
      if (label->alignment() != wanted) label->setAlignment(wanted);
    }
  }
}

}  // namespace

// Version 2.4.0 with build 31 and a full revision gives "v2.4.0+31 (short revision)"; with neither
// it is "v2.4.0". A revision that isFullRevision() does not accept is left out rather than shown
// in part.
QString aboutBuildIdentity(const QString& version, const QString& buildNumber, const QString& sourceRevision) {
  QString identity = QStringLiteral("v") + version;
  if (!buildNumber.isEmpty()) identity += u'+' + buildNumber;
  if (core::BuildInfo::isFullRevision(sourceRevision)) {
    identity += QStringLiteral(" (") + core::BuildInfo::shortSha(sourceRevision) + u')';
  }
  return identity;
}

AboutLinks aboutLinksOf(core::Brand brand) {
  const core::BrandConfig& config = core::BrandConfig::resolve(brand);
  // The values are assigned by position, so their order must match the fields of AboutLinks; two
  // swapped addresses of the same type would still compile.
  return AboutLinks{config.termsOfUseUrl(), config.privacyPolicyUrl(), config.copyrightPolicyUrl(), config.contactUrl()};
}

// The order matters: the reader must exist before the components card, which makes a row for each
// of its components, and the cards must exist before the texts and alignments are set at the end.
AboutScreen::AboutScreen(AboutScreenDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("about_screen"));
  // The page gives a screen that does not ask for the height only the height it hints; the scroll
  // area is to reach the page's bottom.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("about_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // With no horizontal bar, content wider than the view could not be reached, so the contents
  // follow the view's width and the intro text wraps.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("about_content"));
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(content);
  column->setObjectName(QStringLiteral("about_column"));
  column->setMaximumWidth(kAboutMaxWidth);
  centre->addWidget(column, 1);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  scroll->setWidget(content);

  reader_ = new AboutComponentsReader(deps_.components, this);
  // The tools are asked before anything is built or painted: their programs start up while the
  // screen is made and drawn. Starting one is a vfork and exec, short next to a frame.
  reader_->read();
  // The brand block brings its own update row and links, so it replaces both cards of the other
  // branch. The components card follows in either case.
  if (core::brandTraits(deps_.brand).settings.aboutBrandBlock) {
    layout->addWidget(buildPelmor());
  } else {
    layout->addWidget(buildIdentityCard());
    layout->addSpacing(16);
    layout->addWidget(buildLinksCard());
  }
  layout->addSpacing(16);
  layout->addWidget(buildComponentsCard());
  layout->addSpacing(24);
  // Takes up the spare height, so that the cards keep their own height at the top of a tall
  // window.
  layout->addStretch(1);

  // A lambda is needed because the signal has no argument for the parameter of
  // refreshComponents(), and its default does not apply in a direct connection.
  connect(reader_, &AboutComponentsReader::changed, this, [this] { refreshComponents(); });
  if (deps_.repair) {
    // The rows have not changed at this point; the call is for the repair button, which is
    // disabled while a repair runs.
    connect(deps_.repair, &navigation::ToolRepair::runningChanged, this, [this](bool) { refreshComponents(); });
    // All lookups are repeated, so a tool that the repair has installed leaves the not installed
    // state and the button can disappear.
    connect(deps_.repair, &navigation::ToolRepair::finished, this, [this] {
      if (reader_) reader_->read();
    });
  }
  retranslate();
  // read() signalled its first change before the connection above was made, so the rows are filled
  // once by hand here.
  refreshComponents();
  keepRowTextsToReadingSide(this);
}

// Stores its stack in updateTrailing_, so it may be called once per screen; after a second call
// the first row would no longer show the progress.
SettingsRow* AboutScreen::updateRow() {
  updateTrailing_ = new QStackedWidget;
  updateTrailing_->setObjectName(QStringLiteral("about_update_trailing"));
  // Page 0 is the arrow and page 1 the ring; refreshUpdateRow() selects them by these numbers, so
  // the order of the two calls counts.
  updateTrailing_->addWidget(aboutChevron(QStringLiteral("\u203A")));
  controls::ProgressRing::Look ring;
  ring.extent = 18;
  updateTrailing_->addWidget(new controls::ProgressRing(ring));
  // One fixed size for both pages keeps the row from shifting when the ring, 18 wide, takes the
  // arrow's place.
  updateTrailing_->setFixedSize(24, 24);
  SettingsRow::Options options;
  options.icon = controls::AppGlyph::downloadTray;
  options.title = &AppLocalizations::settingsAboutCheckUpdates;
  options.trailing = updateTrailing_;
  options.onTap = [this] {
    // A tap during a running check starts nothing; checkForUpdates() tests the flag again for
    // other callers.
    if (!checking_) core::runDetached(checkForUpdates(), QStringLiteral("[About]"));
  };
  return new SettingsRow(QStringLiteral("about_check_updates"), std::move(options));
}

// The row is made for whatever address it is given. Whether that can be opened is decided in
// open() at the tap.
SettingsRow* AboutScreen::linkRow(const char* key, int glyph, std::function<QString()> title, QUrl url) {
  SettingsRow::Options options;
  options.icon = static_cast<controls::AppGlyph>(glyph);
  options.title = std::move(title);
  options.trailing = aboutChevron(QStringLiteral("\u2197"));
  options.onTap = [this, url] { open(url); };
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}

// The name and the build go in as fixed text because they are the same in every language, while
// the intro is set again on each change of language.
QWidget* AboutScreen::buildIdentityCard() {
  auto* intro = new QLabel;
  intro->setObjectName(QStringLiteral("about_intro"));
  intro->setWordWrap(true);
  intro->setContentsMargins(16, 12, 16, 12);
  l10n::retranslateOn(intro, [intro] { intro->setText(AppLocalizations::settingsAboutIntro()); });
  SettingsRow::Options identity;
  identity.icon = controls::AppGlyph::about;
  identity.title = l10n::fixedText(deps_.appName);
  const QString build = aboutBuildIdentity(deps_.version, deps_.buildNumber, deps_.sourceRevision);
  identity.subtitle = l10n::fixedText(build);
  auto* identityRow = new SettingsRow(QStringLiteral("about_identity"), std::move(identity));
  return settingsCard({intro, new SettingsRowDivider, identityRow, new SettingsRowDivider, updateRow()}, std::nullopt, this);
}

QWidget* AboutScreen::buildLinksCard() {
  std::vector<QWidget*> rows{
      linkRow("settings_legal_terms", static_cast<int>(controls::AppGlyph::folder), &AppLocalizations::settingsAboutTerms,
              deps_.links.terms),
      new SettingsRowDivider,
      linkRow("settings_legal_privacy", static_cast<int>(controls::AppGlyph::warning),
              &AppLocalizations::settingsAboutPrivacy, deps_.links.privacy),
      new SettingsRowDivider,
      linkRow("about_contact", static_cast<int>(controls::AppGlyph::chatBubble), &AppLocalizations::settingsAboutContact,
              deps_.links.contact)};
  return settingsCard(rows, std::nullopt, this);
}

// Joins the tile, the name, the build, the intro and one card of rows into a single block. The row
// keys are those of the other layout, so the same keys name the same rows in both.
QWidget* AboutScreen::buildPelmor() {
  auto* block = new QWidget(this);
  block->setObjectName(QStringLiteral("about_pelmor"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* header = new QHBoxLayout;
  header->setSpacing(16);
  const SettingsLook look = SettingsLook::current(deps_.brand);
  auto* tile = new QLabel(block);
  tile->setObjectName(QStringLiteral("about_pelmor_tile"));
  tile->setFixedSize(80, 80);
  tile->setAlignment(Qt::AlignCenter);
  // The selector has to match the object name set above; if one is changed alone, the tile loses
  // its background. darker(130) divides the colour's brightness by 1.3, so a value of 208 becomes
  // 160.
  tile->setStyleSheet(QStringLiteral("#about_pelmor_tile { background: %1; border-radius: 16px; }")
                          .arg(look.accent.darker(130).name()));
  tile->setPixmap(controls::glyphPixmap(controls::AppGlyph::downloadTray, Qt::white, 40, devicePixelRatioF()));
  auto* names = new QVBoxLayout;
  auto* name = new QLabel(block);
  name->setObjectName(QStringLiteral("about_pelmor_name"));
  // Starting from the label's own font keeps its family; only size and weight are changed.
  QFont headline = name->font();
  headline.setPixelSize(24);
  headline.setBold(true);
  name->setFont(headline);
  name->setText(deps_.appName);
  auto* build = new QLabel(aboutBuildIdentity(deps_.version, deps_.buildNumber, deps_.sourceRevision), block);
  build->setObjectName(QStringLiteral("about_identity"));
  // Equal stretches above and below keep the two lines centred beside the taller tile.
  names->addStretch(1);
  names->addWidget(name);
  names->addWidget(build);
  names->addStretch(1);
  header->addWidget(tile);
  header->addLayout(names, 1);
  column->addLayout(header);
  auto* intro = new QLabel(block);
  intro->setObjectName(QStringLiteral("about_intro"));
  intro->setWordWrap(true);
  l10n::retranslateOn(intro, [intro] { intro->setText(AppLocalizations::settingsAboutIntro()); });
  column->addWidget(intro);
  std::vector<QWidget*> rows{updateRow(), new SettingsRowDivider,
                             linkRow("settings_legal_terms", static_cast<int>(controls::AppGlyph::folder),
                                     &AppLocalizations::settingsAboutTerms, deps_.links.terms),
                             new SettingsRowDivider,
                             linkRow("settings_legal_privacy", static_cast<int>(controls::AppGlyph::warning),
                                     &AppLocalizations::settingsAboutPrivacy, deps_.links.privacy)};
  if (deps_.links.copyright) {
    rows.push_back(new SettingsRowDivider);
    rows.push_back(linkRow("settings_legal_copyright", static_cast<int>(controls::AppGlyph::about),
                           &AppLocalizations::settingsAboutCopyright, *deps_.links.copyright));
  }
  rows.push_back(new SettingsRowDivider);
  rows.push_back(linkRow("about_contact", static_cast<int>(controls::AppGlyph::chatBubble),
                         &AppLocalizations::settingsAboutContact, deps_.links.contact));
  column->addWidget(settingsCard(rows, std::nullopt, block));
  return block;
}

// Makes one row for each component, with an empty version label that refreshComponents() fills
// later. A row's position equals the component's index in the reader, and the later refresh relies
// on that.
QWidget* AboutScreen::buildComponentsCard() {
  std::vector<QWidget*> rows;
  const std::vector<AboutComponent>& components = reader_->components();
  for (size_t index = 0; index < components.size(); ++index) {
    auto* version = new QLabel;
    version->setObjectName(QStringLiteral("about_component_version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Versions read left to right in every layout.
    version->setLayoutDirection(Qt::LeftToRight);
    SettingsRow::Options options;
    // The runtime's name follows the program found (Deno or Node.js).
    const QPointer<AboutComponentsReader> reader = reader_;
    // The name is looked up whenever the title is asked for, not stored. While the screen is being
    // destroyed the reader may go before the row, and the title is empty then.
    options.title = [reader, index] { return reader ? reader->components().at(index).name : QString(); };
    options.trailing = version;
    // Named for the component, not for the program found: the runtime's row keeps its name.
    static constexpr std::array<const char*, 9> kRowKeys{"ytdlp", "ffmpeg", "ffprobe", "gallerydl", "deno",
                                                         "qt",    "sqlite", "libmpv",  "chromium"};
    // The keys stand in the order of the reader's rows. An index past the ninth key falls back to
    // "other" instead of reading beyond the array.
    const QString key =
        QStringLiteral("about_component_") + QString::fromLatin1(index < kRowKeys.size() ? kRowKeys[index] : "other");
    auto* row = new SettingsRow(key, std::move(options));
    if (!rows.empty()) rows.push_back(new SettingsRowDivider);
    rows.push_back(row);
    // Added for every component without exception; a skipped one would shift all later rows
    // against the reader's list.
    componentRows_.emplace_back(row, version);
  }
  auto* actions = new QWidget;
  auto* buttons = new QHBoxLayout(actions);
  buttons->setContentsMargins(16, 8, 16, 12);
  copy_ = new QPushButton(actions);
  copy_->setObjectName(QStringLiteral("about_copy_components"));
  connect(copy_, &QPushButton::clicked, this, [this] { copyComponents(); });
  repairButton_ = new QPushButton(actions);
  repairButton_->setObjectName(QStringLiteral("about_repair_tools"));
  connect(repairButton_, &QPushButton::clicked, this, [this] {
    // The button is hidden without a repair and disabled during one, but its state dates from the
    // last refresh, so both are tested again before the pointer is used.
    if (!deps_.repair || deps_.repair->isRunning()) return;
    QStringList missing;
    for (const AboutComponent& component : reader_->components()) {
      // The same condition as in anyToolMissing(), which decides whether the button shows, so the
      // list has at least one name while the two agree.
      if (component.isTool && component.state == AboutComponent::State::notInstalled) missing << component.name;
    }
    // Runs on after the click returns. Its end is noticed through the finished signal connected in
    // the constructor, which starts a new read.
    core::runDetached(deps_.repair->repairMissingBinaries(missing.join(QStringLiteral(", "))), QStringLiteral("[About]"));
  });
  buttons->addWidget(copy_);
  buttons->addWidget(repairButton_);
  buttons->addStretch(1);
  rows.push_back(new SettingsRowDivider);
  rows.push_back(actions);
  QFrame* card = settingsCard(rows, l10n::LiveText(&AppLocalizations::settingsBinaryComponentsTitle), this);
  card->setObjectName(QStringLiteral("about_components_card"));
  return card;
}

void AboutScreen::refreshUpdateRow() {
  if (updateTrailing_) updateTrailing_->setCurrentIndex(checking_ ? 1 : 0);
}

// shownComponents_ holds what each row last showed, with an empty entry for a row not drawn yet,
// so the first call draws them all. A language change passes true, since the texts change then
// although the components are equal.
void AboutScreen::refreshComponents(bool all) {
  const std::vector<AboutComponent>& components = reader_->components();
  shownComponents_.resize(componentRows_.size());
  for (size_t i = 0; i < components.size() && i < componentRows_.size(); ++i) {
    const AboutComponent& component = components[i];
    // Each answer changes one row; the others are left as they are drawn.
    if (!all && shownComponents_[i] && *shownComponents_[i] == component) continue;
    shownComponents_[i] = component;
    auto [row, version] = componentRows_[i];
    version->setText(aboutComponentValue(component));
    // The name differs when the runtime found turns out to be Node.js. The row asks for its title
    // again on a language change, so it is sent that event alone, without a retranslation of the
    // screen. sendEvent() delivers at once, so an event on the stack is enough.
    if (row->titleLabel()->text() != component.name) {
      QEvent retitle(QEvent::LanguageChange);
      QCoreApplication::sendEvent(row, &retitle);
    }
    const QString origin = originText(component.origin);
    if (all || row->subtitleLabel()->text() != origin) row->setSubtitle(l10n::fixedText(origin));
  }
  // During a new read every tool is back at checking, so the button disappears until one of them
  // is found to be not installed again.
  repairButton_->setVisible(deps_.repair && reader_->anyToolMissing());
  repairButton_->setEnabled(deps_.repair && !deps_.repair->isRunning());
}

// The first line is the app's name and build, such as "Name v2.4.0+31", followed by one line per
// component. Rows still being checked are included with that text, so a copy made early shows them
// so.
QString AboutScreen::componentsText() const {
  QStringList lines{deps_.appName + u' ' + aboutBuildIdentity(deps_.version, deps_.buildNumber, deps_.sourceRevision)};
  for (const AboutComponent& component : reader_->components()) lines << aboutComponentLine(component);
  return lines.join(QLatin1Char('\n'));
}

void AboutScreen::copyComponents() {
  QGuiApplication::clipboard()->setText(componentsText());
  controls::AppSnackBar::success(this, &AppLocalizations::settingsBinaryComponentsCopied);
}

// Ends in a dialog, a success message or an error message, and shows none of them if the user has
// left the screen in the meantime.
QCoro::Task<void> AboutScreen::checkForUpdates() {
  if (checking_) co_return;
  const QPointer<AboutScreen> self(this);
  // Set before the first wait, so that a second tap finds it; each way out after the wait on a
  // living screen clears it again.
  checking_ = true;
  refreshUpdateRow();
  // The copy keeps the check alive during the wait, even if the screen and its dependencies are
  // destroyed.
  const std::shared_ptr<core::AppUpdateCheck> check = deps_.updateCheck;
  // Stays in place when there is no update check, so the user sees the same error as for a check
  // that failed.
  core::AppUpdateCheckOutcome outcome = core::AppUpdateCheckOutcome::failed;
  if (check) outcome = co_await check->checkForUpdatesNow();
  if (!self || !self->isVisible()) {
    if (self) {
      // A hidden screen can be shown again. If the flag stayed set, the ring would go on turning
      // and later taps would be ignored.
      checking_ = false;
      refreshUpdateRow();
    }
    co_return;
  }
  checking_ = false;
  refreshUpdateRow();
  switch (outcome) {
    case core::AppUpdateCheckOutcome::updateAvailable:
      core::UpdateDialog::showFromProvider({.offers = deps_.offers.data(), .updates = deps_.updates}, window());
      break;
    case core::AppUpdateCheckOutcome::upToDate: controls::AppSnackBar::success(this, &AppLocalizations::settingsAboutUpToDate); break;
    case core::AppUpdateCheckOutcome::failed: controls::AppSnackBar::error(this, &AppLocalizations::homeUpdateCheckFailed); break;
  }
}

// Every link row ends here, and an address reaches the opener only as a web or mail link.
void AboutScreen::open(const QUrl& url) {
  if (!deps_.opener || (!desktop::isOpenableWebLink(url) && !desktop::isOpenableMailLink(url))) {
    // Only the scheme is logged, cut to 16 characters, and not the address itself: an ftp link is
    // logged as "ftp", one without a scheme as "unknown".
    core::appLogger.warning(QStringLiteral("Could not open ") + (url.scheme().isEmpty() ? QStringLiteral("unknown") : url.scheme().left(16)) +
                            QStringLiteral(" destination: not a web or mail link"));
    return;
  }
  deps_.opener->open(url);
}

void AboutScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The reader is null until the constructor has made it, and refreshComponents() uses it without
  // a test.
  if (event->type() == QEvent::LanguageChange && reader_) {
    retranslate();
    refreshComponents(true);
  }
  // The style sheet is built from the current look, so new colours need a new sheet.
  if (event->type() == QEvent::PaletteChange) retranslate();
  if (event->type() == QEvent::LayoutDirectionChange) keepRowTextsToReadingSide(this);
}

// Sets the style sheet and the two button texts; the rows and the intro renew theirs on their own.
// It can run before the components card exists, hence the tests on the buttons.
void AboutScreen::retranslate() {
  const SettingsLook look = SettingsLook::current(deps_.brand);
  const QString sheet = look.pageStyleSheet();
  // Setting a sheet restyles the screen with all its children, so an equal one is not set again.
  // The test also ends the round if the new sheet itself causes a palette change.
  if (styleSheet() != sheet) setStyleSheet(sheet);
  if (copy_) copy_->setText(AppLocalizations::settingsBinaryComponentsCopyAction());
  if (repairButton_) repairButton_->setText(AppLocalizations::binaryRepairAction());
}

}  // namespace app::settings
