// The PIC18 interface frame: a target interface frame with the PIC18 values (family byte, thread family,
// ID name and run-button caption).
#pragma once

#include "control/gui/interface_frame.h"

namespace tyx {

class TPic18I : public TInterfaceFrame {
public:
    TPic18I(IServiceLibrary& lib, TMessages& messages, IFrameHost& host, QWidget* parent = nullptr)
        : TInterfaceFrame(kPic18Frame, lib, messages, host, parent) {}
};

} // namespace tyx
