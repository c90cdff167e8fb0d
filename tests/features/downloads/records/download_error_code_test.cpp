/*
 * Checks how a download error is packed into one stored text, the code name, a colon and then a
 * detail, and how both parts are read back. Storing, reading and normalising are tested with fixed
 * inputs and exact outputs, so a change to the text format shows up as a failed case. The later
 * tests go through X::values() to cover retry rules, names and wording for the whole enum. The
 * tests share no state, so their order doesn't matter.
 */
#include "features/downloads/records/download_error_code.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using X = DownloadErrorCodeX;
using Code = DownloadErrorCode;

// Wraps the value in an optional so that it compares directly with results that may be
// std::nullopt. An empty literal gives an optional that holds an empty string, which is a
// different input from std::nullopt.
std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

// The detail is trimmed, leading code names are removed one after another, and the given code goes
// in front. In the first case serverError: and then networkOffline: are dropped, which leaves
// "socket closed" behind networkTimeout:. "HTTP 503" is no code name, so it stays in the detail.
// The colon is written even when the detail is empty.
TEST(DownloadErrorCodeTest, StoringStripsEveryLeadingCodePrefix) {
  const struct {
    Code code;
    const char* detail;
    const char* stored;
  } cases[] = {
      {Code::networkTimeout, "  serverError: networkOffline:socket closed ", "networkTimeout:socket closed"},
      {Code::unknown, " HTTP 503: Service Unavailable ", "unknown:HTTP 503: Service Unavailable"},
      {Code::diskFull, "", "diskFull:"},
      {Code::diskFull, "   ", "diskFull:"},
      // Names match case-sensitively.
      {Code::serverError, "NetworkTimeout: late", "serverError:NetworkTimeout: late"},
      // Only the part before the first colon is looked at.
      {Code::unknown, "failed: networkTimeout: x", "unknown:failed: networkTimeout: x"},
      {Code::rateLimited, "rateLimited:rateLimited:", "rateLimited:"},
      // A stall keeps the app's words, not the tool's missing partial file with the user's folder.
      {Code::networkTimeout,
       "unable to download video data: [Errno 2] No such file or directory: '/home/u/Videos/.work/clip.mp4.part'",
       "networkTimeout:Transfer stalled: the server sent its headers and then no data"},
      {Code::networkTimeout, "networkTimeout:Transfer stalled: the server sent its headers and then no data",
       "networkTimeout:Transfer stalled: the server sent its headers and then no data"},
      // The same words under another code are the tool's report of a missing folder.
      {Code::pathNotFound, "unable to download video data: [Errno 2] No such file or directory: 'a.part'",
       "pathNotFound:unable to download video data: [Errno 2] No such file or directory: 'a.part'"},
  };
  // The raw detail is printed on failure because the cases share one assertion and would otherwise
  // be hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(X::toStoredMessage(c.code, QString::fromUtf8(c.detail)), QString::fromUtf8(c.stored)) << c.detail;
  }
}

// A plain text yields a code only if the part before its first colon is an exact code name. Texts
// starting with vault_ carry the code after a longer prefix, following either a colon or an
// underscore.
TEST(DownloadErrorCodeTest, ReadingTheCodeOfAStoredText) {
  const struct {
    std::optional<QString> stored;
    // std::nullopt means the text holds no code, while Code::unknown is the answer for a vault_
    // text whose code can't be recognised. Callers can tell the two apart.
    std::optional<Code> code;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {text(""), std::nullopt},
      {text("geoRestricted:Not in your country"), Code::geoRestricted},
      {text("geoRestricted:"), Code::geoRestricted},
      {text("NetworkTimeout:late"), std::nullopt},
      {text("ERROR: networkTimeout: late"), std::nullopt},
      {text("plain words"), std::nullopt},
      {text("vault_download_failed:diskFull:no space"), Code::diskFull},
      {text("vault_download_failed:diskFull"), Code::diskFull},
      {text("vault_download_failed:nonsense:no space"), Code::unknown},
      {text("vault_retry_engine_error_botWall"), Code::botWall},
      {text("vault_retry_engine_error_nonsense"), Code::unknown},
      {text("vault_download_engine_error_sslError"), Code::sslError},
      {text("vault_download_engine_error_"), Code::unknown},
      {text("vault_something_else"), Code::unknown},
  };
  for (const auto& c : cases) {
    // value_or gives the std::nullopt case something to print.
    EXPECT_EQ(X::fromStoredMessage(c.stored), c.code) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
  }
}

