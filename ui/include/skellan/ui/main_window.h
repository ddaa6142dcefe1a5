#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "skellan/telemetry/channel_table.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/log_follower.h"
#include "skellan/ui/archive_keeper.h"
#include "skellan/ui/history_window.h"
#include "skellan/ui/info_window.h"
#include "skellan/ui/receiver_window.h"
#include "skellan/ui/user_prompts.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace skellan::ui {

class AudioInput;
class ChannelChartView;

// The main window "Form1": the panel of 34 channels, the chart of the selected one, the
// status line, Save, and the menus Open, Exit and Info. Decoding reaches it through
// DisplaySink.
class Form1 : public QMainWindow, public DisplaySink {
    Q_OBJECT

  public:
    explicit Form1(Module1& module, std::unique_ptr<UserPrompts> prompts = MakeDialogPrompts(),
                   QWidget* parent = nullptr);
    ~Form1() override;

    void SetNameText(int channel, const std::string& text) override;
    void SetUnitText(int channel, const std::string& text) override;
    void SetValueText(int channel, const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SelectChannel(int channel) override;
    void ShowChannel(int channel) override;
    void SetStatusNote(const std::string& text) override;

    // The commands of the menus and the Save button.
    void OpenCommand();
    void ExitCommand();
    void InfoCommand();
    void SaveCommand();
    void ExportCommand();
    // What Open does once a file has been chosen; also for a log named at start or
    // dropped onto the window.
    void OpenLog(const QString& path);
    void OpenRecording(const QString& path);
    // Follow... and Stop Following: decode a log that is still being written, then each
    // line appended to it, until another log is opened or following is stopped.
    void FollowCommand();
    void FollowLog(const QString& path);
    void StopFollowing();
    bool following() const { return follower_ != nullptr; }
    // Looks for appended lines now; a timer does it four times a second.
    void PollFollowedLog();
    // Receive > Listen...: opens the receiver window, or brings it to the front.
    void ListenCommand();
    ReceiverWindow* receiverWindow() const { return receiver_; }
    bool listening() const;
    // While a recording's audio is decoded, before its text is opened.
    bool decodingRecording() const { return decodingRecording_; }
    // Where the receiver window's audio comes from; the sound card unless a test says.
    void SetAudioInputFactory(std::function<std::unique_ptr<AudioInput>()> factory);

    // For live decoding: the chart of the selected channel and the info window's counts
    // follow the samples.
    void ShowLiveProgress();
    // Empties the table of samples, the value boxes, the chart and the counts: for a pass
    // that is not to be mixed with the logs opened before it.
    void StartFreshTable();
    void ShowMessage(const QString& message);
    UserPrompts& prompts() const { return *prompts_; }

    // The archive: every decoded log is stored in it too, unless the settings say not.
    // File > Import into archive..., History > Show... and History > Archive Settings....
    void ImportIntoArchiveCommand();
    void HistoryCommand();
    void ArchiveSettingsCommand();
    // For --no-archive and tests: settings for this run only, not saved.
    void SetArchiveSettings(const ArchiveSettings& settings);
    ArchiveKeeper* archiveKeeper() const { return keeper_; }
    HistoryWindow* historyWindow() const { return history_; }

    ChannelChartView* chartView() const { return chart_; }
    Form2* infoWindow() const { return info_; }

  signals:
    void decodingRecordingChanged(bool decoding);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // What a failed Open or Follow puts back.
    struct BeforeOpen {
        std::string log;
        std::array<QString, 4> values;  // the boxes that InitChannels empties
    };
    BeforeOpen RememberBeforeOpen() const;
    void PutBack(const BeforeOpen& before);
    int SelectedChannel() const;
    void StopListening();
    // Whether the user lets a live session stop for `action` on `path`; true when none runs.
    bool MayStopListening(const QString& action, const QString& path);
    // Says why another log cannot be opened while a recording is decoded.
    bool RefusedWhileDecoding();

    // What the user answered about a file that took an output's name, and the path agreed.
    struct AskedAboutName {
        TakenNameAnswer answer = TakenNameAnswer::WriteElsewhere;
        std::string path;
    };
    AskAboutTakenName AskAboutName(AskedAboutName& asked);
    void TellWhereItWent(const AskedAboutName& asked, const std::string& path,
                         const std::string& note);

    void BuildMenus();
    void BuildChannelPanel(QGroupBox* frame);
    void OnChannelSelected(int channel);
    void ShowError(const std::string& message);
    // What a command did, in the message bar below the status line, for a while.
    void Confirm(const QString& message);
    // How many lines of a recording were decoded and withheld; empty for any other log.
    void ShowDecodedLines(const QString& text);
    void FitValue(QLineEdit* box);

    Module1& module_;
    std::unique_ptr<UserPrompts> prompts_;
    std::array<QRadioButton*, kChannelCount> option1_{};
    std::array<QLabel*, kChannelCount> label1_{};
    std::array<QLineEdit*, kChannelCount> text1_{};
    std::array<QLabel*, kChannelCount> label2_{};
    QLineEdit* text4_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLabel* decodedLines_ = nullptr;
    ChannelChartView* chart_ = nullptr;
    QPointer<Form2> info_;
    std::unique_ptr<LogFollower> follower_;
    QTimer* followTimer_ = nullptr;
    QAction* stopFollowing_ = nullptr;
    QPointer<ReceiverWindow> receiver_;
    ArchiveKeeper* keeper_ = nullptr;
    QPointer<HistoryWindow> history_;
    std::function<std::unique_ptr<AudioInput>()> audioInputs_;
    bool decodingRecording_ = false;
    bool centred_ = false;
};

}  // namespace skellan::ui
