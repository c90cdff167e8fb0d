/*
 * Assembles find-in-page scripts from fixed JavaScript pieces, and turns their textual answers
 * back into numbers. Every script that touches the page goes through wrap, which declares the MARK
 * and ACTIVE names the pieces rely on. The highlights live in the page as mark elements and
 * nothing about them is stored here, so the caller must keep the count and current index and pass
 * them in to navigate.
 */
#include "features/browser/domain/services/find_in_page_service.h"

#include <utility>

namespace app::browser {
namespace {

// Unwraps earlier marks into their text and joins the pieces again, so marks never nest. Each
// parent is joined once, however many marks it held.
constexpr char kUnwrap[] = R"JS(
  var old = document.querySelectorAll('mark.' + MARK), parents = [];
  for (var i = 0; i < old.length; i++) {
    var m = old[i], parent = m.parentNode;
    if (!parent) continue;
    parent.replaceChild(document.createTextNode(m.textContent), m);
    if (parents[parents.length - 1] !== parent) parents.push(parent);
  }
  for (var k = 0; k < parents.length; k++) parents[k].normalize();)JS";

// The colours are set inline, over the inline yellow of the marks. kNavigate resets the same
// class, background and outline before calling this, so a style added here needs a reset there
// too.
constexpr char kActivate[] = R"JS(
  function activate(m) {
    m.classList.add(ACTIVE);
    m.style.background = '#FF9800';
    m.style.outline = '2px solid #E65100';
    // Scrolling lays the whole page out; the count need not wait for that.
    setTimeout(function() { m.scrollIntoView({behavior: 'smooth', block: 'center'}); }, 0);
  })JS";

// Only text nodes holding a match are collected and split in place: the text before a match stays
// in its node, the match moves into a mark cloned from one styled template.
constexpr char kFind[] = R"JS(
  var query = '%QUERY%';
  if (!query) return '0';
  var re = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
  var root = document.body;
  if (!root) return '0';
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
  var nodes = [], node, visible = /\S/;
  while ((node = walker.nextNode())) {
    var value = node.nodeValue;
    if (!value) continue;
    re.lastIndex = 0;
    if (!re.test(value) || !visible.test(value)) continue;
    var owner = node.parentElement;
    if (owner && (owner.tagName === 'SCRIPT' || owner.tagName === 'STYLE' || owner.tagName === 'NOSCRIPT')) continue;
    nodes.push(node);
  }
  var template = document.createElement('mark');
  template.className = MARK;
  template.style.background = '#FFEB3B';
  template.style.color = '#000';
  template.style.padding = '0';
  template.style.borderRadius = '2px';
  var count = 0;
  for (var j = 0; j < nodes.length; j++) {
    var rest = nodes[j];
    if (!rest.parentNode) continue;
    var text = rest.nodeValue, consumed = 0;
    re.lastIndex = 0;
    var match = re.exec(text);
    while (match && match[0].length > 0) {
      var hit = match.index > consumed ? rest.splitText(match.index - consumed) : rest;
      var end = match.index + match[0].length;
      rest = end < text.length ? hit.splitText(match[0].length) : null;
      var mark = template.cloneNode(false);
      mark.setAttribute('data-find-index', String(count));
      hit.parentNode.replaceChild(mark, hit);
      mark.appendChild(hit);
      count++;
      consumed = end;
      if (!rest) break;
      match = re.exec(text);
    }
  }
  var first = document.querySelector('mark.' + MARK);
  if (first) activate(first);
  return String(count);)JS";

// Answers -1 when the marks have gone, for example after the page redrew itself. The target comes
// from the caller's count: if 5 matches were counted and 3 marks remain, target 4 is still
// returned but no mark is activated.
constexpr char kNavigate[] = R"JS(
  var marks = document.querySelectorAll('mark.' + MARK);
  if (marks.length === 0) return '-1';
  for (var i = 0; i < marks.length; i++) {
    marks[i].classList.remove(ACTIVE);
    marks[i].style.background = '#FFEB3B';
    marks[i].style.outline = 'none';
  }
  var target = %TARGET%;
  if (target >= 0 && target < marks.length) activate(marks[target]);
  return String(target);)JS";

}  // namespace

