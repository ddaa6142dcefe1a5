/*
 * Wraps an RTTY receiver and an optional spectrum for the page's worker. Push feeds each block of
 * samples to both. The Take calls drain what has gathered since the last call and turn decided
 * lines and characters into plain text.
 */
#include "web_receiver.h"

#include <span>

#include "skellan/telemetry/receive_prefix.h"

namespace skellan::web {

WebReceiver::WebReceiver(double sampleRate, bool withSpectrum) : receiver_(sampleRate) {
    if (withSpectrum) {
        spectrum_ = std::make_unique<live::Spectrum>(sampleRate);
    }
}

void WebReceiver::Push(std::uintptr_t samples, int count) {
    const std::span<const float> block(reinterpret_cast<const float*>(samples),
                                       static_cast<std::size_t>(count));
    // The spectrum sees each block before the receiver does, and its rows wait in rows_ until
    // TakeSpectrumRows is called.
    if (spectrum_) {
        for (std::vector<float>& row : spectrum_->Push(block)) {
            rows_.push_back(std::move(row));
        }
    }
    receiver_.Push(block);
}

void WebReceiver::Finish() {
    receiver_.Finish();
}

std::string WebReceiver::TakeLines() {
    std::string text;
    for (const modem::DecodedLine& line : receiver_.TakeLines()) {
        // Each line is led by its receive prefix, worked out from the start time given to SetStart
        // and the line's end in seconds; with kNoTime no start is known.
        text += FormatReceivePrefix(start_, line.endSeconds);
        text += line.text;
        text += '\n';
    }
    return text;
}

std::string WebReceiver::TakeCharacters() {
    std::string text;
    for (const modem::DecodedCharacter& c : receiver_.TakeCharacters()) {
        if (c.character != '\r') {
            text += c.character;
        }
    }
    return text;
}

std::vector<std::vector<float>> WebReceiver::TakeSpectrumRows() {
    // exchange returns the gathered rows and leaves rows_ empty, so each row is handed out once.
    return std::exchange(rows_, {});
}

}  // namespace skellan::web
