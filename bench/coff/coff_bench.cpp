// Parse speed of COFF files: a linked file with 1 MiB of code in 256 sections, each with a line
// number per instruction word and its symbols, read whole (TCoff) and loaded into an image.
//   bench_coff [benchmark flags]       Google Benchmark runs (the file is generated in a temporary folder)
//   bench_coff --generate=STEM         writes STEM.cof and STEM.hex (the same bytes as Intel HEX)
//   bench_coff --to-binary=FILE        reads the COFF file and writes its code as one binary image to
//                                      /dev/null, the job of "srec_cat STEM.hex -intel -o /dev/null -binary"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "coff/coffbuilder.h"
#include "library/device/virtual_chip.h"
#include "library/files/coff_reader.h"
#include "library/files/file_loaders.h"
#include "library/files/hex_file.h"

namespace {

constexpr uint32_t kPayload = 1u << 20;
constexpr uint32_t kSectionBytes = 4096;

void Generate(const std::string& stem) {
    qeltest::CoffBuilder b;
    b.procType = 0x9999; // no chip: byte addresses as in the HEX file
    qel::THEXWriter hex;
    for (uint32_t a = 0; a < kPayload; a += kSectionBytes) {
        qeltest::CoffBuilder::Section s;
        s.name = "code_section_" + std::to_string(a / kSectionBytes);
        s.paddr = s.vaddr = a;
        s.data.resize(kSectionBytes);
        for (uint32_t i = 0; i < kSectionBytes; ++i)
            s.data[i] = static_cast<uint8_t>((a + i) * 31 + (a >> 8));
        for (uint32_t i = 0; i < kSectionBytes; i += 2)
            s.lines.push_back({0, static_cast<uint16_t>(i / 2 + 1), a + i, 0, 0});
        b.symbols.push_back({s.name, a, static_cast<int16_t>(a / kSectionBytes + 1), 0, 109, {{}}});
        for (uint32_t i = 0; i < kSectionBytes; i += 256)
            b.symbols.push_back({"label_" + std::to_string(a + i),
                                 a + i,
                                 static_cast<int16_t>(a / kSectionBytes + 1),
                                 0,
                                 6,
                                 {}});
        for (uint32_t i = 0; i < kSectionBytes; i += 16)
            hex.Add({a + i, qel::Bytes(s.data.begin() + i, s.data.begin() + i + 16), 0});
        b.sections.push_back(std::move(s));
    }
    qeltest::WriteFileBytes(stem + ".cof", b.Build());
    hex.WriteFile(stem + ".hex", "", true);
}

class ImageTarget : public qel::TVirtualChip {
public:
    bool VerifiesAfterProgram() override { return true; }
    bool AddLoadedData(const qel::memdata& block, qel::THEXLoader*) override {
        ProgramBlocks.push_back(qel::StoredMem::From(block));
        return true;
    }
};

std::string BenchStem() {
    static const std::string stem = [] {
        const auto p = std::filesystem::temp_directory_path() / "qel_bench_1mib";
        Generate(p.string());
        return p.string();
    }();
    return stem;
}

void BM_ReadCoff1MiB(benchmark::State& state) {
    const std::string file = BenchStem() + ".cof";
    for (auto _ : state) {
        qel::TCoff coff;
        coff.Open(file);
        benchmark::DoNotOptimize(coff.SectionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_ReadCoff1MiB)->Unit(benchmark::kMillisecond);

void BM_HeadersOnly(benchmark::State& state) {
    const std::string file = BenchStem() + ".cof";
    for (auto _ : state) {
        qel::TCoffBase coff;
        benchmark::DoNotOptimize(coff.Open(file));
    }
}
BENCHMARK(BM_HeadersOnly)->Unit(benchmark::kMicrosecond);

void BM_LoadCoff1MiBIntoImage(benchmark::State& state) {
    qel::TCoffFileLoader loader(BenchStem() + ".cof");
    for (auto _ : state) {
        ImageTarget target;
        std::string error;
        loader.Load(target, error);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_LoadCoff1MiBIntoImage)->Unit(benchmark::kMillisecond);

int ToBinary(const std::string& file) {
    qel::TCoff coff;
    coff.Open(file);
    qel::Bytes image;
    for (size_t i = 0; i < coff.SectionCount(); ++i) {
        const qel::TCoffSection& s = coff.Section(i);
        if (!(s.header.s_flags & qel::kStypText)) continue;
        if (image.size() < s.header.s_paddr + s.data.size())
            image.resize(s.header.s_paddr + s.data.size(), 0xFF);
        std::memcpy(image.data() + s.header.s_paddr, s.data.data(), s.data.size());
    }
    FILE* out = std::fopen("/dev/null", "wb");
    if (!out) return 1;
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--generate=", 11) == 0) {
            Generate(argv[i] + 11);
            return 0;
        }
        if (std::strncmp(argv[i], "--to-binary=", 12) == 0) return ToBinary(argv[i] + 12);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
