/*
 * Builds the files page and runs its two folder pickers. Rows show what the services hold: changes
 * to the settings or the studio folder, as well as a new language or layout direction, lead to
 * refresh(), which sets the path subtitles anew. Both pickers run as detached tasks that open a
 * dialog, then store the chosen folder, and they share the picking_ flag so that a second dialog
 * is not opened over the first. Since the page can be closed during any wait, the tasks work on a
 * copy of the services and test the guarded page pointer before touching it.
 */
#include "features/settings/ui/sections/settings_files_section.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "core/config/brand_config.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtWidgets/QLabel>

namespace app::settings {

using controls::AppSnackBar;
using l10n::AppLocalizations;

namespace {

// A trailing mark for rows that open something. It is created without a parent and handed to the
// row as its trailing widget.
QLabel* filesChevron() {
  auto* label = new QLabel(QStringLiteral("\u203A"));
  label->setObjectName(QStringLiteral("settings_row_value"));
  return label;
}

// Works without a declaration too: title and subtitle then keep their defaults, and the key still
// identifies the row. `subtitleLines` limits the subtitle, which on this page can be a long path.
SettingsRow* filesRow(const std::vector<SettingsRowDeclaration>& rows, const char* key, controls::AppGlyph icon,
                     QWidget* trailing, std::function<void()> onTap, std::optional<int> subtitleLines) {
  const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
  SettingsRow::Options options;
  options.icon = icon;
  if (declared) {
    options.title = declared->title;
    options.subtitle = declared->subtitle;
  }
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  options.subtitleMaxLines = subtitleLines;
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}

}  // namespace

// Switched off, it returns the description and ignores the other arguments. Switched on,
// "/data/dl" with the brand folder "Brand" gives "/data/dl/Brand/YouTube Videos"; "/data/dl/"
// gives the same, since a slash is added only where none is present. settingsPathText() then
// prepares the path for the direction.
QString SettingsFilesSection::subfolderExample(bool subfolders, const QString& downloadPath, const QString& brandFolder,
                                               Qt::LayoutDirection direction) {
  if (!subfolders) return AppLocalizations::settingsFilesSubfoldersDesc();
  QString joined = downloadPath;
  if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
  joined += brandFolder + QStringLiteral("/YouTube Videos");
  return settingsPathText(joined, direction);
}

SettingsFilesSection::SettingsFilesSection(const SettingsPageServices& services,
                                           const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : SettingsPage(SettingsSection::files, parent), services_(services) {
  const QPointer<SettingsNotifier> settings = services_.settings;
  location_ = filesRow(rows, rows::downloadLocation, controls::AppGlyph::folder, filesChevron(), [this] { pickDownloadFolder(); }, 3);
  // Shared by the switch and the row's tap, so both flip the stored value rather than setting the
  // one shown.
  const auto toggle = [settings] {
    core::runDetached([](QPointer<SettingsNotifier> s) -> QCoro::Task<void> {
      if (s) co_await s->toggle(table::usePlatformSubfolders);
    }(settings), QStringLiteral("[Settings]"));
  };
  // The initial value hardly matters: refresh() at the end of the constructor sets it from the
  // state, or from a default state without a notifier.
  subfolderSwitch_ = new controls::BrandSwitch(settings ? settings->state().usePlatformSubfolders : true,
                                               [toggle](bool) { toggle(); });
  subfolders_ = filesRow(rows, rows::subfolders, controls::AppGlyph::stackedFolders, subfolderSwitch_, toggle, 3);
  std::vector<QWidget*> cardRows{location_, new SettingsRowDivider, subfolders_};
  // The row appears only with both a studio folder service and a declaration. Otherwise studio_
  // stays null and refresh() passes over it.
  if (services_.files.studioFolder && findRow(rows, QString::fromLatin1(rows::studioOutput))) {
    studio_ = filesRow(rows, rows::studioOutput, controls::AppGlyph::film, filesChevron(), [this] { pickStudioFolder(); }, 3);
    cardRows.push_back(new SettingsRowDivider);
    cardRows.push_back(studio_);
    connect(services_.files.studioFolder, &StudioOutputFolder::changed, this, [this] { refresh(); });
  }
  // The same double condition as for the studio row, here with the function that opens the
  // contents.
  if (services_.files.openVaultContents && findRow(rows, QString::fromLatin1(rows::vaultContents))) {
    vault_ = filesRow(rows, rows::vaultContents, controls::AppGlyph::lock, filesChevron(),
                      [this] { services_.files.openVaultContents(this); }, 3);
    cardRows.push_back(new SettingsRowDivider);
    cardRows.push_back(vault_);
  }
  addBlock(settingsCard(cardRows), 16);
  if (settings) connect(settings, &SettingsNotifier::changed, this, [this] { refresh(); });
  // Fills in the paths for the first time; until here the rows carry only their declared
  // subtitles.
  refresh();
}

// The subtitle functions hold the layout direction by value from the last refresh, so a change of
// direction or language has to build them again.
void SettingsFilesSection::changeEvent(QEvent* event) {
  SettingsPage::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) refresh();
}

void SettingsFilesSection::refresh() {
  // Copied rather than referenced, because without a notifier the state is a temporary default.
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  const Qt::LayoutDirection direction = layoutDirection();
  const QString path = state.downloadPath;
  // Path and direction are captured by value, so the text does not depend on the page or the
  // notifier still being there when it is evaluated.
  location_->setSubtitleValue([path, direction] { return settingsPathText(path, direction); });
  subfolderSwitch_->setValue(state.usePlatformSubfolders);
  // Switched on, the subtitle is an example path; off, a description.
  l10n::LiveText example = [subfolders = state.usePlatformSubfolders, path, brand = services_.files.brandFolder,
                            direction] { return subfolderExample(subfolders, path, brand, direction); };
  // Paths go through setSubtitleValue() and prose through setSubtitle(); the row has to be told
  // which of the two it holds whenever the switch changes.
  if (state.usePlatformSubfolders) subfolders_->setSubtitleValue(std::move(example));
  else subfolders_->setSubtitle(std::move(example));
  if (studio_ && services_.files.studioFolder) {
    // No folder means none was chosen, and the row then shows its description in place of a path.
    const std::optional<QString> folder = services_.files.studioFolder->folder();
    if (folder) {
      studio_->setSubtitleValue([shown = *folder, direction] { return settingsPathText(shown, direction); });
    } else {
      studio_->setSubtitle(&AppLocalizations::settingsFilesStudioOutputDesc);
    }
  }
}

namespace {

// The failure is logged even if the page has been closed meanwhile; only the message needs a
// widget to appear on.
void showPickerFailed(QWidget* shown, const core::ExceptionPtr& error) {
  core::appLogger.error(QStringLiteral("[Settings] Folder picker failed"), error);
  if (shown) AppSnackBar::error(shown, &AppLocalizations::studioPickerFolderPickerFailed);
}

}  // namespace

// The chosen folder passes through several steps: the dialog, the write check, then either the
// library confirmation or a plain settings update, and finally a message. A folder that fails a
// step leaves the later ones undone. While a picker is open, or without a picker or notifier, the
// call does nothing.
void SettingsFilesSection::pickDownloadFolder() {
  if (picking_ || !services_.files.pickFolder || !services_.settings) return;
  picking_ = true;
  core::runDetached(
      [](QPointer<SettingsFilesSection> self, SettingsPageServices services) -> QCoro::Task<void> {
        // Captures `self` by reference, which holds because both live in the same coroutine frame.
        // It does nothing once the page is gone, as the flag went with it.
        const auto done = [&self] {
          if (self) self->picking_ = false;
        };
        const QString start = services.settings ? services.settings->state().downloadPath : QString();
        QCoro::Task<core::Result<QString>> picking =
            services.files.pickFolder(self, AppLocalizations::settingsDownloadLocation(), start);
        const core::Result<QString> picked = co_await picking;
        if (picked.isFailure()) {
          done();
          showPickerFailed(self, picked.exceptionOrNull());
          co_return;
        }
        const QString chosen = picked.dataOrThrow();
        // An empty path counts as no choice and ends without a message.
        if (!self || chosen.isEmpty()) {
          done();
          co_return;
        }
        try {
          // Without a check function the folder is taken as writable, and a problem shows only
          // when something is stored there.
          const bool writable =
              services.files.canWriteToDirectory ? co_await services.files.canWriteToDirectory(chosen) : true;
          if (!self) co_return;
          if (!writable) {
            done();
            AppSnackBar::error(self, AppLocalizations::errorPermission(settingsPathText(chosen, self->layoutDirection())));
            co_return;
          }
          // For a brand with library filing, the confirmation step takes the place of the update
          // below; this function does not write the download path itself in that case. A refusal
          // ends without a message.
          if (core::brandTraits(services.brand).libraryFiling && services.files.ensureLibraryRootConfirmed) {
            const bool confirmed = co_await services.files.ensureLibraryRootConfirmed(self, chosen);
            if (!self || !confirmed) {
              done();
              co_return;
            }
          } else {
            if (!services.settings) co_return;
            // update() answers false when the value could not be stored, which is shown as an
            // error instead of the success text.
            const bool stored = co_await services.settings->update(table::downloadPath, chosen);
            if (!self) co_return;
            if (!stored) {
              done();
              AppSnackBar::error(self, &AppLocalizations::homePreferenceSaveFailed);
              co_return;
            }
          }
          done();
          if (self && services.settings) {
            // The message reads the path back from the settings rather than repeating `chosen`, so
            // it names what is in force.
            AppSnackBar::success(self, AppLocalizations::settingsDownloadLocation() + QStringLiteral(": ") +
                                           settingsPathText(services.settings->state().downloadPath, self->layoutDirection()));
          }
        } catch (...) {
          // Reached when the write check, the confirmation or the update throws. The flag is
          // released here as well, or the page would refuse further picks. A failed dialog does
          // not come this way; it arrives as a failed result above.
          done();
          if (self) {
            AppSnackBar::error(self, AppLocalizations::commonError() + QStringLiteral(": ") +
                                         core::readableMessage(core::exceptionFromCurrent()));
          }
        }
      }(this, services_),
      QStringLiteral("[Settings]"));
}

// Simpler than the download folder: no write check and no confirmation, as the studio folder
// service stores the path and returns a result.
void SettingsFilesSection::pickStudioFolder() {
  if (picking_ || !services_.files.pickFolder || !services_.files.studioFolder) return;
  picking_ = true;
  core::runDetached(
      [](QPointer<SettingsFilesSection> self, SettingsPageServices services) -> QCoro::Task<void> {
        // Without a folder so far, the dialog gets an empty start path.
        const std::optional<QString> current =
            services.files.studioFolder ? services.files.studioFolder->folder() : std::nullopt;
        QCoro::Task<core::Result<QString>> picking =
            services.files.pickFolder(self, AppLocalizations::settingsFilesStudioOutput(), current.value_or(QString()));
        const core::Result<QString> picked = co_await picking;
        // Released as soon as the dialog has closed, ahead of the tests below, so no later exit
        // has to remember it.
        if (self) self->picking_ = false;
        if (picked.isFailure()) {
          showPickerFailed(self, picked.exceptionOrNull());
          co_return;
        }
        const QString chosen = picked.dataOrThrow();
        if (!self || chosen.isEmpty() || !services.files.studioFolder) co_return;
        QCoro::Task<core::Result<void>> storing = services.files.studioFolder->setFolder(chosen);
        const core::Result<void> stored = co_await storing;
        // Reported on success and failure alike, even with the page closed. A failure also shows
        // its reason, but only while there is a page to show it on.
        if (services.feedback) services.feedback->report(stored.isSuccess());
        if (stored.isFailure() && self) {
          AppSnackBar::error(self, AppLocalizations::commonError() + QStringLiteral(": ") +
                                       core::readableMessage(stored.exceptionOrNull()));
        }
      }(this, services_),
      QStringLiteral("[Settings]"));
}

}  // namespace app::settings
