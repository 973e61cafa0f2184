// Programming a whole PIC16F877A (8 K words, 256 EEPROM bytes, configuration) and verifying it,
// against the simulated unit in-process with the wire time of 250000 bit/s emulated in virtual time.
// Real time per iteration is the host CPU a download costs; the counters give the simulated duration
// of the download and the wire limit of its data alone (each data byte sent once and read back once).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/chip_record.h"
#include "library/device/pic16_family.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/chip_pic16.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

using namespace qel;

namespace {

void BM_Pic16FullDownload(benchmark::State& state) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    ChipDatabase().SetPath(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
    auto chip = qelsim::Pic16Chip::FromDatabase(ChipDatabase(), "PIC16F877A");
    if (!chip) {
        state.SkipWithError("no device database");
        return;
    }
    qelsim::Scenario scenario;
    scenario.wireTime = true;
    auto unit = std::make_shared<qelsim::SimUnit>(scenario);
    unit->SetTargetMemory(chip);
    qelsim::InProcessTransport port(unit);
    TQelLink& link = QelLink();
    link.SetDevice(&port);
    port.SetActive(true);
    link.ResetLink();
    Delay(500);
    link.AwaitGreeting();
    ChangeBaudRate(link, 250000, 1000);

    ChipRecord record;
    ChipDatabase().FindChipByName("PIC16F877A", record);
    TFPIC16 target;
    target.SetChipRecord(record);
    const uint32_t words = record.ProgramWords();
    double simulatedMs = 0;
    for (auto _ : state) {
        target.ClearImage();
        for (uint32_t a = 0; a < 2 * words; a += 16) {
            Bytes data(16);
            for (size_t i = 0; i < data.size(); i += 2) {
                data[i] = static_cast<uint8_t>((a + i) * 7);
                data[i + 1] = static_cast<uint8_t>(((a + i) >> 3) & 0x3F);
            }
            target.AddLoadedData(memdata{a, data, 0}, nullptr);
        }
        for (uint32_t e = 0; e < record.EepromBytes(); e += 16)
            target.EepromBlocks.push_back(
                StoredMem{static_cast<int32_t>(e), Bytes(16, static_cast<uint8_t>(e))});
        target.FinishLoad();
        const uint64_t start = clock.NowMs();
        target.Download({}, 1, 1, true);
        target.ProgramConfig();
        ProgrammingVoltageOff(link);
        simulatedMs = static_cast<double>(clock.NowMs() - start);
        unit->ClearTranscript();
    }
    const double dataBytes = 2.0 * words + 2.0 * record.EepromBytes() + 2.0;
    const double wireLimitMs = 2 * dataBytes * 10.0 / 250000.0 * 1000.0;
    state.counters["simulated_ms"] = simulatedMs;
    state.counters["wire_limit_ms"] = wireLimitMs;
    state.counters["efficiency"] = wireLimitMs / simulatedMs;
    link.SetDevice(nullptr);
}
BENCHMARK(BM_Pic16FullDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
