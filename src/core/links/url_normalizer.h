#pragma once

#include <QtCore/QString>

namespace app::core {

// Canonical texts of links. Pure: no state, no input-output, nothing thrown.
class UrlNormalizer final {
public:
    UrlNormalizer() = delete;

    // The identity form of a link: two ways of writing one page give the same text (tracking and
    // share parameters dropped, parameters sorted and decoded (but for the characters that would
    // change how the query reads), bare hosts, platform aliases folded,
    // no fragment or user information, default ports left out). "" for a null or blank input.
    static QString normalize(const QString& url);
    // Both normalise to the same non-empty text.
    static bool same(const QString& a, const QString& b);
    // The key of the analysis cache: web ("www.") hosts, parameter keys compared exactly, the
    // query form-encoded. The trimmed, lower-cased text when the link cannot be read.
    static QString extractionCacheKey(const QString& url);
};

}  // namespace app::core
