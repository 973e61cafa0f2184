/*
 * Implements the COFF and HEX loaders and the registry that picks between them. A COFF load parses
 * the file with TCoff and copies its program-memory sections into the chip image, while a HEX load
 * hands the work to LoadHexImage. FindLoader sets the matched instance's own file name, so that
 * instance holds whichever name was looked up last; CreateCopy gives a separate loader for the
 * same name.
 */
#include "library/files/file_loaders.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "library/device/virtual_chip.h"
#include "library/files/coff_reader.h"
#include "library/files/hex_file.h"

namespace qel {

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The extension with its dot ("" when the name has none); directories may use "\" as well.
std::string ExtensionOf(const std::string& fileName) {
    const auto slash = fileName.find_last_of("/\\");
    const auto dot = fileName.find_last_of('.');
    // A dot before the last separator belongs to a directory: "dir.v2/file" has no extension,
    // while "a/b.hex" gives ".hex".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

// Program files address 12-bit, 14-bit and dsPIC program memory in words; the image wants bytes.
bool WordAddressed(uint8_t family) {
    return family == kFamily12Bit || family == kFamily14Bit || family == kFamilyDsPic;
}

} // namespace

// ---- COFF ----

void TCoffFileLoader::Load(TVirtualChip& target, std::string& errorText) {
    errorText.clear();
    try {
        TCoff coff;
        coff.Open(GetFileName());
        // A file the reader did not load and any exception produce the same message.
        if (coff.IsLoaded())
            LoadSections(coff, target);
        else
            errorText = "Error loading the COF file: " + GetFileName();
    } catch (const std::exception&) {
        errorText = "Error loading the COF file: " + GetFileName();
    }
    // FinishLoad runs whether or not the load succeeded.
    target.FinishLoad();
}

void TCoffFileLoader::LoadSections(const TCoff& coff, TVirtualChip& target) const {
    target.ClearImage();
    ChipRecord chip;
    const bool known = coff.ChipFound(chip);
    // A file that names no known chip keeps its addresses and bytes as they are.
    const bool doubled = known && WordAddressed(chip.Family());
    const bool packed = known && chip.Family() == kFamilyDsPic;
    for (size_t i = 0; i < coff.SectionCount(); ++i) {
        const TCoffSection& s = coff.Section(i);
        // Code, and data kept in program memory (where the linker puts PIC18 configuration).
        if (!(s.header.s_flags & (kStypText | kStypDataRom)) || s.header.s_size == 0) continue;
        memdata block;
        // Example: a 14-bit chip's section at s_paddr 0x100 goes to byte address 0x200.
        block.address = doubled ? s.header.s_paddr * 2 : s.header.s_paddr;
        if (packed) {
            // Bytes 0, 1 and 2 of each four are kept, so 8 section bytes become 6.
            for (size_t k = 0; k < s.data.size(); ++k)
                if (k % 4 != 3) block.data.push_back(s.data[k]);
        } else {
            block.data = s.data;
        }
        target.AddLoadedData(block, nullptr);
    }
    target.ImageName = FileNameWithoutDirectory();
}

void TCoffFileLoader::GetExtensions(std::vector<std::string>& extensions) const {
    extensions.insert(extensions.end(), {".COF", ".O", ".OUT"});
}

IFileLoaderPtr TCoffFileLoader::CreateCopy() const {
    return std::make_shared<TCoffFileLoader>(GetFileName());
}

// ---- Intel HEX ----

void THexFileLoader::Load(TVirtualChip& target, std::string& errorText) {
    LoadHexImage(target, GetFileName(), errorText);
}

void THexFileLoader::GetExtensions(std::vector<std::string>& extensions) const {
    extensions.insert(extensions.end(), {".HEX", ".OBJ"});
}

IFileLoaderPtr THexFileLoader::CreateCopy() const {
    return std::make_shared<THexFileLoader>(GetFileName());
}

// ---- Registry ----

void TGetFileLoader::RegisterLoader(IFileLoaderPtr loader) {
    if (loader) loaders_.push_back(std::move(loader));
}

IFileLoaderPtr TGetFileLoader::FindLoader(const std::string& fileName) {
    // Both sides are upper-cased, so "prog.Hex" matches ".HEX"; a name without an extension
    // matches nothing.
    const std::string ext = Upper(ExtensionOf(fileName));
    if (ext.empty()) return nullptr;
    for (const IFileLoaderPtr& loader : loaders_) {
        std::vector<std::string> extensions;
        loader->GetExtensions(extensions);
        if (std::any_of(extensions.begin(), extensions.end(),
                        [&](const std::string& e) { return Upper(e) == ext; })) {
            // The instance's name is overwritten, so the most recent lookup decides which file it
            // loads.
            loader->SetFileName(fileName);
            return loader;
        }
    }
    return nullptr;
}

TGetFileLoader& FileLoaders() {
    // The lambda runs once, on first use; registration order matters because FindLoader takes the
    // first match.
    static TGetFileLoader registry = [] {
        TGetFileLoader r;
        r.RegisterLoader(std::make_shared<TCoffFileLoader>());
        r.RegisterLoader(std::make_shared<THexFileLoader>());
        return r;
    }();
    return registry;
}

} // namespace qel
