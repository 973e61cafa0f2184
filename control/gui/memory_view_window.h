// The memory view window: the read-back image as rows of address, hex words and ASCII, with the words
// that differ from the loaded file in red.
//
// objectNames: the window "TMemoryView"; the table "memorytable" (columns "Address", "+0".."+7",
// "ASCII"); the labels "differencecount" and "currentdifference"; the buttons "nextdiffbutton" and
// "okbutton".
#pragma once

#include <QDialog>

#include "control/core/memory_view.h"

class QLabel;
class QTableWidget;

namespace tyx {

class TMemoryView : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryView(const MemoryView& view, QWidget* parent = nullptr);
    // The cell shown for a word address (row, column), or {-1, -1} when the view has no such word.
    std::pair<int, int> CellOf(std::uint32_t address) const;
    // Selects the next difference after the current cell (wrapping round); false when there is none.
    bool NextDifference();

private:
    MemoryView view_;
    QTableWidget* table_;
    QLabel* current_;
    std::size_t next_ = 0;
};

} // namespace tyx
