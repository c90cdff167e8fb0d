#pragma once

// The three scripts of find in page: highlight every literal match of a text and count them, move
// the current highlight, remove every highlight. Each evaluates to a decimal number as text. The
// marks carry the brand word in their classes, so a page's own styles rarely collide with them.

#include <QtCore/QString>

namespace app::browser {

class FindInPageService final {
 public:
  explicit FindInPageService(QString brandWord);

  QString markClass() const { return brandWord_ + QStringLiteral("-find-highlight"); }
  QString activeClass() const { return brandWord_ + QStringLiteral("-find-active"); }

  // The count of matches; the clear script for an empty query.
  QString generateFindScript(const QString& query) const;
  // The new current index ("-1" when the page has no highlights left); "0" without page work
  // when there is nothing to move through. The index wraps at both ends.
  QString generateNavigateScript(int currentIndex, bool forward, int totalMatches) const;
  QString generateClearScript() const;

  // Safe inside a single-quoted script string.
  static QString escapeJs(const QString& text);
  // The navigate target of `currentIndex`, never negative.
  static int navigateTarget(int currentIndex, bool forward, int totalMatches);
  // A script's answer as a number: quotes dropped, 0 when it is not one.
  static int parseResult(const QString& text);

 private:
  QString brandWord_;
};

}  // namespace app::browser
