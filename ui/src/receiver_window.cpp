/*
 * Runs the live receiving window: it lists audio inputs, picks and creates the log folder, and on
 * Start opens a live::ListeningSession fed by the AudioInput's sample blocks. In OnSamples each
 * block goes three ways: to the level meter, to the Spectrum whose rows fill the waterfall, and to
 * the session, whose Update carries decoded characters, new telemetry lines and any error to Show.
 * Start is held back while the main window decodes a recording. Every ending goes through Finish:
 * Stop, an input failure, a session error or closing the window. Finish re-enables the controls
 * and records whether a log was kept.
 */
#include "skellan/ui/receiver_window.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/ui/look.h"
#include "skellan/ui/main_window.h"
#include "skellan/ui/waterfall.h"

namespace skellan::ui {
namespace {

// The block's loudness in dB of full scale, -60 at least.
int LevelOf(const QVector<float>& block) {
    double sum = 0;
    for (const float sample : block) {
        sum += static_cast<double>(sample) * sample;
    }
    // An empty block counts as silence: rms 0, and the 1e-9 floor keeps log10 finite at -180,
    // clamped to -60. A constant 0.5 gives 20·log10(0.5) ≈ -6.02, truncated to -6; full scale 1.0
    // gives 0.
    const double rms = block.isEmpty() ? 0 : std::sqrt(sum / block.size());
    // A damaged block (not a number, infinite) moves the meter to an end, never past it.
    const double level = 20 * std::log10(rms + 1e-9);
    return std::isnan(level) ? -60 : static_cast<int>(std::clamp(level, -60.0, 60.0));
}

// Totals every channel's Count, so 10 samples on each of 4 channels count as 40.
// AskAboutEarlierSamples asks its question only when this is above zero.
int HeldSamples(const Module1& module) {
    int held = 0;
    for (const ChannelRecord& channel : module.Channels) {
        held += channel.Count;
    }
    return held;
}

// Status line beside the buttons, e.g. "12 telemetry lines received, 3 withheld as unsure".
// ShowLatest refreshes it from the running session's counts.
QString LinesText(std::int64_t telemetry, std::int64_t withheld) {
    return QStringLiteral("%1 telemetry lines received, %2 withheld as unsure")
        .arg(telemetry)
        .arg(withheld);
}

// Shown whenever Start is refused or disabled because the main window reports a recording being
// decoded.
const QString kWaitForTheDecode =
    QStringLiteral("Not listening. A recording is being decoded: Start once it is done.");

}  // namespace

// Builds a grid with labels in column 0, controls across columns 1 to 3 and the channel tree in
// column 4. The input is owned here, and its signals feed OnSamples and OnFailed.
ReceiverWindow::ReceiverWindow(Module1& module, Form1& main, std::unique_ptr<AudioInput> input,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), module_(module), main_(main), input_(std::move(input)) {
    setObjectName(QStringLiteral("ReceiverWindow"));
    setWindowTitle(QStringLiteral("Skellan - Receiver"));
    setWindowIcon(QIcon(QStringLiteral(":/skellan/icon32.png")));
    setFont(SansFont(8.25));
    resize(900, 520);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Audio input:"), this), 0, 0);
    devices_ = new QComboBox(this);
    devices_->setObjectName(QStringLiteral("DeviceList"));
    grid->addWidget(devices_, 0, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Logs go to:"), this), 1, 0);
    folder_ = new QLineEdit(DefaultFolder(), this);
    folder_->setObjectName(QStringLiteral("Folder"));
    grid->addWidget(folder_, 1, 1, 1, 2);
    choose_ = new QPushButton(QStringLiteral("&Choose..."), this);
    choose_->setObjectName(QStringLiteral("ChooseFolder"));
    connect(choose_, &QPushButton::clicked, this, &ReceiverWindow::ChooseFolder);
    grid->addWidget(choose_, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Level:"), this), 2, 0);
    level_ = new QProgressBar(this);
    level_->setObjectName(QStringLiteral("LevelMeter"));
    // The meter reads -60 to 0 dBFS. It rests at -60 while idle, and Finish puts it back there.
    level_->setRange(-60, 0);
    level_->setValue(-60);
    level_->setFormat(QStringLiteral("%v dBFS"));
    grid->addWidget(level_, 2, 1, 1, 3);

    waterfall_ = new Waterfall(this);
    grid->addWidget(waterfall_, 3, 0, 1, 4);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("ReceiverState"));
    grid->addWidget(state_, 4, 0, 1, 4);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("DecodedText"));
    text_->setReadOnly(true);
    text_->setFont(MonospaceFont(9));
    // Blocks past 2000 drop the oldest, so a long session's text does not grow without end.
    text_->setMaximumBlockCount(2000);
    grid->addWidget(text_, 5, 0, 1, 4);
    grid->setRowStretch(3, 1);
    grid->setRowStretch(5, 2);

    start_ = new QPushButton(QStringLiteral("&Start"), this);
    start_->setObjectName(QStringLiteral("Start"));
    stop_ = new QPushButton(QStringLiteral("S&top"), this);
    stop_->setObjectName(QStringLiteral("Stop"));
    // Stop can be pressed only while a session runs; StartListening enables it and Finish disables
    // it.
    stop_->setEnabled(false);
    lines_ = new QLabel(this);
    lines_->setObjectName(QStringLiteral("ReceivedLines"));
    grid->addWidget(lines_, 6, 0, 1, 2);
    grid->addWidget(start_, 6, 2);
    grid->addWidget(stop_, 6, 3);

    // What arrives, channel by channel: the main window's value boxes keep each channel's
    // first sample, of whichever log came first.
    latest_ = new QTreeWidget(this);
    latest_->setObjectName(QStringLiteral("LatestValues"));
    latest_->setHeaderLabels(
        {QStringLiteral("Channel"), QStringLiteral("Latest"), QStringLiteral("Unit")});
    latest_->setRootIsDecorated(false);
    latest_->setSelectionMode(QAbstractItemView::NoSelection);
    latest_->setFocusPolicy(Qt::NoFocus);
    // One row per channel, in channel order: latestValue and ShowLatest address row i as channel
    // i.
    for (int i = 0; i < kChannelCount; ++i) {
        auto* row = new QTreeWidgetItem(latest_);
        row->setText(0, QString::fromStdString(module_.Channels[i].Name).trimmed());
        row->setText(2, QString::fromStdString(module_.Channels[i].Unit));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    QHeaderView* header = latest_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    latest_->setMinimumWidth(260);
    // The tree spans all seven rows in its own column; column 1 alone takes the spare width of the
    // grid.
    grid->addWidget(latest_, 0, 4, 7, 1);
    grid->setColumnStretch(1, 1);
    connect(start_, &QPushButton::clicked, this, &ReceiverWindow::StartListening);
    connect(stop_, &QPushButton::clicked, this, &ReceiverWindow::StopListening);

    // A recording's decode ends by opening its text, which would end a session started
    // meanwhile: Start waits for it.
    connect(&main_, &Form1::decodingRecordingChanged, this, [this](bool decoding) {
        // Only an idle window reacts. During a session the buttons and state line stay as the
        // session set them, and Finish restores them later.
        if (!listening()) {
            start_->setEnabled(!decoding && devices_->count() > 0);
            state_->setText(decoding ? kWaitForTheDecode : IdleText());
        }
    });
    connect(input_.get(), &AudioInput::samplesArrived, this, &ReceiverWindow::OnSamples);
    connect(input_.get(), &AudioInput::failed, this, &ReceiverWindow::OnFailed);
    // Order matters here. FillDevices may set "No audio input found.", which the idle text
    // replaces only when a device exists. A decode already under way overrides both, last.
    FillDevices();
    if (devices_->count() > 0) {
        state_->setText(IdleText());
    }
    if (main_.decodingRecording()) {
        start_->setEnabled(false);
        state_->setText(kWaitForTheDecode);
    }
}

QString ReceiverWindow::IdleText() const {
    // Empty until a session has started, so a new window names no log. Afterwards logKept_, set by
    // the last Finish, picks between the log's path and the note that none was kept.
    if (logPath_.isEmpty()) {
        return QStringLiteral("Not listening.");
    }
    return logKept_ ? QStringLiteral("Not listening. The log is %1").arg(logPath_)
                    : QStringLiteral("Not listening. Nothing was heard, so no log was kept.");
}

ReceiverWindow::~ReceiverWindow() {
    // Ends any running session so its log is closed and the input stopped; without a session this
    // does nothing.
    StopListening();
}

QString ReceiverWindow::DefaultFolder() {
    // Gives Documents/Skellan, or Skellan in the home folder when the platform gives no documents
    // folder. The folder is not created here; MakeFolder does that on Start.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        documents = QDir::homePath();
    }
    return QDir(documents).filePath(QStringLiteral("Skellan"));
}

void ReceiverWindow::FillDevices() {
    devices_->clear();
    for (const AudioInput::Device& device : input_->devices()) {
        // The device id rides along as item data, and StartListening hands currentData() back to
        // AudioInput::Start. The device marked default is selected; otherwise the first one added
        // stays current.
        devices_->addItem(device.description, device.id);
        if (device.isDefault) {
            devices_->setCurrentIndex(devices_->count() - 1);
        }
    }
    start_->setEnabled(devices_->count() > 0);
    if (devices_->count() == 0) {
        state_->setText(QStringLiteral("No audio input found."));
    }
}

bool ReceiverWindow::ChooseFolder() {
    const QString folder = folder_->text().trimmed();
    // Opens at the box's folder, or at the default one when the box is blank. Cancelling returns
    // empty and leaves the box as it was; the result tells MakeFolder whether to try again.
    const QString chosen = main_.prompts().ChooseFolder(
        this, QStringLiteral("Logs Go To"), folder.isEmpty() ? DefaultFolder() : folder);
    if (!chosen.isEmpty()) {
        SetFolder(chosen);
    }
    return !chosen.isEmpty();
}

bool ReceiverWindow::MakeFolder() {
    // Loops until the folder exists or the user gives up. Each pass either returns true, or asks,
    // lets another folder be chosen and retries with the box's new text.
    for (;;) {
        const QString folder = folder_->text();
        // An emptied box names no folder: the log would go wherever Skellan was started.
        const bool given = !folder.trimmed().isEmpty();
        std::error_code failed;
        if (given) {
            // create_directories also makes missing parents, and a folder that already exists is
            // no error. The name passes through QFile::encodeName to reach the file system's
            // encoding.
            std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), failed);
            // When no error is reported but the path is still not a folder, such as a file of that
            // name, it is treated as not_a_directory.
            if (!failed && !QFileInfo(folder).isDir()) {
                failed = std::make_error_code(std::errc::not_a_directory);
            }
            if (!failed) {
                return true;
            }
        }
        const QString question =
            given ? QStringLiteral(
                        "Cannot create the folder %1 for the logs: %2.\n\nChoose another folder?")
                        .arg(folder, QString::fromLocal8Bit(failed.message()))
                  : QStringLiteral("No folder is given for the logs.\n\nChoose one?");
        const int answer = main_.prompts().Ask(this, QStringLiteral("Logs Go To"), question,
                                               {given ? QStringLiteral("Choose Another Folder...")
                                                      : QStringLiteral("Choose a Folder..."),
                                                QStringLiteral("Cancel")});
        // Any answer but the first, or a folder dialog closed without a choice, ends without a
        // folder, and StartListening then does not start.
        if (answer != 0 || !ChooseFolder()) {
            return false;
        }
    }
}

