/*
 * Lets queued non-input events, such as paints, run during a wait, but only on the application's
 * main thread.
 */
#include "control/gui/idle_hook.h"

#include <QCoreApplication>
#include <QThread>

namespace tyx {

void PumpEventsOnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace tyx
