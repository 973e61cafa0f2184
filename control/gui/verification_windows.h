// The verification results window (differences by memory, configuration fuses in red where the read
// and expected settings differ) and the verification advice window.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "control/core/memory_view.h"

#include "control/core/ui_service.h"
#include "control/core/verification_report.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QLineEdit;

namespace tyx {

class TVerificationDisplay : public QDialog {
    Q_OBJECT
public:
    explicit TVerificationDisplay(QWidget* parent = nullptr);
    // Fills the lists anew; returns false (and shows nothing) when no page is visible.
    bool Fill(const VerificationReport& report);

    // Where "Memory View..." (memoryviewbutton) gets the read-back image of the target and the image of
    // the file loaded into it; false with the reason, which the label memoryviewstatus shows. Without a
    // source the button is hidden.
    using MemoryViewSource =
        std::function<bool(WordImage& readBack, WordImage& fromFile, std::string& error)>;
    void SetMemoryViewSource(MemoryViewSource source);
    // Builds the memory view from the source and shows it modally; false when the source failed.
    bool ShowMemoryView();

private:
    QTabWidget* pages_;
    QWidget *programPage_, *dataPage_, *fusePage_;
    QTreeWidget *proglist_, *datalist_, *fuselist_;
    QLineEdit *actualfuses_, *expectedfuses_;
    QPushButton* memoryView_;
    QLabel* memoryViewStatus_;
    MemoryViewSource memoryViewSource_;
};

class Tveriform : public QDialog {
    Q_OBJECT
public:
    Tveriform(IUiService& ui, QWidget* parent = nullptr);
};

// The results window (kept for the whole run) filled from the library's report and shown modally,
// followed by the advice window; an empty report or one without visible pages shows nothing.
void ShowVerificationResults(const std::string& text, IUiService& ui, QWidget* parent = nullptr);
void ShowVerificationAdvice(IUiService& ui, QWidget* parent = nullptr);
// The results window of the run (created on first use).
TVerificationDisplay& VerificationDisplay(QWidget* parent = nullptr);

} // namespace tyx
