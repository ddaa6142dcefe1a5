#pragma once

#include <string>

namespace skellan {

// The only way the decoding routines reach the screen. The main window implements it;
// the command-line program and the tests have their own.
class DisplaySink {
  public:
    virtual ~DisplaySink() = default;

    virtual void SetNameText(int channel, const std::string& text) = 0;
    virtual void SetUnitText(int channel, const std::string& text) = 0;
    virtual void SetValueText(int channel, const std::string& text) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // Sets the channel's option button; when it was not set already, that runs the
    // window's selection behaviour.
    virtual void SelectChannel(int channel) = 0;
    virtual void ShowChannel(int channel) = 0;
    // Why a log gave no complete line, where that can be told, or empty; the status line
    // itself stays as it is. Shown where the display has room for it.
    virtual void SetStatusNote(const std::string&) {}
};

// Shows nothing: for decoding without a window.
class NullDisplay : public DisplaySink {
  public:
    void SetNameText(int, const std::string&) override {}
    void SetUnitText(int, const std::string&) override {}
    void SetValueText(int, const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SelectChannel(int) override {}
    void ShowChannel(int) override {}
};

}  // namespace skellan
