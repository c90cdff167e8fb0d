#include "core/links/batch_import_service.h"

#include "core/links/url_normalizer.h"
#include "core/links/validators.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

namespace app::core {

namespace {

// The candidate entries of the text, in order. A comma without white space after it does not
// split: links carry commas of their own. Lines are cut by hand and a line without a comma skips
// the piece split: a paste of many lines runs through here once per line.
QStringList batchImportEntries(const QString& text) {
    static const QRegularExpression pieceBreak(QStringLiteral(",\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList entries;
    const auto addPiece = [&entries](QStringView rawPiece) {
        const QStringView piece = rawPiece.trimmed();
        if (piece.isEmpty()) return;
        const QString text = piece.toString();
        const QStringList links = Validators::extractDownloadableUrls(text);
        if (links.isEmpty()) {
            entries.append(text);
        } else {
            entries.append(links);
        }
    };
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        qsizetype stop = end;
        if (end < 0) {
            end = text.size();
            stop = end;
        } else if (stop > start && text.at(stop - 1) == QLatin1Char('\r')) {
            // Only "\r\n" is a line break; a lone "\r" stays in its line.
            --stop;
        }
        const QStringView line = QStringView(text).mid(start, stop - start);
        start = end + 1;
        if (!line.contains(QLatin1Char(','))) {
            addPiece(line);
            continue;
        }
        const QString lineText = line.toString();
        for (const QString& rawPiece : lineText.split(pieceBreak)) addPiece(rawPiece);
    }
    return entries;
}

}  // namespace

BatchImportResult BatchImportService::parseUrls(const QString& text) {
    QStringList keys;
    return parseUrls(text, keys);
}

BatchImportResult BatchImportService::parseUrls(const QString& text, QStringList& keys) {
    BatchImportResult result;
    keys.clear();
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
        keys.append(key);
        result.validUrls.append(link);
    }
    return result;
}

}  // namespace app::core
