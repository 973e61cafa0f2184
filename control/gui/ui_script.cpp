/*
 * Splits the script into steps and runs them against the attached window from a 50 ms timer, one
 * step per tick. Each step is only started when its control is enabled and no step is already
 * running. After the last step the window is closed.
 */
#include "control/gui/ui_script.h"

#include <iostream>
#include <sstream>

#include <QAbstractButton>
#include <QSpinBox>
#include <QWidget>

namespace tyx {

namespace {
constexpr int kPollMs = 50;
} // namespace

// "PortNumber=3;Port;;SaveResults=out.txt" gives three steps: ("PortNumber", "3"), ("Port", none)
// and ("SaveResults", "out.txt"). The empty item is skipped, and only the first '=' splits.
TUiScript::TUiScript(const std::string& steps) {
    std::stringstream in(steps);
    std::string item;
    while (std::getline(in, item, ';')) {
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            steps_.push_back({item, std::nullopt});
        else
            steps_.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &TUiScript::Tick);
}

void TUiScript::Attach(QWidget* window) {
    window_ = window;
    // An empty script never starts the timer, so it never closes the window.
    if (!steps_.empty()) timer_.start();
}

std::optional<std::string> TUiScript::TakeFileAnswer() {
    auto answer = std::move(fileAnswer_);
    fileAnswer_.reset();
    return answer;
}

void TUiScript::Tick() {
    // A step's own work may let the timer fire again (the window pumps events while it waits).
    if (running_ || !window_ || !window_->isVisible()) return;
    if (next_ == steps_.size()) {
        timer_.stop();
        window_->close();
        return;
    }
    const Step& step = steps_[next_];
    auto* control = window_->findChild<QWidget*>(QString::fromStdString(step.name));
    // Any other kind of widget fails the same way as a missing one. Setting next_ to the end makes
    // the next tick close the window.
    if (!control || !(qobject_cast<QSpinBox*>(control) || qobject_cast<QAbstractButton*>(control))) {
        std::cerr << "script: no control \"" << step.name << "\" in " << window_->objectName().toStdString()
                  << '\n';
        ok_ = false;
        next_ = steps_.size();
        return;
    }
    // The step stays pending and is tried again on the next tick.
    if (!control->isEnabled()) return;
    ++next_;
    running_ = true;
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        // A step without a value leaves the spin box as it is. A non-number gives 0, which
        // QSpinBox clamps to its range.
        spin->setValue(step.value ? std::atoi(step.value->c_str()) : spin->value());
    } else {
        // The answer lives only while click() runs, so only a dialog that the click opens can take
        // it.
        fileAnswer_ = step.value;
        qobject_cast<QAbstractButton*>(control)->click();
        fileAnswer_.reset();
    }
    running_ = false;
}

} // namespace tyx
