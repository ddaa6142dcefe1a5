/*
 * Runs the main window: menus, a panel of channel rows (radio button, name, value box, unit)
 * placed from a layout table, a chart of the selected channel, a status line and a Save button,
 * and the handler for every command. Opening a text log remembers the earlier state, resets the
 * channels through InitChannels and decodes. A failed decode restores that state. A recording is
 * first decoded into a text log, which is then opened the same way. Following polls a LogFollower
 * on a timer, and listening is handed to a ReceiverWindow. Progress from either reaches the status
 * line, chart, Info window and archive keeper through ShowLiveProgress. decodingRecording_ makes
 * Open, Follow and drops refuse while a recording decodes.
 */
#include "skellan/ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QTimer>
#include <exception>
#include <variant>

#include "skellan/archive/server_address.h"
#include "skellan/intake/files_to_import.h"
#include "skellan/intake/import_file.h"
#include "skellan/intake/import_summary.h"
#include "skellan/recording/recording_log.h"
#include "skellan/report/csv_export.h"
#include "skellan/report/report.h"
#include "skellan/telemetry/decoder.h"
#include "skellan/ui/archive_settings_dialog.h"
#include "skellan/ui/chart_view.h"
#include "skellan/ui/info_window.h"
#include "skellan/ui/look.h"
#include "skellan/ui/receiver_window.h"

namespace skellan::ui {
namespace {

// Where each channel sits in the panel: its column (0..2) and its top, in twips.
struct PanelPlace {
    int channel;
    int column;
    int top;
};

// Listed in display order, not channel order: {14, 0, 2280} puts channel 14 in the left column
// after a skipped row at 2040. The entries name each channel from 0 to 33 once, so each slot of
// the per-channel control arrays gets built.
constexpr PanelPlace kPanelPlaces[kChannelCount] = {
    {6, 0, 360},   {7, 0, 600},   {8, 0, 840},   {9, 0, 1080},  {10, 0, 1320}, {11, 0, 1560},
    {12, 0, 1800}, {14, 0, 2280}, {17, 0, 2520}, {18, 0, 2760}, {19, 0, 3000}, {0, 1, 360},
    {21, 1, 600},  {22, 1, 840},  {23, 1, 1080}, {24, 1, 1320}, {25, 1, 1560}, {1, 1, 2280},
    {2, 1, 2520},  {3, 1, 2760},  {4, 1, 3000},  {20, 1, 3360}, {15, 1, 3600}, {27, 2, 360},
    {28, 2, 600},  {29, 2, 840},  {30, 2, 1080}, {31, 2, 1320}, {32, 2, 1560}, {33, 2, 1800},
    {5, 2, 2520},  {16, 2, 2760}, {26, 2, 3240}, {13, 2, 3480},
};
// Twip x positions indexed by PanelPlace::column. In every column the name starts 360 twips right
// of the option, the value 1920 past the name, and the unit 840 past the value.
constexpr int kOptionLeft[3] = {120, 4320, 8400};
constexpr int kNameLeft[3] = {480, 4680, 8760};
constexpr int kValueLeft[3] = {2400, 6600, 10680};
constexpr int kUnitLeft[3] = {3240, 7440, 11520};

// Decoder texts and file paths arrive as std::string and are read in the local 8-bit encoding, not
// as UTF-8.
QString Local(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

// e.g. ("Option1", 6) gives "Option1_6", so each control in a per-channel array has its own object
// name.
QString IndexedName(const char* name, int index) {
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index);
}

// Only the Base role changes, which is the background behind the text. The rest of the box's
// palette is kept.
void SetBase(QLineEdit* box, const QColor& colour) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, colour);
    box->setPalette(palette);
}

// The wait cursor for as long as the object lives.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

