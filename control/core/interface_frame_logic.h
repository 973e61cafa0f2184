// The buttons of the target interface frames ("Pic16 Interface", "Pic18 Interface", "dsPic
// Interface") that run on the user-interface thread, without a window. The window that embeds a frame
// provides the IFrameHost services.
#pragma once

#include <cstdint>
#include <string>

#include "control/core/messages.h"
#include "control/core/service_library.h"

namespace tyx {

// What a frame needs from the window around it.
class IFrameHost {
public:
    virtual ~IFrameHost() = default;
    virtual void DisableAll() = 0;
    virtual void EnableAll() = 0;
    virtual void StatusMessage(const std::string& text) = 0;
    // The target state's running flag (the window's "Run" and "Halt" radio buttons follow it).
    virtual void SetRunning(bool running) = 0;
    // The result box of the window: the whole report of a signal thread.
    virtual void ReportStatus(const std::string& report) = 0;
    // Keeps the window from closing while a signal thread runs.
    virtual void SetBusy(bool busy) = 0;
    // The port text of the connection dialog.
    virtual std::string PortText() const = 0;
};

// The values the three frames differ in.
struct FrameKind {
    const char* label;        // "Pic16"
    const char* caption;      // "Pic16 Interface"
    std::uint8_t familyByte;  // 0x02
    int threadFamily;         // 1
    const char* idName;       // "PIC16"
    const char* runCaption;   // caption of the B6/B7 run button
    bool vddFailureAsMessage; // a "Read Vdd" failure in ShowTyxMessage instead of the error dialog
};

inline constexpr FrameKind kPic16Frame{"Pic16", "Pic16 Interface", 0x02, 1, "PIC16", "Continuous", false};
inline constexpr FrameKind kPic18Frame{"Pic18", "Pic18 Interface", 0x04, 2, "PIC18", "Continuous", true};
inline constexpr FrameKind kDsPicFrame{"dsPic", "dsPic Interface", 0x10, 4, "DSPIC", "Square Wave", false};

class TInterfaceFrameLogic {
public:
    TInterfaceFrameLogic(const FrameKind& kind, IServiceLibrary& lib, TMessages& messages, IFrameHost& host)
        : kind_(kind), lib_(lib), messages_(messages), host_(host) {}

    void VppClicked();
    void VddClicked();
    void VssClicked();
    void SingleShotClicked();
    void ReadVddClicked();

    const FrameKind& Kind() const { return kind_; }

private:
    template <class Call> void Simple(Call call, const std::string& success, int running);
    const FrameKind& kind_;
    IServiceLibrary& lib_;
    TMessages& messages_;
    IFrameHost& host_;
};

} // namespace tyx
