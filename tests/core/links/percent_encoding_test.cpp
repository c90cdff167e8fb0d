#include "core/links/percent_encoding.h"

#include "link_test_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace app::core {
namespace {

const QString kFffd = QString(QChar(0xFFFD));

TEST(Utf8DecodingTest, StrictRefusesWhatLenientReplaces) {
    struct Case {
        QByteArray bytes;
        std::optional<QString> strict;
        QString lenient;
    };
    const Case cases[] = {
        {QByteArray(), QString(), QString()},
        {QByteArray("caf\xC3\xA9"), QStringLiteral("caf\u00E9"), QStringLiteral("caf\u00E9")},
        {QByteArray("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        // A lone Latin-1 byte.
        {QByteArray("caf\xE9"), std::nullopt, QStringLiteral("caf") + kFffd},
        // Overlong NUL: C0 never starts a sequence, so each byte is replaced.
        {QByteArray("\xC0\x80", 2), std::nullopt, kFffd + kFffd},
        // An encoded surrogate: ED may not be followed by A0.
        {QByteArray("\xED\xA0\x80"), std::nullopt, kFffd + kFffd + kFffd},
        // Above U+10FFFF.
        {QByteArray("\xF4\x90\x80\x80"), std::nullopt, kFffd + kFffd + kFffd + kFffd},
        // A truncated sequence is one maximal subpart.
        {QByteArray("\xE2\x82"), std::nullopt, kFffd},
        {QByteArray("\xE2\x82" "A"), std::nullopt, kFffd + QStringLiteral("A")},
        {QByteArray("\xE2\x82\xAC"), QStringLiteral("\u20AC"), QStringLiteral("\u20AC")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(decodeUtf8Strict(c.bytes), c.strict);
        EXPECT_EQ(decodeUtf8Lenient(c.bytes), c.lenient);
    }
}

TEST(PercentDecodeTest, DecodesEscapesAsUtf8AndKeepsStrayPercentSigns) {
    struct Case {
        QString text;
        bool plusAsSpace;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("a%20b"), false, QStringLiteral("a b")},
        {QStringLiteral("a+b"), false, QStringLiteral("a+b")},
        {QStringLiteral("a+b%2B"), true, QStringLiteral("a b+")},
        {QStringLiteral("100%"), false, QStringLiteral("100%")},
        {QStringLiteral("%zz%4"), false, QStringLiteral("%zz%4")},
        {QStringLiteral("caf%c3%A9"), false, QStringLiteral("caf\u00E9")},
        {QStringLiteral("\u00E9%C3%A9"), false, QStringLiteral("\u00E9\u00E9")},
        {QStringLiteral("%C3"), false, std::nullopt},
        // The bytes of one character may not be split by plain text.
        {QStringLiteral("%C3x%A9"), false, std::nullopt},
        {QStringLiteral("caf%E9"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(percentDecode(c.text, c.plusAsSpace), c.expected);
    }
}

TEST(FormEncodeTest, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(formEncode(u"AZaz09-._~"), QStringLiteral("AZaz09-._~"));
    EXPECT_EQ(formEncode(u"a b&c=d/e?+%"), QStringLiteral("a+b%26c%3Dd%2Fe%3F%2B%25"));
    EXPECT_EQ(formEncode(QStringLiteral("\u00E9\u4E2D")), QStringLiteral("%C3%A9%E4%B8%AD"));
    EXPECT_EQ(formEncode(QString::fromUtf8("\xF0\x9F\x98\x80")), QStringLiteral("%F0%9F%98%80"));
    // A lone surrogate has no UTF-8 form; it is written as the replacement character.
    EXPECT_EQ(formEncode(QString(QChar(0xD800))), QStringLiteral("%EF%BF%BD"));
}

TEST(FormEncodeTest, RoundTripsThroughFormDecoding) {
    for (const QString& text : {QStringLiteral("a b+c&d=e"), QStringLiteral("\u00FCber/\u4E2D?%"), QString()}) {
        EXPECT_EQ(percentDecode(formEncode(text), true), text);
    }
}

}  // namespace
}  // namespace app::core
