// Result texts shown as plain one-line text, and the links a browser may be asked to open.

#include "features/explore/domain/result_text.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

TEST(ResultText, TitlesLoseDirectionControlsAndLineBreaks) {
  const QString hostile = QStringLiteral("<b>a</b>\u202Eevil\u202C\nnext\tline\u2066x\u2069\u200F");
  EXPECT_EQ(plainResultText(hostile), QStringLiteral("<b>a</b>evil next linex"));
  EXPECT_EQ(plainResultText(QString(10000, u'x')).size(), 400);
  // A character of two code units is never cut in half at the limit.
  const QString emoji = QStringLiteral("ab") + QString::fromUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(plainResultText(emoji, 3), QStringLiteral("ab"));
  EXPECT_EQ(plainResultText(emoji, 4), emoji);
}

TEST(ResultText, OnlyWebLinksWithAHostGoToTheBrowser) {
  struct Case {
    const char* link;
    bool opens;
  };
  for (const Case& c : {Case{"https://www.youtube.com/watch?v=abc", true}, Case{"HTTP://example.org/x", true},
                        Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                        Case{"data:text/html,<script>1</script>", false}, Case{"https:///nohost", false},
                        Case{"ftp://example.org/a", false}, Case{"", false}, Case{"not a link", false}}) {
    EXPECT_EQ(browserLinkOfResult(QString::fromUtf8(c.link)).has_value(), c.opens) << c.link;
  }
}

}  // namespace
}  // namespace app::explore
