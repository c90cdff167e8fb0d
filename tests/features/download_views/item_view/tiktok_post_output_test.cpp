/*
 * Checks how the selector text kept in a download's plan is read back as one output of a TikTok
 * post, and how the downloads of a post are ordered and grouped by it. The rows are built in
 * memory with the selector serialized into the plan JSON, so ordering and sibling lookup go
 * through the same parsing as the direct selector checks. Results are compared as lists of ids,
 * which makes both membership and order count.
 */
#include "features/download_views/item_view/tiktok_post_output.h"

#include "features/engines/public/gallery/gallery_download_plan.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

// Without a selector the plan JSON keeps its default value, which gives a row with no output to
// read. The id also goes into the filename, so two rows with the same selector still differ.
downloads::DownloadEntity postOutput(qint64 id, std::optional<QString> selector) {
  downloads::DownloadEntity d;
  d.id = id;
  d.url = QStringLiteral("https://www.tiktok.com/@someone/video/1");
  d.filename = QStringLiteral("out_%1.mp4").arg(id);
  if (selector) {
    engines::GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("post");
    plan.range = selector;
    d.executionPlanJson = plan.toJsonString();
  }
  return d;
}

QList<qint64> idsOf(const QList<downloads::DownloadEntity>& downloads) {
  QList<qint64> ids;
  for (const downloads::DownloadEntity& d : downloads) ids.append(d.id);
  return ids;
}

TEST(TikTokPostOutputTest, ReplaySelectorsReadBackOrGiveNothing) {
  struct Case {
    std::optional<QString> text;
    std::optional<TikTokPostOutput> expected;
  };
  // Photo numbers start at 1 and have a single spelling: 0, 07, an empty number and trailing text
  // are refused, and so is 99999999999, which does not fit 32 bits. A null string and an absent
  // one both give nothing.
  const Case cases[] = {
      {QStringLiteral("tiktok:video:hd"), TikTokPostOutput{engines::TikTokMediaSelector::hdVideoNoWatermark, {}}},
      {QStringLiteral("tiktok:video:sd"), TikTokPostOutput{engines::TikTokMediaSelector::sdVideoNoWatermark, {}}},
      {QStringLiteral("tiktok:video:watermark"), TikTokPostOutput{engines::TikTokMediaSelector::videoWithWatermark, {}}},
      {QStringLiteral("tiktok:audio"), TikTokPostOutput{engines::TikTokMediaSelector::originalAudio, {}}},
      {QStringLiteral("tiktok:photo:1"), TikTokPostOutput{engines::TikTokMediaSelector::photo, 1}},
      {QStringLiteral("tiktok:photo:12"), TikTokPostOutput{engines::TikTokMediaSelector::photo, 12}},
      {QStringLiteral("tiktok:photo:0"), std::nullopt},
      {QStringLiteral("tiktok:photo:07"), std::nullopt},
      {QStringLiteral("tiktok:photo:"), std::nullopt},
      {QStringLiteral("tiktok:photo:3x"), std::nullopt},
      {QStringLiteral("tiktok:photo:99999999999"), std::nullopt},
      {QStringLiteral("tiktok:photo:\u0663"), std::nullopt},  // a non-ASCII digit
      {QStringLiteral("tiktok:video"), std::nullopt},
      {QStringLiteral(" tiktok:audio"), std::nullopt},
      {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TikTokPostOutput::fromReplaySelector(c.text), c.expected) << c.text.value_or(QStringLiteral("<none>")).toStdString();
  }
  EXPECT_EQ((TikTokPostOutput{engines::TikTokMediaSelector::photo, 12}.stableLabel()), QStringLiteral("Photo 12"));
  EXPECT_EQ((TikTokPostOutput{engines::TikTokMediaSelector::videoWithWatermark}.stableLabel()), QStringLiteral("Watermarked video"));
  EXPECT_EQ((TikTokPostOutput{engines::TikTokMediaSelector::originalAudio}.stableLabel()), QStringLiteral("Original audio"));
}

TEST(TikTokPostOutputTest, OrdersOutputsWhateverOrderTheyWereMadeIn) {
  const QList<downloads::DownloadEntity> made = {
      postOutput(1, QStringLiteral("tiktok:audio")),          postOutput(2, QStringLiteral("tiktok:photo:2")),
      postOutput(3, QStringLiteral("tiktok:video:hd")),       postOutput(4, QStringLiteral("tiktok:photo:1")),
      postOutput(5, QStringLiteral("tiktok:video:watermark")), postOutput(6, std::nullopt),
      postOutput(7, QStringLiteral("tiktok:video:hd")),  // the HD video downloaded again
  };
  // Videos come first, then photos by number, then audio, then the row without an output. Rows 3
  // and 7 share the HD selector, so the id decides between them.
  EXPECT_EQ(idsOf(orderTikTokPostDownloads(made)), (QList<qint64>{3, 7, 5, 4, 2, 1, 6}));
  // The input is not changed, and the result does not depend on the input order.
  EXPECT_EQ(idsOf(made), (QList<qint64>{1, 2, 3, 4, 5, 6, 7}));
  // Reversing puts 7 before 3 in the input. The same expected list therefore shows that the tie is
  // settled by the id and not by a stable sort.
  QList<downloads::DownloadEntity> reversed(made.rbegin(), made.rend());
  EXPECT_EQ(idsOf(orderTikTokPostDownloads(reversed)), (QList<qint64>{3, 7, 5, 4, 2, 1, 6}));
}

TEST(TikTokPostOutputTest, SiblingsAreOutputsOfTheSameKind) {
  downloads::DownloadEntity notPlan = postOutput(9, std::nullopt);
  // This row has plan JSON, but of another kind, so it must be treated like a row with no output.
  notPlan.executionPlanJson = QStringLiteral("{\"kind\":\"ytdlp\"}");
  const QList<downloads::DownloadEntity> post = {
      postOutput(1, QStringLiteral("tiktok:audio")),    postOutput(2, QStringLiteral("tiktok:photo:3")),
      postOutput(3, QStringLiteral("tiktok:video:sd")), postOutput(4, QStringLiteral("tiktok:photo:1")),
      postOutput(5, QStringLiteral("tiktok:video:watermark")), postOutput(6, QStringLiteral("tiktok:video:hd")),
      notPlan,
  };
  // The result includes the download that was asked about and is sorted in the post order: HD 6,
  // SD 3, watermarked 5.
  EXPECT_EQ(idsOf(tikTokPostMediaSiblings(post, post[2])), (QList<qint64>{6, 3, 5}));
  EXPECT_EQ(idsOf(tikTokPostMediaSiblings(post, post[1])), (QList<qint64>{4, 2}));
  EXPECT_EQ(idsOf(tikTokPostMediaSiblings(post, post[0])), (QList<qint64>{1}));
  // A download whose output can't be read has just itself as a sibling, so the result is not
  // empty.
  EXPECT_EQ(idsOf(tikTokPostMediaSiblings(post, notPlan)), (QList<qint64>{9}));
}

}  // namespace
}  // namespace app::download_views