void ReceiverWindow::SetFolder(const QString& folder) {
    folder_->setText(folder);
}

QString ReceiverWindow::folder() const {
    return folder_->text();
}

QString ReceiverWindow::decodedText() const {
    return text_->toPlainText();
}

QString ReceiverWindow::latestValue(int channel) const {
    return latest_->topLevelItem(channel)->text(1);
}

void ReceiverWindow::ShowLatest() {
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelRecord& channel = module_.Channels[i];
        // A value shows only when the channel's newest sample came from this session's log,
        // logIndex_. Channels whose newest sample belongs to an earlier log stay blank.
        const bool arrived = channel.Count > 0 && channel.Origin(channel.Count).log == logIndex_;
        latest_->topLevelItem(i)->setText(
            1, arrived ? QString::fromStdString(FormatValue(channel.Sample(channel.Count)))
                       : QString());
    }
    // The counts come from the session, so they update only while one exists.
    if (session_) {
        lines_->setText(LinesText(session_->telemetryLines(), session_->withheldLines()));
    }
}

bool ReceiverWindow::AskAboutEarlierSamples(bool& fresh) {
    // fresh is set false first so every return leaves it defined. An empty table needs no question
    // and is used as it is.
    fresh = false;
    const int held = HeldSamples(module_);
    if (held == 0) {
        return true;
    }
    const QString question =
        QStringLiteral(
            "The table holds %1 samples of logs opened earlier. The value boxes show each "
            "channel's first sample, and the chart and the counts take in every sample.\n\n"
            "Start this pass in a fresh table, or add it to the earlier samples?")
            .arg(held);
    const int answer =
        main_.prompts().Ask(this, QStringLiteral("Start Listening"), question,
                            {QStringLiteral("Fresh Table"),
                             QStringLiteral("Add to Earlier Samples"), QStringLiteral("Cancel")});
    // Answer 0 is Fresh Table and 1 adds to the held samples. 2 (Cancel), or any other answer,
    // stops Start.
    fresh = answer == 0;
    return answer == 0 || answer == 1;
}

