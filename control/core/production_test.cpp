/*
 * Drives the production test and troubleshooter windows through IServiceLibrary and reports
 * through their view interfaces. TProductionTest reads and writes the revision byte, whose top
 * three bits name the unit type and whose low five bits are the revision number, and runs eight
 * library tests in order. TTroubleshooter brackets each button's steps between BeginTest and
 * EndTest, which disable the controls and set Busy in the meantime; each failed step adds a line.
 * SaveResultLines writes a result list through a temporary file and a rename.
 */
#include "control/core/production_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tyx {

namespace {
std::string Upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

std::string UnitTypeText(std::uint8_t revision) {
    // Only bits 7-5 count: e.g. revision 0x45 masks to 0x40 = 64, TYXN.
    switch (revision & 0xE0) {
    case 0:
        return "TYXR";
    case 32:
        return "TYXR-7";
    case 64:
        return "TYXN";
    case 96:
        return "TYXN-9";
    case 128:
        return "TYXR-K";
    case 160:
        return "TYXR-9";
    default:
        return "Unknown TYX type";
    }
}

void TProductionTest::ShowUnitType() {
    std::uint8_t revision = 0;
    std::string error;
    if (lib_.ReadRevision(revision, error))
        view_.SetUnitType(UnitTypeText(revision));
    else
        view_.SetResults({error});
}

void TProductionTest::GetClicked() {
    std::uint8_t revision = 0;
    std::string error;
    if (!lib_.ReadRevision(revision, error)) {
        view_.SetResults({error});
        return;
    }
    // Only the low five bits are the revision number shown in the spin edit.
    view_.SetRevisionNumber(revision & 0x1F);
    view_.SetResults({"Revision number read"});
    ShowUnitType();
}

void TProductionTest::SetClicked() {
    std::uint8_t revision = 0;
    std::string error;
    if (!lib_.ReadRevision(revision, error)) return;
    // Keeps the unit-type bits read from the unit and replaces only the revision bits; e.g. read
    // 0x45 with spin value 9 writes 0x49. A failed read returns without writing or showing
    // anything.
    const auto byte = std::uint8_t((view_.RevisionNumber() & 0x1F) | (revision & 0xE0));
    if (lib_.WriteRevision(byte, error)) {
        view_.SetResults({"Revision number set"});
        ShowUnitType();
    } else {
        view_.SetResults({error});
    }
}

void TProductionTest::TestClicked(const std::string& portText) {
    const std::string port = Upper(portText);
    // The longer name is tested first because it also contains 'QEL'. Among QEL ports only 'QEL
    // TYX-N' runs the test, and only after TyxnCheck passes.
    if (port.find("QEL KELDO") != std::string::npos) {
        messages_.ShowTyxMessage("unit wrongly enumerated", "TYX", kOk);
    } else if (port.find("QEL") != std::string::npos) {
        if (!lib_.TyxnCheck())
            messages_.ShowTyxMessage("wrong unit ", "TYX", kOk);
        else if (port.find("QEL TYX-N") != std::string::npos)
            RunSequence(false);
    } else if (port.find("COM") != std::string::npos) {
        RunSequence(true);
    } else {
        messages_.ShowTyxMessage("unit not enumerated", "TYX", kOk);
    }
}

void TProductionTest::RunSequence(bool unitTypeOnly) {
    std::uint8_t revision = 0;
    std::string error;
    if (!lib_.ReadRevision(revision, error)) {
        view_.SetResults({error});
        return;
    }
    // COM ports test with revision number zero, keeping only the type bits.
    if (unitTypeOnly) revision &= 0xE0;
    view_.SetControlsEnabled(false);
    struct Enable {
        IProductionView& v;
        ~Enable() { v.SetControlsEnabled(true); }
    } enable{view_};
    view_.SetResults({});
    ProductionResult result;
    // Tests run from 1 to 8; the first failure stops the run and is reported with its number, and
    // the summary shows the result of test 8.
    for (int test = 1; test <= 8; ++test) {
        if (!lib_.TestProduction(test, revision, result, error)) {
            view_.SetResults({"(Test #" + std::to_string(test) + ") " + error});
            return;
        }
    }
    view_.SetResults({"All tests passed", "Firmware Version: " + result.firmware,
                      "Current: " + std::to_string(result.current) + "mA",
                      "Vdd: " + std::to_string(result.vdd), "Vpp: " + std::to_string(result.vpp)});
}

// ---- troubleshooter ----

std::string PortDescription(int port, int baud) {
    return "Port=" + std::to_string(port) + "\n\r" + "Baud=" + std::to_string(baud);
}

// Codes 4 and 5 are not used; 250000 has a code but is not among TestedRates.
std::uint8_t BaudCode(int baud) {
    switch (baud) {
    case 9600:
        return 0;
    case 19200:
        return 1;
    case 38400:
        return 2;
    case 57600:
        return 3;
    case 115200:
        return 6;
    case 250000:
        return 7;
    default:
        return 255;
    }
}

std::string HexBytes(const std::string& bytes) {
    std::string s;
    // Two hex digits and the terminator fit; e.g. bytes 06 91 give '0691'.
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        s += buf;
    }
    return s;
}

