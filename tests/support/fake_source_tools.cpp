/*
 * Writes one Python script under two names to play yt-dlp and gallery-dl, and reads back the log
 * its runs leave. A run with a link first has its command line checked: one "--" just before a
 * final https link, and ahead of it only known options, none repeated, with values where they are
 * due. A breach is logged as refused and exits with 2; an accepted run is logged, then prints a
 * canned answer or error picked by the link. The file runs.jsonl is what connects the script to
 * the methods that list, filter and clear runs.
 */
#include "support/fake_source_tools.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// One script for both tools; it knows which one it is by its file name. The run log path is
// written into the script, since the readers may hand their tools an environment of their own.
constexpr char kFakeSourceToolScript[] = R"PY(#!/usr/bin/python3
import json, os, stat, sys

LOG = @LOG@
TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]
PICTURE = "https://127.0.0.1:1/picture.jpg"

YTDLP_OPTIONS = {
    "--dump-json": 0, "--dump-single-json": 0, "--no-download": 0, "--no-warnings": 0,
    "--flat-playlist": 0, "--ignore-errors": 0, "--no-ignore-errors": 0, "--socket-timeout": 1,
    "--extractor-retries": 1, "--extractor-args": 1, "--playlist-start": 1, "--playlist-end": 1,
    "--cookies": 1, "--cookies-from-browser": 1, "--proxy": 1, "--js-runtimes": 1,
}
GALLERY_OPTIONS = {
    "--dump-json": 0, "--no-download": 0, "--post-range": 1, "--child-range": 1, "--cookies": 1,
    "--cookies-from-browser": 1, "--proxy": 1,
}
NUMERIC = {"--socket-timeout", "--extractor-retries", "--playlist-start", "--playlist-end"}

if ARGS == ["--version"]:
    print("2023.03.04" if TOOL == "yt-dlp" else "1.26.9")
    sys.exit(0)
if TOOL == "gallery-dl" and ARGS == ["--help"]:
    print("  --post-range RANGE   posts to download\n  --child-range RANGE  files of a post")
    sys.exit(0)

def log(entry):
    with open(LOG, "a") as out:
        out.write(json.dumps(entry) + "\n")

def refuse(why):
    log({"tool": TOOL, "arguments": ARGS, "refused": True, "refusal": why})
    print("ERROR: bad command line: " + why, file=sys.stderr)
    sys.exit(2)

# The link last, right after the one "--"; before it only known options, each once.
if ARGS.count("--") != 1 or len(ARGS) < 2 or ARGS[-2] != "--":
    refuse("the link must follow a single -- at the end")
link = ARGS[-1]
if not link.startswith("https://"):
    refuse("not a web link: " + link)
known = YTDLP_OPTIONS if TOOL == "yt-dlp" else GALLERY_OPTIONS
options = {}
i = 0
while i < len(ARGS) - 2:
    name = ARGS[i]
    if name not in known:
        refuse("stray option " + name)
    if name in options:
        refuse("repeated option " + name)
    value = None
    if known[name]:
        if i + 1 >= len(ARGS) - 2:
            refuse("no value for " + name)
        value = ARGS[i + 1]
        if value.startswith("-"):
            refuse("a value that reads as an option for " + name)
        if name in NUMERIC and not value.isdigit():
            refuse("not a number for " + name)
    options[name] = value
    i += 1 + known[name]

entry = {"tool": TOOL, "arguments": ARGS, "refused": False}
cookies = options.get("--cookies")
if cookies is not None:
    entry["cookieMode"] = format(stat.S_IMODE(os.stat(cookies).st_mode), "o") if os.path.exists(cookies) else "missing"
log(entry)

def fail(message, code=1):
    print(message, file=sys.stderr)
    sys.exit(code)

def window(total):
    start = int(options.get("--playlist-start") or 1)
    end = int(options.get("--playlist-end") or total)
    return range(start, min(end, total) + 1)

def video(vid, title, position, channel, url=None):
    return {"_type": "url", "ie_key": "Youtube", "id": vid, "title": title,
            "url": url or "https://www.youtube.com/watch?v=" + vid, "duration": 60 + position,
            "channel": channel, "channel_id": "UCagewall000000000000000", "uploader": channel,
            "uploader_id": "@agewall", "playlist_index": position, "upload_date": "20240101",
            "thumbnails": [{"url": PICTURE}]}

def lines(items):
    for item in items:
        print(json.dumps(item))

def playlist(pid, title, items):
    print(json.dumps({"_type": "playlist", "id": pid, "title": title, "uploader": "Age Wall",
                      "webpage_url": "https://www.youtube.com/playlist?list=" + pid,
                      "playlist_count": len(items), "entries": [items[p - 1] for p in window(len(items))]}))

