#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::browser {

// The host lists are data: the resource files name them, one host a line.
QStringList adBlockHostList();
QStringList popupSignInHostList();

// Refuses navigations to listed ad and tracking hosts, and writes the page script that hides common
// ad containers. No state besides the brand word that names the style element.
class AdBlockService final {
 public:
  explicit AdBlockService(QString brandWord);

  bool shouldBlock(const QString& url) const;
  QString generateHideAdsScript() const;

 private:
  QString brandWord_;
  QStringList hosts_;
};

// Writes the page script that replaces window.open: only same-origin pop-ups and pop-ups to sign-in
// hosts get through.
class PopupBlockerService final {
 public:
  explicit PopupBlockerService(QString brandWord);

  // With `subframesOnly`, the script leaves a top-level window alone.
  QString generateBlockPopupsScript(bool subframesOnly = false) const;
  // The script's rule for a window the engine was asked for: an http(s) address of the opener's
  // own origin, or of a sign-in host.
  bool admits(const QString& openerUrl, const QString& url) const;

 private:
  QString brandWord_;
  QStringList allowed_;
};

}  // namespace app::browser
