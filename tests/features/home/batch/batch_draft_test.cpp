// The batch draft: routing pasted lines into entries, de-duplication, the derived counts and the
// refusals of bad entries.

#include "core/database/database_errors.h"
#include "features/home/batch/batch_draft.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "batch_test_support.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace batchtest;

// The routing service takes its classifier as a function. These tests hand it the real one, so the
// expectations below hold for classification and routing together, not for routing over a stub.
BatchDraftRoutingService router() {
  return BatchDraftRoutingService([](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); });
}

// The ids come out in draft order, so comparing this list checks which entries were kept and in
// what order they stand.
QStringList ids(const BatchDraft& draft) {
  QStringList out;
  for (const BatchDraftEntry& entry : draft.entries()) out.append(batchEntryId(entry));
  return out;
}

// Gives the refusal as text, so that one comparison covers the reason code and the line position
// together. A success reads "ok", which lets a wrongly accepted list show up in the same
// comparison.
QString routingError(const core::Result<BatchDraftRoutingResult>& routed) {
  return routed.isFailure() ? routed.exceptionOrNull()->toString() : QStringLiteral("ok");
}

TEST(BatchDraftRouting, DropsDuplicatesAndKeepsTheLineNumbering) {
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  // The first three lines are one video written three ways: bare, padded with spaces and with a
  // share parameter. The fourth is a playlist, so four lines should leave two entries.
  const auto routed = router().route({link, QStringLiteral("  ") + link + QStringLiteral("  "),
                                      link + QStringLiteral("&si=share123"),
                                      QStringLiteral("https://www.youtube.com/playlist?list=PLabc")});
  ASSERT_TRUE(routed.isSuccess()) << routingError(routed).toStdString();
  const BatchDraftRoutingResult& result = routed.dataOrThrow();
  EXPECT_EQ(ids(result.draft), (QStringList{QStringLiteral("batch-entry-1"), QStringLiteral("batch-entry-4")}));
  EXPECT_EQ(result.duplicateCount, 2);
  // Filling a draft by routing does not count as a user edit.
  EXPECT_FALSE(result.draft.isDirty());
  ASSERT_TRUE(std::holds_alternative<BatchDirectMediaEntry>(result.draft.entries().at(0)));
  EXPECT_EQ(std::get<BatchDirectMediaEntry>(result.draft.entries().at(0)).platform, core::VideoPlatform::youtube);
  EXPECT_TRUE(std::holds_alternative<BatchSourceEntry>(result.draft.entries().at(1)));

  // Plain words are a search; equal after trimming, they are one entry.
  const auto words = router().route({QStringLiteral("cat videos"), QStringLiteral(" cat videos ")});
  ASSERT_TRUE(words.isSuccess());
  ASSERT_EQ(words.dataOrThrow().draft.entries().size(), 1);
  EXPECT_EQ(std::get<BatchSourceEntry>(words.dataOrThrow().draft.entries().front()).hint.inputKind,
            browse::SourceInputKind::search);
  EXPECT_EQ(words.dataOrThrow().duplicateCount, 1);

  // The second argument holds inputs already taken and the third is the index given to the first
  // line. The known link sits at index 5 and is dropped; the Vimeo link at index 6 becomes
  // batch-entry-7, because ids are one above the index.
  const auto later = router().route({link, QStringLiteral("https://vimeo.com/123456")}, {link}, 5);
  ASSERT_TRUE(later.isSuccess());
  EXPECT_EQ(ids(later.dataOrThrow().draft), QStringList{QStringLiteral("batch-entry-7")});
  EXPECT_EQ(later.dataOrThrow().duplicateCount, 1);
}

TEST(BatchDraftRouting, RefusesTheWholeListAtTheFirstBadLine) {
  // One blank line fails the whole list, including the good link before it. The position in the
  // error is zero-based, unlike the entry ids, so the second line is reported as 1.
  EXPECT_EQ(routingError(router().route({QStringLiteral("https://vimeo.com/1"), QStringLiteral("   ")})),
            QStringLiteral("BatchDraftRoutingException(empty_batch_entry, 1)"));
  // Two links on one line are refused rather than split. The start index 3 is added to the
  // reported position as well, so the first line of this call is 3.
  EXPECT_EQ(routingError(router().route({QStringLiteral("https://vimeo.com/1 https://vimeo.com/2")}, {}, 3)),
            QStringLiteral("BatchDraftRoutingException(nested_batch_entry_not_supported, 3)"));
}

