// The PIC16 interface frame: a target interface frame with the PIC16 values (family byte, thread family,
// ID name and run-button caption).
#pragma once

#include "control/gui/interface_frame.h"

namespace tyx {

class TPic16I : public TInterfaceFrame {
public:
    TPic16I(IServiceLibrary& lib, TMessages& messages, IFrameHost& host, QWidget* parent = nullptr)
        : TInterfaceFrame(kPic16Frame, lib, messages, host, parent) {}
};

} // namespace tyx
