#pragma once

#include <QtCore/QLatin1StringView>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>
#include <utility>

namespace app::core {

// Query parameters in order of first appearance. The single-value form keeps the last value of a
// repeated key; the multi-value form keeps every value in order.
using QueryParameters = QList<std::pair<QString, QString>>;
using QueryParametersAll = QList<std::pair<QString, QStringList>>;

std::optional<QString> queryValue(const QueryParameters& parameters, QStringView key);

// Splits a query as application/x-www-form-urlencoded UTF-8: elements at "&" (empty ones
// skipped), the key before the first "=", "+" read as a space. Null when an escape run is not
// valid UTF-8.
std::optional<QueryParametersAll> splitQueryAll(QStringView query);
std::optional<QueryParameters> splitQuery(QStringView query);
// Writes parameters as key=value joined by "&", both form-encoded.
QString buildQuery(const QueryParameters& parameters);

// A link split along RFC 3986. Links must keep one canonical text whatever way the user wrote
// them, so this is our own parser rather than QUrl, which re-encodes and folds hosts its own way.
//
// Parsing refuses white space and control characters anywhere, a malformed scheme, a port that
// is not digits (or above 65535) and a host with characters no host may hold. Path, query,
// fragment and user information are kept in one encoded form: escapes of unreserved characters
// are decoded, other escapes get upper-case hex digits, a "%" that starts no escape becomes "%25",
// and characters outside the component's set are escaped as UTF-8. The scheme is lower-cased; a
// port equal to the scheme's default (80 for http, 443 for https) counts as no port.
//
// The host of a web scheme (http, https, ws, wss, ftp) is the host a browser reaches for the same
// text, or the link is refused: escapes decoded, then lower case, a non-ASCII name in the ASCII
// form of UTS #46 non-transitional processing (as browsers map it); a host that ends in a number is
// an IPv4 address in dotted decimal ("0x7f.1" is "127.0.0.1"). Other hosts stay as written;
// IP literals keep their brackets.
class Uri final {
public:
    Uri() = default;

    static std::optional<Uri> parse(QStringView text);
    // A link with an authority; `path` and `query` must already be in encoded form.
    static Uri fromParts(const QString& scheme, const QString& host, const QString& path,
                         const std::optional<QString>& query = std::nullopt);

    const QString& scheme() const { return scheme_; }
    bool hasScheme() const { return !scheme_.isEmpty(); }
    bool hasAuthority() const { return hasAuthority_; }
    const QString& userInfo() const { return userInfo_; }
    const QString& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    bool hasPort() const { return port_.has_value(); }
    const QString& path() const { return path_; }
    bool hasQuery() const { return query_.has_value(); }
    QString query() const { return query_.value_or(QString()); }
    bool hasFragment() const { return fragment_.has_value(); }
    QString fragment() const { return fragment_.value_or(QString()); }

    Uri withHost(const QString& host) const;
    Uri withQuery(const std::optional<QString>& query) const;

    // The decoded parts between "/" after one leading "/"; empty for "" and "/". Null when an
    // escape run is not valid UTF-8.
    std::optional<QStringList> pathSegments() const;
    std::optional<QueryParameters> queryParameters() const;
    std::optional<QueryParametersAll> queryParametersAll() const;

    QString toString() const;

    friend bool operator==(const Uri&, const Uri&) = default;

private:
    QString scheme_;
    bool hasAuthority_ = false;
    QString userInfo_;
    QString host_;
    std::optional<int> port_;
    QString path_;
    std::optional<QString> query_;
    std::optional<QString> fragment_;
};

// The link as written, less any "user:password@" before its host: for showing a link, never for
// fetching it. Text without "://" is returned as it is.
QString withoutUserInfo(QStringView link);

// Whether `host` is `domain` or one of its subdomains (both in lower case).
bool hostMatchesDomain(QStringView host, QLatin1StringView domain);

}  // namespace app::core
