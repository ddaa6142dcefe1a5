/*
 * Shows the archive's history in one window: station and range pickers, date edits, a checklist of
 * channels, the HistoryPlot, a table of passes with per-channel statistics, and a status line.
 * Reload opens the archive and fills the station list, ShowRange turns a range choice into times,
 * and ShowBetween sets the plot's limits and range. Redraw then fetches one binned series per
 * checked channel, and FillPasses fetches the passes of the shown range. The plot's rangeChanged
 * and resetRequested signals lead back to Redraw and FillPasses, so every pan or zoom refetches.
 * The filling_ flag is raised whenever this code changes a widget itself, so the widgets' change
 * signals don't re-enter ShowRange, ShowBetween or OnChannelChanged.
 */
#include "skellan/ui/history_window.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>
#include <variant>

#include "skellan/archive/archive_files.h"
#include "skellan/archive/server_address.h"
#include "skellan/files/output_file.h"
#include "skellan/telemetry/display_sink.h"
#include "skellan/telemetry/number_format.h"
#include "skellan/telemetry/utc_time.h"
#include "skellan/ui/history_plot.h"

namespace skellan::ui {
namespace {

// Colours handed to traces in the order they are built, starting over after the last one.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                           QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                           QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

struct ChannelName {
    QString name, unit;
};

// Names and units come from a Module1 set up by InitChannels with a NullDisplay; names are
// trimmed, and units are kept as given.
std::array<ChannelName, kChannelCount> ChannelNames() {
    Module1 module;
    NullDisplay display;
    InitChannels(module, display);
    std::array<ChannelName, kChannelCount> names;
    for (int i = 0; i < kChannelCount; ++i) {
        names[i] = {QString::fromStdString(module.Channels[i].Name).trimmed(),
                    QString::fromStdString(module.Channels[i].Unit)};
    }
    return names;
}

const std::array<ChannelName, kChannelCount>& Names() {
    // Built once, on first use, and shared by the checklist, the table headers, Redraw and the
    // unit checks.
    static const auto names = ChannelNames();
    return names;
}

// Times from the archive or the user, kept where no sum or difference of two overflows.
UtcSeconds Bounded(UtcSeconds time) {
    constexpr UtcSeconds kFarthest = std::int64_t{1} << 40;
    return std::clamp(time, -kFarthest, kFarthest);
}

QDateTime ToDateTime(UtcSeconds time) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc());
}

QString Utc(UtcSeconds time) {
    return QString::fromStdString(FormatUtc(time));
}

}  // namespace

// The passes in the range, with a column for each chosen channel's minimum, maximum and mean.
class PassTableModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces everything inside a model reset, so views ask again for rows, columns and headers.
    void Set(std::vector<archive::Pass> passes, std::vector<int> channels) {
        beginResetModel();
        passes_ = std::move(passes);
        channels_ = std::move(channels);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(passes_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        // Five fixed columns, then three per chosen channel.
        return parent.isValid() ? 0 : kFixed + 3 * static_cast<int>(channels_.size());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        static const QString fixed[kFixed] = {
            QStringLiteral("Start (UTC)"), QStringLiteral("End (UTC)"), QStringLiteral("Station"),
            QStringLiteral("Samples"), QStringLiteral("Source")};
        if (section < kFixed) {
            return fixed[section];
        }
        // Section 9 maps to (9 - 5) / 3 = 1, the second chosen channel, and (9 - 5) % 3 = 1, its
        // max.
        const int channel = channels_[static_cast<std::size_t>((section - kFixed) / 3)];
        static const QString what[3] = {QStringLiteral("min"), QStringLiteral("max"),
                                        QStringLiteral("mean")};
        return QStringLiteral("%1 %2 (%3)")
            .arg(Names()[channel].name, what[(section - kFixed) % 3], Names()[channel].unit);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
            return {};
        }
        const archive::Pass& pass = passes_[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                // "~ " marks a pass whose times are approximate; the table's double-click handler
                // strips it again before parsing.
                return (pass.approximate ? QStringLiteral("~ ") : QString()) + Utc(pass.start);
            case 1:
                return Utc(pass.end);
            case 2:
                return QString::fromStdString(pass.station);
            case 3:
                return QVariant::fromValue<qlonglong>(pass.samples);
            case 4: {
                QStringList sources;
                for (const std::string& source : pass.sources) {
                    sources << QString::fromStdString(source);
                }
                // The cell shows the first source, and its tooltip lists them all, one per line.
                return role == Qt::ToolTipRole ? sources.join(QLatin1Char('\n')) : sources.value(0);
            }
            default:
                break;
        }
        const int channel = channels_[static_cast<std::size_t>((index.column() - kFixed) / 3)];
        // The cell stays empty when the pass holds no statistics for that channel.
        for (const archive::ChannelStats& stats : pass.channels) {
            if (stats.channel == channel) {
                const double values[3] = {stats.min, stats.max, stats.mean};
                return QString::fromStdString(FormatValue(values[(index.column() - kFixed) % 3]));
            }
        }
        return {};
    }

  private:
    static constexpr int kFixed = 5;
    std::vector<archive::Pass> passes_;
    std::vector<int> channels_;
};

