/*
 * Gives the popup its wording in one language fixed at construction. The named getters each pass
 * one fixed key to lookup(), and queuePosition() additionally fills in two numbers. An object
 * holds nothing but its language code, so copies are cheap and every call builds a fresh string.
 */
#pragma once

// The capture popup's own texts: the popup runs without the application's catalogue, so its
// small table is compiled in. Looked up by key in the language given at launch (exact code),
// else English, else the key; "{appName}" becomes the brand's short name.

#include <QtCore/QString>

namespace app::capture {

class PopupStrings final {
 public:
  // An empty code is stored as "en". Any other code is kept as given, even when the table has no
  // such language.
  explicit PopupStrings(QString localeCode = QStringLiteral("en"));

  // This is the requested language, not necessarily the one shown: an unlisted code is still
  // returned here while the texts fall back. The reference is valid only as long as this object.
  const QString& localeCode() const { return localeCode_; }
  // The match is exact and case-sensitive, and a mistyped key raises no error but shows up as its
  // own name on screen. The key must be a non-null, null-terminated string, as it is compared with
  // strcmp.
  QString lookup(const char* key) const;
  QString queuePosition(int position, int total) const;

  // "Tarnu", "Brantiko", "DORVK", else "Pelmor".
  static QString brandShortName();

  // The key strings in these getters must match the table's keys letter for letter; the compiler
  // cannot check them.
  QString menuOpenApp() const { return lookup("menuOpenApp"); }
  QString menuSettings() const { return lookup("menuSettings"); }
  QString tooltipMore() const { return lookup("tooltipMore"); }
  QString tooltipDismiss() const { return lookup("tooltipDismiss"); }
  QString tooltipSnooze() const { return lookup("tooltipSnooze"); }
  QString actionDownloadNow() const { return lookup("actionDownloadNow"); }
  QString actionMoreOptions() const { return lookup("actionMoreOptions"); }
  QString actionOpenInApp() const { return lookup("actionOpenInApp"); }
  QString actionWorking() const { return lookup("actionWorking"); }
  QString commandNotConfirmed() const { return lookup("commandNotConfirmed"); }
  QString downloadNotConfirmed() const { return lookup("downloadNotConfirmed"); }
  QString stateDownloadStartedTitle() const { return lookup("stateDownloadStartedTitle"); }
  QString stateDownloadCompleteTitle() const { return lookup("stateDownloadCompleteTitle"); }
  QString stateDownloadFailedTitle() const { return lookup("stateDownloadFailedTitle"); }
  QString stateAuthRequiredTitle() const { return lookup("stateAuthRequiredTitle"); }
  QString stateAuthRequiredSubtitle() const { return lookup("stateAuthRequiredSubtitle"); }
  QString actionOpenAppForDetails() const { return lookup("actionOpenAppForDetails"); }
  QString actionOpenFolder() const { return lookup("actionOpenFolder"); }
  QString actionPlay() const { return lookup("actionPlay"); }
  QString actionClose() const { return lookup("actionClose"); }
  QString typePlaylist() const { return lookup("typePlaylist"); }
  QString typeChannel() const { return lookup("typeChannel"); }
  QString typeLive() const { return lookup("typeLive"); }
  QString typeSearch() const { return lookup("typeSearch"); }
  QString badgeLink() const { return lookup("badgeLink"); }
  QString snooze30m() const { return lookup("snooze30m"); }
  QString snooze1h() const { return lookup("snooze1h"); }
  QString snooze4h() const { return lookup("snooze4h"); }
  QString snooze1d() const { return lookup("snooze1d"); }
  QString snoozeManual() const { return lookup("snoozeManual"); }

 private:
  QString localeCode_;
};

}  // namespace app::capture