void ReceiverWindow::StartListening() {
    // Each check below can end Start with nothing changed: already listening, a decode under way,
    // no usable folder, the user keeping the followed log, or a cancel on earlier samples.
    if (listening()) {
        return;
    }
    if (main_.decodingRecording()) {
        state_->setText(kWaitForTheDecode);
        return;
    }
    if (!MakeFolder()) {
        return;
    }
    if (main_.following()) {
        const QString question =
            QStringLiteral(
                "Skellan is following %1.\n\nListening stops following: lines added to it "
                "are no longer read.")
                .arg(QFile::decodeName(QByteArray::fromStdString(module_.CurrentLogPath)));
        if (main_.prompts().Ask(this, QStringLiteral("Stop Following?"), question,
                                {QStringLiteral("Stop Following and Listen"),
                                 QStringLiteral("Keep Following")}) != 0) {
            return;
        }
    }
    bool fresh = false;
    if (!AskAboutEarlierSamples(fresh)) {
        return;
    }
    // Following stops only once every question is answered, so cancelling any of them leaves
    // following as it was.
    main_.StopFollowing();
    QString reason;
    // The device is opened before the table is cleared, so a device that will not start leaves the
    // earlier samples in place.
    if (!input_->Start(devices_->currentData().toByteArray(), reason)) {
        main_.ShowMessage(
            QStringLiteral("Cannot listen to \"%1\": %2").arg(devices_->currentText(), reason));
        return;
    }
    if (fresh) {
        main_.StartFreshTable();
    }
    // Opens the session with the log folder, the start time in UTC, the device's sample rate and
    // its name. The result holds either a session or a FileError.
    auto started = live::ListeningSession::Start(
        module_, main_, QFile::encodeName(folder_->text()).toStdString(), UtcNow(),
        input_->sampleRate(), devices_->currentText().toStdString());
    if (auto* error = std::get_if<FileError>(&started)) {
        // The input is already running, so it is stopped again, since no session will take its
        // blocks.
        input_->Stop();
        main_.ShowMessage(QString::fromLocal8Bit(error->Message()));
        return;
    }
    session_ = std::move(std::get<std::unique_ptr<live::ListeningSession>>(started));
    spectrum_ = std::make_unique<live::Spectrum>(input_->sampleRate());
    logPath_ = QFile::decodeName(QByteArray::fromStdString(session_->logPath()));
    // Takes the newest entry of DecodedLogs as this session's log; ShowLatest matches each
    // channel's newest sample against it.
    logIndex_ = static_cast<int>(module_.DecodedLogs.size()) - 1;
    // Clears the previous session's text and blanks the value rows this log has not reached yet.
    text_->clear();
    ShowLatest();
    start_->setEnabled(false);
    stop_->setEnabled(true);
    // The log is in its folder already: while it is written, no other can be chosen.
    devices_->setEnabled(false);
    folder_->setEnabled(false);
    choose_->setEnabled(false);
    main_.ShowLiveProgress();
    ShowLock();
    stop_->setFocus();
}

