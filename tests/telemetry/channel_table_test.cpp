/*
 * Tests the channel table. A new Module1 holds no samples and no log path. InitChannels pads every
 * name to 19 characters and sends the names and units to the display, but clears only the first
 * four value boxes and keeps the stored samples. AddSample stops accepting values once a channel
 * is full.
 */
#include "skellan/telemetry/channel_table.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace skellan {
namespace {

TEST(ChannelTable, StartsEmpty) {
    Module1 module;
    for (const ChannelRecord& channel : module.Channels) {
        EXPECT_EQ(channel.Count, 0);
        // Sample counts from 1, and an empty channel reads 0 there instead of failing.
        EXPECT_EQ(channel.Sample(1), 0.0);
    }
    EXPECT_TRUE(module.CurrentLogPath.empty());
}

TEST(ChannelTable, InitChannelsSetsPaddedNamesAndUnits) {
    Module1 module;
    test::RecordingDisplay display;
    InitChannels(module, display);

    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(module.Channels[i].Name.size(), 19u) << i;
        EXPECT_EQ(display.names[i], module.Channels[i].Name);
        EXPECT_EQ(display.units[i], module.Channels[i].Unit);
    }
    EXPECT_EQ(module.Channels[0].Name, "PA Temp            ");
    EXPECT_EQ(module.Channels[13].Name, "ZERO REF           ");
    EXPECT_EQ(module.Channels[14].Name, "Pw Out 2304 Beacon ");
    EXPECT_EQ(module.Channels[17].Name, "+RF PowOut 2/10 Rep");
    EXPECT_EQ(module.Channels[18].Name, "+RF PowOut 70/2 Rep");
    EXPECT_EQ(module.Channels[19].Name, "+RF PowOut 435 Beac");
    EXPECT_EQ(module.Channels[6].Name, "Battery Voltage    ");
    EXPECT_EQ(module.Channels[33].Name, "Conv. Osc 70/2     ");
    EXPECT_EQ(module.Channels[5].Unit, "deg");
    EXPECT_EQ(module.Channels[28].Unit, "%");
    EXPECT_EQ(module.Channels[32].Unit, "dB");
}

TEST(ChannelTable, InitChannelsEmptiesOnlyTheFirstFourValueBoxesAndKeepsSamples) {
    Module1 module;
    test::RecordingDisplay display;
    // Every box is filled beforehand so the test can see which ones InitChannels clears and which
    // it leaves alone.
    display.values.fill("1.00");
    AddSample(module, 5, 2.5);

    InitChannels(module, display);

    for (int i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(display.values[i], i < 4 ? "" : "1.00") << i;
    }
    EXPECT_EQ(module.Channels[5].Count, 1);
    EXPECT_EQ(module.Channels[5].Sample(1), 2.5);
}

TEST(ChannelTable, FullChannelKeepsItsFirstSamples) {
    Module1 module;
    for (int k = 1; k <= kMaxSamples; ++k) {
        ASSERT_TRUE(AddSample(module, 3, k));
    }
    // The sample after the limit is refused with false and is not stored, so the first samples
    // remain.
    EXPECT_FALSE(AddSample(module, 3, -1.0));
    EXPECT_EQ(module.Channels[3].Count, kMaxSamples);
    EXPECT_EQ(module.Channels[3].Sample(1), 1.0);
    // The k-th sample added was k, so reading 300 in the last place shows that kMaxSamples is 300
    // and that nothing shifted.
    EXPECT_EQ(module.Channels[3].Sample(kMaxSamples), 300.0);
    // The neighbours are untouched.
    EXPECT_EQ(module.Channels[4].Count, 0);
    EXPECT_EQ(module.Channels[4].Sample(1), 0.0);
}

}  // namespace
}  // namespace skellan