if TOOL == "yt-dlp":
    if link.startswith("https://www.youtube.com/@agewall/videos"):
        if cookies is None:
            fail("ERROR: [youtube:tab] UCagewall000000000000000: Sign in to confirm your age. This video may be "
                 "inappropriate for some users. Use --cookies-from-browser or --cookies for the authentication.")
        lines(video("agewall%04d" % p, "Walled video %d" % p, p, "Age Wall") for p in window(45))
    elif link.startswith("https://www.youtube.com/@agewall/shorts"):
        lines(video("shortclip%02d" % p, "Short %d" % p, p, "Age Wall",
                    "https://www.youtube.com/shorts/shortclip%02d" % p) for p in window(3))
    elif link.startswith("https://www.youtube.com/@agewall/streams"):
        pass
    elif link.startswith("https://www.youtube.com/@agewall/about"):
        print(json.dumps({"id": "UCagewall000000000000000", "channel_id": "UCagewall000000000000000",
                          "channel": "Age Wall", "title": "Age Wall", "uploader": "Age Wall",
                          "uploader_id": "@agewall", "channel_follower_count": 1200,
                          "description": "Films for grown-ups.", "thumbnails": [{"url": PICTURE, "id": "avatar_uncropped"}],
                          "webpage_url": "https://www.youtube.com/@agewall"}))
    elif link.startswith("https://www.youtube.com/@agewall/playlists"):
        lists = [("PLtrips", "Trips"), ("PLfood", "Food")]
        lines({"_type": "url", "ie_key": "YoutubeTab", "id": pid, "title": title,
               "url": "https://www.youtube.com/playlist?list=" + pid, "thumbnails": [{"url": PICTURE}]}
              for p, (pid, title) in enumerate(lists, 1) if p in window(len(lists)))
    elif link == "https://www.youtube.com/playlist?list=PLtrips":
        playlist("PLtrips", "Trips", [video("tripvideo%02d" % p, "Trip %d" % p, p, "Age Wall") for p in range(1, 4)])
    elif link == "https://www.youtube.com/playlist?list=PLfood":
        playlist("PLfood", "Food", [video("foodvideo%02d" % p, "Food %d" % p, p, "Age Wall") for p in range(1, 3)])
    elif link.startswith("https://www.tiktok.com/@brokenauthor"):
        fail("ERROR: [tiktok:user] brokenauthor: Unable to extract secondary user ID; please report this issue on "
             "https://github.com/yt-dlp/yt-dlp/issues")
    elif link.startswith("https://www.tiktok.com/@dancer"):
        posts = [{"_type": "url", "id": "73000000000000%05d" % p, "title": "Dance %d" % p,
                  "url": "https://www.tiktok.com/@dancer/video/73000000000000%05d" % p, "duration": 15,
                  "uploader": "dancer", "timestamp": 1704067200 + p, "thumbnails": [{"url": PICTURE}]}
                 for p in range(1, 26)]
        print(json.dumps({"_type": "playlist", "id": "MS4wLjABAAAAdancer", "title": "dancer", "uploader": "dancer",
                          "webpage_url": "https://www.tiktok.com/@dancer", "playlist_count": len(posts),
                          "thumbnails": [{"url": PICTURE}],
                          "entries": [posts[p - 1] for p in window(len(posts))]}))
    else:
        fail("ERROR: Unsupported URL: " + link)
else:
    user = link.rstrip("/").split("/")[-2] if link.endswith("/posts/") else ""
    if user == "private.ann":
        print(json.dumps([[-1, {"error": "HttpError", "message": "'401 Unauthorized' for "
                                "'https://www.instagram.com/api/v1/users/web_profile_info/?username=private.ann'"}]]))
        sys.exit(0)
    if user == "gone.user":
        print(json.dumps([[-1, {"error": "NotFoundError", "message": "Requested user could not be found (404)"}]]))
        sys.exit(0)
    if not user:
        fail("[gallery-dl][error] Unsupported URL '" + link + "'", 64)
    first, last = (int(x) for x in (options.get("--post-range") or "1-6").split("-"))
    out = []
    for p in range(first, min(last, 6) + 1):
        meta = {"category": "instagram", "post_id": str(900 + p), "shortcode": "Post%d" % p, "username": user,
                "fullname": "Ann Example", "description": "Post %d" % p, "owner_id": "4242"}
        out.append([2, meta])
        out.append([3, PICTURE, dict(meta, extension="jpg")])
    print(json.dumps(out))
)PY";

