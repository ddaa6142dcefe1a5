#pragma once

#include <QWidget>

#include "skellan/telemetry/channel_table.h"

class QListWidget;

namespace skellan::ui {

// The info window "Form2": title, version, credits, a picture, and the number of samples
// of every channel as it was when the window was opened.
class Form2 : public QWidget {
    Q_OBJECT

  public:
    explicit Form2(const Module1& module, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    // For live decoding: the counts as they are now.
    void RefreshCounts(const Module1& module);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QListWidget* list_;
    bool centred_ = false;
};

}  // namespace skellan::ui