Form1::Form1(Module1& module, std::unique_ptr<UserPrompts> prompts, QWidget* parent)
    : QMainWindow(parent), module_(module), prompts_(std::move(prompts)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Skellan"));
    setWindowIcon(QIcon(QStringLiteral(":/skellan/icon32.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(SansFont(8.25));
    setAcceptDrops(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, kPanelGrey);
    grey.setColor(QPalette::Button, kPanelGrey);
    grey.setColor(QPalette::Base, kPanelGrey);
    setPalette(grey);

    // The keeper is configured from the stored settings before any log can be opened, since
    // OpenLog and ShowLiveProgress hand logs to it.
    keeper_ = new ArchiveKeeper(this);
    keeper_->Configure(ArchiveSettings::Load());
    connect(keeper_, &ArchiveKeeper::failed, this, [this](const QString& message) {
        // A busy archive is tried again by the keeper: nothing for the user to do.
        if (!IsBusyArchive(message.toStdString())) {
            prompts_->ShowError(this, message);
        }
    });
    BuildMenus();

    // The client area below the menu bar holds every control at its designed place.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    // The client size comes from the design in twips; setFixedSize(sizeHint()) below then adds the
    // menu and status bars and freezes the window at that size.
    client->setFixedSize(Pixels(12210), Pixels(9225));
    setCentralWidget(client);

    auto* line1 = new QFrame(client);
    line1->setObjectName(QStringLiteral("Line1"));
    line1->setFrameShape(QFrame::HLine);
    line1->setFrameShadow(QFrame::Sunken);
    line1->setGeometry(0, 0, Pixels(12840), 2);

    auto* frame2 = new QGroupBox(client);
    frame2->setObjectName(QStringLiteral("Frame2"));
    frame2->setGeometry(TwipsRect(120, 120, 12015, 4095));
    // One style object, owned by the window, serves both the panel frame and the chart, so the two
    // frames look alike.
    QStyle* frameStyle = MakeFrameStyle(this);
    frame2->setStyle(frameStyle);
    BuildChannelPanel(frame2);

    chart_ = new ChannelChartView(client);
    chart_->setGeometry(TwipsRect(120, 4320, 12015, 4335));
    chart_->setStyle(frameStyle);

    text4_ = new QLineEdit(client);
    text4_->setObjectName(QStringLiteral("Text4"));
    text4_->setReadOnly(true);
    text4_->setFrame(false);
    text4_->setGeometry(TwipsRect(120, 8760, 10815, 285));

    command1_ = new QPushButton(QStringLiteral("&Save"), client);
    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setFont(SansFont(8.25, true));
    command1_->setGeometry(TwipsRect(11040, 8760, 1095, 375));
    connect(command1_, &QPushButton::clicked, this, &Form1::SaveCommand);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // animateClick makes the button visibly press and then emits clicked, so the shortcut runs the
    // same SaveCommand.
    connect(saveKey, &QShortcut::activated, command1_, &QPushButton::animateClick);

    // Below the designed client area, a bar for what a command did; the status line
    // above keeps the design's text.
    QStatusBar* messages = statusBar();
    messages->setObjectName(QStringLiteral("MessageBar"));
    messages->setSizeGripEnabled(false);
    messages->setFont(SansFont(8.25));
    decodedLines_ = new QLabel(messages);
    decodedLines_->setObjectName(QStringLiteral("DecodedLines"));
    // As a permanent widget it stays at the right of the bar while Confirm's temporary messages
    // come and go.
    messages->addPermanentWidget(decodedLines_);

    setFixedSize(sizeHint());

    // Must come last: InitChannels writes names, units and values through the panel controls built
    // above.
    InitChannels(module_, *this);  // the window's Load
}

Form1::~Form1() {
    // The receiver window writes into this window and its table: it goes first, while both
    // are whole.
    delete receiver_.data();
}

void Form1::BuildMenus() {
    // The designed captions, each with a mnemonic, and the usual shortcuts.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* open = file->addAction(QStringLiteral("&Open"));
    open->setObjectName(QStringLiteral("MenuTextFileOpen"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &Form1::OpenCommand);
    QAction* follow = file->addAction(QStringLiteral("&Follow..."));
    follow->setObjectName(QStringLiteral("MenuFileFollow"));
    follow->setShortcut(Qt::CTRL | Qt::Key_F);
    connect(follow, &QAction::triggered, this, &Form1::FollowCommand);
    stopFollowing_ = file->addAction(QStringLiteral("S&top Following"));
    stopFollowing_->setObjectName(QStringLiteral("MenuFileStopFollowing"));
    // Enabled only while a follow runs: FollowLog turns it on and StopFollowing turns it off.
    stopFollowing_->setEnabled(false);
    connect(stopFollowing_, &QAction::triggered, this, &Form1::StopFollowing);
    QAction* exportSamples = file->addAction(QStringLiteral("&Export..."));
    exportSamples->setObjectName(QStringLiteral("MenuFileExport"));
    exportSamples->setShortcut(Qt::CTRL | Qt::Key_E);
    connect(exportSamples, &QAction::triggered, this, &Form1::ExportCommand);
    QAction* import = file->addAction(QStringLiteral("&Import into archive..."));
    import->setObjectName(QStringLiteral("MenuFileImportIntoArchive"));
    connect(import, &QAction::triggered, this, &Form1::ImportIntoArchiveCommand);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("MenuFileExit"));
    exit->setShortcut(Qt::CTRL | Qt::Key_Q);
    // Application-wide, so Ctrl+Q also exits while the receiver, Info or History window has the
    // focus.
    exit->setShortcutContext(Qt::ApplicationShortcut);
    connect(exit, &QAction::triggered, this, &Form1::ExitCommand);
    // A bare action on the menu bar, not a menu, so clicking Info runs InfoCommand at once.
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"));
    info->setObjectName(QStringLiteral("MnuInfo"));
    connect(info, &QAction::triggered, this, &Form1::InfoCommand);
    QMenu* receive = menuBar()->addMenu(QStringLiteral("&Receive"));
    receive->setObjectName(QStringLiteral("MnuReceive"));
    QAction* listen = receive->addAction(QStringLiteral("&Listen..."));
    listen->setObjectName(QStringLiteral("MenuReceiveListen"));
    listen->setShortcut(Qt::CTRL | Qt::Key_L);
    connect(listen, &QAction::triggered, this, &Form1::ListenCommand);
    QMenu* history = menuBar()->addMenu(QStringLiteral("&History"));
    history->setObjectName(QStringLiteral("MnuHistory"));
    QAction* show = history->addAction(QStringLiteral("&Show..."));
    show->setObjectName(QStringLiteral("MenuHistoryShow"));
    connect(show, &QAction::triggered, this, &Form1::HistoryCommand);
    QAction* settings = history->addAction(QStringLiteral("Archive S&ettings..."));
    settings->setObjectName(QStringLiteral("MenuHistoryArchiveSettings"));
    connect(settings, &QAction::triggered, this, &Form1::ArchiveSettingsCommand);

    // F10 opens the first menu, as on most desktops.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this,
            [this, file] { menuBar()->setActiveAction(file->menuAction()); });
}

void Form1::BuildChannelPanel(QGroupBox* frame) {
    // The group is exclusive: checking one channel's button unchecks the previous one. Each
    // button's id is its channel index.
    auto* group = new QButtonGroup(this);
    for (const PanelPlace& place : kPanelPlaces) {
        const int i = place.channel;
        const int column = place.column;

        option1_[i] = new QRadioButton(frame);
        option1_[i]->setObjectName(IndexedName("Option1", i));
        // e.g. place {14, 0, 2280} puts channel 14's button at x 120, y 2280 twips, 255 twips
        // square.
        option1_[i]->setGeometry(TwipsRect(kOptionLeft[column], place.top, 255, 255));
        group->addButton(option1_[i], i);
        connect(option1_[i], &QRadioButton::toggled, this, [this, i](bool checked) {
            // The button being unchecked also emits toggled, with false; acting only on true runs
            // OnChannelSelected once per selection.
            if (checked) {
                OnChannelSelected(i);
            }
        });

        label1_[i] = new QLabel(frame);
        label1_[i]->setObjectName(IndexedName("Label1", i));
        label1_[i]->setGeometry(TwipsRect(kNameLeft[column], place.top, 1935, 255));

        text1_[i] = new QLineEdit(frame);
        text1_[i]->setObjectName(IndexedName("Text1", i));
        text1_[i]->setReadOnly(true);
        text1_[i]->setGeometry(TwipsRect(kValueLeft[column], place.top, 735, 285));

        label2_[i] = new QLabel(frame);
        label2_[i]->setObjectName(IndexedName("Label2", i));
        label2_[i]->setGeometry(TwipsRect(kUnitLeft[column], place.top, 375, 255));
    }
}

void Form1::SetNameText(int channel, const std::string& text) {
    label1_[channel]->setText(Local(text));
}
void Form1::SetUnitText(int channel, const std::string& text) {
    label2_[channel]->setText(Local(text));
}
void Form1::SetValueText(int channel, const std::string& text) {
    text1_[channel]->setText(Local(text));
    // Put back at the start, so a value too long for its box shows its beginning rather than its
    // end.
    text1_[channel]->setCursorPosition(0);
    FitValue(text1_[channel]);
}

void Form1::FitValue(QLineEdit* box) {
    // A value too wide for its designed box is written smaller, whole, and told in full by
    // the box's tooltip.
    QFont font = this->font();
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    // The contents rectangle of the styled frame, less the line edit's own inner margin of 4
    // pixels.
    const int room =
        box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).width() - 4;
    // The loop starts from the window font every time, so a shorter later value grows back. From
    // 8.25 points, at most 13 steps of 0.25 bring it down to 5 points, and it never shrinks below
    // that.
    while (QFontMetrics(font).horizontalAdvance(box->text()) > room && font.pointSizeF() > 5) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    box->setFont(font);
    // A value that fits at the window font gets no tooltip, so only shrunken values carry one.
    box->setToolTip(font == this->font() ? QString() : box->text());
}
void Form1::SetStatusText(const std::string& text) {
    text4_->setText(Local(text));
}

void Form1::SetStatusNote(const std::string& text) {
    text4_->setToolTip(Local(text));
}

void Form1::SelectChannel(int channel) {
    // An already checked channel is left alone, so the chart is not drawn again.
    if (!option1_[channel]->isChecked()) {
        option1_[channel]->setChecked(true);  // runs the selection through toggled()
    }
}

void Form1::ShowChannel(int channel) {
    chart_->ShowChannel(module_.Channels[channel]);
}

void Form1::OnChannelSelected(int channel) {
    // Every box turns white first, so only one box is highlighted yellow at a time.
    for (QLineEdit* box : text1_) {
        SetBase(box, kValueWhite);
    }
    SetBase(text1_[channel], kSelectedYellow);
    ShowChannel(channel);
}

void Form1::OpenCommand() {
    if (RefusedWhileDecoding()) {
        return;
    }
    const QString path = prompts_->ChooseLog(this);
    // With nothing live, a cancelled dialog still reaches OpenLog, which then forgets the current
    // log.
    if (path.isEmpty() && (following() || listening())) {
        return;  // a live log goes on as if Open had not been chosen
    }
    // The question is asked only for a chosen path, and only while listening.
    if (!path.isEmpty() && !MayStopListening(QStringLiteral("Opening"), path)) {
        return;
    }
    OpenLog(path);
}

bool Form1::MayStopListening(const QString& action, const QString& path) {
    if (!listening()) {
        return true;
    }
    const QString question =
        QStringLiteral(
            "Skellan is listening and writing the pass into %1.\n\n%2 %3 stops "
            "listening: the rest of the pass is not received.")
            .arg(receiver_->logPath(), action, path);
    // Only the first button, Stop Listening, lets the action go on; any other answer keeps
    // listening.
    return prompts_->Ask(this, QStringLiteral("Stop Listening?"), question,
                         {QStringLiteral("Stop Listening"), QStringLiteral("Keep Listening")}) == 0;
}

bool Form1::RefusedWhileDecoding() {
    // Callers return at once on true, so nothing a decode depends on changes under it.
    if (decodingRecording_) {
        ShowMessage(QStringLiteral(
            "A recording is being decoded. Wait until it is done, or cancel it first."));
    }
    return decodingRecording_;
}

Form1::BeforeOpen Form1::RememberBeforeOpen() const {
    // Keeps the log path and the texts of value boxes 0 to 3 only; PutBack writes back exactly
    // these.
    BeforeOpen before{module_.CurrentLogPath, {}};
    for (int i = 0; i < 4; ++i) {
        before.values[i] = text1_[i]->text();
    }
    return before;
}

void Form1::PutBack(const BeforeOpen& before) {
    module_.CurrentLogPath = before.log;
    for (int i = 0; i < 4; ++i) {
        text1_[i]->setText(before.values[i]);
        text1_[i]->setCursorPosition(0);
    }
}

void Form1::OpenLog(const QString& path) {
    // The decision uses the name alone, encoded as the file system expects.
    if (recording::IsRecordingName(QFile::encodeName(path).toStdString())) {
        OpenRecording(path);  // a live log goes on while the audio is decoded
        return;
    }
    // Stopped before InitChannels resets the table that a follower or receiver writes into.
    StopFollowing();
    StopListening();
    // A log that cannot be decoded leaves everything as it was before the Open, the value
    // boxes that InitChannels empties included, so that Save still saves the earlier log.
    const BeforeOpen before = RememberBeforeOpen();
    // A cancelled Open arrives here as an empty path: it forgets the log all the same.
    module_.CurrentLogPath = QFile::encodeName(path).toStdString();
    InitChannels(module_, *this);
    // A cancelled Open ends here, with the channels already emptied.
    if (module_.CurrentLogPath.empty()) {
        return;
    }
    // The wait cursor stays until the function returns, through the decode and the keeper's Store.
    WaitCursor wait;
    if (const auto error = DecodeLog(module_, *this)) {
        PutBack(before);
        ShowError(error->Message());
        return;
    }
    // The decoded-lines note belongs to a recording only; OpenRecording sets it again after this
    // returns.
    ShowDecodedLines(QString());
    keeper_->Store(module_.CurrentLogPath);
}

// The audio is decoded first, with a progress dialog that can cancel it; only a decode
// that succeeds writes the text beside the recording and opens it as the log, so a cancel
// or an error changes nothing.
void Form1::OpenRecording(const QString& path) {
    const std::string recording = QFile::encodeName(path).toStdString();
    // A file at the text's name that is not this recording's earlier text is asked about
    // before the decode, so that the user's answer does not wait for the audio.
    AskedAboutName asked;
    // The callback stores the user's answer in asked, so the decode below can reuse it without
    // asking again.
    auto found = FindOutputPlace(recording::LogPathFor(recording),
                                 recording::DecodedTextOutput(recording), AskAboutName(asked));
    if (auto* error = std::get_if<FileError>(&found)) {
        ShowError(error->Message());
        return;
    }
    if (std::get<OutputPlace>(found).cancelled()) {
        return;
    }
    recording::RecordingLogResult decoded;
    // Set before the progress dialog runs, so Open, Follow and drops refuse while its event loop
    // lets them through.
    decodingRecording_ = true;
    emit decodingRecordingChanged(true);
    // An exception becomes a FileError, so the flag is always reset below and reported like any
    // other failure.
    try {
        prompts_->RunWithProgress(
            this, QStringLiteral("Decoding a Recording"),
            QStringLiteral("Decoding %1 ...").arg(QFileInfo(path).fileName()),
            [&](const UserPrompts::ProgressReport& report) {
                decoded = recording::DecodeRecordingToLog(
                    recording, report,
                    [answer = asked.answer](const OutputPlace&) { return answer; });
            });
    } catch (const std::exception& error) {
        decoded.error = FileError{"decode the recording", recording, error.what()};
    }
    decodingRecording_ = false;
    emit decodingRecordingChanged(false);
    if (decoded.cancelled) {
        return;
    }
    if (!decoded.log) {
        // The fallback text covers a result that carries neither a log nor an error.
        ShowError(decoded.error ? decoded.error->Message() : recording + ": not decoded");
        return;
    }
    TellWhereItWent(asked, decoded.log->logPath, decoded.log->note);
    OpenLog(QFile::decodeName(QByteArray::fromStdString(decoded.log->logPath)));
    // A failed open has restored the earlier path, so this is true only when the decoded text is
    // now the open log.
    if (module_.CurrentLogPath == decoded.log->logPath) {
        std::string tip = recording::DecodedLinesText(*decoded.log);
        ShowDecodedLines(Local(tip));
        if (decoded.log->damage.any()) {
            tip += '\n';
            tip += recording::DamageText(decoded.log->damage);
        }
        text4_->setToolTip(Local(tip));
    }
    // Cut short or damaged: decoded as far as it goes, and the user is told.
    if (decoded.log->damage.any()) {
        ShowError(recording + ": " + recording::DamageText(decoded.log->damage));
    }
}

AskAboutTakenName Form1::AskAboutName(AskedAboutName& asked) {
    // The callback holds asked by reference, so asked must outlive every call of it. Each caller
    // keeps asked as a local within the same command.
    return [this, &asked](const OutputPlace& place) {
        asked.answer = prompts_->AskAboutTakenName(this, place);
        // Replace writes over the natural name; any other answer leads to place.path, the
        // alternative name.
        asked.path = asked.answer == TakenNameAnswer::Replace ? place.natural : place.path;
        return asked.answer;
    };
}

void Form1::TellWhereItWent(const AskedAboutName& asked, const std::string& path,
                            const std::string& note) {
    // What the user chose needs no word; a name taken while the file was written does.
    if (!note.empty() && path != asked.path) {
        prompts_->ShowInformation(this, Local(note));
    }
}

void Form1::FollowCommand() {
    if (RefusedWhileDecoding()) {
        return;
    }
    const QString path = prompts_->ChooseLogToFollow(this);
    // Unlike Open, a cancelled choice here changes nothing.
    if (!path.isEmpty() && MayStopListening(QStringLiteral("Following"), path)) {
        FollowLog(path);
    }
}

void Form1::FollowLog(const QString& path) {
    StopFollowing();
    StopListening();
    const BeforeOpen before = RememberBeforeOpen();
    module_.CurrentLogPath = QFile::encodeName(path).toStdString();
    InitChannels(module_, *this);
    // Built apart from follower_, so a start that fails leaves follower_ empty: StopFollowing has
    // already reset it.
    auto follower = std::make_unique<LogFollower>(module_, *this);
    std::optional<FileError> error;
    {
        // Scoped to Start alone, so the cursor is back to normal before any error dialog appears.
        WaitCursor wait;
        error = follower->Start();
    }
    if (error) {
        PutBack(before);
        ShowError(error->Message());
        return;
    }
    follower_ = std::move(follower);
    stopFollowing_->setEnabled(true);
    // The timer is made on the first follow and then reused; the window owns it.
    if (followTimer_ == nullptr) {
        followTimer_ = new QTimer(this);
        connect(followTimer_, &QTimer::timeout, this, &Form1::PollFollowedLog);
    }
    followTimer_->start(250);
    ShowLiveProgress();
}

void Form1::StopFollowing() {
    // followTimer_ is null until the first follow. Stopping it first keeps a tick from running
    // between the last poll and the reset.
    if (followTimer_ != nullptr) {
        followTimer_->stop();
    }
    if (follower_) {
        PollFollowedLog();  // what arrived last is not lost
    }
    follower_.reset();
    if (stopFollowing_ != nullptr) {
        stopFollowing_->setEnabled(false);
    }
}

void Form1::PollFollowedLog() {
    // Also reached from StopFollowing, and from a tick when no follower exists.
    if (!follower_) {
        return;
    }
    // A log that cannot be read for a moment (while it is being replaced, say) is looked
    // for again at the next tick; the status line's tooltip tells why nothing arrives.
    const LogFollower::Progress progress = follower_->Poll();
    text4_->setToolTip(progress.error ? Local(progress.error->Message()) : QString());
    // The display is redrawn only when something changed, not on every tick.
    if (progress.newLines > 0 || progress.startedOver) {
        ShowLiveProgress();
    }
}

void Form1::ShowLiveProgress() {
    ShowDecodedLines(QString());
    // The keeper's label is "followed log" while a follower exists, and "listening" otherwise.
    keeper_->Store(module_.CurrentLogPath, following() ? "followed log" : "listening");
    if (const int channel = SelectedChannel(); channel >= 0) {
        ShowChannel(channel);
    }
    if (info_) {
        info_->RefreshCounts(module_);
    }
}

int Form1::SelectedChannel() const {
    for (int i = 0; i < kChannelCount; ++i) {
        if (option1_[i]->isChecked()) {
            return i;
        }
    }
    // -1 when no button is checked; callers then leave the chart alone.
    return -1;
}

void Form1::ListenCommand() {
    if (!receiver_) {
        // A window of its own that lives no longer than this one.
        receiver_ = new ReceiverWindow(module_, *this,
                                       audioInputs_ ? audioInputs_() : MakeSoundCardInput(), this);
        // Closing deletes the window, so the next Listen builds a fresh one.
        receiver_->setAttribute(Qt::WA_DeleteOnClose);
    }
    receiver_->show();
    receiver_->raise();
    receiver_->activateWindow();
}

void Form1::SetAudioInputFactory(std::function<std::unique_ptr<AudioInput>()> factory) {
    // Only receiver windows created after this call use the new factory.
    audioInputs_ = std::move(factory);
}

bool Form1::listening() const {
    return receiver_ && receiver_->listening();
}

void Form1::StopListening() {
    if (receiver_) {
        receiver_->StopListening();
    }
}

void Form1::ShowMessage(const QString& message) {
    prompts_->ShowError(this, message);
}

void Form1::ExitCommand() {
    if (receiver_) {
        receiver_->StopListening();  // at once, without asking
        receiver_->close();
    }
    // The History and Info windows have no parent, so closing this window would not close them;
    // Exit closes them here.
    if (history_) {
        history_->close();
    }
    if (info_) {
        info_->close();
    }
    close();
}

void Form1::InfoCommand() {
    if (!info_) {
        info_ = new Form2(module_);  // a window of its own: it outlives a closed main window
        info_->show();
        return;
    }
    info_->raise();
    info_->activateWindow();
}

void Form1::SaveCommand() {
    AskedAboutName asked;
    const SaveResult result = SaveReport(module_, AskAboutName(asked));
    if (result.error) {
        ShowError(result.error->Message());
    } else if (result.status == SaveResult::Status::Written) {
        TellWhereItWent(asked, result.reportPath, result.note);
        Confirm(QStringLiteral("Report saved as %1").arg(Local(result.reportPath)));
    } else if (result.status == SaveResult::Status::NothingToSave) {
        Confirm(QStringLiteral("Nothing saved: no log is open."));
    }
}

void Form1::StartFreshTable() {
    // Counts, values and origins of every channel go back to zero.
    for (ChannelRecord& channel : module_.Channels) {
        channel.Count = 0;
        channel.Values.fill(0.0);
        channel.Origins.fill(SampleOrigin{});
    }
    for (QLineEdit* box : text1_) {
        box->clear();
        // Re-fitting an empty box restores the window font and clears its tooltip.
        FitValue(box);
    }
    if (const int channel = SelectedChannel(); channel >= 0) {
        ShowChannel(channel);
    }
    if (info_) {
        info_->RefreshCounts(module_);
    }
}

void Form1::Confirm(const QString& message) {
    // Shown for 15 seconds, or until the next message replaces it.
    statusBar()->showMessage(message, 15000);
}

void Form1::ShowDecodedLines(const QString& text) {
    decodedLines_->setText(text);
}

void Form1::ExportCommand() {
    // Beside the current log, named after it, when there is one.
    QString suggested = QStringLiteral("samples.csv");
    if (!module_.CurrentLogPath.empty()) {
        const QFileInfo log(QFile::decodeName(QByteArray::fromStdString(module_.CurrentLogPath)));
        // completeBaseName drops only the last suffix: /logs/pass.2.txt suggests /logs/pass.2.csv.
        suggested = log.dir().filePath(log.completeBaseName() + QStringLiteral(".csv"));
    }
    const QString path = prompts_->ChooseExportFile(this, suggested);
    if (path.isEmpty()) {
        return;
    }
    // The Export dialog asked before it let an existing file be chosen; a file that
    // appears only now is kept.
    AskedAboutName asked;
    if (QFileInfo::exists(path)) {
        // Replace with this exact path means TellWhereItWent stays silent when the file is written
        // there.
        asked = AskedAboutName{TakenNameAnswer::Replace, QFile::encodeName(path).toStdString()};
    }
    const auto exported = ExportCsv(module_, QFile::encodeName(path).toStdString(),
                                    [answer = asked.answer](const OutputPlace&) { return answer; });
    if (const auto* error = std::get_if<FileError>(&exported)) {
        ShowError(error->Message());
        return;
    }
    const OutputPlace& place = std::get<OutputPlace>(exported);
    TellWhereItWent(asked, place.path, place.Note());
    Confirm(QStringLiteral("Samples exported to %1").arg(Local(place.path)));
}

void Form1::ImportIntoArchiveCommand() {
    const QString folder =
        prompts_->ChooseFolder(this, QStringLiteral("Import into archive"), QString());
    if (folder.isEmpty()) {
        return;
    }
    // Copied once, so the whole import uses one target even if the settings change meanwhile.
    const ArchiveSettings settings = keeper_->settings();
    intake::ImportSummary summary;
    std::string failure;
    prompts_->RunWithProgress(
        this, QStringLiteral("Importing into the Archive"),
        QStringLiteral("Importing %1 into the archive ...").arg(folder),
        [&](const UserPrompts::ProgressReport& report) {
            // Everything runs inside the progress dialog. failure holds a stopping error, while
            // the failures of single files go into summary.
            auto opened = archive::Archive::Open(settings.ChosenTarget());
            if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
                // The error text is stripped of the target's password before it is shown.
                failure = archive::MessageWithoutPassword(error->what(), settings.ChosenTarget());
                return;
            }
            archive::Archive& archive = *std::get<std::unique_ptr<archive::Archive>>(opened);
            // A shared archive needs a callsign to store under.
            if (archive.shared() && settings.station.isEmpty()) {
                failure = "Cannot store in the shared archive \"" + archive.name() +
                          "\": set your callsign in History > Archive Settings...";
                return;
            }
            std::vector<std::pair<std::string, std::string>> unreadable;
            const std::vector<std::string> files =
                intake::FilesToImport({QFile::encodeName(folder).toStdString()}, unreadable);
            // Files that cannot be read count as failed imports in the summary instead of stopping
            // the import.
            for (const auto& [path, reason] : unreadable) {
                archive::ImportResult failed;
                failed.path = path;
                failed.reason = "Cannot read \"" + path + "\": " + reason;
                summary.Add(failed);
            }
            archive::ImportOptions options;
            options.station = settings.station.toStdString();
            archive::ImportBatch batch(archive);  // several sources a commit
            // The loop ends early once the summary records a cancel.
            for (std::size_t i = 0; i < files.size() && !summary.cancelled; ++i) {
                try {
                    summary.Add(intake::ImportFile(archive, files[i], options, [&](double done) {
                        // Overall progress counts finished files plus this file's share: file i =
                        // 1 of 4 at half done reports (1 + 0.5) / 4 = 0.375.
                        return report((static_cast<double>(i) + done) /
                                      static_cast<double>(files.size()));
                    }));
                } catch (const archive::ArchiveError& error) {
                    failure =
                        archive::MessageWithoutPassword(error.what(), settings.ChosenTarget());
                    return;
                }
            }
            try {
                // Commits what the batch holds; an error here is reported like any other archive
                // failure.
                batch.End();
            } catch (const archive::ArchiveError& error) {
                failure = archive::MessageWithoutPassword(error.what(), settings.ChosenTarget());
            }
        });
    if (!failure.empty()) {
        ShowError(failure);
        return;
    }
    QString text = QString::fromStdString(summary.Text());
    // The failures follow the summary text, one reason per line.
    for (const auto& [path, reason] : summary.failures) {
        text += QStringLiteral("\n%1").arg(QString::fromStdString(reason));
    }
    prompts_->ShowSummary(this, text);
    if (history_) {
        // An open History window reloads, so the new entries appear in it.
        history_->Reload();
    }
}

