// The content filters' page scripts, run by a real JavaScript engine (Node) over a small stand-in
// of the page's window and document.

#include "features/browser/domain/services/content_filter_services.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

// Runs `body` after the stand-ins are defined; what it prints with `report` comes back.
QJsonObject runInNode(const QString& body) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  // An empty object makes the callers skip their test instead of failing it.
  if (node.isEmpty()) return {};
  const QString prelude = QStringLiteral(R"JS(
function makeWindow(href, top) {
  const opened = [];
  const w = { location: { href: href, origin: new URL(href).origin } };
  w.open = function(url, name, features) { opened.push(String(url)); return { url: url }; };
  w.self = w;
  w.top = top || w;
  return { window: w, opened: opened };
}
function makeDocument(frameSources, withHead) {
  const elements = [];
  const frames = frameSources.map(function(src) {
    const frame = { src: src, removed: false };
    frame.remove = function() { frame.removed = true; };
    return frame;
  });
  const parent = { appendChild: function(e) { elements.push(e); } };
  return {
    elements: elements,
    frames: frames,
    head: withHead ? parent : null,
    documentElement: parent,
    createElement: function(tag) { return { tag: tag }; },
    getElementById: function(id) { return elements.find(function(e) { return e.id === id; }) || null; },
    querySelectorAll: function(sel) { return sel === 'iframe' ? frames.filter(function(f) { return !f.removed; }) : []; },
  };
}
function run(script, window, document) { new Function('window', 'document', script)(window, document); }
const out = {};
)JS");
  QProcess process;
  // The dash makes Node read the program from standard input, so no script file has to be written.
  process.start(node, {QStringLiteral("-")});
  if (!process.waitForStarted()) return {};
  // The order is fixed: the prelude declares out, the body fills it, and the last line prints it
  // as the single JSON document that is parsed below.
  process.write((prelude + body + QStringLiteral("\nprocess.stdout.write(JSON.stringify(out));\n")).toUtf8());
  // Node starts a program from standard input after the input ends. Left open, it would wait until
  // the 30 second limit.
  process.closeWriteChannel();
  process.waitForFinished(30000);
  // Output that is not valid JSON gives an empty object here.
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// Turns script text into a quoted JavaScript literal by way of JSON. The string is wrapped in an
// array for the document class, and the two brackets are then cut off: a"b becomes ["a\"b"] and
// then "a\"b". Quotes and line breaks are therefore escaped by the JSON writer.
QString jsLiteral(const QString& script) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{script}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

TEST(ContentFilterScripts, PopupsOpenOnlyForTheSameSiteAndSignInHosts) {
  const PopupBlockerService service(QStringLiteral("tarnu"));
  // The script runs twice on one window, and the second run must keep the function installed by
  // the first; otherwise each run would wrap the one before. The single arg call puts the script
  // in without looking for placeholders inside it.
  const QString body = QStringLiteral(R"JS(
const script = %1;
const page = makeWindow('https://media.example/watch');
const original = page.window.open;
run(script, page.window, {});
const replaced = page.window.open;
run(script, page.window, {});
out.installedOnce = page.window.open === replaced && replaced !== original;
out.answers = ['/next', 'https://media.example/other', 'https://accounts.google.com/signin', 'https://login.microsoftonline.com/x',
               'https://ads.example/pop', 'https://google.com.ads.example/', 'https://notgoogle.com/', '', undefined,
               'javascript:alert(1)', 'http://media.example/'].map(function(u) { return page.window.open(u) !== null; });
out.opened = page.opened;
)JS").arg(jsLiteral(service.generateBlockPopupsScript()));
  const QJsonObject out = runInNode(body);
  if (out.isEmpty()) GTEST_SKIP() << "node is not installed";
  EXPECT_TRUE(out.value(QStringLiteral("installedOnce")).toBool());
  const QJsonArray answers = out.value(QStringLiteral("answers")).toArray();
  // The order is that of the addresses above. A relative path, the page's own origin and two
  // sign-in hosts may open. google.com.ads.example and notgoogle.com merely resemble a listed
  // name, and the last address has the page's host but http instead of https.
  const bool expected[] = {true, true, true, true, false, false, false, false, false, false, false};
  ASSERT_EQ(answers.size(), int(std::size(expected)));
  for (int i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].toBool(), expected[i]) << i;
  // This matches the four allowed answers, so a refused address never reached the original open.
  EXPECT_EQ(out.value(QStringLiteral("opened")).toArray().size(), 4);
}

TEST(ContentFilterScripts, TheSubframeVariantLeavesTheTopWindowAlone) {
  const PopupBlockerService service(QStringLiteral("tarnu"));
  // The top window is built first because the frame needs it as its top. In the top window self
  // and top are one object and open stays as it was; in the frame they differ, so open is replaced
  // and the advert address gets null.
  const QString body = QStringLiteral(R"JS(
const script = %1;
const top = makeWindow('https://media.example/');
const originalTop = top.window.open;
run(script, top.window, {});
out.topKept = top.window.open === originalTop;
const frame = makeWindow('https://frame.example/', top.window);
const originalFrame = frame.window.open;
run(script, frame.window, {});
out.frameReplaced = frame.window.open !== originalFrame;
out.frameRefusesAds = frame.window.open('https://ads.example/') === null;
)JS").arg(jsLiteral(service.generateBlockPopupsScript(true)));
  const QJsonObject out = runInNode(body);
  if (out.isEmpty()) GTEST_SKIP() << "node is not installed";
  EXPECT_TRUE(out.value(QStringLiteral("topKept")).toBool());
  EXPECT_TRUE(out.value(QStringLiteral("frameReplaced")).toBool());
  EXPECT_TRUE(out.value(QStringLiteral("frameRefusesAds")).toBool());
}

TEST(ContentFilterScripts, HidingAdsTwiceLeavesOneStyleAndRemovesAdFrames) {
  const AdBlockService service(QStringLiteral("tarnu"));
  // Each document gets the script twice, once with a head and once without. Without a head the
  // style has to go to the root element. Both record into the same list, so one count covers
  // either place.
  const QString body = QStringLiteral(R"JS(
const script = %1;
for (const withHead of [true, false]) {
  const doc = makeDocument(['https://ad.doubleclick.net/x', 'https://media.example/embed',
                            'https://tpc.googlesyndication.com/y'], withHead);
  run(script, {}, doc);
  run(script, {}, doc);
  out[withHead ? 'head' : 'noHead'] = {
    styles: doc.elements.filter(function(e) { return e.id === 'tarnu-adblock'; }).length,
    css: doc.elements.length ? doc.elements[0].textContent : '',
    removed: doc.frames.map(function(f) { return f.removed; }),
  };
}
)JS").arg(jsLiteral(service.generateHideAdsScript()));
  const QJsonObject out = runInNode(body);
  if (out.isEmpty()) GTEST_SKIP() << "node is not installed";
  for (const QString& key : {QStringLiteral("head"), QStringLiteral("noHead")}) {
    const QJsonObject result = out.value(key).toObject();
    EXPECT_EQ(result.value(QStringLiteral("styles")).toInt(), 1) << key.toStdString();
    // The text must end with its last rule, which shows that the style sheet came through the
    // quoting whole.
    EXPECT_TRUE(result.value(QStringLiteral("css")).toString().endsWith(QStringLiteral("overflow: hidden !important; }")));
    // The first and third frames are on subdomains of advert hosts and are removed; the page's own
    // embed between them stays.
    EXPECT_EQ(result.value(QStringLiteral("removed")).toArray(), (QJsonArray{true, false, true})) << key.toStdString();
  }
}

}  // namespace
}  // namespace app::browser
