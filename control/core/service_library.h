// The library calls of the service windows (production test, troubleshooter) and of the target
// interface frames, typed. TServiceLibrary calls the bound entry points of the current library; tests
// put a fake in its place. The signal threads call GetDeviceId and SetProgrammingVoltage from their
// own thread, so an implementation must not touch user-interface state in those two.
#pragma once

#include <cstdint>
#include <string>

namespace tyx {

class TLibraryBinding;

// What DBG_TEST_PRODUCTION returns besides its verdict.
struct ProductionResult {
    std::string firmware;
    std::uint8_t current = 0, vdd = 0, vpp = 0;
};

class IServiceLibrary {
public:
    virtual ~IServiceLibrary() = default;
    virtual bool ReadRevision(std::uint8_t& revision, std::string& error) = 0;
    virtual bool WriteRevision(std::uint8_t revision, std::string& error) = 0;
    virtual bool TyxnCheck() = 0;
    virtual bool TestProduction(int test, std::uint8_t revision, ProductionResult& result,
                                std::string& error) = 0;
    // A low-level operation; command and reply are raw bytes.
    virtual bool SendLowLevel(int operation, const std::string& command, std::string& reply,
                              std::string& error) = 0;
    virtual bool SetProgrammingVoltage(bool on, std::string& error) = 0;
    virtual bool MclrVdd(std::string& error) = 0;
    virtual bool Halt(std::string& error) = 0;
    virtual bool GetDeviceId(std::uint8_t families, std::string& ids, std::string& error) = 0;
    virtual bool ReadVdd(double& volts, std::string& error) = 0;
};

class TServiceLibrary : public IServiceLibrary {
public:
    explicit TServiceLibrary(TLibraryBinding& binding) : binding_(binding) {}
    bool ReadRevision(std::uint8_t& revision, std::string& error) override;
    bool WriteRevision(std::uint8_t revision, std::string& error) override;
    bool TyxnCheck() override;
    bool TestProduction(int test, std::uint8_t revision, ProductionResult& result,
                        std::string& error) override;
    bool SendLowLevel(int operation, const std::string& command, std::string& reply,
                      std::string& error) override;
    bool SetProgrammingVoltage(bool on, std::string& error) override;
    bool MclrVdd(std::string& error) override;
    bool Halt(std::string& error) override;
    bool GetDeviceId(std::uint8_t families, std::string& ids, std::string& error) override;
    bool ReadVdd(double& volts, std::string& error) override;

private:
    TLibraryBinding& binding_;
};

} // namespace tyx
