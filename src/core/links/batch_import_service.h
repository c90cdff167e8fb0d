#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

// What a text of many links holds: the distinct downloadable links, the entries that are not
// links, and how many links repeated an earlier one.
struct BatchImportResult {
    // In input order, each in its normalized form; the first spelling of a link wins.
    QStringList validUrls;
    // The trimmed entries that are not downloadable links, in input order, repeats kept.
    QStringList invalidEntries;
    int duplicateCount = 0;

    int totalLines() const { return static_cast<int>(validUrls.size() + invalidEntries.size()) + duplicateCount; }
    bool hasValidUrls() const { return !validUrls.isEmpty(); }
    // Exactly one link and nothing else: the caller may start it without asking.
    bool isCleanSingle() const { return validUrls.size() == 1 && invalidEntries.isEmpty() && duplicateCount == 0; }

    bool operator==(const BatchImportResult&) const = default;
};

// Turns pasted or dropped text into a list of links. Pure: no state, no input-output, nothing
// thrown.
class BatchImportService final {
public:
    BatchImportService() = delete;

    // Lines ("\n" or "\r\n") split into entries at a comma followed by white space; a piece that
    // holds links gives each of them, any other piece gives itself. Two spellings of one page
    // (by UrlNormalizer) count once. Blank text gives the empty result.
    static BatchImportResult parseUrls(const QString& text);
    // The same, with the repeat key of each valid link (what two spellings of one page share) in
    // `keys`, for callers that join the results of several texts.
    static BatchImportResult parseUrls(const QString& text, QStringList& keys);
};

}  // namespace app::core
