/*
 * Runs BatchImportService::parseUrls over pasted text and checks how it is split, sorted into
 * links and other entries, and counted. The first table compares the whole result, including the
 * order of both lists, while the second looks only at isCleanSingle. The tests share no state,
 * since a row parses just its own text. SCOPED_TRACE puts the row's name or text into the failure
 * message, because many rows run through the same expectations.
 */
#include "core/links/batch_import_service.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

// Duplicates are counted for links only. Rejected entries keep their repeats: "foo, bar" on two
// lines gives four invalid entries and a count of 0.
struct ParseCase {
    const char* name;
    QString text;
    // Links in order of first appearance. The first spelling wins, so a later one that names the
    // same page only raises the duplicate count.
    QStringList valid;
    QStringList invalid;
    int duplicates;
};

TEST(BatchImportServiceTest, ParsesTextIntoDistinctLinksAndOtherEntries) {
    const QChar replacement(QChar::ReplacementCharacter);
    // Traced for the broken UTF-8 row: 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and
    // cannot continue it, so 0xC3 becomes one U+FFFD and the "(" survives. 0xFF and 0xFE can never
    // occur in UTF-8 and give one U+FFFD each.
    const ParseCase cases[] = {
        {"empty", QString(), {}, {}, 0},
        {"blank", QStringLiteral(" \n\t\r\n  "), {}, {}, 0},
        {"one link", QStringLiteral("https://example.com/v/1"), {QStringLiteral("https://example.com/v/1")}, {}, 0},
        {"the same link twice", QStringLiteral("https://example.com/v/1\nhttps://example.com/v/1"),
         {QStringLiteral("https://example.com/v/1")}, {}, 1},
        {"a tracking parameter is the same page, first spelling kept",
         QStringLiteral("https://example.com/v/1?utm_source=mail\nhttps://example.com/v/1"),
         {QStringLiteral("https://example.com/v/1?utm_source=mail")}, {}, 1},
        {"comma and space", QStringLiteral("https://a.com/x, https://b.com/y,\thttps://c.com/z"),
         {QStringLiteral("https://a.com/x"), QStringLiteral("https://b.com/y"), QStringLiteral("https://c.com/z")}, {}, 0},
        {"spaces inside one line", QStringLiteral("https://a.com/x https://b.com/y"),
         {QStringLiteral("https://a.com/x"), QStringLiteral("https://b.com/y")}, {}, 0},
        {"a bare comma stays inside the link", QStringLiteral("https://a.com/x?ids=1,2"),
         {QStringLiteral("https://a.com/x?ids=1,2")}, {}, 0},
        {"carriage-return line feeds", QStringLiteral("https://a.com/x\r\nhttps://b.com/y\r\n"),
         {QStringLiteral("https://a.com/x"), QStringLiteral("https://b.com/y")}, {}, 0},
        {"words are one entry, a comma and space makes two",
         QStringLiteral("just some words\nfoo, bar\nfoo, bar"), {},
         {QStringLiteral("just some words"), QStringLiteral("foo"), QStringLiteral("bar"), QStringLiteral("foo"),
          QStringLiteral("bar")},
         0},
        {"other schemes are not links", QStringLiteral("ftp://example.com/file.mp4"), {},
         {QStringLiteral("ftp://example.com/file.mp4")}, 0},
        {"words around an embedded link are dropped", QStringLiteral("watch this https://example.com/v/1 now!"),
         {QStringLiteral("https://example.com/v/1")}, {}, 0},
        {"a domain with a path gets a scheme, a bare domain does not",
         QStringLiteral("example.com/watch/1\nexample.com"), {QStringLiteral("https://example.com/watch/1")},
         {QStringLiteral("example.com")}, 0},
        {"capital schemes are links and the same page as the lower-case spelling",
         QStringLiteral("HTTPS://EXAMPLE.COM/v/1\nhttps://example.com/v/1"), {QStringLiteral("HTTPS://EXAMPLE.COM/v/1")},
         {}, 1},
        {"empty pieces are skipped", QStringLiteral("https://a.com/x, ,  \n\n ,  "), {QStringLiteral("https://a.com/x")},
         {}, 0},
        {"invalid UTF-8 reads as replacement characters",
         QString::fromUtf8("https://a.com/x\n\xC3\x28 text\n\xFF\xFE"), {QStringLiteral("https://a.com/x")},
         {QString(replacement) + QStringLiteral("( text"), QString(replacement) + replacement}, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchImportResult result = BatchImportService::parseUrls(c.text);
        EXPECT_EQ(result.validUrls, c.valid);
        EXPECT_EQ(result.invalidEntries, c.invalid);
        EXPECT_EQ(result.duplicateCount, c.duplicates);
        // The total counts entries, not text lines: the row with "foo, bar" twice has three lines
        // but a total of 0 + 5 + 0 = 5.
        EXPECT_EQ(result.totalLines(), c.valid.size() + c.invalid.size() + c.duplicates);
        EXPECT_EQ(result.hasValidUrls(), !c.valid.isEmpty());
    }
}

// A clean single needs one link, no rejected entry and no duplicate. Words around the link do not
// spoil it, as they are dropped and never become an entry, whereas the same link given twice fails
// through its duplicate count of 1.
TEST(BatchImportServiceTest, OnlyOneLinkAndNothingElseIsACleanSingle) {
    struct Case {
        QString text;
        bool cleanSingle;
    };
    const Case cases[] = {
        {QStringLiteral("  https://example.com/v/1  "), true},
        {QStringLiteral("see https://example.com/v/1"), true},
        {QStringLiteral("https://example.com/v/1\nhttps://example.com/v/1"), false},
        {QStringLiteral("https://example.com/v/1\nnot a link"), false},
        {QStringLiteral("https://a.com/x https://b.com/y"), false},
        {QStringLiteral("not a link"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(BatchImportService::parseUrls(c.text).isCleanSingle(), c.cleanSingle);
    }
}

}  // namespace
}  // namespace app::core
