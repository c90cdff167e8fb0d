/*
 * Builds the browser page and writes each change straight to objects the browser owns, keeping no
 * copy of a value here. A switch or dropdown starts a detached write, the outcome goes to the save
 * feedback, and the values' changed signals lead to refresh(), which reads everything back into
 * the controls. Clearing history or bookmarks runs through one shared coroutine that asks first
 * and then shows the outcome. Work that waits holds guarded pointers, because the page, a value or
 * the feedback object may be gone when it resumes.
 */
#include "features/settings/ui/sections/settings_browser_section.h"

#include "core/utils/detached_task.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_inline_dropdown.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QPushButton>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

// Gathers the arguments into row options. Callers give either an onTap for the whole row or a
// focusTarget for the control inside it: the toggles use the first, the dropdown and the clear
// buttons the second.
SettingsRow* browserSettingsRow(const char* key, controls::AppGlyph icon, l10n::LiveText title, l10n::LiveText subtitle,
                        QWidget* trailing, std::function<void()> onTap, QWidget* focusTarget = nullptr) {
  SettingsRow::Options options;
  options.icon = icon;
  options.title = std::move(title);
  options.subtitle = std::move(subtitle);
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  options.focusTarget = focusTarget;
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}


}  // namespace

SettingsBrowserSection::SettingsBrowserSection(const SettingsPageServices& services,
                                               const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : SettingsPage(SettingsSection::browser, parent), services_(services) {
  const std::shared_ptr<const SettingsBrowserServices> browser = services_.browser;
  // Without browser services the page gets no blocks, and engine_ stays null, which is why
  // refresh() tests it.
  if (!browser) return;

  const QPointer<ExternalChoice> choice = browser->searchEngine;
  const QPointer<SettingsSaveFeedback> feedback = services_.feedback;
  // The dropdown starts from the current index, or from an empty list and index 0 when there is no
  // search engine choice. Its callback captures guarded pointers instead of the page, so a pending
  // write does not depend on the page.
  engine_ = new SettingsInlineDropdown(
      choice ? choice->labels() : QStringList(), choice ? choice->current() : 0,
      [choice, feedback](int picked) {
        if (!choice) return;
        // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters
        // are copied into the coroutine frame, while captures would live in the closure, a
        // temporary destroyed at the end of this statement, before the awaited write has to be
        // finished.
        core::runDetached([](QPointer<ExternalChoice> target, QPointer<SettingsSaveFeedback> report, int index) -> QCoro::Task<void> {
          const bool stored = co_await target->set(index);
          if (report) report->report(stored);
        }(choice, feedback, picked), QStringLiteral("[Settings]"));
      },
      AppLocalizations::browserSettingsSearchEngine());
  engine_->setObjectName(QStringLiteral("browser_search_engine_dropdown"));
  engine_->setMinimumWidth(140);
  engine_->setMaximumWidth(220);
  l10n::retranslateOn(engine_, [this] {
    engine_->setToolTip(AppLocalizations::browserSettingsSearchEngine());
    engine_->setAccessibleName(AppLocalizations::browserSettingsSearchEngine());
  });
  SettingsRow* engineRow = browserSettingsRow(rows::searchEngine, controls::AppGlyph::search,
                                      &AppLocalizations::browserSettingsSearchEngine, {}, engine_, {}, engine_);
  addBlock(settingsCard({engineRow}), 16);

  // Builds one switch row and registers it for refresh(). It captures rows by reference, which
  // holds because it is called only within this constructor.
  const auto toggleRow = [this, &rows](const char* key, controls::AppGlyph icon, l10n::LiveText title,
                                       l10n::LiveText subtitle, QPointer<ExternalSwitch> value) {
    // The switch's own bool is ignored: flip() negates the stored value, so a click on the switch
    // and a tap on the row take the same path. A missing value shows as off and flip() then does
    // nothing.
    auto* control = new controls::BrandSwitch(value && value->value(), [this, value](bool) { flip(value); });
    control->setObjectName(QString::fromLatin1(key) + QStringLiteral("_switch"));
    switches_.emplace_back(value, control);
    // A change to one value rereads all of them, so changes made elsewhere in the browser reach
    // the page too.
    if (value) connect(value, &ExternalSwitch::changed, this, [this] { refresh(); });
    // Texts from the declared row win, title and subtitle separately; the ones passed in are used
    // when the row is not declared or has no subtitle.
    const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
    return browserSettingsRow(key, icon, declared ? declared->title : std::move(title),
                      declared && declared->subtitle ? declared->subtitle : std::move(subtitle), control,
                      [this, value] { flip(value); });
  };
  SettingsRow* adBlock = toggleRow(rows::adBlock, controls::AppGlyph::errorOutline, &AppLocalizations::adBlockToggle,
                                   &AppLocalizations::adBlockDescription, browser->adBlock);
  SettingsRow* popups = toggleRow(rows::popupBlocker, controls::AppGlyph::copy, &AppLocalizations::popupBlockerToggle,
                                  &AppLocalizations::popupBlockerDescription, browser->popupBlock);
  SettingsRow* sniffing = toggleRow(rows::mediaSniffing, controls::AppGlyph::globe, &AppLocalizations::browserMediaSniffEnabled,
                                    &AppLocalizations::browserMediaSniffDescription, browser->mediaSniffing);
  addBlock(settingsCard({adBlock, new SettingsRowDivider, popups, new SettingsRowDivider, sniffing},
                        l10n::LiveText(&AppLocalizations::browserSettingsPageContentSection)),
           16);
  SettingsRow* https = toggleRow(rows::httpsOnly, controls::AppGlyph::lock, &AppLocalizations::httpsToggle,
                                 &AppLocalizations::httpsDescription, browser->httpsEnforcement);
  addBlock(settingsCard({https}, l10n::LiveText(&AppLocalizations::browserSettingsSecuritySection)), 16);

  const SettingsLook look = SettingsLook::current(services_.brand);
  // Creates a flat button in the error colour for a clearing action. The colours are written into
  // the style sheet once, from the look at construction, while the text is set through
  // retranslateOn.
  const auto clearButton = [this, &look](const char* name, std::function<void()> onPress) {
    auto* button = new QPushButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; font-weight: 600; }"
                                         "QPushButton:focus { outline: 2px solid %2; border-radius: 4px; }")
                              .arg(look.error.name(), look.focus.name()));
    l10n::retranslateOn(button, [button] { button->setText(AppLocalizations::browserSettingsClearDataAction()); });
    connect(button, &QPushButton::clicked, this, std::move(onPress));
    return button;
  };
  QPushButton* clearHistoryButton = clearButton("browser_clear_history_button", [this] {
    core::runDetached(clearHistory(), QStringLiteral("[Settings]"));
  });
  QPushButton* clearBookmarksButton = clearButton("browser_clear_bookmarks_button", [this] {
    core::runDetached(clearBookmarks(), QStringLiteral("[Settings]"));
  });
  // These rows have no tap handler of their own, so a press on the row outside the button does not
  // start a deletion.
  SettingsRow* historyRow = browserSettingsRow(rows::clearHistory, controls::AppGlyph::history, &AppLocalizations::browserClearHistory,
                                       {}, clearHistoryButton, {}, clearHistoryButton);
  SettingsRow* bookmarksRow = browserSettingsRow(rows::clearBookmarks, controls::AppGlyph::pushPin,
                                         &AppLocalizations::browserSettingsClearBookmarks, {}, clearBookmarksButton, {},
                                         clearBookmarksButton);
  addBlock(settingsCard({historyRow, new SettingsRowDivider, bookmarksRow}), 16);

  // Covers a search engine changed from outside this page; refresh() then moves the dropdown to
  // the new index.
  if (choice) connect(choice, &ExternalChoice::changed, this, [this] { refresh(); });
  refresh();
}

