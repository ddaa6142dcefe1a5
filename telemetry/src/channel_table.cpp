/*
 * Holds each channel's name and unit, indexed by channel number. It copies them into the module
 * and the display, and appends samples to a channel's history until it holds kMaxSamples.
 */
#include "skellan/telemetry/channel_table.h"

namespace skellan {
namespace {

struct ChannelText {
    const char* name;
    const char* unit;
};

// One entry per channel, in the order of the channel numbers that DecodeTable's targets index.
constexpr std::array<ChannelText, kChannelCount> kChannelTexts{{
    {"PA Temp", "C"},
    {"+X Quad. Curr", "mA"},
    {"+Y Quad. Curr", "mA"},
    {"-X Quad. Curr", "mA"},
    {"-Y Quad. Curr", "mA"},
    {"+Z Axis Sensor", "deg"},
    {"Battery Voltage", "V"},
    {"1/2 Batt Voltage", "V"},
    {"28 Reg Voltage", "V"},
    {"10 Reg Voltage", "V"},
    {"9 Reg Voltage", "V"},
    {"Ch. Reg #1 Voltage", "V"},
    {"Ch. Reg #2 Voltage", "V"},
    {"ZERO REF", "V"},
    {"Pw Out 2304 Beacon", "mW"},
    {"Ch.-Disc Curr", "mA"},
    {"-Z Axis Sensor", "deg"},
    {"+RF PowOut 2/10 Rep", "mW"},
    {"+RF PowOut 70/2 Rep", "mW"},
    {"+RF PowOut 435 Beac", "mW"},
    {"Tot Sol Array Curr", "mA"},
    {"Battery Temp", "C"},
    {"Baseplate Temp", "C"},
    {"+X Facet Temp", "C"},
    {"+Z Facet Temp", "C"},
    {"2304 Beacon Temp", "C"},
    {"Midrange Telem Cal", "V"},
    {"AGC Level 70/2", "dB"},
    {"TX Osc 70/2", "%"},
    {"RX Osc 70/2", "%"},
    {"Mod Out 70/2", "V"},
    {"Envelope 70/2", "V"},
    {"AGC Level 2/10", "dB"},
    {"Conv. Osc 70/2", "V"},
}};

}  // namespace

void InitChannels(Module1& module, DisplaySink& display) {
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord& channel = module.Channels[i];
        channel.Name = kChannelTexts[i].name;
        // Pads with blanks to kNameWidth, or cuts a longer name to it, so every name has that
        // width.
        channel.Name.resize(kNameWidth, ' ');
        channel.Unit = kChannelTexts[i].unit;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        display.SetNameText(i, module.Channels[i].Name);
        display.SetUnitText(i, module.Channels[i].Unit);
    }
    for (int i = 0; i < 4; ++i) {
        display.SetValueText(i, "");
    }
}

// Stores at index Count. A full channel keeps its samples unchanged and gives false, which the
// decoder counts as a sample not stored. channel is not checked and must be 0 to kChannelCount -
// 1.
bool AddSample(Module1& module, int channel, double value, const SampleOrigin& origin) {
    ChannelRecord& record = module.Channels[channel];
    if (record.Count >= kMaxSamples) {
        return false;
    }
    record.Values[record.Count] = value;
    record.Origins[record.Count] = origin;
    ++record.Count;
    return true;
}

}  // namespace skellan