// Replaces whatever is at the path. The folder must already exist, since opening a file does not
// create directories; a failed open or a short write gives false.
bool writeExecutable(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
  // Closing flushes the buffered text, and Linux can refuse to execute a file that is still open
  // for writing.
  file.close();
  // The owner needs both rights: execute to launch the script by its path, read for the
  // interpreter to load it. Group and others get nothing.
  return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

// The folder is made absolute because the log path is fixed inside the script, and a tool may be
// started from another working directory. A script that cannot be written is recorded as a test
// failure, but construction goes on.
FakeSourceTools::FakeSourceTools(const QString& folder) : folder_(QDir(folder).absolutePath()) {
  const QString log = folder_ + QStringLiteral("/runs.jsonl");
  // The canned lists honour the range asked for: start 31 and end 60 against the 45 walled videos
  // print 31 to 45, and post range 5-10 against six posts prints 5 and 6. The walled videos need
  // --cookies; --cookies-from-browser is accepted but still gets the age error.
  QByteArray script(kFakeSourceToolScript);
  // Turns the path into a quoted Python literal by way of JSON, so quotes and backslashes in it
  // are escaped. QJsonDocument takes an array rather than a bare string, so the brackets are cut
  // off again: ["/tmp/a/runs.jsonl"] becomes "/tmp/a/runs.jsonl", quotes included.
  script.replace("@LOG@", QJsonDocument(QJsonArray{log}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
  EXPECT_TRUE(writeExecutable(ytDlpPath(), script)) << ytDlpPath().toStdString();
  EXPECT_TRUE(writeExecutable(galleryDlPath(), script)) << galleryDlPath().toStdString();
}

// Reads the log afresh on each call, oldest run first, so a list taken earlier does not grow.
// Plain --version runs, and --help runs of gallery-dl, exit before logging and do not appear here.
QList<FakeSourceToolRun> FakeSourceTools::runs() const {
  QList<FakeSourceToolRun> out;
  QFile file(folder_ + QStringLiteral("/runs.jsonl"));
  // The log does not exist until a first run is logged, nor right after clearRuns(); both read as
  // no runs.
  if (!file.open(QIODevice::ReadOnly)) return out;
  // Every entry ends in a newline, so two runs split into three pieces, the last one empty and
  // skipped.
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    FakeSourceToolRun run;
    run.tool = object.value(QStringLiteral("tool")).toString();
    for (const QJsonValue& argument : object.value(QStringLiteral("arguments")).toArray())
      run.arguments.append(argument.toString());
    // Present only for accepted runs given --cookies: the file's permission bits in octal, such as
    // 600, or "missing" when nothing was at that path during the run.
    if (object.contains(QStringLiteral("cookieMode")))
      run.cookieMode = object.value(QStringLiteral("cookieMode")).toString();
    run.refused = object.value(QStringLiteral("refused")).toBool();
    // Absent from accepted entries, which leaves it empty. Passing --proxy twice, each time with a
    // value, logs "repeated option --proxy".
    run.refusal = object.value(QStringLiteral("refusal")).toString();
    out.append(std::move(run));
  }
  return out;
}

QList<FakeSourceToolRun> FakeSourceTools::runsFor(const QString& part) const {
  QList<FakeSourceToolRun> out;
  for (const FakeSourceToolRun& run : runs()) {
    // In an accepted run the last argument is the link, so a match in a cookie path or proxy value
    // does not count. Refused runs can match as well, by whatever came last. A tool started with
    // no arguments is logged with an empty list, on which last() must not be called.
    if (!run.arguments.isEmpty() && run.arguments.last().contains(part)) out.append(run);
  }
  return out;
}

// The script opens its log for appending, which creates it again on the next run. The result is
// ignored, so clearing when there is no log does no harm.
void FakeSourceTools::clearRuns() const { QFile::remove(folder_ + QStringLiteral("/runs.jsonl")); }

QString FakeSourceTools::writeCookieFile(const QString& folder) {
  // A new UUID in each name lets several cookie files share a folder without overwriting one
  // another. The path is absolute, so it holds for a tool with another working directory.
  const QString path = QDir(folder).absoluteFilePath(
      QStringLiteral("cookies-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".txt"));
  QFile file(path);
  // An empty path tells the caller that the file could not be created.
  if (!file.open(QIODevice::WriteOnly)) return {};
  // Set before the content goes in and independent of the umask, so a run given this very file
  // logs cookieMode 600.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Seven fields separated by tabs, as the Netscape format wants: domain, subdomain flag, path,
  // secure flag, expiry, name and value. An expiry of 0 marks a session cookie. The text is
  // flushed when `file` is destroyed on return, before the caller can use the path.
  file.write("# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tSID\tsecret\n");
  return path;
}

}  // namespace app::testing
