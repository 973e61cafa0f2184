/*
 * Builds the verification results dialog and the wiring advice dialog. ShowVerificationResults
 * parses the report text and fills the three pages of one reused results dialog. It shows that
 * dialog only when some page is visible, and then shows the advice dialog. When a memory-view
 * source is set, the results dialog offers a button. The button asks the source for the read-back
 * and file images and opens a memory view built from them.
 */
#include "control/gui/verification_windows.h"

#include <QBrush>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "control/core/diagnostics_wizard.h"
#include "control/gui/memory_view_window.h"

namespace tyx {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Columns with an empty heading get zero width and stay hidden; the fourth memory column is one of
// these.
QTreeWidget* MakeList(const char* name, const QStringList& columns, int width, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setHeaderLabels(columns);
    list->setStyleSheet("QTreeView::item { border: 1px solid #d0d0d0; }"); // grid lines
    for (int c = 0; c < columns.size(); ++c) list->setColumnWidth(c, columns[c].isEmpty() ? 0 : width);
    return list;
}

// Rebuilds the list from scratch, with actual and expected right-aligned. Only a truncated list
// gets the marker row. Only then is the fourth column widened to the marker text's width plus 20
// pixels; otherwise it stays at 0 width.
void FillMemoryList(QTreeWidget* list, const std::vector<VerificationRow>& rows, bool truncated) {
    list->clear();
    for (const auto& r : rows) {
        auto* item = new QTreeWidgetItem(list, {Q(r.address), Q(r.actual), Q(r.expected), ""});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->setColumnWidth(3, 0);
    if (truncated) {
        new QTreeWidgetItem(list, {kMarkerCell, kMarkerCell, kMarkerCell, kMoreErrorsText});
        list->setColumnWidth(3, QFontMetrics(list->font()).horizontalAdvance(kMoreErrorsText) + 20);
    }
}

} // namespace

TVerificationDisplay::TVerificationDisplay(QWidget* parent) : QDialog(parent) {
    setObjectName("TVerificationDisplay");
    setWindowTitle("Verification Results");
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);
    const QStringList memoryColumns = {"Address", "Actual", "Expected", ""};

    // The pages are made without a parent and are handed to the tab widget only by Fill, which
    // decides which ones to show.
    programPage_ = new QWidget;
    (new QVBoxLayout(programPage_))
        ->addWidget(proglist_ = MakeList("proglist", memoryColumns, 60, programPage_));
    dataPage_ = new QWidget;
    (new QVBoxLayout(dataPage_))->addWidget(datalist_ = MakeList("datalist", memoryColumns, 60, dataPage_));

    fusePage_ = new QWidget;
    auto* fl = new QVBoxLayout(fusePage_);
    fl->addWidget(new QLabel("Actual Data (Hex)"));
    actualfuses_ = new QLineEdit;
    actualfuses_->setObjectName("actualfuses");
    actualfuses_->setReadOnly(true);
    fl->addWidget(actualfuses_);
    fl->addWidget(new QLabel("Expected Data (Hex)"));
    expectedfuses_ = new QLineEdit;
    expectedfuses_->setObjectName("expectedfuses");
    fl->addWidget(expectedfuses_);
    fl->addWidget(fuselist_ = MakeList("fuselist", {"Actual", "Expected"}, 128, fusePage_));

    auto* viewRow = new QHBoxLayout;
    memoryView_ = new QPushButton("Memory View...", this);
    memoryView_->setObjectName("memoryviewbutton");
    memoryView_->setToolTip("Read the target back and show its memory with the words that differ from the "
                            "file in red");
    // Stays hidden until SetMemoryViewSource gives a non-empty function.
    memoryView_->hide();
    memoryViewStatus_ = new QLabel(this);
    memoryViewStatus_->setObjectName("memoryviewstatus");
    memoryViewStatus_->setWordWrap(true);
    viewRow->addWidget(memoryView_);
    viewRow->addWidget(memoryViewStatus_, 1);
    layout->addLayout(viewRow);
    connect(memoryView_, &QPushButton::clicked, this, [this] { ShowMemoryView(); });
    resize(420, 360);
}

// An empty source hides the button. The status from an earlier attempt is cleared either way.
void TVerificationDisplay::SetMemoryViewSource(MemoryViewSource source) {
    memoryViewSource_ = std::move(source);
    memoryView_->setVisible(bool(memoryViewSource_));
    memoryViewStatus_->clear();
}

bool TVerificationDisplay::ShowMemoryView() {
    if (!memoryViewSource_) return false;
    WordImage readBack, fromFile;
    std::string error;
    // The button is off while the source reads, so it cannot be pressed again while the source
    // runs.
    memoryView_->setEnabled(false);
    const bool ok = memoryViewSource_(readBack, fromFile, error);
    memoryView_->setEnabled(true);
    // On failure the source's error text stays under the button and no view opens.
    if (!ok) {
        memoryViewStatus_->setText(Q(error));
        return false;
    }
    memoryViewStatus_->clear();
    TMemoryView view(BuildMemoryView(readBack, fromFile), this);
    view.exec();
    return true;
}

