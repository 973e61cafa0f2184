// Parse speed of Intel HEX files: reading a file with 1 MiB of payload into memory, and writing it.
//   bench_hex [benchmark flags]     Google Benchmark runs (the file is generated in a temporary folder)
//   bench_hex --generate=FILE       writes the 1 MiB test file
//   bench_hex --to-binary=FILE      reads FILE and writes its bytes as one binary image to /dev/null,
//                                   the same job as "srec_cat FILE -intel -o /dev/null -binary"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "library/files/hex_file.h"

namespace {

constexpr uint32_t kPayload = 1u << 20;

void Generate(const std::string& file) {
    qel::THEXWriter w;
    for (uint32_t a = 0; a < kPayload; a += 16) {
        qel::Bytes data(16);
        for (uint32_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>((a + i) * 31 + (a >> 8));
        w.Add({a, data, 0});
    }
    w.WriteFile(file, ";PIC18F8722", true);
}

// Reads every data record; returns the payload byte count.
size_t ReadFile(const std::string& file, qel::Bytes* image) {
    qel::THEXLoader r;
    if (!r.Open(file)) throw qel::ETYXException("Could not open file: " + file);
    size_t bytes = 0;
    qel::memdata block;
    while (r.NextRecord(false, block) && !block.data.empty()) {
        if (image) {
            if (image->size() < block.address + block.data.size())
                image->resize(block.address + block.data.size(), 0xFF);
            std::memcpy(image->data() + block.address, block.data.data(), block.data.size());
        }
        bytes += block.data.size();
    }
    return bytes;
}

std::string BenchFile() {
    static const std::string file = [] {
        const auto p = std::filesystem::temp_directory_path() / "qel_bench_1mib.hex";
        Generate(p.string());
        return p.string();
    }();
    return file;
}

void BM_ReadHex1MiB(benchmark::State& state) {
    const std::string file = BenchFile();
    for (auto _ : state) benchmark::DoNotOptimize(ReadFile(file, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_ReadHex1MiB)->Unit(benchmark::kMillisecond);

void BM_ReadHex1MiBToImage(benchmark::State& state) {
    const std::string file = BenchFile();
    for (auto _ : state) {
        qel::Bytes image;
        ReadFile(file, &image);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_ReadHex1MiBToImage)->Unit(benchmark::kMillisecond);

void BM_WriteHex1MiB(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "qel_bench_write.hex";
    for (auto _ : state) Generate(file.string());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteHex1MiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--generate=", 11) == 0) {
        Generate(argv[1] + 11);
        return 0;
    }
    if (argc == 2 && std::strncmp(argv[1], "--to-binary=", 12) == 0) {
        qel::Bytes image;
        ReadFile(argv[1] + 12, &image);
        FILE* out = std::fopen("/dev/null", "wb");
        const bool ok = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
        if (out) std::fclose(out);
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(BenchFile());
    return 0;
}
