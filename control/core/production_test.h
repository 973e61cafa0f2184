// The production test of a freshly built unit on its test fixture, and the low-level communication
// troubleshooter, without their windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/core/messages.h"
#include "control/core/service_library.h"

namespace tyx {

// The unit type named by bits 7-5 of a revision byte.
std::string UnitTypeText(std::uint8_t revision);

// The production test window's controls.
class IProductionView {
public:
    virtual ~IProductionView() = default;
    virtual int RevisionNumber() const = 0; // the spin edit, 0-31
    virtual void SetRevisionNumber(int n) = 0;
    virtual void SetUnitType(const std::string& text) = 0;
    virtual void SetResults(const std::vector<std::string>& lines) = 0;
    virtual void SetControlsEnabled(bool enabled) = 0;
};

class TProductionTest {
public:
    TProductionTest(IServiceLibrary& lib, TMessages& messages, IProductionView& view)
        : lib_(lib), messages_(messages), view_(view) {}
    // Showing the window and "Get".
    void GetClicked();
    void SetClicked();
    // "Test" with the connection dialog's port text.
    void TestClicked(const std::string& portText);

private:
    void ShowUnitType();
    void RunSequence(bool unitTypeOnly);
    IServiceLibrary& lib_;
    TMessages& messages_;
    IProductionView& view_;
};

// ---- troubleshooter ----

// "Port=" + port + LF CR + "Baud=" + rate.
std::string PortDescription(int port, int baud);
// The unit's code of a line speed (255 for a speed it does not know).
std::uint8_t BaudCode(int baud);
// Bytes as two-digit upper-case hex without separators.
std::string HexBytes(const std::string& bytes);

// Operations of the low-level command processor.
enum LowLevelOperation {
    kLlStart = 0,
    kLlEnd = 1,
    kLlOpen = 2,
    kLlClose = 3,
    kLlReset = 4,
    kLlCommand = 5,
    kLlRead = 7
};

class ITroubleshooterView {
public:
    virtual ~ITroubleshooterView() = default;
    virtual int PortNumber() const = 0;
    virtual std::vector<std::string> Lines() const = 0;
    virtual void ClearLines() = 0;
    virtual void AddLine(const std::string& line) = 0;
    // Every control but the result box.
    virtual void SetControlsEnabled(bool enabled) = 0;
    virtual void SetResultsRed(bool red) = 0;
    // Lets pending window messages run.
    virtual void ProcessMessages() = 0;
    virtual void Wait(int milliseconds) = 0;
};

class TTroubleshooter {
public:
    TTroubleshooter(IServiceLibrary& lib, ITroubleshooterView& view) : lib_(lib), view_(view) {}
    bool Busy() const { return busy_; }
    void Shown();
    void Hidden();
    void PortClicked();
    void ResetClicked();
    void BaudRateClicked();
    // The baud rates the baud-rate test goes through, in order.
    static const std::vector<int>& TestedRates();

private:
    void BeginTest();
    void EndTest(const std::string& text);
    bool Op(int operation, const std::string& command, std::string& reply, const std::string& prefix = "");
    void RateTest(int baud);
    IServiceLibrary& lib_;
    ITroubleshooterView& view_;
    bool busy_ = false;
};

// Writes lines to path through a temporary file in the same directory and a rename, so the file is
// either the old one or complete. False with error text when it could not be written.
bool SaveResultLines(const std::string& path, const std::vector<std::string>& lines, std::string& error);

} // namespace tyx
