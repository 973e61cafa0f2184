// Cost of lookups over the full generated device database. Every lookup opens the file and walks the
// records, so the cost grows with the position of the chip in the file.
#include <benchmark/benchmark.h>

#include "common/chip_record.h"

using namespace qel;

namespace {

const DeviceDatabase& Db() {
    static const DeviceDatabase db{DEVDB_GENERATED};
    return db;
}

// A chip near the start, one in the middle and the last visible chip with an ID, per family set.
struct IdCase {
    const char* label;
    uint16_t id;
    uint8_t families;
};
const IdCase kIds[] = {
    {"PIC16F84A (early)", 0x0560, FamilyBit(1)},
    {"PIC18F4520 (middle)", 0x1080, FamilyBit(3)},
    {"PIC24FJ256DA106 (late)", 0x410D, FamilyBit(6)},
    {"unknown ID (whole file)", 0x7FFF, 0xFF},
};

void BM_FindByDeviceId(benchmark::State& state) {
    const IdCase& c = kIds[state.range(0)];
    ChipRecord r;
    for (auto _ : state) benchmark::DoNotOptimize(Db().FindChipByDeviceId(c.id, c.families, r));
    state.SetLabel(c.label);
}
BENCHMARK(BM_FindByDeviceId)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

const char* const kNames[] = {"PIC12F508", "PIC18F4520", "PIC24FJ256DA106", "NO SUCH CHIP"};

void BM_FindByName(benchmark::State& state) {
    const char* name = kNames[state.range(0)];
    ChipRecord r;
    for (auto _ : state) benchmark::DoNotOptimize(Db().FindChipByName(name, r));
    state.SetLabel(name);
}
BENCHMARK(BM_FindByName)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_FindByRecordNumber(benchmark::State& state) {
    ChipRecord r;
    for (auto _ : state) benchmark::DoNotOptimize(Db().FindChipByName("##01000", r));
}
BENCHMARK(BM_FindByRecordNumber)->Unit(benchmark::kMicrosecond);

// A fuse query reads the header's name table each time.
void BM_FuseNamesMatching(benchmark::State& state) {
    ChipRecord r;
    Db().FindChipByName("PIC18F4520", r);
    for (auto _ : state) benchmark::DoNotOptimize(Db().FuseNamesMatching(r, 1, 0x0200));
}
BENCHMARK(BM_FuseNamesMatching)->Unit(benchmark::kMicrosecond);

} // namespace
