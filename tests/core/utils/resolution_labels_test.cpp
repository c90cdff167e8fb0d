/*
 * Checks with tables of fixed cases how heights, source labels and picture dimensions are mapped
 * to resolution tiers, and how a quality label is rewritten when the delivered stream is smaller
 * than it claims. Tiers are plain heights such as 1080, with 0 for none when they come from
 * dimensions and an empty optional when they come from a label.
 */
#include "core/utils/resolution_labels.h"

#include <gtest/gtest.h>

#include <limits>

namespace app::core {
namespace {

TEST(ResolutionLabelsTest, TierLabelForHeight) {
  // Only 4320 and 2160 get a K name. Other positive heights are printed as they are, so 1088 is
  // not rounded to 1080, and zero or less gives an empty label.
  const struct {
    qint64 height;
    QString label;
  } cases[] = {{4320, "8K"}, {2160, "4K"}, {1440, "1440p"}, {1080, "1080p"}, {1088, "1088p"},
               {144, "144p"}, {1, "1p"},    {0, ""},          {-5, ""}};
  for (const auto& c : cases) EXPECT_EQ(resolutionTierLabelForHeight(c.height), c.label) << c.height;
}

TEST(ResolutionLabelsTest, SourceTierFromLabel) {
  // The first standard tier in the label wins, so "360p / 720p" gives 360. A K name gives nothing
  // here, though qualityLabelForDeliveredStream does recognize "4K".
  const struct {
    QString label;
    std::optional<int> tier;
  } cases[] = {
      {"1080p", 1080},
      {"720p60", 720},
      {"1440p HDR", 1440},
      {"2160P", 2160},
      {"480 p", 480},
      {"Premium 1080p60 HDR", 1080},
      {"1080p120", 1080},
      {"1088p", std::nullopt},        // not a standard tier
      {"11080p", std::nullopt},       // five digits: no three or four digit run stands alone
      {"1080p6000", std::nullopt},    // frame rate too long
      {"4320p", 4320},
      {"4K", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {QString(), std::nullopt},
      {"360p / 720p", 360},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceResolutionTierHeight(c.label), c.tier) << c.label.toStdString();
}

TEST(ResolutionLabelsTest, TierFromDimensions) {
  // Orientation does not matter, so 1080x1920 and 1920x1080 share a tier. If one side is missing
  // the other one decides, and with neither the tier is 0.
  const struct {
    qint64 width, height;
    int tier;
  } cases[] = {
      {7680, 4320, 4320}, {3840, 2160, 2160}, {3840, 1600, 2160}, {2560, 1080, 1440}, {1920, 1080, 1080},
      {1080, 1920, 1080}, {1280, 720, 720},   {854, 480, 480},    {640, 360, 360},    {352, 288, 288},
      {0, 720, 720},      {720, 0, 720},      {0, 0, 0},          {-1, -1, 0},        {4320, 4320, 4320},
      {1920, 1079, 720},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolutionTierHeight(c.width, c.height), c.tier) << c.width << "x" << c.height;
  }
  // The source label wins only when asked for and only when it names a standard tier.
  EXPECT_EQ(resolutionTierHeight(1920, 1080, true, "720p60"), 720);
  // The same label as above is ignored once the flag is off, and the dimensions decide.
  EXPECT_EQ(resolutionTierHeight(1920, 1080, false, "720p60"), 1080);
  EXPECT_EQ(resolutionTierHeight(1920, 1080, true, "1088p"), 1080);
  // With no dimensions to go by, the label alone supplies the tier.
  EXPECT_EQ(resolutionTierHeight(0, 0, true, "480p"), 480);
}

TEST(ResolutionLabelsTest, DeliveredTier) {
  // Either side may reach the tier with 4 % to spare. For 1080 the long side needs 1080 * 1536 /
  // 900 = 1843.2, so 1843 falls to 720 and 1844 passes; the short side needs 1036.8, so 1037
  // passes. A side of zero or less gives 0.
  const struct {
    qint64 width, height;
    int tier;
  } cases[] = {
      {1920, 800, 1080},   // the long side reaches 96 % of 1920
      {1842, 1036, 720},   // just short of both conditions for 1080
      {1844, 1036, 1080},  // 1844 * 900 >= 1080 * 1536
      {1843, 1036, 720},
      {1037, 1037, 1080},  // 1037 * 100 >= 1080 * 96
      {1036, 1036, 720},
      {3840, 2160, 2160},
      {7680, 4320, 4320},
      {256, 144, 144},
      {100, 100, 0},
      {0, 1080, 0},
      {1080, -1, 0},
      // Huge dimensions must not overflow.
      {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 4320},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deliveredResolutionTierHeight(c.width, c.height), c.tier) << c.width << "x" << c.height;
  }
}

TEST(ResolutionLabelsTest, QualityLabelForDeliveredStream) {
  const struct {
    QString label;
    qint64 width, height;
    // Empty means that the label stays as it is. Otherwise only the resolution part is replaced:
    // "1080p60 HDR" delivered at 1280x720 keeps its frame rate and HDR and becomes "720p60 HDR".
    std::optional<QString> rewritten;
  } cases[] = {
      {"1080p60 HDR", 1280, 720, "720p60 HDR"},
      {"1080p", 1920, 1080, std::nullopt},          // delivered as claimed
      {"720p", 1920, 1080, std::nullopt},           // never upgraded
      {"4K", 3840, 2160, std::nullopt},
      {"4K", 1920, 1080, "1080p"},
      {"8k HDR", 3840, 2160, "4K HDR"},
      {"Best 2160p", 2560, 1440, "Best 1440p"},
      {"1080 p", 854, 480, "480p"},
      {"1088p", 640, 360, std::nullopt},            // not a standard tier
      {"1080p", 100, 100, std::nullopt},            // delivered tier 0
      {"1080p", 0, 0, std::nullopt},
      {"a1080p", 640, 360, std::nullopt},           // inside a longer word
      {"1080px", 640, 360, std::nullopt},
      {"4kb", 640, 360, std::nullopt},
      {"no label", 640, 360, std::nullopt},
      {"720p / 1080p", 640, 360, "360p / 1080p"},   // only the first match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qualityLabelForDeliveredStream(c.label, c.width, c.height), c.rewritten) << c.label.toStdString();
  }
}

}  // namespace
}  // namespace app::core
