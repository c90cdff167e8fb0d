#pragma once

#include "core/links/uri.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

namespace app::core {

// Rewrites every run of percent escapes whose bytes are not valid UTF-8: the run is decoded
// leniently (malformed sequences become U+FFFD) and written back as upper-case escapes. Valid runs
// and all other text stay as they are, so the result always decodes.
QString repairedQuery(QStringView text);

// Reads the query of a parsed link without failing on escapes that are not UTF-8 (a Latin-1 byte
// pasted from an old page, for instance): such a query is read as its repaired form.
class SafeUriQuery final {
public:
    explicit SafeUriQuery(const Uri& uri) : uri_(uri) {}

    QueryParameters safeQueryParameters() const;
    QueryParametersAll safeQueryParametersAll() const;
    bool hasReadableQuery() const;

private:
    Uri uri_;
};

class SafeUriPath final {
public:
    explicit SafeUriPath(const Uri& uri) : uri_(uri) {}

    QStringList safePathSegments() const;
    bool hasReadablePath() const;

private:
    Uri uri_;
};

}  // namespace app::core
