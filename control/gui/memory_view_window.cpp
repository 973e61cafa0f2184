/*
 * Builds a modal dialog that shows a MemoryView as a read-only table: one row per view row, with
 * an address column, one column per word and an ASCII column, and the words marked as differing
 * painted white on red. The count label sums up view_.differences. Both the constructor and the
 * "Next difference" button call NextDifference, which walks view_.differences in order through
 * next_, finds each address's cell with CellOf and describes that word in the current-difference
 * label. The dialog holds its own copy of the view, so the table and the difference list cannot
 * drift apart while it is open.
 */
#include "control/gui/memory_view_window.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tyx {

namespace {
// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TMemoryView::TMemoryView(const MemoryView& view, QWidget* parent) : QDialog(parent), view_(view) {
    setObjectName("TMemoryView");
    setWindowTitle("Memory View");
    auto* layout = new QVBoxLayout(this);
    auto* count = new QLabel(this);
    count->setObjectName("differencecount");
    count->setText(view_.differences.empty() ? QString("The read-back image agrees with the file.")
                   : view_.differences.size() == 1
                       ? QString("1 word differs from the file (red).")
                       : QString("%1 words differ from the file (red).").arg(view_.differences.size()));
    layout->addWidget(count);

    QStringList headers{"Address"};
    // With N words per row the headers are "Address", "+0" to "+N-1" and "ASCII", so the ASCII
    // column is at index N+1.
    for (int i = 0; i < kMemoryViewWordsPerRow; ++i) headers << QString("+%1").arg(i);
    headers << "ASCII";
    // The column count comes from the header list, which keeps the ASCII column last; the row
    // count equals the number of view rows.
    table_ = new QTableWidget(int(view_.rows.size()), int(headers.size()), this);
    table_->setObjectName("memorytable");
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No selection colour over the red cells: the difference in sight is named by its own label.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (int r = 0; r < int(view_.rows.size()); ++r) {
        const MemoryViewRow& row = view_.rows[std::size_t(r)];
        table_->setItem(r, 0, new QTableWidgetItem(Q(AddressText(row.address))));
        // Word cells start at table column 1 because column 0 holds the address. A cell whose
        // present flag is false shows "----".
        for (int c = 0; c < int(row.cells.size()); ++c) {
            const MemoryViewCell& cell = row.cells[std::size_t(c)];
            auto* item = new QTableWidgetItem(cell.present ? Q(WordText(cell.value)) : QString("----"));
            if (cell.differs) {
                item->setForeground(Qt::white);
                item->setBackground(QColor(200, 0, 0));
                // The tooltip shows the file's word only when the file has one at that address;
                // otherwise it is empty.
                item->setToolTip(cell.expectedPresent ? "Expected " + Q(WordText(cell.expected)) : QString());
            }
            table_->setItem(r, 1 + c, item);
        }
        // The ASCII text always goes in the last column, however many cells the row has.
        table_->setItem(r, int(headers.size()) - 1, new QTableWidgetItem(Q(row.ascii)));
    }
    table_->resizeColumnsToContents();
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    auto* next = new QPushButton("Next difference", this);
    next->setObjectName("nextdiffbutton");
    next->setEnabled(!view_.differences.empty());
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("okbutton");
    ok->setDefault(true);
    buttons->addWidget(next);
    current_ = new QLabel(this);
    current_->setObjectName("currentdifference");
    buttons->addWidget(current_, 1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(next, &QPushButton::clicked, this, [this] { NextDifference(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The width is the total length of the header sections plus a 40-pixel margin, so every column
    // fits without horizontal scrolling.
    resize(table_->horizontalHeader()->length() + 40, 420);
    if (!view_.differences.empty()) NextDifference(); // the first difference is in sight at once
}

std::pair<int, int> TMemoryView::CellOf(std::uint32_t address) const {
    // Rounds the address down to the start of its row. For example, with 8 words per row, address
    // 0x1B gives start 0x18 and table column 1 + 3 = 4.
    const std::uint32_t start = address - address % kMemoryViewWordsPerRow;
    // Scans the rows in order for the one whose address is that row start; {-1, -1} comes back
    // when no row matches.
    for (int r = 0; r < int(view_.rows.size()); ++r)
        if (view_.rows[std::size_t(r)].address == start) return {r, 1 + int(address - start)};
    return {-1, -1};
}

bool TMemoryView::NextDifference() {
    if (view_.differences.empty()) return false;
    // next_ is the index of the difference to show next. It goes back to 0 after the last one, so
    // repeated presses cycle through all of them.
    if (next_ >= view_.differences.size()) next_ = 0;
    const std::uint32_t address = view_.differences[next_++];
    const auto [row, column] = CellOf(address);
    table_->setCurrentCell(row, column);
    table_->scrollToItem(table_->item(row, column));
    // column - 1 turns the table column back into an index into the row's cells.
    const MemoryViewCell& cell = view_.rows[std::size_t(row)].cells[std::size_t(column - 1)];
    // next_ has already been incremented here, so the first difference reads "1 of n".
    current_->setText(QString("%1 of %2: %3 reads %4, the file holds %5")
                          .arg(next_)
                          .arg(view_.differences.size())
                          .arg(Q(AddressText(address)))
                          .arg(cell.present ? Q(WordText(cell.value)) : QString("nothing"))
                          .arg(Q(WordText(cell.expected))));
    return true;
}

} // namespace tyx
