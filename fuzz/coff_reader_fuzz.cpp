// Fuzz target for the COFF reader and the COFF loader. The input is the file. Besides not crashing,
// hanging or asking for memory the file cannot justify, the reader either fails with a TCoffError or
// gives sections whose raw data is exactly s_size bytes, and the loader gives no error text when the
// reader accepted the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/coff_reader_base.h"
#include "common/chip_record.h"
#include "library/device/virtual_chip.h"
#include "library/files/coff_reader.h"
#include "library/files/file_loaders.h"

namespace {

class Target : public qel::TVirtualChip {
public:
    bool VerifiesAfterProgram() override { return true; }
    bool AddLoadedData(const qel::memdata& block, qel::THEXLoader*) override {
        ProgramBlocks.push_back(qel::StoredMem::From(block));
        return true;
    }
};

// The input lives in a memory file, reached by name as the reader wants.
struct InputFile {
    int fd = -1;
    std::string path;
    InputFile() {
        fd = memfd_create("coff", 0);
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void Set(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
};

// A database whose chips cover the processor types of the seeds' families (word-addressed, byte-addressed,
// packed), so the loader's address rules run too.
std::filesystem::path ChipDir() {
    return std::filesystem::temp_directory_path() / ("coff_fuzz_" + std::to_string(getpid()));
}

void RemoveChips() {
    std::error_code ec;
    std::filesystem::remove_all(ChipDir(), ec);
}

void InstallChips() {
    const auto dir = ChipDir();
    std::filesystem::create_directories(dir);
    std::atexit(RemoveChips);
    qel::DeviceDatabaseWriter w;
    const struct {
        const char* name;
        uint8_t family;
        uint16_t coff;
    } chips[] = {{"PIC16F877A", 1, 0x877a},
                 {"PIC18F452", 3, 0x452f},
                 {"PIC12F508", 0, 0xf508},
                 {"DSPIC30F2010", 6, 0x2010}};
    for (const auto& c : chips) {
        qel::ChipRecord r;
        r.SetName(c.name);
        r.SetKind(qel::kChipRecordKind);
        r.SetFamily(c.family);
        r.SetCoffType(c.coff);
        w.Add(r);
    }
    w.WriteFile(dir / "devices4.dat");
    qel::ChipDatabase().SetPath(dir / "devices4.dat");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile input;
    static const bool installed = (InstallChips(), true);
    (void)installed;
    input.Set(data, size);

    bool accepted = false;
    try {
        qel::TCoff coff;
        coff.Open(input.path);
        accepted = coff.IsLoaded();
        for (size_t i = 0; i < coff.SectionCount(); ++i) {
            const qel::TCoffSection& s = coff.Section(i);
            if (s.data.size() != s.header.s_size) std::abort();
            try {
                coff.NameOf(s.header.s_name);
            } catch (const qel::TCoffError&) {
            }
        }
        for (const auto& e : coff.Symbols()) {
            try {
                coff.NameOf(e.symbol.n_name);
            } catch (const qel::TCoffError&) {
            }
        }
    } catch (const qel::TCoffError&) {
    }

    Target target;
    qel::TCoffFileLoader loader(input.path);
    std::string error;
    loader.Load(target, error);
    if (accepted != error.empty()) std::abort();
    return 0;
}