HistoryWindow::HistoryWindow(const ArchiveSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    setWindowIcon(QIcon(QStringLiteral(":/skellan/icon32.png")));
    // The default chooser; SetExportFileChooser can replace it.
    chooseExportFile_ = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export"), suggested,
                                            QStringLiteral("CSV Files (*.csv)"), nullptr,
                                            QFileDialog::DontUseNativeDialog);
    };
    // Controls come first, because Reload fills station_ and reads range_.
    BuildControls();
    Reload();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildControls() {
    station_ = new QComboBox(this);
    station_->setObjectName(QStringLiteral("HistoryStation"));
    range_ = new QComboBox(this);
    range_->setObjectName(QStringLiteral("HistoryRange"));
    // ShowRange casts the combo index to Range and back, so these items must stay in Range's
    // order.
    range_->addItems({QStringLiteral("Last pass"), QStringLiteral("Last day"),
                      QStringLiteral("Last week"), QStringLiteral("Last month"),
                      QStringLiteral("Last year"), QStringLiteral("All"),
                      QStringLiteral("Between")});
    fromEdit_ = new QDateTimeEdit(this);
    toEdit_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
        edit->setCalendarPopup(true);
        // Edits act only while "Between" is chosen, and only when the change did not come from
        // this code.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (!filling_ && range_->currentIndex() == static_cast<int>(Range::Between)) {
                ShowBetween(Bounded(fromEdit_->dateTime().toSecsSinceEpoch()),
                            Bounded(toEdit_->dateTime().toSecsSinceEpoch()));
            }
        });
    }
    export_ = new QPushButton(QStringLiteral("Export..."), this);
    export_->setObjectName(QStringLiteral("HistoryExport"));
    connect(export_, &QPushButton::clicked, this, &HistoryWindow::ExportCommand);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Station:"), this));
    top->addWidget(station_);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Range:"), this));
    top->addWidget(range_);
    top->addWidget(fromEdit_);
    top->addWidget(new QLabel(QStringLiteral("to"), this));
    top->addWidget(toEdit_);
    top->addStretch();
    top->addWidget(export_);

    channelList_ = new QListWidget(this);
    channelList_->setObjectName(QStringLiteral("HistoryChannels"));
    // Row i is channel i; channels(), SetChannels and OnChannelChanged rely on that.
    for (int i = 0; i < kChannelCount; ++i) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 (%2)").arg(Names()[i].name, Names()[i].unit), channelList_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    channelList_->setMaximumWidth(210);
    connect(channelList_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { OnChannelChanged(channelList_->row(item)); });

    plot_ = new HistoryPlot(this);
    plot_->SetReadout([this](UtcSeconds time, UtcSeconds within) { return Readout(time, within); });
    // A pan, zoom or resize fetches columns and passes for the plot's new range.
    connect(plot_, &HistoryPlot::rangeChanged, this, [this] {
        Redraw();
        FillPasses();
    });
    connect(plot_, &HistoryPlot::resetRequested, this, [this] {
        // Goes back to the range last given to ShowBetween.
        plot_->SetRange(chosenFrom_, chosenTo_);
        Redraw();
        FillPasses();
    });

    passModel_ = new PassTableModel(this);
    passes_ = new QTableView(this);
    passes_->setObjectName(QStringLiteral("HistoryPasses"));
    passes_->setModel(passModel_);
    passes_->verticalHeader()->hide();
    passes_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    passes_->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(passes_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // A pass double-clicked fills the plot.
        const QString start = passModel_->index(index.row(), 0).data().toString();
        const QString end = passModel_->index(index.row(), 1).data().toString();
        const auto from =
            archive::ParseUtc(start.mid(start.startsWith(QLatin1Char('~')) ? 2 : 0).toStdString());
        const auto to = archive::ParseUtc(end.toStdString(), true);
        if (from && to) {
            // Adds a minute of margin on either side of the pass.
            ShowBetween(*from - 60, *to + 60);
        }
    });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(plot_);
    splitter->addWidget(passes_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(channelList_);
    middle->addWidget(splitter, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(status_);

    // The new index itself is not needed: the current range is shown again for the new station.
    connect(station_, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) {
            ShowRange(static_cast<Range>(range_->currentIndex()));
        }
    });
    connect(range_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) {
            ShowRange(static_cast<Range>(index));
        }
    });
    resize(1150, 720);
}