void ReceiverWindow::StopListening() {
    if (!session_) {
        return;
    }
    // The input stops before the session does, so the session's final update is the last thing
    // shown.
    input_->Stop();
    const live::ListeningSession::Update last = session_->Stop();
    Finish(last);
}

void ReceiverWindow::Finish(const live::ListeningSession::Update& update) {
    // Shown while session_ still exists, since ShowLatest reads the line counts from it.
    Show(update);
    session_.reset();
    start_->setEnabled(devices_->count() > 0);
    // Read before Stop is disabled, because disabling the focused button moves focus elsewhere.
    // Focus then goes to Start when Start can be pressed.
    const bool stopHadFocus = focusWidget() == stop_;
    stop_->setEnabled(false);
    if (stopHadFocus && start_->isEnabled()) {
        start_->setFocus();
    }
    devices_->setEnabled(true);
    folder_->setEnabled(true);
    choose_->setEnabled(true);
    level_->setValue(-60);
    // Clears the tone marks left from the last lock.
    waterfall_->MarkTones(false, 0, 0);
    // Kept for IdleText, which either names the log or says none was kept.
    logKept_ = !update.logRemoved;
    state_->setText(IdleText());
    if (update.error) {
        main_.ShowMessage(QString::fromLocal8Bit(update.error->Message()));
    }
}

