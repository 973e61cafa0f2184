// The target diagnostics wizard Tftargeterror and its chip selection window Tfmavselpart.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "common/chip_record.h"
#include "control/core/diagnostics_wizard.h"

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tyx {

class Tfmavselpart : public QDialog {
    Q_OBJECT
public:
    Tfmavselpart(const qel::DeviceDatabase& db, std::uint8_t familySet, QWidget* parent = nullptr);
    // Sets the controls from the record of the combo's text.
    void ShowChipInfo();
    // The chosen name when closed with "OK", the empty text otherwise.
    std::string Choice() const;

private:
    const qel::DeviceDatabase& db_;
    QComboBox* target_;
    QLineEdit* compiler_;
    QCheckBox *betaSupport_, *tyxHeader_, *threeVolt_, *noDevice_, *tyxBeta_;
    QListWidget *tools_, *debugging_;
};

// Runs the chip selection window modally (SelectTargetChip). Tests replace the window through
// SetChipSelector.
using ChipSelectorFn = std::function<std::string(const qel::DeviceDatabase& db, std::uint8_t familySet)>;
std::string SelectTargetChip(const qel::DeviceDatabase& db, std::uint8_t familySet,
                             QWidget* parent = nullptr);
void SetChipSelector(ChipSelectorFn selector);

class Tftargeterror : public QDialog {
    Q_OBJECT
public:
    Tftargeterror(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                  const qel::DeviceDatabase& db, std::string pictureFile, QWidget* parent = nullptr);
    ~Tftargeterror() override;
    TDiagnosticsWizard& Logic() { return logic_; }

protected:
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();
    void SignalTick();

    TDiagnosticsWizard logic_;
    const qel::DeviceDatabase& db_;
    QTabWidget* notebook_;
    QLabel *vdd_, *singlelbl_, *expdevid_;
    QPlainTextEdit *vddmemo_, *supportmemo_, *vppmemo_, *deviceidmemo_, *scopememo_;
    QPushButton *singlebut_, *vppbutton_, *scopebut_;
    QTimer* signalTimer_;
};

// ShowDiagnostics: the wizard, modal, on its first page.
void ShowDiagnostics(IDiagnosticsCalls& calls, IUiService& ui, DiagnosticsState& state,
                     const qel::DeviceDatabase& db, const std::string& pictureFile,
                     QWidget* parent = nullptr);

} // namespace tyx
