// A download against the simulated unit (in-process, virtual time) with the log off and on: the host
// CPU a download costs, and what logging adds to it. The wire time of the same traffic at 250000
// bit/s is reported as a counter for comparison.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "library/link/communication_log.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

using namespace qel;

namespace {

void BM_SimDownload(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    constexpr int kBlocks = 256; // 8 KiB in 32-byte blocks
    VirtualClock clock;
    ScopedClock scoped(clock);
    auto unit = std::make_shared<qelsim::SimUnit>(qelsim::Scenario{});
    qelsim::InProcessTransport port(unit);
    TQelLink link;
    link.SetDevice(&port);
    port.SetActive(true);
    link.ResetLink();
    Delay(500);
    link.AwaitGreeting();
    ChangeBaudRate(link, 250000, 1000);

    char tmpl[] = "/tmp/qel_logbench_XXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    const std::string path = dir + "/log.txt";
    Bytes data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    for (auto _ : state) {
        if (logging) StartLog(path);
        ProgrammingVoltageOn(link, false);
        SetTargetROMAccess(link, 0);
        EraseTarget(link, kEraseBulk);
        for (int b = 0; b < kBlocks; ++b) WriteTargetROM(link, memdata{uint32_t(b) * 32, data});
        ProgrammingVoltageOff(link);
        if (logging) FinishLog();
        unit->ClearTranscript();
    }
    // Per block on the wire: the frame (4 + 3 + 32 bytes), the acknowledgement and the reply.
    state.counters["wire_ms_at_250k"] = kBlocks * (39 + 2) * 10.0 / 250000.0 * 1000.0;
    state.SetItemsProcessed(state.iterations() * kBlocks);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimDownload)->Arg(0)->Arg(1)->ArgName("log")->Unit(benchmark::kMillisecond);

} // namespace
