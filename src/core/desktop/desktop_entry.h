#pragma once

// The desktop entry that makes the app's URL scheme open in this executable and offers the
// download-selection and settings actions in launchers. Rewritten only when absent or stale.

#include <QtCore/QString>

#include <functional>

class QObject;

namespace app::desktop {

struct DesktopEntryIdentity {
  QString executable;  // absolute, resolved
  QString displayName;
  QString iconName;
  QString urlScheme;
  QString downloadSelectionName;
  QString settingsName;
};

// One argument of an Exec line: quoted when it holds reserved characters, "%" doubled, and the
// whole escaped for the entry's string type.
QString desktopExecArgument(const QString& argument);

QString desktopEntryText(const DesktopEntryIdentity& identity);

// $XDG_DATA_HOME/applications (~/.local/share/applications).
QString desktopApplicationsFolder();
// "<bundle id>.desktop" in that folder.
QString desktopEntryPath(const QString& bundleIdentifier);

enum class DesktopEntryWrite { unchanged, written, failed };
// Creates the folder when needed; writes atomically when the file's bytes differ.
DesktopEntryWrite writeDesktopEntryIfStale(const QString& path, const QString& text);
DesktopEntryWrite writeFileIfStale(const QString& path, const QByteArray& bytes);

// $XDG_DATA_HOME/icons/hicolor (~/.local/share/icons/hicolor).
QString hicolorIconFolder();
// The icon the entry names, in that theme: the SVG as scalable/apps/<name>.svg and PNGs drawn from
// it at 48 and 256 px (<size>x<size>/apps/<name>.png), each written only when absent or stale.
// False when the SVG does not render or a file could not be written.
bool installAppIcon(const QString& svgPath, const QString& iconName, const QString& themeFolder);

// Runs update-desktop-database on the folder when it is installed, without a shell; `done` gets
// its exit status (0 when the tool is absent, -1 when it could not run or crashed).
void refreshDesktopDatabase(const QString& folder, QObject* context, std::function<void(int status)> done = {});

}  // namespace app::desktop