const std::vector<int>& TTroubleshooter::TestedRates() {
    static const std::vector<int> rates{9600, 19200, 38400, 57600, 115200};
    return rates;
}

void TTroubleshooter::BeginTest() {
    view_.ClearLines();
    busy_ = true;
    view_.SetControlsEnabled(false);
}

void TTroubleshooter::EndTest(const std::string& text) {
    // Op adds a line for each failed step, so the success text appears only when every step
    // succeeded.
    if (view_.Lines().empty()) view_.AddLine(text);
    // The results flash red for half a second, with window messages processed so the change is
    // drawn.
    view_.SetResultsRed(true);
    view_.ProcessMessages();
    view_.Wait(500);
    view_.SetResultsRed(false);
    view_.ProcessMessages();
    busy_ = false;
    view_.SetControlsEnabled(true);
}

bool TTroubleshooter::Op(int operation, const std::string& command, std::string& reply,
                         const std::string& prefix) {
    std::string error;
    if (lib_.SendLowLevel(operation, command, reply, error)) return true;
    view_.AddLine(prefix + error);
    return false;
}

void TTroubleshooter::Shown() {
    BeginTest();
    std::string reply;
    Op(kLlStart, "", reply);
    EndTest("Troubleshooter initialized");
}

void TTroubleshooter::Hidden() {
    BeginTest();
    std::string reply;
    // No EndTest follows, so Busy stays true and the controls stay disabled afterwards.
    if (Op(kLlEnd, "", reply)) view_.AddLine("Troubleshooter closed");
}

void TTroubleshooter::PortClicked() {
    BeginTest();
    std::string reply;
    Op(kLlOpen, PortDescription(view_.PortNumber(), 19200), reply);
    Op(kLlClose, "", reply);
    EndTest("Port test finished sucessfully");
}

void TTroubleshooter::ResetClicked() {
    BeginTest();
    std::string reply;
    Op(kLlOpen, PortDescription(view_.PortNumber(), 19200), reply);
    Op(kLlReset, "", reply);
    Op(kLlClose, "", reply);
    EndTest("Reset test finished sucessfully");
}

void TTroubleshooter::BaudRateClicked() {
    BeginTest();
    std::string reply;
    // The unit is reset at 19200 first, so the first rate command goes out at that speed; each
    // later command goes out at the rate the previous test switched to.
    Op(kLlOpen, PortDescription(view_.PortNumber(), 19200), reply);
    Op(kLlReset, "", reply);
    for (int baud : TestedRates()) RateTest(baud);
    Op(kLlClose, "", reply);
    EndTest("Baud rate test finished sucessfully");
}

void TTroubleshooter::RateTest(int baud) {
    const std::string prefix = "Baud " + std::to_string(baud);
    std::string reply;
    const std::string command{char(0x11), char(BaudCode(baud))};
    if (!Op(kLlCommand, command, reply, prefix + ": ")) return;
    // A missing or non-0x06 first byte is reported with the reply in hex, but the read still runs.
    if (reply.empty() || std::uint8_t(reply[0]) != 0x06)
        view_.AddLine(prefix + ": No ack for baud rate command: " + HexBytes(reply));
    if (!Op(kLlRead, "", reply, prefix + ": ")) {
        // the rate's remaining steps still run: the port is reopened at the new rate below
    } else if (reply.size() < 5 || std::uint8_t(reply[2]) != 0x91) {
        view_.AddLine(prefix + ": Bad rsp for baud rate command: " + HexBytes(reply));
    }
    view_.Wait(10);
    // The port is reopened at the new rate even when the ack or the reply was bad.
    Op(kLlOpen, PortDescription(view_.PortNumber(), baud), reply, prefix + ": ");
}

bool SaveResultLines(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file is made in the target's directory so the rename stays on one file system
    // and replaces the file in one step.
    std::string tmpl = (dir / (".~" + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left && ok) {
        const ssize_t n = ::write(fd, p, left);
        // Interrupted writes retry; short writes continue from where they stopped.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) p += n, left -= std::size_t(n);
    }
    // Keeps the write's error before fsync and close can change errno.
    const int savedErrno = errno;
    // Data is synced before the rename, and the mode is then widened from mkstemp's 0600 to 0644.
    ok = ok && ::fsync(fd) == 0;
    ::fchmod(fd, 0644);
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
    // After a good write errno comes from the failed rename, otherwise from the write; the
    // temporary file is removed either way.
    error = "Cannot write " + path + ": " + std::strerror(ok ? errno : savedErrno);
    ::unlink(tmpl.c_str());
    return false;
}

} // namespace tyx