void ReceiverWindow::OnSamples(const QVector<float>& block) {
    if (!listening()) {
        return;
    }
    level_->setValue(LevelOf(block));
    const std::span<const float> samples(block.constData(), static_cast<std::size_t>(block.size()));
    // Spectrum::Push may give no row or several for one block. Each row goes to the waterfall with
    // the spectrum's top frequency.
    for (const std::vector<float>& row : spectrum_->Push(samples)) {
        waterfall_->AddRow(row, spectrum_->topHz());
    }
    // The session decodes and logs the same samples. An error in its update ends the session as
    // Stop would, and Finish shows the error.
    const live::ListeningSession::Update update = session_->Push(samples);
    if (update.error) {
        input_->Stop();
        Finish(update);
        return;
    }
    Show(update);
    ShowLock();
}

void ReceiverWindow::Show(const live::ListeningSession::Update& update) {
    if (!update.characters.empty()) {
        QString received;
        for (const modem::DecodedCharacter& c : update.characters) {
            // Carriage returns are dropped, and each other character is taken as one Latin-1
            // character.
            if (c.character != '\r') {
                received += QChar::fromLatin1(c.character);
            }
        }
        // Moves to the end first, so a click or selection in the text does not split the received
        // stream.
        text_->moveCursor(QTextCursor::End);
        text_->insertPlainText(received);
        text_->ensureCursorVisible();
    }
    if (!update.lines.empty()) {
        ShowLatest();
    }
    // The main window refreshes its live progress only when new sample lines came in.
    if (update.newSampleLines > 0) {
        main_.ShowLiveProgress();
    }
}

void ReceiverWindow::ShowLock() {
    // Needs a session. It is called only right after StartListening set one, and from OnSamples
    // once the session's update came back without error.
    const modem::ReceiverLock lock = session_->lock();
    waterfall_->MarkTones(lock.locked, lock.markHz, lock.spaceHz);
    // Tones show with no decimals and baud with two, as in "Mark 1270 Hz, space 1070 Hz, 45.45
    // baud."
    state_->setText(lock.locked ? QStringLiteral("Listening. Mark %1 Hz, space %2 Hz, %3 baud.")
                                      .arg(lock.markHz, 0, 'f', 0)
                                      .arg(lock.spaceHz, 0, 'f', 0)
                                      .arg(lock.baud, 0, 'f', 2)
                                : QStringLiteral("Listening. Looking for the beacon's two tones."));
}

void ReceiverWindow::OnFailed(const QString& reason) {
    // A failure with no session running is ignored. Otherwise the session is stopped and finished
    // as on Stop, then the message says why and whether the log at logPath_ was kept.
    if (!session_) {
        return;
    }
    const live::ListeningSession::Update last = session_->Stop();
    Finish(last);
    main_.ShowMessage(
        last.logRemoved
            ? QStringLiteral("Listening stopped: %1. Nothing was heard, so no log was kept.")
                  .arg(reason)
            : QStringLiteral("Listening stopped: %1. The log written so far is kept: %2")
                  .arg(reason, logPath_));
}

}  // namespace skellan::ui