void HistoryWindow::Reload() {
    // The old archive is dropped first, so after a failed open archive_ is null and ShowRange,
    // Redraw, FillPasses, Readout and ExportShown return early.
    archive_.reset();
    auto opened = archive::Archive::Open(settings_.ChosenTarget());
    if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
        ShowStatus(QString::fromStdString(error->what()), true);
        return;
    }
    archive_ = std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
    filling_ = true;
    // Keeps the station chosen before the reload; if it is gone, findData gives -1 and index 0,
    // All stations, is chosen.
    const QString chosen = station_->currentData().toString();
    station_->clear();
    station_->addItem(QStringLiteral("All stations"), QString());
    try {
        for (const std::string& callsign : archive_->Stations()) {
            const QString name = QString::fromStdString(callsign);
            // A station without a callsign gets a marker as its data, so findData keeps it apart
            // from the empty data of All stations; Station() turns the marker back into an empty
            // callsign.
            station_->addItem(name.isEmpty() ? QStringLiteral("(no callsign)") : name,
                              name.isEmpty() ? QStringLiteral("\x01") : name);
        }
    } catch (const archive::ArchiveError& error) {
        // A failed station list still leaves All stations to choose.
        ShowStatus(QString::fromStdString(error.what()), true);
    }
    station_->setCurrentIndex(std::max(0, station_->findData(chosen)));
    filling_ = false;
    // One ShowRange after filling_ drops, since the index changes above were muted.
    ShowRange(static_cast<Range>(range_->currentIndex()));
}

QString HistoryWindow::Station() const {
    const QString station = station_->currentData().toString();
    return station == QStringLiteral("\x01") ? QString() : station;
}

void HistoryWindow::ShowRange(Range range) {
    if (!archive_) {
        return;
    }
    // Sets the combo without its handler calling ShowRange again.
    filling_ = true;
    range_->setCurrentIndex(static_cast<int>(range));
    filling_ = false;
    try {
        span_ = archive_->Span(Station().toStdString());
        if (span_) {
            // Clamped so the day, year and margin arithmetic below cannot overflow; with no
            // samples, span_ is empty and last is 0.
            span_ = std::make_pair(Bounded(span_->first), Bounded(span_->second));
        }
    } catch (const archive::ArchiveError& error) {
        ShowStatus(QString::fromStdString(error.what()), true);
        return;
    }
    const UtcSeconds last = span_ ? span_->second : 0;
    // The defaults are the day before the newest sample, ending a minute past it. Day uses them
    // unchanged, and LastPass falls back on them.
    UtcSeconds from = last - 86400, to = last + 60;
    switch (range) {
        case Range::LastPass: {
            archive::Selection selection;
            // Looks back three days from the newest sample and takes the last pass found, with a
            // minute on either side; channel 0 alone is asked for, which is enough to list passes.
            selection.from = last - 86400 * 3;
            selection.station = Station().toStdString();
            selection.channels = {0};
            const auto passes = archive_->Passes(selection);
            if (!passes.empty()) {
                from = passes.back().start - 60;
                to = passes.back().end + 60;
            }
            break;
        }
        case Range::Day:
            break;
        case Range::Week:
            from = last - 7 * 86400;
            break;
        case Range::Month:
            from = last - 30 * 86400;
            break;
        case Range::Year:
            from = last - 365 * 86400;
            break;
        case Range::All:
            if (span_) {
                // A margin of 1% of the archive's time, at least a minute: a ten-day span of
                // 864000 seconds gets 8640 seconds each side.
                const UtcSeconds margin = std::max<UtcSeconds>(60, (last - span_->first) / 100);
                from = span_->first - margin;
                to = last + margin;
            }
            break;
        case Range::Between:
            from = Bounded(fromEdit_->dateTime().toSecsSinceEpoch());
            to = Bounded(toEdit_->dateTime().toSecsSinceEpoch());
            break;
    }
    // A Between range that is empty or inverted also goes through here, which stretches it to a
    // minute after from.
    if (range != Range::Between || to <= from) {
        ShowBetween(from, std::max(to, from + 60));
        filling_ = true;
        range_->setCurrentIndex(static_cast<int>(range));
        filling_ = false;
        return;
    }
    ShowBetween(from, to);
}

