#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

// Decides whether text is a web link worth downloading and pulls the links out of pasted text.
// Pure: no state, no input-output, nothing thrown.
class Validators final {
public:
    Validators() = delete;

    // Parses, with the scheme http or https (any case).
    static bool isValidUrl(const QString& text);
    // isValidUrl with a non-empty host.
    static bool isDownloadableUrl(const QString& text);
    static bool isValidPath(const QString& path);
    // The link a user's input stands for: the input itself when it is one link (trailing share
    // punctuation stripped, "https://" added where missing), else the one link found in it, else
    // the trimmed input.
    static QString normalizeDownloadableInput(const QString& input);
    // Every downloadable link in free text, in order, duplicates kept: first those written with a
    // scheme, then the scheme-less ones.
    static QStringList extractDownloadableUrls(const QString& text);
    // A downloadable link on a known media site or with a media-shaped path.
    static bool isLikelyMediaUrl(const QString& text);
};

}  // namespace app::core
