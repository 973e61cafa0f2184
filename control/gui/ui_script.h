// Scripted presses for a window of an unattended run (tyx --script). The steps are separated by ';':
//   NAME        press the button with that object name
//   NAME=VALUE  a spin box: set it to VALUE; a button: press it and answer the file dialog it opens
//               with VALUE (see TakeFileAnswer)
// Each step waits until its control is enabled (a test in progress disables the window's controls);
// after the last step the window is closed. A step that names no control of the window ends the
// script there and is reported on standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace tyx {

class TUiScript : public QObject {
    Q_OBJECT
public:
    explicit TUiScript(const std::string& steps);
    bool Empty() const { return steps_.empty(); }
    // Runs the steps on window once it is shown.
    void Attach(QWidget* window);
    // The answer for the file dialog of the step being run (nothing when the step gave none).
    std::optional<std::string> TakeFileAnswer();
    // False when a step named no control of the window.
    bool Ok() const { return ok_; }

private:
    void Tick();
    struct Step {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool running_ = false, ok_ = true;
    std::optional<std::string> fileAnswer_;
    QPointer<QWidget> window_;
    QTimer timer_;
};

} // namespace tyx