void HistoryWindow::ShowBetween(UtcSeconds from, UtcSeconds to) {
    from = Bounded(from);
    to = std::max(Bounded(to), from + 1);
    // Remembered for the plot's double-click reset.
    chosenFrom_ = from;
    chosenTo_ = to;
    // Zooming out goes as far as the archive's time and a tenth of it on either side, at
    // least a minute in all, and always as far as the range chosen.
    UtcSeconds earliest = from, latest = to;
    if (span_) {
        // Example: a 20-second archive has margin 2 and shortBy 60 - 20 - 4 = 36, adding 18 more
        // seconds on each side for 60 in all. The limits are also never narrower than the chosen
        // range.
        const UtcSeconds margin = (span_->second - span_->first) / 10;
        const UtcSeconds shortBy =
            std::max<UtcSeconds>(0, 60 - (span_->second - span_->first) - 2 * margin);
        earliest = std::min(earliest, span_->first - margin - shortBy / 2);
        latest = std::max(latest, span_->second + margin + (shortBy - shortBy / 2));
    }
    plot_->SetLimits(earliest, latest);
    // Edit updates are muted, so their dateTimeChanged does not call ShowBetween again.
    filling_ = true;
    fromEdit_->setDateTime(ToDateTime(from));
    toEdit_->setDateTime(ToDateTime(to));
    filling_ = false;
    plot_->SetRange(from, to);
    // SetTraces inside Redraw is what repaints the plot.
    Redraw();
    FillPasses();
}

