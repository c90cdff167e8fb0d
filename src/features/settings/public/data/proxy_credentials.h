#pragma once

// A proxy address is stored in two parts: the address without its password in the preference
// file, and the password in the keychain under the preference key and that address.

#include <QtCore/QString>

#include <optional>

namespace app::settings {

struct ProxyCredentialSplit {
  // The address with the password (and its ":") taken out; the user name stays.
  QString address;
  // The password as written in the address (percent escapes kept); nothing when there is none.
  std::optional<QString> password;

  bool operator==(const ProxyCredentialSplit&) const = default;
};

// Splits a normalised proxy address ("http://user:secret@host:8080").
ProxyCredentialSplit splitProxyPassword(const QString& proxyUrl);
// Puts a password back into an address that carries a user name and no password.
QString joinProxyPassword(const QString& address, const QString& password);
// Whether the address names a user (only then can a password belong to it).
bool proxyHasUser(const QString& address);
// The keychain key of the password of `address` under one preference key.
QString proxyPasswordKey(const QString& preferenceKey, const QString& address);

}  // namespace app::settings
