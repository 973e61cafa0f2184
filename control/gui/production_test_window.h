// The production test window "Production Test": the revision number ("Get", "Set"), the unit type,
// the test results and "Test" / "Done". It reads the revision each time it is shown.
//
// objectNames: "RevisionNumber" (spin edit), "Get", "Set", "UnitType" (label), "TestResults" (group),
// "Results" (text box), "Test", "Done".
#pragma once

#include <functional>

#include <QDialog>

#include "control/core/production_test.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tyx {

class TprdTst : public QDialog, private IProductionView {
    Q_OBJECT
public:
    // portText: the connection dialog's port text at the time "Test" is pressed.
    TprdTst(IServiceLibrary& lib, TMessages& messages, std::function<std::string()> portText,
            QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    int RevisionNumber() const override;
    void SetRevisionNumber(int n) override;
    void SetUnitType(const std::string& text) override;
    void SetResults(const std::vector<std::string>& lines) override;
    void SetControlsEnabled(bool enabled) override;

    TProductionTest logic_;
    std::function<std::string()> portText_;
    QSpinBox* revision_;
    QLabel* unitType_;
    QPlainTextEdit* results_;
    QPushButton *get_, *set_, *test_, *done_;
};

} // namespace tyx