FindInPageService::FindInPageService(QString brandWord) : brandWord_(std::move(brandWord)) {}

QString FindInPageService::escapeJs(const QString& text) {
  QString out = text;
  // Backslashes go first. Done later, this step would double the ones the other replacements add,
  // and an escaped quote would end the literal after all.
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  out.replace(QLatin1Char('\''), QLatin1String("\\'"));
  out.replace(QLatin1Char('"'), QLatin1String("\\\""));
  out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
  out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  // Line and paragraph separators end a string literal in older engines.
  out.replace(QChar(0x2028), QLatin1String("\\u2028"));
  out.replace(QChar(0x2029), QLatin1String("\\u2029"));
  return out;
}

static QString wrap(const QString& markClass, const QString& activeClass, const QString& body) {
  // The class names are filled in before the body is appended, so a percent sign and digit in the
  // user's query are never taken for a place marker.
  return QStringLiteral("(function() {\n  var MARK = '%1', ACTIVE = '%2';").arg(markClass, activeClass) +
         QString::fromLatin1(kActivate) + body + QStringLiteral("\n})()");
}

QString FindInPageService::generateFindScript(const QString& query) const {
  // Clearing here means that emptying the search box also removes the old highlights.
  if (query.isEmpty()) return generateClearScript();
  QString find = QString::fromLatin1(kFind);
  // This escaping protects only the string literal. The script itself escapes the regular
  // expression characters, so "a.b" finds a real dot and not any character.
  find.replace(QLatin1String("%QUERY%"), escapeJs(query));
  // Unwrapping must run before the search. A search for "ab" leaves "abc" split into "ab" and "c";
  // unless the pieces are joined again, a following search for "bc" finds nothing.
  return wrap(FindInPageService::escapeJs(markClass()), escapeJs(activeClass()), QString::fromLatin1(kUnwrap) + find);
}

int FindInPageService::navigateTarget(int currentIndex, bool forward, int totalMatches) {
  if (totalMatches < 1) return 0;
  // Going back adds the total first to stay above zero: with 5 matches, index 0 gives 4, and going
  // forward from 4 gives 5, which wraps to 0.
  const int step = forward ? currentIndex + 1 : currentIndex + totalMatches - 1;
  // C++ keeps the sign of a remainder, so the second step lifts a negative one: -3 of 5 becomes 2.
  return ((step % totalMatches) + totalMatches) % totalMatches;
}

QString FindInPageService::generateNavigateScript(int currentIndex, bool forward, int totalMatches) const {
  // A quoted literal is a complete script whose value is the text 0, the same form as the other
  // answers.
  if (totalMatches < 1) return QStringLiteral("'0'");
  QString body = QString::fromLatin1(kNavigate);
  body.replace(QLatin1String("%TARGET%"), QString::number(navigateTarget(currentIndex, forward, totalMatches)));
  return wrap(escapeJs(markClass()), escapeJs(activeClass()), body);
}

QString FindInPageService::generateClearScript() const {
  return wrap(escapeJs(markClass()), escapeJs(activeClass()), QString::fromLatin1(kUnwrap) + QStringLiteral("\n  return '0';"));
}

int FindInPageService::parseResult(const QString& text) {
  QString plain = text;
  plain.remove(QLatin1Char('\''));
  bool ok = false;
  const int value = plain.trimmed().toInt(&ok);
  // A -1 from navigate passes through unchanged. An unreadable answer such as "undefined" gives 0,
  // which the caller cannot tell from no matches.
  return ok ? value : 0;
}

}  // namespace app::browser
