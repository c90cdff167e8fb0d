#include "core/links/batch_import_service.h"

#include "core/links/url_normalizer.h"
#include "core/links/validators.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

namespace app::core {

namespace {

// The candidate entries of the text, in order. A comma without white space after it does not
// split: links carry commas of their own.
QStringList batchImportEntries(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    static const QRegularExpression pieceBreak(QStringLiteral(",\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList entries;
    for (const QString& line : text.split(lineBreak)) {
        for (const QString& rawPiece : line.split(pieceBreak)) {
            const QString piece = rawPiece.trimmed();
            if (piece.isEmpty()) continue;
            const QStringList links = Validators::extractDownloadableUrls(piece);
            if (links.isEmpty()) {
                entries.append(piece);
            } else {
                entries.append(links);
            }
        }
    }
    return entries;
}

}  // namespace

BatchImportResult BatchImportService::parseUrls(const QString& text) {
    BatchImportResult result;
    if (text.trimmed().isEmpty()) return result;
    QSet<QString> seen;
    for (const QString& entry : batchImportEntries(text)) {
        if (!Validators::isDownloadableUrl(entry)) {
            result.invalidEntries.append(entry);
            continue;
        }
        const QString link = Validators::normalizeDownloadableInput(entry);
        QString key = UrlNormalizer::normalize(link);
        if (key.isEmpty()) key = link.trimmed();
        if (seen.contains(key)) {
            ++result.duplicateCount;
            continue;
        }
        seen.insert(key);
        result.validUrls.append(link);
    }
    return result;
}

}  // namespace app::core
