#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "skellan/archive/archive.h"
#include "skellan/ui/archive_keeper.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace skellan::ui {

class HistoryPlot;
class PassTableModel;

// History > Show...: what the archive holds, over days and years. Channels are chosen on
// the left (at most two units at once), the station and the time range above; the plot
// shows them against UTC, and the table below lists the passes in the range with each
// chosen channel's least, greatest and mean value. Export... writes the samples shown to
// a CSV file.
class HistoryWindow : public QWidget {
    Q_OBJECT

  public:
    enum class Range { LastPass, Day, Week, Month, Year, All, Between };

    explicit HistoryWindow(const ArchiveSettings& settings, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Opens the archive again (after an import, or new settings) and shows it.
    void Reload();
    void ShowRange(Range range);
    void ShowBetween(UtcSeconds from, UtcSeconds to);
    void SetChannels(const std::vector<int>& channels);
    void SetStation(const QString& callsign);  // empty: every station
    std::vector<int> channels() const;

    // Writes the samples of the chosen channels and station in the shown time range.
    bool ExportShown(const QString& path);
    void SetExportFileChooser(std::function<QString(QWidget*, const QString&)> chooser);

    HistoryPlot* plot() const { return plot_; }
    QTableView* passesTable() const { return passes_; }
    QListWidget* channelList() const { return channelList_; }
    QString statusText() const;

  private:
    void BuildControls();
    void OnChannelChanged(int row);
    void Redraw();
    void FillPasses();
    QString Readout(UtcSeconds time, UtcSeconds within);
    QString Station() const;
    void ShowStatus(const QString& text, bool problem = false);
    void ExportCommand();

    ArchiveSettings settings_;
    std::unique_ptr<archive::Archive> archive_;
    std::optional<std::pair<UtcSeconds, UtcSeconds>> span_;
    UtcSeconds chosenFrom_ = 0, chosenTo_ = 1;
    std::function<QString(QWidget*, const QString&)> chooseExportFile_;
    bool filling_ = false;

    QComboBox* station_ = nullptr;
    QComboBox* range_ = nullptr;
    QDateTimeEdit* fromEdit_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QPushButton* export_ = nullptr;
    QListWidget* channelList_ = nullptr;
    HistoryPlot* plot_ = nullptr;
    QTableView* passes_ = nullptr;
    PassTableModel* passModel_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace skellan::ui
