#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>

namespace skellan::ui {

// Where the receiver window's audio comes from: the sound card, or the generated blocks
// of a test.
class AudioInput : public QObject {
    Q_OBJECT

  public:
    struct Device {
        QByteArray id;
        QString description;
        bool isDefault = false;
    };

    virtual QList<Device> devices() const = 0;
    // Starts delivering samples from the device; false with the reason when it cannot.
    virtual bool Start(const QByteArray& deviceId, QString& error) = 0;
    virtual void Stop() = 0;
    // Of the samples delivered, known once started.
    virtual double sampleRate() const = 0;

  signals:
    // Mono samples, full scale 1.
    void samplesArrived(const QVector<float>& block);
    // The device was lost while delivering: unplugged, or taken by another program.
    void failed(const QString& reason);
};

// The system's audio inputs through Qt Multimedia.
std::unique_ptr<AudioInput> MakeSoundCardInput();

}  // namespace skellan::ui