TEST(BatchDraftRouting, HostileLinesBecomeEntriesThatProbingCanRefuse) {
  QStringList lines;
  for (int at = 0; at < 1000; ++at) {
    lines.append(QStringLiteral("https://www.youtube.com/watch?v=") + QString::number(at % 250).rightJustified(11, QLatin1Char('a')) +
                 (at >= 250 ? QStringLiteral("&si=s%1").arg(at) : QString()));
  }
  lines.append(QStringLiteral("javascript:alert(1)"));
  lines.append(QStringLiteral("file:///etc/passwd"));
  // A single 64 KiB word: length alone is no reason for routing to refuse a line.
  lines.append(QString(64 * 1024, QLatin1Char('x')));
  const auto routed = router().route(lines);
  ASSERT_TRUE(routed.isSuccess()) << routingError(routed).toStdString();
  const BatchDraftRoutingResult& result = routed.dataOrThrow();
  EXPECT_EQ(result.duplicateCount, 750);
  ASSERT_EQ(result.draft.entries().size(), 253);
  // Entries keep the order of the input, so the three odd lines stand at 250, 251 and 252, behind
  // the videos.
  for (int at = 250; at < 253; ++at) {
    const BatchDraftEntry& entry = result.draft.entries().at(at);
    // Never a direct item: nothing is downloaded from them without a probe.
    EXPECT_TRUE(std::holds_alternative<BatchSourceEntry>(entry)) << batchEntryInput(entry).left(40).toStdString();
  }
}