// Only the first colon splits, so "read: timed out" keeps its own colon. Without a colon the whole
// text is the detail. "diskFull:" gives an empty detail, whereas an empty or absent text gives
// none.
TEST(DownloadErrorCodeTest, DetailIsEverythingAfterTheFirstColon) {
  EXPECT_EQ(X::detailFromStoredMessage(text("networkTimeout:read: timed out")), text("read: timed out"));
  EXPECT_EQ(X::detailFromStoredMessage(text("no colon here")), text("no colon here"));
  EXPECT_EQ(X::detailFromStoredMessage(text("diskFull:")), text(""));
  EXPECT_EQ(X::detailFromStoredMessage(text("")), std::nullopt);
  EXPECT_EQ(X::detailFromStoredMessage(std::nullopt), std::nullopt);
}

TEST(DownloadErrorCodeTest, NormalisingGivesEveryTextACodeWithoutPilingUpPrefixes) {
  EXPECT_EQ(X::normalizeStoredMessage(QStringLiteral("  Connection reset by peer ")),
            QStringLiteral("unknown:Connection reset by peer"));
  EXPECT_EQ(X::normalizeStoredMessage(QStringLiteral("rateLimited: slow down")), QStringLiteral("rateLimited:slow down"));
  // A vault text keeps its code; its own words stay as the detail.
  EXPECT_EQ(X::normalizeStoredMessage(QStringLiteral("vault_retry_engine_error_botWall")),
            QStringLiteral("botWall:vault_retry_engine_error_botWall"));
  // Normalising twice changes nothing.
  const QString once = X::normalizeStoredMessage(QStringLiteral("serverError:networkOffline: 502 Bad Gateway"));
  // The outermost code wins: serverError stays, networkOffline: is removed with the space after
  // it, and the words that remain become the detail.
  EXPECT_EQ(once, QStringLiteral("serverError:502 Bad Gateway"));
  EXPECT_EQ(X::normalizeStoredMessage(once), once);
}

TEST(DownloadErrorCodeTest, RetryableCodesAreExactlyTheTransientOnes) {
  QList<Code> retryable;
  for (const Code code : X::values()) {
    if (X::isRetryable(code)) retryable.append(code);
  }
  // QList compares in order, so this list must follow the order of X::values() as well as its
  // content. The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(retryable, (QList<Code>{Code::networkOffline, Code::networkTimeout, Code::serverError,
                                    Code::connectionRefused, Code::sslError, Code::rateLimited,
                                    Code::circuitBreakerOpen, Code::botWall}));
}

TEST(DownloadErrorCodeTest, NamesRoundTripAndAreCaseSensitive) {
  // A new code changes this count, a reminder to decide on its retry rule and wording too.
  EXPECT_EQ(X::values().size(), 28);
  // The name is also the prefix in stored texts, so it must lead back to the same code.
  for (const Code code : X::values()) EXPECT_EQ(X::fromName(name(code)), code);
  EXPECT_EQ(X::fromName(QStringLiteral("DiskFull")), std::nullopt);
  EXPECT_EQ(toString(Code::diskFull), QStringLiteral("DownloadErrorCode.diskFull"));
}

// Some codes borrow the wording of another code through localizationName instead of having keys of
// their own.
TEST(DownloadErrorCodeTest, TitlesAndHintsComeFromSharedKeys) {
  EXPECT_EQ(X::localizationName(Code::potUnavailable), QStringLiteral("jsRuntimeUnavailable"));
  EXPECT_EQ(X::localizationName(Code::browserContextRequired), QStringLiteral("contentUnavailable"));
  EXPECT_EQ(X::title(Code::potUnavailable), X::title(Code::jsRuntimeUnavailable));
  EXPECT_EQ(X::hint(Code::potUnavailable), X::hint(Code::jsRuntimeUnavailable));
  EXPECT_EQ(X::title(Code::browserContextRequired), X::title(Code::contentUnavailable));
  // browserContextRequired borrows only the title of contentUnavailable. Its hint has a separate
  // key, so the two hints must differ.
  EXPECT_EQ(X::hintKey(Code::browserContextRequired), QStringLiteral("browser.mediaSniffOpenSpecificVideo"));
  EXPECT_NE(X::hint(Code::browserContextRequired), X::hint(Code::contentUnavailable));
  // Every code has English wording (a missing key would come back as the key itself).
  for (const Code code : X::values()) {
    EXPECT_NE(X::title(code), X::titleKey(code)) << name(code).toStdString();
    EXPECT_NE(X::hint(code), X::hintKey(code)) << name(code).toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
