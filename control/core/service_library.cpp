/*
 * Passes each typed service call to the matching entry point of the current library, reached
 * through the binding's table. Each method first refuses with the no-library text when no library
 * is current. It then hands the library byte buffers for its text results and error text, and
 * copies them back into strings afterwards. The error string is written only when a call fails, so
 * callers should read it only after a false result. TyxnCheck alone returns no text.
 */
#include "control/core/service_library.h"

#include "control/core/library_binding.h"
#include "control/core/text_buffers.h"

namespace tyx {

namespace {
// The capacity given to the library with every text buffer, and the most firmware characters sent
// in the version text, so their count fits the single length byte in front of them.
constexpr int kCapacity = 255;
} // namespace

// Every call is refused with the binding's text while no library is current.
#define TYX_SERVICE_REQUIRE(error)                                                                           \
    if (!binding_.HasCurrentLibrary()) {                                                                     \
        error = kNoLibraryText;                                                                              \
        return false;                                                                                        \
    }

bool TServiceLibrary::ReadRevision(std::uint8_t& revision, std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_READ_REVISION(&revision, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::WriteRevision(std::uint8_t revision, std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_WRITE_REVISION(revision, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

// With no error text to give, a missing library answers false without the table being called.
bool TServiceLibrary::TyxnCheck() {
    return binding_.HasCurrentLibrary() && binding_.Table().DBG_TYXN_CHECK();
}

bool TServiceLibrary::TestProduction(int test, std::uint8_t revision, ProductionResult& result,
                                     std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer version, err;
    // Only the firmware test writes the version text: the other tests leave the one it wrote, as
    // they leave the three readings.
    const std::string firmware = result.firmware.substr(0, kCapacity);
    // The version buffer goes in primed with the last firmware text: the first byte holds the
    // length and the characters follow, so "V1.2" goes in as 4 and then the four characters.
    version.data()[0] = std::uint8_t(firmware.size());
    firmware.copy(reinterpret_cast<char*>(version.data() + 1), firmware.size());
    const bool ok = binding_.Table().DBG_TEST_PRODUCTION(std::uint8_t(test), revision, version.data(),
                                                         kCapacity, &result.current, &result.vdd, &result.vpp,
                                                         err.data(), kCapacity);
    // Taken back whatever the verdict, so after a failed test result.firmware holds whatever text
    // the library left in the buffer.
    result.firmware = version.str();
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::SendLowLevel(int operation, const std::string& command, std::string& reply,
                                   std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextArg arg;
    // A command the argument holder refuses ends the call with its error text before the library
    // is called.
    if (!arg.Set(command, error)) return false;
    TextBuffer rep, err;
    const bool ok = binding_.Table().DBG_SEND_LL_COMMAND(operation, arg.data(), rep.data(), kCapacity,
                                                         err.data(), kCapacity);
    // The reply is copied back even when the call fails.
    reply = rep.str();
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::SetProgrammingVoltage(bool on, std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_SET_PROGRAMMING_VOLTAGE(on ? 1 : 0, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::MclrVdd(std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_MCLR_VDD(err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::Halt(std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_HALT(err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::GetDeviceId(std::uint8_t families, std::string& ids, std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer text, err;
    const bool ok =
        binding_.Table().DBG_GET_DEVICE_ID(families, text.data(), kCapacity, err.data(), kCapacity);
    // The text the library left is returned in ids also on failure; DeviceIdOf reads the family
    // lines out of it.
    ids = text.str();
    if (!ok) error = err.str();
    return ok;
}

bool TServiceLibrary::ReadVdd(double& volts, std::string& error) {
    TYX_SERVICE_REQUIRE(error);
    TextBuffer err;
    const bool ok = binding_.Table().DBG_READ_VDD(0, &volts, err.data(), kCapacity);
    if (!ok) error = err.str();
    return ok;
}

} // namespace tyx