// Copies the browser's values into the controls, never the other way round. Values that no longer
// exist are skipped and their switches keep what they last showed.
void SettingsBrowserSection::refresh() {
  for (const auto& [value, control] : switches_) {
    if (value) control->setValue(value->value());
  }
  const std::shared_ptr<const SettingsBrowserServices> browser = services_.browser;
  if (engine_ && browser && browser->searchEngine) engine_->setCurrent(browser->searchEngine->current());
}

// Writes the opposite of the stored value, not of what the switch shows: a stored true is written
// as false even if the control has already moved. The result goes to the feedback object if that
// still exists.
void SettingsBrowserSection::flip(QPointer<ExternalSwitch> value) {
  if (!value) return;
  core::runDetached(
      [](QPointer<ExternalSwitch> target, QPointer<SettingsSaveFeedback> feedback) -> QCoro::Task<void> {
        const bool stored = co_await target->set(!target->value());
        if (feedback) feedback->report(stored);
      }(value, services_.feedback),
      QStringLiteral("[Settings]"));
}

QCoro::Task<void> SettingsBrowserSection::clearHistory() {
  const std::shared_ptr<const SettingsBrowserServices> browser = services_.browser;
  // Without browser services an empty function is passed on, and clear() ends without deleting or
  // reporting anything.
  co_await clear(&AppLocalizations::browserClearHistoryConfirm, &AppLocalizations::browserClearHistory,
                 browser ? browser->clearHistory : nullptr, &AppLocalizations::browserSettingsHistoryCleared);
}

QCoro::Task<void> SettingsBrowserSection::clearBookmarks() {
  const std::shared_ptr<const SettingsBrowserServices> browser = services_.browser;
  co_await clear(&AppLocalizations::browserSettingsClearBookmarksConfirm, &AppLocalizations::browserSettingsClearBookmarks,
                 browser ? browser->clearBookmarks : nullptr, &AppLocalizations::browserSettingsBookmarksCleared);
}

// Shared by both clearing actions: confirm, delete, report. The texts and the delete function are
// taken by value, so they live in the coroutine frame across both waits and do not depend on the
// caller.
QCoro::Task<void> SettingsBrowserSection::clear(l10n::LiveText message, l10n::LiveText title,
                                                std::function<QCoro::Task<bool>()> clearAll, l10n::LiveText cleared) {
  const QPointer<SettingsBrowserSection> self(this);
  const bool confirmed = co_await controls::AppConfirmDialog::show(
      this, l10n::LiveText(&AppLocalizations::browserSettingsClearDataAction), std::move(message), std::move(title));
  // The page may be closed while the dialog is open, so self is tested before anything is deleted.
  if (!confirmed || !self || !clearAll) co_return;
  const bool done = co_await clearAll();
  // Deleting takes time as well. If the page went away meanwhile, the deletion stands and there is
  // no widget left to show a message on.
  if (!self) co_return;
  if (done) controls::AppSnackBar::success(self, std::move(cleared));
  else controls::AppSnackBar::error(self, &AppLocalizations::errorUnexpected);
}

}  // namespace app::settings