TEST(BatchDraft, CountsWhatCanStart) {
  const auto list = playlistResult(QStringLiteral("PL1"), 3);
  // The expected numbers are written out for each case: picked items, executions that would be
  // created, entries that contribute nothing, and whether a direct item still lacks its media id.
  struct Case {
    const char* name;
    QList<BatchDraftEntry> entries;
    int selected;
    int executions;
    int skipped;
    bool unresolvedDirect;
  };
  BatchSourceEntry withOwnVideo = sourceEntry(QStringLiteral("s1"), QStringLiteral("https://www.youtube.com/watch?v=x&list=PL1"));
  // The link names both a video and a list. Using the id of the list's first item makes "the first
  // one picked" and "its own video picked" the same choice further down.
  withOwnVideo.directMedia = directEntry(QStringLiteral("s1"), list.page.entries.front().id);
  // Resolving gives back a new entry, so withOwnVideo stays unresolved and can serve as a case of
  // its own below.
  const BatchSourceEntry pickedTwo = withOwnVideo.resolve(resolution(list, 2));
  const BatchSourceEntry pickedOwn = withOwnVideo.resolve(resolution(list, 1));
  // In the second case two direct items and three picked ones make 5 selected. The direct items
  // share one execution and the source has its own, hence 2. A source that names its own video
  // already counts as 1 before it is resolved, while a source without such a video and without a
  // selection is skipped.
  const QList<Case> cases{
      {"direct without id", {directEntry(QStringLiteral("d1"), std::nullopt)}, 0, 0, 1, true},
      {"two direct and a source of three",
       {directEntry(QStringLiteral("d1"), QStringLiteral("aaaaaaaaaaa")),
        directEntry(QStringLiteral("d2"), QStringLiteral("bbbbbbbbbbb")),
        sourceEntry(QStringLiteral("s1"), QStringLiteral("https://www.youtube.com/playlist?list=PL1")).resolve(resolution(list, 3))},
       5, 2, 0, false},
      {"source naming its video, unresolved", {withOwnVideo}, 1, 1, 0, false},
      {"source with two picked", {pickedTwo}, 2, 1, 0, false},
      {"source with its own video picked", {pickedOwn}, 1, 1, 0, false},
      {"unprobed source", {sourceEntry(QStringLiteral("s2"), QStringLiteral("cats"))}, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    const auto draft = BatchDraft::seed(c.entries);
    ASSERT_TRUE(draft.isSuccess()) << c.name;
    const BatchDraft& d = draft.dataOrThrow();
    EXPECT_EQ(d.selectedItemCount(), c.selected) << c.name;
    // Acceptance depends on the selected items alone: a draft whose only entry is skipped has
    // entries but cannot be accepted.
    EXPECT_EQ(d.canAccept(), c.selected > 0) << c.name;
    EXPECT_EQ(d.projectedExecutionCount(), c.executions) << c.name;
    EXPECT_EQ(d.skippedEntryCount(), c.skipped) << c.name;
    EXPECT_EQ(d.hasUnresolvedDirectMedia(), c.unresolvedDirect) << c.name;
  }
  // When the only item picked from a source is the video its link names, acceptance hands it over
  // as a direct item instead of a list of one.
  EXPECT_TRUE(std::holds_alternative<BatchDirectMediaEntry>(
      BatchDraft::seed({pickedOwn}).dataOrThrow().acceptanceEntries().front()));
}

TEST(BatchDraft, RefusesBadEntriesAndTracksUserEdits) {
  auto seeded = BatchDraft::seed({directEntry(QStringLiteral("d1"), QStringLiteral("aaaaaaaaaaa")),
                                  sourceEntry(QStringLiteral("s1"), QStringLiteral("cats"))});
  ASSERT_TRUE(seeded.isSuccess());
  BatchDraft draft = std::move(seeded).dataOrThrow();
  const auto message = [](const core::Result<void>& result) {
    return result.isFailure() ? result.exceptionOrNull()->toString() : QStringLiteral("ok");
  };
  // The message ends with the refused value itself. The two spaces after the colon are the
  // separator and the blank id, so trimming the expected text would break the comparison.
  EXPECT_EQ(message(draft.add(directEntry(QStringLiteral(" "), QStringLiteral("x")))),
            QStringLiteral("Invalid argument (id): Must not be blank:  "));
  // The id is valid here, so the refusal can only come from the blank link.
  BatchDirectMediaEntry blankLink = directEntry(QStringLiteral("d2"), std::nullopt);
  blankLink.rawUrl = QStringLiteral("  ");
  EXPECT_TRUE(message(draft.add(blankLink)).startsWith(QStringLiteral("Invalid argument (rawUrl)")));
  EXPECT_TRUE(message(draft.add(sourceEntry(QStringLiteral("s2"), QString()))).startsWith(QStringLiteral("Invalid argument (rawInput)")));
  // Entries are told apart by id: "s1" is taken, and the different input "dogs" does not help.
  EXPECT_EQ(message(draft.add(sourceEntry(QStringLiteral("s1"), QStringLiteral("dogs")))),
            QStringLiteral("Bad state: duplicate_batch_draft_entry:s1"));
  EXPECT_EQ(message(draft.replace(QStringLiteral("zz"), sourceEntry(QStringLiteral("zz"), QStringLiteral("x")))),
            QStringLiteral("Bad state: batch_draft_entry_not_found:zz"));
  // A replacement must carry the id it replaces, otherwise an edit could rename an entry that
  // others still look up by its old id. The error names the id that was asked for.
  EXPECT_EQ(message(draft.replace(QStringLiteral("s1"), sourceEntry(QStringLiteral("s9"), QStringLiteral("x")))),
            QStringLiteral("Bad state: batch_draft_entry_id_mismatch:s1"));
  // "d1" is in the draft but is a direct item, so a lookup for a source with that id finds
  // nothing.
  EXPECT_EQ(message(draft.resolveSource(QStringLiteral("d1"), resolution(playlistResult(QStringLiteral("P"), 1), 1))),
            QStringLiteral("Bad state: batch_source_entry_not_found:d1"));
  // The refused calls above must leave the draft as it was, and that includes the dirty flag.
  EXPECT_FALSE(draft.isDirty());
  // Replacing an entry under its own id succeeds without marking the draft dirty, and so does a
  // removal that finds nothing. Removing an existing entry is what sets the flag here.
  EXPECT_EQ(message(draft.replace(QStringLiteral("s1"), sourceEntry(QStringLiteral("s1"), QStringLiteral("dogs")))), QStringLiteral("ok"));
  EXPECT_FALSE(draft.remove(QStringLiteral("nope")));
  EXPECT_FALSE(draft.isDirty());
  EXPECT_TRUE(draft.remove(QStringLiteral("d1")));
  EXPECT_TRUE(draft.isDirty());
  EXPECT_EQ(ids(draft), QStringList{QStringLiteral("s1")});
  EXPECT_NE(draft.find(QStringLiteral("s1")), nullptr);
}

}  // namespace
}  // namespace app::home
