#pragma once

// The mail to support handed to the desktop's mail program: its subject, its body (the user's
// words, the failing link and the report) and the mailto link that carries them, every part
// percent-encoded so that line breaks, "&" and "?" arrive as typed.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace app::support {

// A mail program is started with the link as one argument; the body it carries stays well below
// what one argument may hold. The whole text goes to the clipboard in any case.
inline constexpr qsizetype kMailLinkBodyBytes = 32 * 1024;

// "<app>: <subject>", or "<app> support" when the subject is blank.
QString supportMailSubject(const QString& displayName, const QString& typedSubject);
// What is attached below the user's words: "URL: <link>", a blank line and the report, or the
// report alone without a link.
QString supportMailAttachment(const QString& failingUrl, const QString& reportText);
// The user's words, the link line and the report, trimmed at both ends.
QString supportMailBody(const QString& message, const QString& failingUrl, const QString& reportText);
// UTF-8, with only ASCII letters, digits and - _ . ! ~ * ' ( ) left as they are.
QByteArray encodeUriComponent(const QString& text);

struct SupportMailLink {
  QUrl link;
  // The body was cut to fit the link.
  bool cut = false;
};
// "mailto:<address>?subject=…&body=…", the encoded body at most `maxBodyBytes`, cut between
// characters.
SupportMailLink supportMailLink(const QString& address, const QString& subject, const QString& body,
                                qsizetype maxBodyBytes = kMailLinkBodyBytes);

}  // namespace app::support
