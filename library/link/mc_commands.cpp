/*
 * Drives the three write sequences of the Microchip-firmware protocol through TMcLink. Each Start
 * opens a sequence at an address, each Write streams a block with an echo check per word, and each
 * Finish closes the sequence. The shared McWriteAddresses record the next address each open
 * sequence expects. A Write whose block starts elsewhere first finishes the open sequence and
 * starts a new one there, and each word written advances the record by one. Every method wraps its
 * exchanges in Prefixed, so a nested call leaves both prefixes on the message, the outer one
 * first.
 */
#include "library/link/mc_commands.h"

#include "library/link/library_errors.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

constexpr uint16_t kTargetStart = 0x7005;
constexpr uint16_t kTargetPrepare = 0x7020;
constexpr uint16_t kTargetMode = 0x7000;
constexpr uint16_t kTargetData = 0x7006;
constexpr uint16_t kTargetFinish = 0x7001;
constexpr uint16_t kTargetAddress = 0x2000;
constexpr uint16_t kWriteFlag = 0x8000;
constexpr uint16_t kDataEcho = 0x3F00;
constexpr uint16_t kTyxAddress = 0x4000;
constexpr uint16_t kTyxUnlock1 = 0x6356;
constexpr uint16_t kTyxUnlock2 = 0x6365;
constexpr uint16_t kTyxFinish = 0x6308;

// "throw;" rethrows the same object, so its class is kept. A nested failure reads, for example,
// "Cannot write to target program memory: Cannot finish target reload: ...".
template <class Body> void Prefixed(const char* prefix, Body&& body) {
    try {
        body();
    } catch (ETYXException& e) {
        e.PrependMessage(prefix);
        throw;
    }
}

// Bytes 0x34, 0x12 give 0x1234. The callers loop to size / 2, which keeps 2 * i + 1 in range.
uint16_t WordAt(const Bytes& data, size_t i) {
    return static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
}

} // namespace

void TMcCommands::StartTargetReload(uint32_t address) {
    Prefixed("Cannot start target reload: ", [&] {
        link_.SendMcCommand(kTargetStart);
        link_.ExpectMcEcho(kTargetStart, kMcTimeout);
        link_.SendMcCommand(kTargetPrepare);
        link_.ReceiveMcWord(kTargetPrepare, kMcTimeout);
        link_.SendMcCommand(kTargetMode);
        link_.ReceiveMcWord(kTargetMode, 2000);
        link_.SendMcCommand(kTargetStart);
        link_.ExpectMcEcho(kTargetStart, kMcTimeout);
        // Address 0x0100 becomes the command 0x2100.
        const uint16_t command = static_cast<uint16_t>(address | kTargetAddress);
        link_.SendMcCommand(command);
        link_.ReceiveMcWord(command, kMcTimeout);
        // The address is recorded only after every exchange has succeeded; a failure leaves the
        // old record.
        at_.Target = address;
    });
}

void TMcCommands::FinishTargetReload() {
    Prefixed("Cannot finish target reload: ", [&] {
        link_.SendMcCommand(kTargetFinish);
        link_.ExpectMcEcho(kTargetFinish, kMcTimeout);
    });
}

void TMcCommands::WriteTargetProgram(const memdata& block) {
    // An empty block returns before any finish or restart.
    if (block.data.empty()) return;
    Prefixed("Cannot write to target program memory: ", [&] {
        if (block.address != at_.Target) {
            FinishTargetReload();
            StartTargetReload(block.address);
        }
        for (size_t i = 0; i < block.data.size() / 2; ++i) {
            const uint16_t w = WordAt(block.data, i);
            // The word goes out with 0x8000 set, but the echo must be the plain word.
            link_.SendMcCommand(static_cast<uint16_t>(w | kWriteFlag));
            link_.ExpectMcEcho(w, kMcTimeout);
            // A six-byte block at 0x10 writes three words and leaves 0x13, so a next block at 0x13
            // continues without a restart.
            ++at_.Target;
        }
    });
}

void TMcCommands::StartTargetDataWrite(uint32_t address) {
    Prefixed("Could not start writting to target data memory: ", [&] {
        at_.Data = address;
        link_.SendMcCommand(kTargetMode);
        link_.ReceiveMcWord(kTargetMode, kMcTimeout);
        link_.SendMcCommand(kTargetData);
        link_.ExpectMcEcho(kTargetData, kMcTimeout);
        const uint16_t command = static_cast<uint16_t>(address | kTargetAddress);
        link_.SendMcCommand(command);
        link_.ReceiveMcWord(command, kMcTimeout);
    });
}

void TMcCommands::FinishTargetDataWrite() {
    Prefixed("Could not finish the write to target data memory: ", [&] {
        link_.SendMcCommand(kTargetFinish);
        link_.ExpectMcEcho(kTargetFinish, kMcTimeout);
    });
}

void TMcCommands::WriteTargetData(const memdata& block) {
    Prefixed("Could not write target data: ", [&] {
        if (block.address != at_.Data) {
            FinishTargetDataWrite();
            StartTargetDataWrite(block.address);
        }
        for (size_t i = 0; i < block.data.size() / 2; ++i) {
            // Odd positions are never sent. Byte 0x5A goes out as 0x805A, and the echo must be
            // 0x3F5A.
            const uint8_t b = block.data[2 * i];
            link_.SendMcCommand(static_cast<uint16_t>(b | kWriteFlag));
            link_.ExpectMcEcho(static_cast<uint16_t>(b | kDataEcho), kMcTimeout);
            ++at_.Data;
        }
    });
}

void TMcCommands::StartTyxMemoryWrite(uint32_t address) {
    Prefixed("Could not start writting to TYX memory: ", [&] {
        const uint16_t command = static_cast<uint16_t>(address | kTyxAddress);
        link_.SendMcCommand(command);
        link_.ReceiveMcWord(command, kMcTimeout);
        link_.SendMcCommand(kTyxUnlock1);
        link_.ExpectMcEcho(kTyxUnlock1, kMcTimeout);
        link_.SendMcCommand(kTyxUnlock2);
        link_.ExpectMcEcho(kTyxUnlock2, kMcTimeout);
        at_.Tyx = address;
    });
}

void TMcCommands::FinishTyxMemoryWrite() {
    Prefixed("Could not finish writting to TYX memory: ", [&] {
        link_.SendMcCommand(kTyxFinish);
        link_.ExpectMcEcho(kTyxFinish, kMcTimeout);
    });
}

void TMcCommands::WriteTyxMemory(const memdata& block) {
    Prefixed("Could not write to TYX memory: ", [&] {
        if (block.address != at_.Tyx) {
            // The close and reopen are separated by 100 ms pauses before, between and after.
            Delay(100);
            FinishTyxMemoryWrite();
            Delay(100);
            StartTyxMemoryWrite(block.address);
            Delay(100);
        }
        for (size_t i = 0; i < block.data.size() / 2; ++i) {
            const uint16_t w = WordAt(block.data, i);
            // Unlike target program words, these are sent without a flag, and the echo is the same
            // word.
            link_.SendMcCommand(w);
            link_.ExpectMcEcho(w, kMcTimeout);
            ++at_.Tyx;
        }
    });
}

} // namespace qel
