// Fuzz target for the Intel HEX reader. The first byte chooses the reading mode, the rest is the file.
// Besides not crashing or hanging, the reader must hand out blocks that the writer turns into a file
// that reads back to the same bytes at the same addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "library/files/hex_file.h"

namespace {

using AddressedBytes = std::vector<std::pair<uint32_t, uint8_t>>;

void Append(AddressedBytes& out, const qel::memdata& block) {
    for (size_t i = 0; i < block.data.size(); ++i)
        out.emplace_back(block.address + static_cast<uint32_t>(i), block.data[i]);
}

// Reads every record; the data blocks (kind 0, not empty) are collected. false on a format error.
bool ReadBlocks(std::string_view text, bool packed24, std::vector<qel::memdata>& blocks) {
    qel::THEXLoader reader;
    reader.OpenText(text);
    try {
        qel::memdata block;
        while (reader.NextRecord(packed24, block))
            if (block.kind == qel::kHexData && !block.data.empty()) blocks.push_back(block);
    } catch (const qel::ETYXException&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool packed24 = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string comment;
    qel::THEXLoader::TrailingCommentOfText(text, comment);

    std::vector<qel::memdata> blocks;
    if (!ReadBlocks(text, packed24, blocks)) return 0;

    qel::THEXWriter writer;
    AddressedBytes expected;
    for (const auto& b : blocks) {
        writer.Add(b);
        Append(expected, b);
    }
    std::vector<qel::memdata> again;
    // The trailer is written as a comment line; one with a key in it would be read as that key.
    const std::string trailer = comment.find('=') == std::string::npos ? ";" + comment : ";";
    if (!ReadBlocks(writer.Text(trailer, false), false, again)) std::abort();
    AddressedBytes got;
    for (const auto& b : again) Append(got, b);
    if (got != expected) std::abort();
    return 0;
}
