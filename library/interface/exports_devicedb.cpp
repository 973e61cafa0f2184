// DBG_SET_DIRECTORY: chooses the device database file of the installation the host program belongs
// to. Takes no busy flag and needs no connection.
#include "common/install_dirs.h"
#include "include/qeltyx/dbg.h"
#include "library/interface/application_info.h"

using namespace qel;

extern "C" {

QELTYX_API qel_bool DBG_SET_DIRECTORY(void) {
    try {
        SelectDeviceDatabase(TApplicationInfo::Instance().HostExePath());
    } catch (...) {
        // Always true; lookups then find nothing.
    }
    return 1;
}

} // extern "C"
