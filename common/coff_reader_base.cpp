/*
 * Reads a COFF file's file header and optional header, then looks up the chip by processor type.
 * Open resets the state and calls the virtual ReadFile, then FindChip, and marks the reader loaded
 * only if neither threw. Every read goes through TCoffInput, which checks offset and count against
 * the file size before allocating. Any failure surfaces as TCoffError.
 */
#include "common/coff_reader_base.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/install_dirs.h"

namespace qel {

bool TCoffInput::Open(const std::string& fileName) {
    file_.close();
    file_.clear();
    size_ = 0;
    file_.open(fileName, std::ios::binary);
    if (!file_) return false;
    file_.seekg(0, std::ios::end);
    const auto end = file_.tellg();
    if (end < 0) return false;
    size_ = static_cast<uint64_t>(end);
    return true;
}

bool TCoffInput::ReadAt(uint64_t offset, uint64_t count, Bytes& out) {
    // offset is checked first, so size_ - offset cannot underflow; with a 100-byte file, offset 90
    // and count 20 is refused because 20 > 10.
    if (!file_.is_open() || offset > size_ || count > size_ - offset) return false;
    Bytes buf(static_cast<size_t>(count));
    // A failbit or eofbit left by an earlier read would make seekg and read fail, so the state is
    // cleared first.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    // A zero count skips the read and yields an empty buffer.
    if (count && !file_.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(count)))
        return false;
    out = std::move(buf);
    return true;
}

// A reader may be created after the database files changed: choose the file again in the
// database's directory.
TCoffBase::TCoffBase() {
    DeviceDatabase& db = ChipDatabase();
    if (!db.Path().empty()) db.SetPath(ChooseDeviceDatabaseFile(db.Path().parent_path()));
}

void TCoffBase::Fail(const char* what) const {
    throw TCoffError("Coff file '" + fileName_ + "'" + what);
}

void TCoffBase::ResetBase() {
    fileSize_ = 0;
    fileHeader_ = {};
    optHeader_ = {};
    chip_ = ChipRecord();
    chipFound_ = false;
    loaded_ = false;
}

uint32_t TCoffBase::Open(const std::string& fileName) {
    // Resetting first means a TCoffError thrown by ReadFile leaves loaded_ false and no chip from
    // a previous file.
    ResetBase();
    fileName_ = fileName;
    const uint32_t pos = ReadFile();
    FindChip();
    loaded_ = true;
    return pos;
}

uint32_t TCoffBase::ReadFile() {
    TCoffInput in;
    Bytes b;
    // A file shorter than the 20-byte header fails here, before any field is decoded.
    if (!in.Open(fileName_) || !in.ReadAt(0, kCoffFileHeaderSize, b)) Fail(" couldn't read file header.");
    fileHeader_.f_magic = CoffU16(&b[0]);
    fileHeader_.f_nscns = CoffU16(&b[2]);
    fileHeader_.f_timdat = CoffU32(&b[4]);
    fileHeader_.f_symptr = CoffU32(&b[8]);
    fileHeader_.f_nsyms = CoffU32(&b[12]);
    fileHeader_.f_opthdr = CoffU16(&b[16]);
    fileHeader_.f_flags = CoffU16(&b[18]);
    if (fileHeader_.f_magic != kCoffMagic && fileHeader_.f_magic != kCoffMagicAlt &&
        fileHeader_.f_magic != kCoffMagicV2) {
        char found[8];
        std::snprintf(found, sizeof found, "0x%04X", fileHeader_.f_magic);
        throw TCoffError("Coff file '" + fileName_ +
                         "' does not appear to be a valid COFF file: its magic is " + found +
                         " (0x1234, 0x1236 or 0x1240 expected).");
    }
    uint32_t pos = kCoffFileHeaderSize;
    // The newer format's version stamp is 4 bytes wide, so its fields after it sit 2 bytes later.
    const uint32_t optSize = NewFormat() ? kCoffOptHeaderSizeV2 : kCoffOptHeaderSize;
    // When f_opthdr differs from the expected size, the optional header stays zeroed and the
    // returned position is just past the file header. FindChip then looks up processor type 0.
    if (fileHeader_.f_opthdr == optSize) {
        if (!in.ReadAt(pos, optSize, b)) Fail(" could not read optional file header.");
        const uint32_t shift = optSize - kCoffOptHeaderSize;
        optHeader_.magic = CoffU16(&b[0]);
        optHeader_.vstamp = CoffU16(&b[2]);
        optHeader_.proc_type = CoffU32(&b[4 + shift]);
        optHeader_.rom_width_bits = CoffU32(&b[8 + shift]);
        optHeader_.ram_width_bits = CoffU32(&b[12 + shift]);
        pos += optSize;
    }
    fileSize_ = in.Size();
    return pos;
}

TCoffSectionHeader DecodeCoffSectionHeader(const uint8_t* p) {
    TCoffSectionHeader h;
    std::memcpy(h.s_name.data(), p, h.s_name.size());
    h.s_paddr = CoffU32(p + 8);
    h.s_vaddr = CoffU32(p + 12);
    h.s_size = CoffU32(p + 16);
    h.s_scnptr = CoffU32(p + 20);
    h.s_relptr = CoffU32(p + 24);
    h.s_lnnoptr = CoffU32(p + 28);
    h.s_nreloc = CoffU16(p + 32);
    h.s_nlnno = CoffU16(p + 34);
    h.s_flags = CoffU32(p + 36);
    return h;
}

std::vector<TCoffSectionHeader> TCoffBase::ReadSectionHeaders() const {
    TCoffInput in;
    Bytes b;
    // Section headers start after the optional header size the file declares, whether or not
    // ReadFile decoded it.
    const uint64_t at = kCoffFileHeaderSize + uint64_t{fileHeader_.f_opthdr};
    // The byte count is computed in 64 bits; zero sections read nothing and give an empty vector.
    if (!in.Open(fileName_) || !in.ReadAt(at, uint64_t{kCoffSectionHeaderSize} * fileHeader_.f_nscns, b))
        Fail(" could not read section headers.");
    std::vector<TCoffSectionHeader> headers;
    for (size_t n = 0; n < fileHeader_.f_nscns; ++n)
        headers.push_back(DecodeCoffSectionHeader(&b[n * kCoffSectionHeaderSize]));
    return headers;
}

void TCoffBase::FindChip() {
    // The records hold a 16-bit processor type; a wider value in the file matches nothing.
    chipFound_ = optHeader_.proc_type <= std::numeric_limits<uint16_t>::max() &&
                 ChipDatabase().FindChipByCoffType(static_cast<uint16_t>(optHeader_.proc_type), chip_);
    // On a failed lookup the chip is reset to a default record, so Chip() never returns a
    // half-filled match.
    if (!chipFound_) chip_ = ChipRecord();
}

} // namespace qel
