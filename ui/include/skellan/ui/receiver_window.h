#pragma once

#include <QWidget>
#include <memory>

#include "skellan/live/listening_session.h"
#include "skellan/live/spectrum.h"
#include "skellan/telemetry/channel_table.h"
#include "skellan/ui/audio_input.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace skellan::ui {

class Form1;
class Waterfall;

// The receiver window of Receive > Listen...: an audio input, its level and passband, the
// text as it is decoded, each channel's latest value, and Start and Stop. While it listens,
// the decoded text goes into a new log in the chosen folder, which is the main window's
// current log. It belongs to the main window and goes with it.
class ReceiverWindow : public QWidget {
    Q_OBJECT

  public:
    ReceiverWindow(Module1& module, Form1& main, std::unique_ptr<AudioInput> input,
                   QWidget* parent = nullptr);
    ~ReceiverWindow() override;

    void StartListening();
    void StopListening();
    bool listening() const { return session_ != nullptr && !session_->stopped(); }

    void SetFolder(const QString& folder);
    QString folder() const;
    // The log being written, or the last one.
    QString logPath() const { return logPath_; }
    AudioInput& input() const { return *input_; }
    Waterfall* waterfall() const { return waterfall_; }
    QString decodedText() const;
    // Each channel's latest sample of this session, as shown; empty where none came yet.
    QString latestValue(int channel) const;

    // The user's documents folder, under "Skellan".
    static QString DefaultFolder();

  private:
    void OnSamples(const QVector<float>& block);
    void OnFailed(const QString& reason);
    void Finish(const live::ListeningSession::Update& update);
    void Show(const live::ListeningSession::Update& update);
    void ShowLock();
    void ShowLatest();
    // Asks whether this pass starts a fresh table when earlier samples are there; false
    // when the user cancels the Start.
    bool AskAboutEarlierSamples(bool& fresh);
    void FillDevices();
    // Asks for the folder of the logs; false when the user cancels.
    bool ChooseFolder();
    // Makes the folder of the logs where it is missing, or offers another; false when
    // there is none to write into.
    bool MakeFolder();
    QString IdleText() const;

    Module1& module_;
    Form1& main_;
    std::unique_ptr<AudioInput> input_;
    std::unique_ptr<live::ListeningSession> session_;
    std::unique_ptr<live::Spectrum> spectrum_;
    QString logPath_;
    bool logKept_ = true;  // false when nothing was heard
    int logIndex_ = -1;    // this session's log in Module1::DecodedLogs

    QComboBox* devices_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QProgressBar* level_ = nullptr;
    Waterfall* waterfall_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* lines_ = nullptr;
    QTreeWidget* latest_ = nullptr;
};

}  // namespace skellan::ui
