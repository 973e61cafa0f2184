// The dsPIC interface frame: a target interface frame with the dsPIC values (family byte, thread family,
// ID name and run-button caption).
#pragma once

#include "control/gui/interface_frame.h"

namespace tyx {

class TdsPicI : public TInterfaceFrame {
public:
    TdsPicI(IServiceLibrary& lib, TMessages& messages, IFrameHost& host, QWidget* parent = nullptr)
        : TInterfaceFrame(kDsPicFrame, lib, messages, host, parent) {}
};

} // namespace tyx
