#pragma once

// Removal of personal data and secrets from every text that leaves the device: crash reports and
// their metadata, diagnostic logs, support messages, breadcrumbs. One ordered rule set, compiled
// once per process; every function here is stateless and safe to call from any thread.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringView>
#include <QUrl>

namespace app::reporting {

// The fixed prefix of the API keys the product backend issues ("<prefix>_<16+ chars>").
inline constexpr char16_t kBackendApiKeyPrefix[] = u"mdk";

// Applies every scrubbing rule in order; each rule rewrites the output of the previous one.
QString scrubString(const QString& text);

// Decodes `text` as JSON, scrubs it with scrubJsonValue and encodes it compactly again. A text that
// is not JSON is scrubbed as plain text (scrubString) instead; never fails.
QString scrubStructuredJson(const QString& text);

// scrubString on every "\n"-separated line, joined again with "\n"; no rule spans two lines.
QString scrubDiagnosticLog(const QString& text);

// Scheme, host, explicit port and path with identifying segments replaced ("{id}", "{email}",
// "{api_key}", "{token}"); user info, query and fragment are dropped. Meant for breadcrumbs.
QString scrubHttpUrl(const QUrl& url);

// The path-segment rule of scrubHttpUrl, on one decoded segment.
QString scrubPathSegment(const QString& segment);

// True when the text holds a backend API key, a JWT or an e-mail address (composer warning).
bool containsPastedSecret(const QString& text);

// Removes backend API keys, JWTs and e-mail addresses, collapses runs of spaces and tabs left
// behind into one space and trims.
QString removePastedSecrets(const QString& text);

// The value walker: texts go through scrubString, lists and objects are walked element by
// element, and an object's non-null value under a sensitive key becomes "[REDACTED]". Numbers,
// booleans and null stay as they are.
nlohmann::ordered_json scrubJsonValue(const nlohmann::ordered_json& value);

// Structured-map scrub for breadcrumb data, report metadata and similar maps: same keys, values as
// in scrubJsonValue. Null gives null.
nlohmann::ordered_json scrubMap(const nlohmann::ordered_json& map);

// A key is sensitive when, lower-cased and stripped of everything but a-z and 0-9, it names a
// credential ("Set-Cookie", "set_cookie" and "SETCOOKIE" are the same key).
bool isSensitiveKey(QStringView key);

// Request headers whose value is replaced entirely, compared case-insensitively.
bool isRedactedHeader(QStringView headerName);

}  // namespace app::reporting
