// The configuration window Timageconfigure ("Configure"): background picture and target message.
// Object names: "bmpedit", "browsebutton", "textedit", "visiblecheck", "xedit", "yedit", "okbutton",
// "applybutton", "cancelbutton".
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "control/core/target_state.h"

class QLineEdit;
class QCheckBox;
class QSpinBox;

namespace tyx {

class Timageconfigure : public QDialog {
    Q_OBJECT
public:
    Timageconfigure(TTargetState& state, QWidget* parent = nullptr);
    // Where "not a valid file" is reported (a plain message box by default).
    std::function<void(const std::string&)> plainMessage;

    bool Apply(); // "Apply": stores the values when the image file exists
    void Ok();
    void Cancel();

private:
    TTargetState& state_;
    QLineEdit* bmp_;
    QLineEdit* text_;
    QCheckBox* visible_;
    QSpinBox* x_;
    QSpinBox* y_;
    std::string keptBmp_, keptText_;
    bool keptVisible_ = true;
    int keptX_ = 0, keptY_ = 0;
};

} // namespace tyx
