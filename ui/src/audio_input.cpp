/*
 * Feeds the sound card's input to the rest of the program as blocks of mono float samples through
 * a QAudioSource. Start opens the chosen device, asking for one float channel and falling back to
 * the device's preferred format, and connects the stream's readyRead to Read, which averages the
 * channels of each frame into one value at full scale 1. A device that leaves the list, or a
 * source that stops with an error, stops input and emits failed with a reason. Stop may run inside
 * the source's own signals, so it defers deleting the source.
 */
#include "skellan/ui/audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace skellan::ui {
namespace {

class SoundCardInput : public AudioInput {
  public:
    SoundCardInput() {
        // Only a running input whose device has left the list counts as lost; changes to other
        // devices are ignored.
        connect(&mediaDevices_, &QMediaDevices::audioInputsChanged, this, [this] {
            if (source_ && !Find(device_.id()).has_value()) {
                Lose(QStringLiteral("the audio input was removed"));
            }
        });
    }

    // Each entry carries the device's id, its description and whether it is the system default.
    QList<Device> devices() const override {
        QList<Device> list;
        const QByteArray defaultId = QMediaDevices::defaultAudioInput().id();
        for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
            list.append({device.id(), device.description(), device.id() == defaultId});
        }
        return list;
    }

    // Any running input is stopped first, so Start also switches devices. On failure error says
    // why and no source is left.
    bool Start(const QByteArray& deviceId, QString& error) override {
        Stop();
        const std::optional<QAudioDevice> device = Find(deviceId);
        if (!device) {
            error = QStringLiteral("the audio input is not there");
            return false;
        }
        // Mono floats at the device's own rate, or whatever it prefers.
        QAudioFormat format = device->preferredFormat();
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Float);
        // The preferred format may have several channels or integer samples; Read copes with
        // either.
        if (!device->isFormatSupported(format)) {
            format = device->preferredFormat();
        }
        device_ = *device;
        format_ = format;
        source_ = std::make_unique<QAudioSource>(*device, format);
        // bytesForDuration takes microseconds: at 48 kHz mono float, 40'000 gives 1920 frames of 4
        // bytes, 7680 bytes.
        source_->setBufferSize(format.bytesForDuration(40'000));  // 40 ms: a short delay
        connect(source_.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            // Only a stop with an error is a loss; Stop removes this connection before stopping,
            // so a deliberate stop never reaches Lose.
            if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError) {
                Lose(source_->error() == QAudio::FatalError
                         ? QStringLiteral("the audio input failed (unplugged or taken?)")
                         : QStringLiteral("the audio input stopped delivering sound"));
            }
        });
        stream_ = source_->start();
        // A null stream or an error right after start means the device could not be opened; the
        // source is dropped with its connection.
        if (stream_ == nullptr || source_->error() != QAudio::NoError) {
            error = QStringLiteral("the audio input cannot be opened");
            source_.reset();
            return false;
        }
        connect(stream_, &QIODevice::readyRead, this, &SoundCardInput::Read);
        return true;
    }

    void Stop() override {
        if (source_) {
            // Disconnecting first keeps the stateChanged and readyRead of the stop below from
            // reaching this object.
            disconnect(source_.get(), nullptr, this, nullptr);
            if (stream_ != nullptr) {
                disconnect(stream_, nullptr, this, nullptr);
            }
            source_->stop();
            // Stop may come from one of the source's own signals: it goes once that is over.
            source_.release()->deleteLater();
            stream_ = nullptr;
        }
    }

    // The rate of the format chosen by the last Start; it stays after Stop.
    double sampleRate() const override { return format_.sampleRate(); }

  private:
    std::optional<QAudioDevice> Find(const QByteArray& id) const {
        for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
            if (device.id() == id) {
                return device;
            }
        }
        return std::nullopt;
    }

    // Stops before emitting, so a slot connected to failed finds the input already stopped.
    void Lose(const QString& reason) {
        Stop();
        emit failed(reason);
    }

    // Whatever the format, mono floats at full scale 1.
    void Read() {
        if (stream_ == nullptr) {
            return;
        }
        const QByteArray bytes = stream_->readAll();
        // Frame and sample sizes come from the format in use, and normalizedSampleValue scales
        // each sample to full scale 1; a stereo frame of 0.5 and -0.1 gives 0.2.
        const int channels = std::max(1, format_.channelCount());
        const int frameBytes = format_.bytesPerFrame();
        if (frameBytes <= 0) {
            return;
        }
        // A partial frame left at the end is dropped: 10 bytes of 4-byte frames make 2 samples.
        QVector<float> block(bytes.size() / frameBytes);
        const char* data = bytes.constData();
        for (int frame = 0; frame < block.size(); ++frame) {
            float sum = 0;
            for (int channel = 0; channel < channels; ++channel) {
                sum += format_.normalizedSampleValue(data + frame * frameBytes +
                                                     channel * format_.bytesPerSample());
            }
            block[frame] = sum / static_cast<float>(channels);
        }
        if (!block.isEmpty()) {
            emit samplesArrived(block);
        }
    }

    QMediaDevices mediaDevices_;
    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioInput> MakeSoundCardInput() {
    return std::make_unique<SoundCardInput>();
}

}  // namespace skellan::ui
