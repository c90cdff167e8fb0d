// Decoding of reply messages and the contract digest comparison, without a library.
#include "bridge/native_bridge.h"
#include "bridge/native_dispatch.h"
#include "bridge/native_records.h"

#include <gtest/gtest.h>

namespace app::bridge {
namespace {

using native::wire::Reader;
using native::wire::Writer;

// Builds a raw reply: one action byte, then the payload. With no payload the reply is that single
// byte. The payload is copied by its length, so zero bytes inside it are kept.
QByteArray message(std::uint8_t action, const std::string& payload = {}) {
  return QByteArray(1, static_cast<char>(action)) + QByteArray::fromStdString(payload);
}

// Encodes the text with the production Writer. The bytes go in unchecked, which lets the tests put
// invalid UTF-8 into a well-formed record.
std::string textRecord(const std::string& text) {
  Writer writer;
  writer.text(text);
  return writer.take();
}

// Runs a reply through the real decoder under the fixed name someCall, which turns up in the
// expected messages. hasErrorRecord says whether the payload of action 1 can be read as an error
// text; if not, the failure quotes the raw bytes, including the action byte.
core::Result<QString> decodeText(const QByteArray& reply, bool hasErrorRecord = true) {
  return decodeNativeReply<QString>("someCall", core::Result<QByteArray>::success(reply), hasErrorRecord,
                                    [](Reader& reader) { return QString::fromStdString(reader.text()); });
}

// Returns a marker for a success, so an unexpected one shows up as a text difference and no absent
// exception is dereferenced.
QString failureText(const core::Result<QString>& result) {
  return result.isFailure() ? result.exceptionOrNull()->toString() : QStringLiteral("<success>");
}

// Action 0 carries a result, 1 an error record and 3 a panic text. Other values are refused by
// number, with or without a payload.
TEST(NativeReplyTest, ActionsDecideBetweenResultAndFailure) {
  EXPECT_EQ(decodeText(message(0, textRecord("fine"))).dataOrNull(), QStringLiteral("fine"));

  const core::Result<QString> refused = decodeText(message(1, textRecord("download not found: t1")));
  ASSERT_NE(dynamic_cast<const NativeCoreError*>(refused.exceptionOrNull().get()), nullptr);
  EXPECT_EQ(failureText(refused), QStringLiteral("NativeCoreError(download not found: t1)"));

  // A panic becomes a bridge exception with its own reason, so callers can tell it from an error
  // the core returned in the ordinary way.
  const core::Result<QString> panicked = decodeText(message(3, textRecord("index out of bounds")));
  const auto* panic = dynamic_cast<const NativeBridgeException*>(panicked.exceptionOrNull().get());
  ASSERT_NE(panic, nullptr);
  EXPECT_EQ(panic->reason(), NativeBridgeException::Reason::panic);
  EXPECT_EQ(panic->message(), QStringLiteral("index out of bounds"));

  EXPECT_EQ(failureText(decodeText(message(2))), QStringLiteral("NativeBridgeException: Unsupported message (action=2)"));
  EXPECT_EQ(failureText(decodeText(message(7, "xyz"))), QStringLiteral("NativeBridgeException: Unsupported message (action=7)"));

  // A call without an error record quotes what it got.
  EXPECT_EQ(failureText(decodeText(QByteArray("\x01\x05\xff", 3), false)),
            QStringLiteral("NativeBridgeException: someCall failed without an error record: [1, 5, 255]"));
}

// However a reply is damaged, the caller gets the same message. In the short record the first four
// bytes hold 9 while only three letters follow; its length of 7 is passed explicitly because the
// literal contains zero bytes.
TEST(NativeReplyTest, MalformedRepliesFailTheCall) {
  const QString malformed = QStringLiteral("NativeBridgeException: The reply of someCall could not be decoded");
  // Invalid UTF-8 in the result, in an error record and in a panic text.
  EXPECT_EQ(failureText(decodeText(message(0, textRecord("bad \xc3\x28")))), malformed);
  // These three bytes encode the surrogate U+D800, which UTF-8 does not allow although the bit
  // pattern looks regular.
  EXPECT_EQ(failureText(decodeText(message(1, textRecord("\xed\xa0\x80")))), malformed);
  // An unreadable panic text is reported as a decoding failure; the panic reason is lost with it.
  EXPECT_EQ(failureText(decodeText(message(3, textRecord("\xff")))), malformed);
  // Too short, trailing bytes, nothing at all.
  EXPECT_EQ(failureText(decodeText(message(0, std::string("\x09\0\0\0abc", 7)))), malformed);
  // The text itself is complete, but one byte is left over. A reply must be used up entirely, or a
  // record with extra fields would pass unnoticed.
  EXPECT_EQ(failureText(decodeText(message(0, textRecord("ok") + "!"))), malformed);
  EXPECT_EQ(failureText(decodeText(QByteArray())), malformed);
}

TEST(NativeReplyTest, AbsentOptionalResultDecodesAsNothing) {
  const auto decode = [](const QByteArray& reply) {
    return decodeNativeReply<std::optional<YtDlpProgressDto>>(
        "ytdlpParseProgress", core::Result<QByteArray>::success(reply), false, wire::readOptionalYtDlpProgress);
  };
  // The payload is one zero byte, the flag for an absent value. The call still counts as a
  // success, with nothing in it. The count is given explicitly because a plain literal would end
  // at the zero.
  const auto absent = decode(message(0, std::string(1, '\0')));
  ASSERT_TRUE(absent.isSuccess());
  EXPECT_EQ(absent.dataOrNull(), std::nullopt);

  // The record has no field names, so the values must be written in the order in which the reader
  // takes them: the presence flag first, then the fields.
  Writer present;
  present.boolean(true);
  present.f64(50.0);
  present.optionalU64(5);
  present.optionalU64(std::nullopt);
  present.optionalF64(2.5);
  present.optionalU64(std::nullopt);
  present.text("downloading");
  EXPECT_EQ(decode(message(0, present.bytes())).dataOrNull(),
            (YtDlpProgressDto{50.0, 5, std::nullopt, 2.5, std::nullopt, QStringLiteral("downloading")}));
}

// Whitespace around the reported digest is ignored, but the comparison itself is exact, down to
// upper and lower case.
TEST(NativeReplyTest, ContractDigestMustMatchExactlyAfterTrimming) {
  const QString expected = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(checkNativeBridgeAbi(expected, expected).isSuccess());
  EXPECT_TRUE(checkNativeBridgeAbi(QStringLiteral("  \n") + expected + QStringLiteral("\t\n"), expected).isSuccess());

  const core::Result<void> upper = checkNativeBridgeAbi(expected.toUpper(), expected);
  ASSERT_TRUE(upper.isFailure());
  EXPECT_EQ(upper.exceptionOrNull()->toString(),
            QStringLiteral("NativeBridgeMismatch: the engine library belongs to another build of this app (engine "
                           "bridge 0123456789AB, app bridge 0123456789ab). The installation is incomplete."));

  // Blank text is empty after trimming, and the message then says none instead of leaving a gap.
  const core::Result<void> empty = checkNativeBridgeAbi(QStringLiteral("   "), expected);
  ASSERT_TRUE(empty.isFailure());
  EXPECT_EQ(empty.exceptionOrNull()->toString(),
            QStringLiteral("NativeBridgeMismatch: the engine library belongs to another build of this app (engine "
                           "bridge none, app bridge 0123456789ab). The installation is incomplete."));
  // Three characters are fewer than the 12 shown at most. The comma in the searched text proves
  // that nothing was added after them.
  EXPECT_EQ(NativeBridgeMismatch(QStringLiteral("abc"), expected).toString().contains(QLatin1String("engine bridge abc,")),
            true) << "a short digest is shown whole";
}

}  // namespace
}  // namespace app::bridge