bool TVerificationDisplay::Fill(const VerificationReport& r) {
    FillMemoryList(proglist_, r.program, r.programTruncated);
    FillMemoryList(datalist_, r.data, r.dataTruncated);
    actualfuses_->setText(Q(r.actualFuses));
    expectedfuses_->setText(Q(r.expectedFuses));
    fuselist_->clear();
    for (const auto& f : r.fuses) {
        auto* item = new QTreeWidgetItem(fuselist_, {Q(f.actual), Q(f.expected)});
        const QBrush brush(f.Differs() ? Qt::red : Qt::black);
        item->setForeground(0, brush);
        item->setForeground(1, brush);
    }
    // QTabWidget::clear removes the tabs without deleting the pages, so the same page widgets are
    // added back on every Fill.
    pages_->clear();
    if (r.ShowProgramPage()) pages_->addTab(programPage_, "Program Memory Results");
    if (r.ShowDataPage()) pages_->addTab(dataPage_, "Data Memory Results");
    if (r.ShowFusePage()) pages_->addTab(fusePage_, "Configuration Fuses");
    const int active = r.ActivePage();
    // 0 selects the program page, 1 the data page and any other value the fuse page. The page is
    // made current only if its tab was added.
    QWidget* activeWidget = active == 0 ? programPage_ : active == 1 ? dataPage_ : fusePage_;
    if (pages_->indexOf(activeWidget) >= 0) pages_->setCurrentWidget(activeWidget);
    // The caller shows the dialog only when this is true.
    return r.AnyPageVisible();
}

Tveriform::Tveriform(IUiService& ui, QWidget* parent) : QDialog(parent) {
    setObjectName("Tveriform");
    setWindowTitle("Verification Errors");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Make sure these requirements for connection from target to tyx jack are satisfied:"));
    QStringList rules;
    for (const auto& line : WiringRules()) {
        std::string rule = line;
        // Without their numbers ("1. ") and the continuation indent.
        if (rule.size() > 3 && rule[0] >= '1' && rule[0] <= '9' && rule[1] == '.')
            rule = rule.substr(3);
        else
            rule = rule.substr(
                rule.find_first_not_of(' ') == std::string::npos ? 0 : rule.find_first_not_of(' '));
        rules << Q(rule);
    }
    auto* rulesBox = new QPlainTextEdit(rules.join('\n'));
    rulesBox->setObjectName("rules");
    rulesBox->setReadOnly(true);
    layout->addWidget(rulesBox);
    layout->addWidget(new QLabel("Other suggestions:"));
    auto* memo1 = new QPlainTextEdit(
        "If all the read values are $3fff for 14 bit pics or $ffff for 16 bit pics or the read \n"
        "values differ from the expected values,check the following:\n"
        "1. Target is present and is properly connected to the tyx jack\n"
        "2. Try switching the modular cable\n"
        "3. Check for noise on the VDD, MCLR, CLK and DATA lines\n"
        "4. Try switching the chip");
    memo1->setObjectName("suggestions1");
    memo1->setReadOnly(true);
    layout->addWidget(memo1);
    auto* memo2 = new QPlainTextEdit(
        "If you get verification errors only for a few locations but all the other locations \n"
        "were properly programmed check the hex file for duplicate values\n"
        "If the expected values are all 0000s then check if the chip is code protected. If \n"
        "so make sure it can be bulk erased(vdd requirement for the bulk \n"
        "erase is satisfied and bulk erase is selected in the options)");
    memo2->setObjectName("suggestions2");
    memo2->setReadOnly(true);
    layout->addWidget(memo2);
    auto* run = new QPushButton("Run the full diagnostic");
    run->setObjectName("diagnosticbutton");
    layout->addWidget(run);
    // ui is captured by reference and must outlive this dialog.
    connect(run, &QPushButton::clicked, this, [&ui] { ui.RunDiagnostics(); });
    resize(560, 460);
}

TVerificationDisplay& VerificationDisplay(QWidget* parent) {
    // One display is created on first use and reused. QPointer becomes null once the display is
    // deleted (for example with its parent), so the next call makes a new one. A parent passed
    // while a display exists is ignored.
    static QPointer<TVerificationDisplay> display;
    if (!display) display = new TVerificationDisplay(parent);
    return *display;
}

void ShowVerificationResults(const std::string& text, IUiService& ui, QWidget* parent) {
    // Empty text shows nothing. A report with no visible page shows neither the results nor the
    // advice.
    if (text.empty()) return;
    TVerificationDisplay& display = VerificationDisplay(parent);
    if (!display.Fill(ParseVerificationReport(text))) return;
    display.exec();
    // The advice comes only after the modal results dialog has been closed.
    ShowVerificationAdvice(ui, parent);
}

void ShowVerificationAdvice(IUiService& ui, QWidget* parent) {
    // A fresh advice dialog is built for each call and destroyed when exec returns.
    Tveriform advice(ui, parent);
    advice.exec();
}

} // namespace tyx
