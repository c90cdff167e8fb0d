/*
 * Builds the subject, body and mailto link of a support mail from plain strings. The subject and
 * body stay unencoded until supportMailLink encodes each part separately and joins them,
 * shortening the body if its encoded form is too long.
 */
#include "features/support/domain/support_mail.h"

namespace app::support {

QString supportMailSubject(const QString& displayName, const QString& typedSubject) {
  const QString subject = typedSubject.trimmed();
  return subject.isEmpty() ? displayName + QStringLiteral(" support") : displayName + QStringLiteral(": ") + subject;
}

QString supportMailAttachment(const QString& failingUrl, const QString& reportText) {
  if (failingUrl.isEmpty()) return reportText;
  return QStringLiteral("URL: ") + failingUrl + QStringLiteral("\n\n") + reportText;
}

// The report comes last, so a body that supportMailLink shortens loses report text before the
// user's words. The final trim also removes the leading line breaks left by an empty message.
QString supportMailBody(const QString& message, const QString& failingUrl, const QString& reportText) {
  QString body = message.trimmed() + QLatin1Char('\n');
  if (!failingUrl.isEmpty()) body += QStringLiteral("\nURL: ") + failingUrl + QLatin1Char('\n');
  body += QLatin1Char('\n') + reportText + QLatin1Char('\n');
  return body.trimmed();
}

QByteArray encodeUriComponent(const QString& text) { return QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")); }

SupportMailLink supportMailLink(const QString& address, const QString& subject, const QString& body, qsizetype maxBodyBytes) {
  SupportMailLink result;
  QByteArray encodedBody = encodeUriComponent(body);
  // The limit counts encoded bytes, not characters: "é" becomes "%C3%A9", six bytes. With a limit
  // of 10, "éé" needs 12, so one "é" is kept and cut is set.
  if (encodedBody.size() > maxBodyBytes) {
    // Cut between whole characters: a surrogate pair is encoded together.
    QByteArray kept;
    for (qsizetype i = 0; i < body.size();) {
      const qsizetype width = body.at(i).isHighSurrogate() && i + 1 < body.size() ? 2 : 1;
      const QByteArray piece = encodeUriComponent(body.mid(i, width));
      if (kept.size() + piece.size() > maxBodyBytes) break;
      kept += piece;
      i += width;
    }
    encodedBody = kept;
    result.cut = true;
  }
  // Only the address gets its "@" back; a "?" or "&" in it stays encoded and cannot begin a new
  // field.
  const QByteArray link = QByteArrayLiteral("mailto:") + encodeUriComponent(address).replace("%40", "@") +
                          QByteArrayLiteral("?subject=") + encodeUriComponent(subject) + QByteArrayLiteral("&body=") + encodedBody;
  result.link = QUrl::fromEncoded(link, QUrl::StrictMode);
  return result;
}

}  // namespace app::support