void HistoryWindow::SetChannels(const std::vector<int>& channels) {
    // Checks are set muted, so itemChanged does not run OnChannelChanged for each row. The single
    // call with row -1 then redraws, and -1 also skips the two-unit undo, so the given list is
    // taken as it is.
    filling_ = true;
    for (int i = 0; i < kChannelCount; ++i) {
        const bool wanted = std::find(channels.begin(), channels.end(), i) != channels.end();
        channelList_->item(i)->setCheckState(wanted ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    OnChannelChanged(-1);
}

void HistoryWindow::SetStation(const QString& callsign) {
    // Looks up the normalized callsign, and an unknown station falls back to All stations. A
    // changed index runs the station handler, which shows the current range again.
    station_->setCurrentIndex(std::max(0, station_->findData(NormalizedCallsign(callsign))));
}

std::vector<int> HistoryWindow::channels() const {
    // Channel numbers in ascending order.
    std::vector<int> chosen;
    for (int i = 0; i < kChannelCount; ++i) {
        if (channelList_->item(i)->checkState() == Qt::Checked) {
            chosen.push_back(i);
        }
    }
    return chosen;
}

void HistoryWindow::OnChannelChanged(int row) {
    if (filling_) {
        return;
    }
    // At most two units: one axis on each side.
    QStringList units;
    for (const int channel : channels()) {
        if (!units.contains(Names()[channel].unit)) {
            units << Names()[channel].unit;
        }
    }
    // Only a change from the checklist (row 0 or more) is undone: that row is unchecked muted, and
    // the plot and table keep what they showed.
    if (units.size() > 2 && row >= 0) {
        filling_ = true;
        channelList_->item(row)->setCheckState(Qt::Unchecked);
        filling_ = false;
        ShowStatus(QStringLiteral("At most two units at once: %1 is neither %2 nor %3.")
                       .arg(Names()[row].unit, units[0], units[1]),
                   true);
        return;
    }
    Redraw();
    FillPasses();
}

void HistoryWindow::Redraw() {
    if (!archive_) {
        return;
    }
    std::vector<HistoryPlot::Trace> traces;
    QStringList units;
    std::int64_t samples = 0;
    try {
        for (const int channel : channels()) {
            HistoryPlot::Trace trace;
            trace.channel = channel;
            trace.name = Names()[channel].name;
            trace.unit = Names()[channel].unit;
            if (!units.contains(trace.unit)) {
                units << trace.unit;
            }
            // Axis 0 gets the first unit among the checked channels, and axis 1 the second.
            trace.axis = static_cast<int>(units.indexOf(trace.unit));
            trace.colour = kColours[traces.size() % std::size(kColours)];
            // One column per plot pixel, for the plot's current range and the chosen station.
            trace.columns = archive_->Series(channel, plot_->from(), plot_->to(), plot_->columns(),
                                             Station().toStdString());
            for (const archive::Column& column : trace.columns) {
                samples += column.count;
            }
            traces.push_back(std::move(trace));
        }
    } catch (const archive::ArchiveError& error) {
        // On an archive error the plot keeps its old traces.
        ShowStatus(QString::fromStdString(error.what()), true);
        return;
    }
    plot_->SetTraces(std::move(traces));
    // An empty archive gets a hint in place of a sample count.
    if (!span_) {
        ShowStatus(QStringLiteral("The archive %1 holds no samples yet: open a log, or use File > "
                                  "Import into archive...")
                       .arg(QString::fromStdString(archive_->name())));
        return;
    }
    ShowStatus(QStringLiteral("%1 to %2: %3 samples of the chosen channels. Archive: %4")
                   .arg(Utc(plot_->from()), Utc(plot_->to()))
                   .arg(samples)
                   .arg(QString::fromStdString(archive_->name())));
}

void HistoryWindow::FillPasses() {
    if (!archive_) {
        return;
    }
    archive::Selection selection;
    selection.from = plot_->from();
    selection.to = plot_->to();
    selection.station = Station().toStdString();
    selection.channels = channels();
    if (selection.channels.empty()) {
        selection.channels = {6};  // the statistics of none: Battery Voltage stands in
    }
    try {
        // Table columns follow the checked channels only, so with none checked it shows just the
        // fixed columns.
        passModel_->Set(archive_->Passes(selection), channels());
    } catch (const archive::ArchiveError& error) {
        ShowStatus(QString::fromStdString(error.what()), true);
    }
}

QString HistoryWindow::Readout(UtcSeconds time, UtcSeconds within) {
    if (!archive_) {
        return {};
    }
    QStringList lines;
    try {
        for (const HistoryPlot::Trace& trace : plot_->traces()) {
            // The nearest sample within `within` seconds of the hovered time; channels without one
            // are left out of the text.
            const auto sample =
                archive_->Nearest(trace.channel, time, within, Station().toStdString());
            if (!sample) {
                continue;
            }
            // Two lines per trace: value, unit and time, then the station and source file indented
            // below.
            lines << QStringLiteral("%1: %2 %3 at %4%5\n    %6, %7")
                         .arg(trace.name, QString::fromStdString(FormatValue(sample->value)),
                              trace.unit, Utc(sample->time),
                              sample->approximate ? QStringLiteral(" (time approximate)")
                                                  : QString(),
                              QString::fromStdString(sample->station.empty() ? "this station"
                                                                             : sample->station),
                              QString::fromStdString(sample->sourcePath));
        }
    } catch (const archive::ArchiveError&) {
        // An archive error gives no tooltip rather than a status message.
        return {};
    }
    return lines.join(QLatin1Char('\n'));
}

void HistoryWindow::ShowStatus(const QString& text, bool problem) {
    // Messages about the archive may quote its address as given, password and all.
    status_->setText(QString::fromStdString(
        archive::MessageWithoutPassword(text.toStdString(), settings_.ChosenTarget())));
    // Problems show in red, and any other message clears that colour.
    status_->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
}

QString HistoryWindow::statusText() const {
    return status_->text();
}

void HistoryWindow::SetExportFileChooser(std::function<QString(QWidget*, const QString&)> chooser) {
    chooseExportFile_ = std::move(chooser);
}

void HistoryWindow::ExportCommand() {
    const QString path = chooseExportFile_(this, QStringLiteral("history.csv"));
    // An empty path means the chooser was cancelled.
    if (!path.isEmpty()) {
        ExportShown(path);
    }
}

// Exports the samples of the plot's shown range, station and checked channels, and returns true
// when a file was written.
bool HistoryWindow::ExportShown(const QString& path) {
    if (!archive_) {
        return false;
    }
    archive::Selection selection;
    selection.from = plot_->from();
    selection.to = plot_->to();
    selection.station = Station().toStdString();
    selection.channels = channels();
    if (selection.channels.empty()) {
        ShowStatus(QStringLiteral("Choose the channels to export on the left."), true);
        return false;
    }
    std::variant<OutputPlace, FileError> written = FileError{};
    try {
        // encodeName turns the path into the file system's byte form.
        written =
            archive::ExportSamplesCsv(*archive_, selection, QFile::encodeName(path).toStdString());
    } catch (const archive::ArchiveError& error) {
        ShowStatus(QString::fromStdString(error.what()), true);
        return false;
    }
    if (auto* error = std::get_if<FileError>(&written)) {
        ShowStatus(QString::fromStdString(error->Message()), true);
        return false;
    }
    const OutputPlace& place = std::get<OutputPlace>(written);
    // When the output was moved aside, the place's own note is shown instead of the plain message.
    if (place.movedAside()) {
        ShowStatus(QString::fromStdString(place.Note()));
        return true;
    }
    ShowStatus(QStringLiteral("Exported to %1").arg(path));
    return true;
}

}  // namespace skellan::ui