void Form1::HistoryCommand() {
    if (!history_) {
        history_ = new HistoryWindow(keeper_->settings());  // a window of its own
        history_->setAttribute(Qt::WA_DeleteOnClose);
        // Channel 6 is set only when the window is created; a window shown again keeps its own
        // choice.
        history_->SetChannels({6});
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void Form1::ArchiveSettingsCommand() {
    ArchiveSettingsDialog dialog(keeper_->settings(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const ArchiveSettings settings = dialog.settings();
    // Saved first, so the new settings are also the ones loaded at the next start.
    settings.Save();
    SetArchiveSettings(settings);
}

void Form1::SetArchiveSettings(const ArchiveSettings& settings) {
    keeper_->Configure(settings);
    if (history_) {
        // The History window was built with the old settings, so it is closed; the next Show
        // builds it with the new ones.
        history_->close();
    }
}

void Form1::ShowError(const std::string& message) {
    prompts_->ShowError(this, Local(message));
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    CentreOnFirstShow(this, centred_);
}

void Form1::closeEvent(QCloseEvent* event) {
    // The receiver window belongs to this one: closed by its title bar as by Exit, this
    // window takes it along, and listening ends as Stop ends it.
    if (receiver_) {
        receiver_->StopListening();
        receiver_->close();
    }
    QMainWindow::closeEvent(event);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only a single local file is accepted; other drags keep the no-drop cursor.
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void Form1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        event->acceptProposedAction();
        // Once the drop is over, so that a question does not hold up the program it came from.
        QTimer::singleShot(0, this, [this, path = urls.first().toLocalFile()] {
            if (!RefusedWhileDecoding() && MayStopListening(QStringLiteral("Opening"), path)) {
                OpenLog(path);
            }
        });
    }
}

}  // namespace skellan::ui
