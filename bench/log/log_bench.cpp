// What the communication log costs: decoding alone, and a run of acknowledged block writes through
// the link layer with the log off and on (buffered, flushed once per simulated export).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "library/link/communication_log.h"
#include "library/link/link_layer.h"
#include "library/transport/comm_device.h"

using namespace qel;

namespace {

// A unit that answers at once: every frame is acknowledged and answered with the one-byte reply.
class InstantUnit : public TCommDevice {
public:
    bool Active() const override { return true; }
    void SetActive(bool) override {}
    uint32_t Available(uint32_t) override { return uint32_t(in_.size()); }
    uint8_t ReadByte() override {
        uint8_t b = in_.front();
        in_.pop_front();
        return b;
    }
    uint8_t PeekByte(uint32_t n) override { return in_[n - 1]; }
    void WriteByte(uint8_t b) override { WriteString({b}); }
    void WriteString(const Bytes& bytes) override {
        if (!bytes.empty() && bytes[0] == 0x04) in_.insert(in_.end(), {0x06, 0x07});
    }
    void SetBaudRate(int32_t) override {}
    int32_t BaudRate() const override { return 250000; }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool CTS() override { return true; }
    void PurgeInput() override { in_.clear(); }
    void PurgeOutput() override {}
    std::string DeviceName() const override { return "instant"; }

private:
    std::deque<uint8_t> in_;
};

// A target ROM write with 32 data bytes, the typical block of a download.
QELPacket WriteBlock(uint32_t address) {
    Bytes payload{uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16)};
    for (int i = 0; i < 32; ++i) payload.push_back(uint8_t(i * 7));
    QELPacket p;
    BuildPacket(p, 0x42, payload);
    return p;
}

std::string TempLogPath() {
    char tmpl[] = "/tmp/qel_logbench_XXXXXX";
    if (!mkdtemp(tmpl)) return "/tmp/qel_logbench.txt";
    return std::string(tmpl) + "/log.txt";
}

void BM_DecodeWriteFrame(benchmark::State& state) {
    QELPacket p = WriteBlock(0x1000);
    Bytes frame{0x04};
    frame.insert(frame.end(), p.Data.begin(), p.Data.end());
    frame.push_back(p.Checksum);
    std::string out;
    for (auto _ : state) {
        out.clear();
        DecodeLogBytes(out, true, frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeWriteFrame);

// 100k frames decoded and written to a file (the whole cost of logging them).
void BM_Log100kFrames(benchmark::State& state) {
    QELPacket p = WriteBlock(0x1000);
    Bytes frame{0x04};
    frame.insert(frame.end(), p.Data.begin(), p.Data.end());
    frame.push_back(p.Checksum);
    const std::string path = TempLogPath();
    for (auto _ : state) {
        StartLog(path);
        for (int i = 0; i < 100000; ++i) LogSent(frame);
        FinishLog();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_Log100kFrames)->Unit(benchmark::kMillisecond);

// A download of `blocks` acknowledged writes through the link layer; range(0) = 1 logs it. Virtual
// time, so the link layer's 1 ms pauses cost nothing and the figure is pure host CPU.
void BM_LinkDownload(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    const int blocks = 1000;
    VirtualClock clock;
    ScopedClock scoped(clock);
    InstantUnit unit;
    TQelLink link;
    link.SetDevice(&unit);
    std::vector<QELPacket> packets;
    for (int i = 0; i < blocks; ++i) packets.push_back(WriteBlock(uint32_t(i) * 32));
    const std::string path = TempLogPath();
    for (auto _ : state) {
        if (logging) StartLog(path);
        for (const QELPacket& p : packets) link.Transact(p, 0x07, 1000);
        if (logging) FinishLog();
    }
    state.SetItemsProcessed(state.iterations() * blocks);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_LinkDownload)->Arg(0)->Arg(1)->ArgName("log")->Unit(benchmark::kMicrosecond);

} // namespace
