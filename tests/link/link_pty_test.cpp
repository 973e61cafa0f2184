// The whole serial road: link layer, serial port and ports directory, with the simulated unit
// serving a pseudo-terminal. Real time, but only the short waits of a reset and a speed change.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "library/transport/serial_port.h"
#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace {

class PtyLink : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qelports.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("TYX_PORTS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (server_) server_->Stop();
        ::unsetenv("TYX_PORTS_DIR");
        std::filesystem::remove_all(dir_);
    }
    void Serve(qelsim::Scenario s) {
        unit_ = std::make_shared<qelsim::SimUnit>(s);
        server_ = std::make_unique<qelsim::PtyServer>(unit_);
        server_->Open("COM12", dir_);
        server_->Start();
    }

    std::string dir_;
    std::shared_ptr<qelsim::SimUnit> unit_;
    std::unique_ptr<qelsim::PtyServer> server_;
};

TEST_F(PtyLink, ResetGreetingAndSpeedChangeOverAPty) {
    Serve({});
    qel::TComPort port;
    port.SetPortNumber(12);
    port.SetActive(true);
    qel::TQelLink link;
    link.SetDevice(&port);

    link.ResetLink();
    qel::Delay(500);
    EXPECT_EQ(link.AwaitGreeting(), 0x90);

    qel::ChangeBaudRate(link, 250000, 1000);
    EXPECT_EQ(unit_->Baud(), 250000);
    qel::QELPacket request;
    qel::BuildPacket(request, 0x10);
    qel::QELPacket answer = link.Transact(request, 0x90, 1000);
    EXPECT_EQ(answer.Data[1], 0x90);

    // The unit saw the reset (hang-up and B0), then every frame at the speed it was meant for.
    const std::string summary = unit_->GetTranscript().Summary(true);
    EXPECT_NE(summary.find("reset"), std::string::npos) << summary;
    EXPECT_NE(summary.find("H:11@19200 U:91@19200 speed@250000 H:10@250000 U:90@250000"), std::string::npos)
        << summary;
}

TEST_F(PtyLink, SilentUnitGivesNoResponse) {
    qelsim::Scenario s;
    s.kind = qelsim::UnitKind::Silent;
    Serve(s);
    qel::TComPort port;
    port.SetPortNumber(12);
    port.SetActive(true);
    qel::TQelLink link;
    link.SetDevice(&port);
    link.ResetLink();
    try {
        link.AwaitGreeting();
        ADD_FAILURE();
    } catch (const qel::ETYXQELNoRsp& e) {
        EXPECT_STREQ(e.what(), "No response from the device.");
    }
}

} // namespace
