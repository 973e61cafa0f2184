// The debugging and single-access exports of libqeltyx.so, loaded by path like a host does, against
// the simulated unit over a pseudo-terminal, with an installation root whose device database gives
// real chips debug-information records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip_pic16.h"
#include "sim/chipmodels.h"
#include "sim/debugmodel.h"
#include "tests/support/libraryhost.h"
#include "tests/support/simport.h"

using namespace qeltest;

namespace {

// The exports of this test, bound by name.
struct Api {
    // Each member is bound by export name through QEL_BIND on the loaded library. Declaring it as
    // decltype of the export's address gives it the exported function's exact signature.
    explicit Api(const LibraryHost& h)
        : setDirectory(QEL_BIND(h, DBG_SET_DIRECTORY)), establish1(QEL_BIND(h, DBG_ESTABLISH_COMMUNICATION1)),
          download(QEL_BIND(h, DBG_DOWNLOAD_TO_TARGET)), setIdleHook(QEL_BIND(h, QELTYX_SET_IDLE_HOOK)),
          reset(QEL_BIND(h, DBG_RESET)), go(QEL_BIND(h, DBG_GO)), go1(QEL_BIND(h, DBG_GO1)),
          go2(QEL_BIND(h, DBG_GO2)), step(QEL_BIND(h, DBG_STEP)), step2(QEL_BIND(h, DBG_STEP2)),
          stop(QEL_BIND(h, DBG_STOP)), setBreak(QEL_BIND(h, DBG_SET_BREAK)),
          setBreak1(QEL_BIND(h, DBG_SET_BREAK1)), clearBreak(QEL_BIND(h, DBG_CLEAR_BREAK)),
          clearBreak1(QEL_BIND(h, DBG_CLEAR_BREAK1)), setRamBreak(QEL_BIND(h, DBG_SET_RAM_BREAK)),
          clearRamBreak(QEL_BIND(h, DBG_CLEAR_RAM_BREAK)), readRam(QEL_BIND(h, DBG_READ_RAM)),
          writeRam(QEL_BIND(h, DBG_WRITE_RAM)), validRam(QEL_BIND(h, DBG_VALID_RAM)),
          readStack(QEL_BIND(h, DBG_READ_STACK)), readHStack(QEL_BIND(h, DBG_READ_HSTACK)),
          writeHStack(QEL_BIND(h, DBG_WRITE_HSTACK)), halt(QEL_BIND(h, DBG_HALT)), run(QEL_BIND(h, DBG_RUN)),
          mclrVdd(QEL_BIND(h, DBG_MCLR_VDD)), setBreakMode(QEL_BIND(h, DBG_SET_BREAK_MODE)),
          clockSpeed(QEL_BIND(h, DBG_GET_CLOCK_SPEED)), readVdd(QEL_BIND(h, DBG_READ_VDD)),
          setOutput(QEL_BIND(h, DBG_SET_TARGET_OUTPUT)), sendInput(QEL_BIND(h, DBG_SEND_TARGET_INPUT)),
          readRom(QEL_BIND(h, DBG_READ_ROM)), writeRom(QEL_BIND(h, DBG_WRITE_ROM)),
          readEeprom(QEL_BIND(h, DBG_READ_EEPROM)), writeEeprom(QEL_BIND(h, DBG_WRITE_EEPROM)),
          calibrate(QEL_BIND(h, DBG_CALIBRATE_TARGET)), lock(QEL_BIND(h, DBG_LOCK)),
          verify(QEL_BIND(h, DBG_VERIFY_HEX_FILE)), results(QEL_BIND(h, DBG_GET_VERIFICATION_RESULTS)) {}
    // These pointers lead into the library that the LibraryHost loaded, which is why TearDown
    // resets api before host.
    decltype(&DBG_SET_DIRECTORY) setDirectory;
    decltype(&DBG_ESTABLISH_COMMUNICATION1) establish1;
    decltype(&DBG_DOWNLOAD_TO_TARGET) download;
    decltype(&QELTYX_SET_IDLE_HOOK) setIdleHook;
    decltype(&DBG_RESET) reset;
    decltype(&DBG_GO) go;
    decltype(&DBG_GO1) go1;
    decltype(&DBG_GO2) go2;
    decltype(&DBG_STEP) step;
    decltype(&DBG_STEP2) step2;
    decltype(&DBG_STOP) stop;
    decltype(&DBG_SET_BREAK) setBreak;
    decltype(&DBG_SET_BREAK1) setBreak1;
    decltype(&DBG_CLEAR_BREAK) clearBreak;
    decltype(&DBG_CLEAR_BREAK1) clearBreak1;
    decltype(&DBG_SET_RAM_BREAK) setRamBreak;
    decltype(&DBG_CLEAR_RAM_BREAK) clearRamBreak;
    decltype(&DBG_READ_RAM) readRam;
    decltype(&DBG_WRITE_RAM) writeRam;
    decltype(&DBG_VALID_RAM) validRam;
    decltype(&DBG_READ_STACK) readStack;
    decltype(&DBG_READ_HSTACK) readHStack;
    decltype(&DBG_WRITE_HSTACK) writeHStack;
    decltype(&DBG_HALT) halt;
    decltype(&DBG_RUN) run;
    decltype(&DBG_MCLR_VDD) mclrVdd;
    decltype(&DBG_SET_BREAK_MODE) setBreakMode;
    decltype(&DBG_GET_CLOCK_SPEED) clockSpeed;
    decltype(&DBG_READ_VDD) readVdd;
    decltype(&DBG_SET_TARGET_OUTPUT) setOutput;
    decltype(&DBG_SEND_TARGET_INPUT) sendInput;
    decltype(&DBG_READ_ROM) readRom;
    decltype(&DBG_WRITE_ROM) writeRom;
    decltype(&DBG_READ_EEPROM) readEeprom;
    decltype(&DBG_WRITE_EEPROM) writeEeprom;
    decltype(&DBG_CALIBRATE_TARGET) calibrate;
    decltype(&DBG_LOCK) lock;
    decltype(&DBG_VERIFY_HEX_FILE) verify;
    decltype(&DBG_GET_VERIFICATION_RESULTS) results;
};

// An Intel HEX file of program words from word 0.
std::string HexOfWords(const std::vector<uint16_t>& words) {
    std::string out;
    char line[80];
    // Each data record holds eight words, or sixteen bytes. The record address is the byte
    // address, twice the word index, so it fits four hex digits only for fewer than 32768 words.
    for (size_t at = 0; at < words.size(); at += 8) {
        const size_t n = std::min<size_t>(8, words.size() - at);
        const uint32_t address = uint32_t(at * 2);
        // Worked example for words {0x3000, 0x3001}: byte count 4 plus address bytes 0 and 0, then
        // data bytes 00 30 01 30 adding 0x61, gives 0x65. The checksum is 0x100 - 0x65 = 0x9B, so
        // the record is :04000000003001309B.
        unsigned sum = unsigned(n * 2) + (address >> 8) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n * 2), address);
        out += line;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t w = words[at + i];
            // Each word is written low byte first, the same order in which Words joins bytes read
            // back from flash.
            std::snprintf(line, sizeof line, "%02X%02X", w & 0xFF, w >> 8);
            out += line;
            sum += (w & 0xFF) + (w >> 8);
        }
        // The outer & 0xFF turns a sum whose low byte is 0 into checksum 00 rather than 100.
        std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    }
    // The end-of-file record closes the image, even for an empty word list.
    return out + ":00000001FF\r\n";
}

// An Intel HEX file of bytes from a file address (below 64 KB).
std::string HexOfBytes(uint32_t start, const std::vector<uint8_t>& bytes) {
    std::string out;
    char line[80];
    // Each record holds sixteen bytes. start + at must stay below 0x10000, since no extended
    // address record is ever written.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - at);
        const uint32_t address = start + uint32_t(at);
        // This is the same two's-complement checksum as in HexOfWords, taken over the count, both
        // address bytes and every data byte.
        unsigned sum = unsigned(n) + (address >> 8) + (address & 0xFF);
        std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), address);
        out += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", bytes[at + i]);
            out += line;
            sum += bytes[at + i];
        }
        std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    }
    return out + ":00000001FF\r\n";
}

// Collects every byte the library hands to Output, in arrival order. Start clears it for each
// test.
std::string g_output;
void Output(uint8_t c) {
    g_output.push_back(char(c));
}

// What the idle hook does while DBG_GO waits: after some passes it tries an export that takes the
// busy flag, then stops the run.
Api* g_api = nullptr;
// g_passes counts hook calls only while a stop is armed. A g_stopAfter of -1 disarms the hook.
int g_passes = 0;
int g_stopAfter = -1;
std::string g_busyText;
uint8_t g_lockWhileRunning = 0;
void IdleHook() {
    // The pass that equals g_stopAfter acts once. Later passes are past it and return at once, so
    // one run sees a single busy probe and a single stop.
    if (!g_api || g_stopAfter < 0 || ++g_passes != g_stopAfter) return;
    ErrorBuffer err;
    uint8_t ram[1];
    // Only a refused read (result 0) records its text. During a run this read is expected to be
    // refused with the busy message.
    if (g_api->readRam(0x20, 1, ram, err.bytes, 255) == 0) g_busyText = err.str();
    g_lockWhileRunning = g_api->lock();
    ErrorBuffer stopErr;
    // The stop's result and text are not checked here; the test checks the wire transcript
    // instead.
    g_api->stop(stopErr.bytes, 255);
}

// Start connects one library instance to a simulated unit that carries a chip model.
// DownloadForDebugging puts a program with the executive on the chip. TearDown unloads the library
// and points QELTYX_HOST_EXE back at the project root.
class DebugExports : public ::testing::Test {
protected:
    // The chip model serves as the unit's target memory. Through the DebugModel cast it is also
    // the control the tests use to script traces, set RAM and read state. QELTYX_HOST_EXE is
    // pointed into the debug-exports root before the library is loaded.
    void Start(const std::string& chipName, qelsim::Scenario scenario = {}) {
        sim = std::make_unique<SimPort>(scenario);
        ::setenv("QELTYX_HOST_EXE", DEBUG_EXPORTS_ROOT "/tyx", 1);
        std::string error;
        // The model is built from the root's device database. The cast below yields null for a
        // model without debug support, which fails the assertion.
        memory = qelsim::CreateChipModel(chipName, DEBUG_EXPORTS_ROOT "/utils/devices4.dat", error);
        ASSERT_TRUE(memory) << error;
        model = std::dynamic_pointer_cast<qelsim::DebugModel>(memory);
        ASSERT_TRUE(model) << "no debug model for " << chipName;
        sim->unit->SetTargetMemory(memory);
        sim->WriteSettings("TYX-SERIAL", "COM7", 250000);
        host = std::make_unique<LibraryHost>();
        api = std::make_unique<Api>(*host);
        api->setDirectory();
        ErrorBuffer err;
        // The hook globals are reset only after the connection succeeds, so a hook count or stop
        // left over from an earlier test cannot act here.
        ASSERT_EQ(api->establish1(Text(sim->settings()).get(), err.bytes, 255), 1) << err.str();
        g_api = api.get();
        g_passes = 0;
        g_stopAfter = -1;
        g_output.clear();
    }
    // Downloads a program of 32 words (MOVLW i at word i) with the executive, and resets into it.
    void DownloadForDebugging() {
        std::vector<uint16_t> words;
        // Word i is 0x3000 | i, so word 5 holds 0x3005.
        for (uint16_t i = 0; i < 32; ++i) words.push_back(uint16_t(0x3000 | i));
        DownloadForDebugging(HexOfWords(words));
    }
    void DownloadForDebugging(const std::string& hexText) {
        const std::string hex = sim->dir.string() + "/program.hex";
        std::ofstream(hex) << hexText;
        // debug = 1 asks for a download with the executive. The export writes the flag back, and
        // it must still be 1.
        uint8_t debug = 1;
        ErrorBuffer err;
        ASSERT_EQ(api->download(Text(hex).get(), &debug, nullptr, err.bytes, 255), 1) << err.str();
        ASSERT_EQ(debug, 1);
        ASSERT_TRUE(model->ExecutivePresent());
        // The reset that follows starts the target in the downloaded program, with the executive
        // present.
        ASSERT_EQ(api->reset(err.bytes, 255), 1) << err.str();
    }
    std::vector<uint16_t> Words(uint32_t from, uint32_t count) {
        std::vector<uint16_t> out;
        // Reads count words as 2 * count bytes straight from the model, bypassing the library.
        // Byte pairs are joined low byte first, and a trailing odd byte is dropped.
        const qel::Bytes b = memory->ReadRom(from, count * 2);
        for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(uint16_t(b[i] | b[i + 1] << 8));
        return out;
    }
    void TearDown() override {
        // The idle hook is removed while the library is still loaded. Then api, whose pointers
        // lead into the library, goes before host unloads it. When a test has already called
        // TearDown, as the clock test does, api is null here, so the hook call is skipped and the
        // resets do nothing.
        if (api) api->setIdleHook(nullptr);
        g_api = nullptr;
        api.reset();
        host.reset();
        ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 1);
    }

    std::unique_ptr<SimPort> sim;
    std::shared_ptr<qelsim::TargetMemory> memory;
    std::shared_ptr<qelsim::DebugModel> model;
    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<Api> api;
    // One error buffer shared by all export calls in a test. Read err.str() right after the call
    // whose failure it should show.
    ErrorBuffer err;
};

} // namespace

TEST_F(DebugExports, StopFromTheIdleHookEndsARunWithARawStopThenAHalt) {
    Start("PIC16F877A");
    DownloadForDebugging();
    // The program reaches word 3 and spins there until the host stops it.
    model->SetTrace({qelsim::Pc(0), qelsim::Pc(1), qelsim::Pc(2), qelsim::Pc(3)});
    api->setIdleHook(&IdleHook);
    // The hook stops the run on its 200th pass, so DBG_GO waits through 199 idle passes first.
    g_stopAfter = 200;
    // Transcript entries before this index come from the download and reset; the scan below starts
    // after them.
    const size_t before = sim->unit->GetTranscript().entries.size();
    uint32_t pc = 0;
    uint8_t w = 0xEE, halted = 0xEE;
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    // halted 0 means the run ended by the stop, not by a breakpoint, with pc at word 3, where the
    // program spins.
    EXPECT_EQ(halted, 0);
    EXPECT_EQ(pc, 3u);
    // Exports that take the busy flag are refused while the run waits; DBG_LOCK reports it held.
    EXPECT_EQ(g_busyText, "Cannot perform command, the TYX is still executing the last command: DBG_GO");
    EXPECT_EQ(g_lockWhileRunning, 1);
    // The run released the flag when it returned.
    EXPECT_EQ(api->lock(), 0);
    // On the wire: the lone stop byte, then the halt command.
    const auto entries = sim->unit->GetTranscript().entries;
    // Zero marks "not found". A halt frame is counted only after a stop entry has been seen, so
    // the EXPECT_GT below proves their order.
    size_t stopAt = 0, haltAt = 0;
    for (size_t i = before; i < entries.size(); ++i) {
        if (entries[i].kind == qelsim::Kind::Stop && stopAt == 0) stopAt = i;
        if (entries[i].kind == qelsim::Kind::Frame && entries[i].dir == qelsim::Dir::HostToUnit &&
            entries[i].code == 0x53 && stopAt != 0 && haltAt == 0)
            haltAt = i;
    }
    EXPECT_NE(stopAt, 0u);
    EXPECT_GT(haltAt, stopAt);
    // DBG_STOP without a run in progress still succeeds (it only clears the flag).
    EXPECT_EQ(api->stop(err.bytes, 255), 1) << err.str();
}

TEST_F(DebugExports, HardwareBreakpointStepAndMessages) {
    Start("PIC16F877A");
    DownloadForDebugging();
    // The stop register 0x7F takes 0x42 before word 2 and 0x43 before word 4. So the halt at 3
    // reports 0x42 and the step onto 4 reports 0x43.
    model->SetTrace({qelsim::Pc(0), qelsim::Pc(1), qelsim::SetRam(0x7F, 0x42), qelsim::Pc(2), qelsim::Pc(3),
                     qelsim::SetRam(0x7F, 0x43), qelsim::Pc(4), qelsim::Pc(5)});
    ASSERT_EQ(api->setBreak(3, err.bytes, 255), 1) << err.str();
    // Hardware mode: one breakpoint.
    EXPECT_EQ(api->setBreak(4, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "The target chip does not support more than 1 breakpoints");
    EXPECT_EQ(api->clearBreak(9, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not remove, breakpoint address: 00000009 was not set");

    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    // go1 is called with final argument 0 and must halt at the single hardware breakpoint at 3.
    ASSERT_EQ(api->go1(&pc, &w, &halted, err.bytes, 255, 0), 1) << err.str();
    EXPECT_EQ(halted, 1);
    EXPECT_EQ(pc, 3u);
    EXPECT_EQ(w, 0x42); // the stop register (RAM 0x7F)

    ASSERT_EQ(api->step(&pc, &w, 0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 4u);
    EXPECT_EQ(w, 0x43);
    uint16_t w16 = 0xFFFF;
    // No trace event lies between words 4 and 5, so the 16-bit read still shows 0x43.
    ASSERT_EQ(api->step2(&pc, &w16, 0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 5u);
    EXPECT_EQ(w16, 0x43); // one byte on a PIC16, high byte 0

    // Clearing a RAM breakpoint a PIC16 does not have: the message names the address.
    EXPECT_EQ(api->clearRamBreak(0x20, err.bytes, 255, 1), 0);
    EXPECT_EQ(err.str(), "Could not remove ram breakpoint address: 00000020");
    // The breakpoint at 3 is cleared last; its success shows that the refused calls above left it
    // set.
    ASSERT_EQ(api->clearBreak(3, err.bytes, 255), 1) << err.str();
}

TEST_F(DebugExports, SoftwareBreakpointsPatchAndRestoreProgramMemory) {
    Start("PIC16F877A");
    DownloadForDebugging();
    const std::vector<uint16_t> original = Words(0, 32);
    // After break mode 1 is set, each breakpoint replaces its word in flash with 0x0061, as the
    // checks below show.
    ASSERT_EQ(api->setBreakMode(1, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->setBreak(2, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->setBreak(6, err.bytes, 255), 1) << err.str();
    // Setting the same address twice is refused with the memory message.
    EXPECT_EQ(api->setBreak(6, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not add breakpoint address: 00000006, could not modify memory");
    EXPECT_EQ(Words(2, 1)[0], 0x0061);
    EXPECT_EQ(Words(6, 1)[0], 0x0061);
    EXPECT_EQ(Words(3, 1)[0], original[3]); // neighbours in the write group untouched

    model->SetTrace(
        {qelsim::Pc(0), qelsim::Pc(1), qelsim::Pc(2), qelsim::Pc(3), qelsim::Pc(6), qelsim::Pc(7)});
    // A reset after patching starts the new trace from word 0. The first go halts at 2; the second
    // resumes through 3 into the patched word 6.
    ASSERT_EQ(api->reset(err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(halted, 1);
    EXPECT_EQ(pc, 2u);
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 6u);

    // Clearing all puts every word back, byte for byte, read through the programming commands.
    ASSERT_EQ(api->clearBreak(0xFFFFFFFFu, err.bytes, 255), 1) << err.str();
    std::vector<uint8_t> back(64, 0);
    // Mode 0 reads through programming commands. 32 words fill the 64 bytes, low byte first.
    ASSERT_EQ(api->readRom(0, 0, 32, back.data(), err.bytes, 255), 1) << err.str();
    for (uint32_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uint16_t(back[2 * i] | back[2 * i + 1] << 8), original[i]);
    }
}

TEST_F(DebugExports, RamWithAliasesValidityAndCallStack) {
    Start("PIC16F877A");
    DownloadForDebugging();
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    // Writes 0x11, 0x22 and 0x33 to addresses 0x74 to 0x76.
    ASSERT_EQ(api->writeRam(0x74, 3, data, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(model->Ram(0x75), 0x22);
    // The common RAM seen through its bank-1 and bank-2 mirrors.
    uint8_t got[3] = {};
    // 0xF4 and 0x174 are 0x74 plus 0x80 and plus 0x100; both must return the bytes written at
    // 0x74.
    ASSERT_EQ(api->readRam(0xF4, 3, got, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(data, data + 3));
    ASSERT_EQ(api->readRam(0x174, 3, got, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(data, data + 3));

    std::vector<uint8_t> valid(0x40, 0xAA);
    // validRam marks by address, not from the buffer start. Sixteen bytes from 0x20 set buffer
    // indices 0x20 to 0x2F to 1, and every other byte keeps its 0xAA fill.
    ASSERT_EQ(api->validRam(0x20, 16, valid.data(), err.bytes, 255), 1) << err.str();
    for (size_t x = 0; x < valid.size(); ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(valid[x], (x >= 0x20 && x < 0x30) ? 1 : 0xAA);
    }

    // The call stack from the user stream's pushes and pops, bottom first.
    uint16_t count = 99;
    // A null buffer asks for the depth only. Before any run the stack is empty.
    ASSERT_EQ(api->readStack(&count, nullptr, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(count, 0);
    // The trace pushes 0x12 and 0x34, pops 0x34, then pushes 0x56. Two entries remain: 0x12 below
    // 0x56.
    model->SetTrace({qelsim::Pc(0), qelsim::Push(0x12), qelsim::Push(0x34), qelsim::Pop(), qelsim::Push(0x56),
                     qelsim::Pc(1), qelsim::Pc(2)});
    ASSERT_EQ(api->setBreak(2, err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(pc, 2u);
    ASSERT_EQ(api->readStack(&count, nullptr, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(count, 2);
    uint8_t stack[2] = {};
    // This second call, with a buffer of the reported depth, copies the entries.
    ASSERT_EQ(api->readStack(&count, stack, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(stack[0], 0x12);
    EXPECT_EQ(stack[1], 0x56);
}

TEST_F(DebugExports, TargetOutputAndInputInOrder) {
    Start("PIC16F877A");
    DownloadForDebugging();
    // Registers Output, which appends each byte to g_output.
    ASSERT_EQ(api->setOutput(&Output), 1);
    model->SetTrace({qelsim::Pc(0), qelsim::Print('h'), qelsim::Print('i'), qelsim::Input(0x21),
                     qelsim::Input(0x22), qelsim::Print('!'), qelsim::Pc(1), qelsim::Pc(2)});
    // Both bytes are sent before the run. Each Input event in the trace then stores the next
    // queued byte at its RAM address: 'a' at 0x21 and 'b' at 0x22.
    ASSERT_EQ(api->sendInput('a', err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->sendInput('b', err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->setBreak(2, err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 2u);
    // The Print events before and after the inputs reach Output in trace order.
    EXPECT_EQ(g_output, "hi!");
    EXPECT_EQ(model->InputsReceived(), (qel::Bytes{'a', 'b'}));
    EXPECT_EQ(model->Ram(0x21), 'a');
    EXPECT_EQ(model->Ram(0x22), 'b');
}

TEST_F(DebugExports, ClockFromTheUnitRevisionAndSupplyVoltage) {
    struct Case {
        uint8_t revision;
        double nominal;
    };
    // Each case gives the unit a revision and the model a nominal clock: 0x20 with 4 MHz, 0x60
    // with 8 MHz, 0x00 with 3.68 MHz. The measured clock must lie within 1 % of the nominal one.
    for (const Case c : {Case{0x20, 4.0}, Case{0x60, 8.0}, Case{0x00, 3.68}}) {
        SCOPED_TRACE(int(c.revision));
        qelsim::Scenario s;
        s.revision = c.revision;
        // Start runs again for each case, replacing sim, host and api. The TearDown at the end of
        // the previous case has already unloaded the old library.
        Start("PIC16F877A", s);
        model->SetNominalMHz(c.nominal);
        DownloadForDebugging();
        double mhz = 0;
        // First argument 0 measures without redetecting.
        ASSERT_EQ(api->clockSpeed(0, &mhz, err.bytes, 255), 1) << err.str();
        EXPECT_NEAR(mhz, c.nominal, c.nominal * 0.01);
        // Redetecting downloads the executive again and resets into it.
        ASSERT_EQ(api->clockSpeed(1, &mhz, err.bytes, 255), 1) << err.str();
        EXPECT_NEAR(mhz, c.nominal, c.nominal * 0.01);
        double volts = 0;
        ASSERT_EQ(api->readVdd(0, &volts, err.bytes, 255), 1) << err.str();
        // The expected voltage is the fixed product written in the check, compared to within 1e-9.
        EXPECT_NEAR(volts, 191 * 0.026195, 1e-9);
        // Called by hand so the next case starts from an unloaded library. The framework calls
        // TearDown once more after the loop.
        TearDown();
    }
}

// No fixture here: a KeldoBoot unit with a 3.3 V supply, with no chip model and no download.
TEST(DebugExportsKeldo, SupplyVoltageInHundredthsOfAVolt) {
    qelsim::Scenario s;
    s.kind = qelsim::UnitKind::KeldoBoot;
    s.keldoStartMs = 100;
    s.vdd = 3.3;
    SimPort sim(s);
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    double volts = 0;
    // Source 2 is passed through to the unit, which records it. The voltage comes back exactly as
    // the scenario's 3.3.
    ASSERT_EQ(api.readVdd(2, &volts, err.bytes, 255), 1) << err.str();
    EXPECT_DOUBLE_EQ(volts, 3.3);
    EXPECT_EQ(sim.unit->GetState().keldoVddSource, 2);
}

TEST_F(DebugExports, SingleReadsAndWritesInBothModes) {
    Start("PIC16F877A");
    DownloadForDebugging();
    auto* chip = dynamic_cast<qelsim::Pic16Chip*>(memory.get());
    (void)chip;
    // Programming mode: a read longer than one transfer block steps by words.
    std::vector<uint8_t> rom(2 * 40, 0);
    // 40 words in programming mode, a read the comment above says is longer than one transfer
    // block.
    ASSERT_EQ(api->readRom(0, 0, 40, rom.data(), err.bytes, 255), 1) << err.str();
    const std::vector<uint16_t> words = Words(0, 40);
    for (uint32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uint16_t(rom[2 * i] | rom[2 * i + 1] << 8), words[i]);
    }
    // Debug mode reads the same words through the executive.
    std::vector<uint8_t> viaDebug(2 * 40, 0xEE);
    // Mode 1 reads through the executive. The buffer starts as 0xEE, so any byte left unwritten
    // would show in the comparison.
    ASSERT_EQ(api->readRom(1, 0, 40, viaDebug.data(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(viaDebug, rom);

    // Writes: count 4 is 8 bytes in programming mode, 4 bytes in debug mode.
    const uint8_t eight[8] = {0x01, 0x20, 0x02, 0x20, 0x03, 0x20, 0x04, 0x20};
    // In mode 0 the count is in words: 4 words from the eight bytes at 0x100, giving 0x2001 to
    // 0x2004.
    ASSERT_EQ(api->writeRom(0, 0x100, 4, eight, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(Words(0x100, 4), (std::vector<uint16_t>{0x2001, 0x2002, 0x2003, 0x2004}));
    const uint8_t four[8] = {0x05, 0x21, 0x06, 0x21, 0x07, 0x21, 0x08, 0x21};
    // In mode 1 the count is in bytes: the same 4 covers only 0x2105 and 0x2106, so words 0x102
    // and 0x103 keep 0x2003 and 0x2004.
    ASSERT_EQ(api->writeRom(1, 0x100, 4, four, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(Words(0x100, 4), (std::vector<uint16_t>{0x2105, 0x2106, 0x2003, 0x2004}));

    const uint8_t ee[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(api->writeEeprom(0, 0x10, 5, ee, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(memory->ReadEeprom(0x10, 5), qel::Bytes(ee, ee + 5));
    const uint8_t ee2[3] = {9, 8, 7};
    // Mode 1 writes 9, 8, 7 over EEPROM 0x12 to 0x14. The 1, 2, 3, 4, 5 written at 0x10 becomes 1,
    // 2, 9, 8, 7.
    ASSERT_EQ(api->writeEeprom(1, 0x12, 3, ee2, err.bytes, 255), 1) << err.str();
    uint8_t eeBack[5] = {};
    ASSERT_EQ(api->readEeprom(0, 0x10, 5, eeBack, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(qel::Bytes(eeBack, eeBack + 5), (qel::Bytes{1, 2, 9, 8, 7}));
    uint8_t eeDebug[5] = {};
    // Both read modes must return that same merged result.
    ASSERT_EQ(api->readEeprom(1, 0x10, 5, eeDebug, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(qel::Bytes(eeDebug, eeDebug + 5), (qel::Bytes{1, 2, 9, 8, 7}));
}

TEST_F(DebugExports, CalibrationOfAPic12F675FindsTheModelsValueAndKeepsTheBandgapBits) {
    Start("PIC12F675");
    // An oscillator 2.5 % slow at the middle value: the search must raise the register.
    model->SetNominalMHz(3.9);
    uint16_t value = 0;
    double mhz = 0;
    // Final argument 1 calibrates through the executive. The next test passes 0 to use the
    // calibration program.
    ASSERT_EQ(api->calibrate(&value, &mhz, err.bytes, 255, 1), 1) << err.str();
    // The model's clock is 3.9 * (1 + (v - 128) / 512) MHz, measured as 640 / round(640 / f) on a
    // revision-1 unit: 142 is the first value of the search that measures exactly 4 MHz.
    EXPECT_EQ(value, 0x3400 | (142 & 0xFC));
    EXPECT_DOUBLE_EQ(mhz, 4.0);
    // The chosen value is also left in the model's RAM at 0x90.
    EXPECT_EQ(model->Ram(0x90), 142);
    auto chip = std::dynamic_pointer_cast<qelsim::DebugModel>(memory);
    // Word 1023 is read as two bytes, low first, and must equal the returned calibration word.
    const qel::Bytes word = memory->ReadRom(1023, 2);
    EXPECT_EQ(uint16_t(word[0] | word[1] << 8), value);
    // The factory bandgap bits survived the erase.
    const qel::Bytes config = memory->ReadRom(0x2007, 2);
    // Only bits 0x3000 of the configuration word at 0x2007 are compared with the factory bandgap
    // constant.
    EXPECT_EQ(uint16_t(config[0] | config[1] << 8) & 0x3000, qelsim::Pic16Chip::kFactoryBandgap);
}

TEST_F(DebugExports, CalibrationThroughTheCalibrationProgramLeavesEarlierResultsAlone) {
    Start("PIC12F675");
    // An earlier verify found differences; its report has not been fetched.
    const std::string other = sim->dir.string() + "/other.hex";
    std::ofstream(other) << HexOfWords({0x1111, 0x2222});
    // The verify's own result is not checked; only the report it leaves matters here.
    api->verify(Text(other).get(), nullptr, err.bytes, 255); // true: the differences go to the report
    int32_t before = 0;
    // A null buffer of size 0 returns only the report size, stored in before.
    ASSERT_EQ(api->results(nullptr, 0, &before, err.bytes, 255), 1);
    ASSERT_GT(before, 0);

    model->SetNominalMHz(3.9);
    uint16_t value = 0;
    double mhz = 0;
    // Mode 0 runs the calibration program and must reach the same value as through the executive.
    ASSERT_EQ(api->calibrate(&value, &mhz, err.bytes, 255, 0), 1) << err.str();
    EXPECT_EQ(value, 0x3400 | (142 & 0xFC));
    EXPECT_DOUBLE_EQ(mhz, 4.0);
    const qel::Bytes word = memory->ReadRom(1023, 2);
    EXPECT_EQ(uint16_t(word[0] | word[1] << 8), value);
    const qel::Bytes config = memory->ReadRom(0x2007, 2);
    EXPECT_EQ(uint16_t(config[0] | config[1] << 8) & 0x3000, qelsim::Pic16Chip::kFactoryBandgap);
    // The earlier report is still there for its caller.
    int32_t after = 0;
    ASSERT_EQ(api->results(nullptr, 0, &after, err.bytes, 255), 1);
    // The report size is unchanged, so the calibration neither fetched nor replaced the earlier
    // verify report.
    EXPECT_EQ(after, before);
}

TEST_F(DebugExports, CalibrationWithAnEmptySearchRangeWritesNothing) {
    Start("PIC12F675");
    model->SetNominalMHz(2.0);
    // RAM 0x90 starts at 253 and the oscillator at 2 MHz. The export must fail without writing
    // anything.
    model->SetRam(0x90, 253);
    uint16_t value = 0;
    double mhz = 0;
    EXPECT_EQ(api->calibrate(&value, &mhz, err.bytes, 255, 1), 0);
    EXPECT_EQ(err.str(), "Could not calibrate the target: the oscillator cannot be tuned to 4 MHz");
    const qel::Bytes word = memory->ReadRom(1023, 2);
    // Word 1023 must not hold the word that 253 would give: 0x3400 | (0xFD & 0xFC) = 0x34FC.
    EXPECT_NE(uint16_t(word[0] | word[1] << 8), 0x3400 | (253 & 0xFC));
    EXPECT_EQ(model->Ram(0x90), 253); // never written
}

TEST_F(DebugExports, CalibrationImagesOnlyForTheFourCalibrationChips) {
    Start("PIC16F877A");
    uint16_t value = 0;
    double mhz = 0;
    // Mode 0 fails with the file-format text on this chip; mode 1 fails with the capability text
    // below.
    EXPECT_EQ(api->calibrate(&value, &mhz, err.bytes, 255, 0), 0);
    EXPECT_EQ(err.str(), "Invalid file format. This format is not supported.");
    // Through the executive the chip has no calibration register.
    EXPECT_EQ(api->calibrate(&value, &mhz, err.bytes, 255, 1), 0);
    EXPECT_EQ(err.str(), "Cannot calibrate target, the device does not support this functionality.");
}

TEST(DebugExportsFrame, GuardsWithoutConnectionOrTarget) {
    LibraryHost host;
    Api api(host);
    ErrorBuffer err;
    // No connection: the console registration fails without a text; the breakpoint exports check it.
    EXPECT_EQ(api.setOutput(&Output), 0);
    EXPECT_EQ(api.setBreak(1, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    EXPECT_EQ(api.clearBreak(1, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    EXPECT_EQ(api.stop(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    // sendInput is refused with the unit-type text rather than the connection text.
    EXPECT_EQ(api.sendInput('x', err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Current TYX type does not support this operation");

    // Connected, with no chip on the target board.
    SimPort sim(qelsim::Scenario{});
    ASSERT_EQ(api.establish1(Text(sim.settings()).get(), err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    EXPECT_EQ(api.go(&pc, &w, &halted, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not detect target chip");
    EXPECT_EQ(api.readStack(nullptr, nullptr, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not detect target chip");
    // run wraps the detection error in its own prefix.
    EXPECT_EQ(api.run(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not release the target from reset: Could not detect target chip");
    EXPECT_EQ(api.setBreakMode(1, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not detect target");
    double mhz = 0;
    EXPECT_EQ(api.clockSpeed(0, &mhz, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Cannot calculate the clock speed for a target that does not support debugging");
    uint8_t buffer[4];
    EXPECT_EQ(api.readRom(0, 0, 2, buffer, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "Could not detect target chip");
    // halt and mclrVdd succeed without a chip: halt leaves reset held on the unit, and mclrVdd
    // releases it.
    EXPECT_EQ(api.halt(err.bytes, 255), 1) << err.str();
    EXPECT_TRUE(sim.unit->GetState().resetHeld);
    EXPECT_EQ(api.mclrVdd(err.bytes, 255), 1) << err.str();
    EXPECT_FALSE(sim.unit->GetState().resetHeld);
}

TEST_F(DebugExports, Pic18BreakpointsHardwareStackAndRam) {
    Start("PIC18F452");
    std::vector<uint8_t> program;
    // Byte i of flash is i * 3 + 1; since 3 is odd, all 128 bytes differ, so any misplaced restore
    // would show.
    for (int i = 0; i < 128; ++i) program.push_back(uint8_t(i * 3 + 1));
    DownloadForDebugging(HexOfBytes(0, program));
    const qel::Bytes original = memory->ReadRom(0, 128);
    ASSERT_EQ(original, qel::Bytes(program.begin(), program.end()));

    // A hardware breakpoint; the stop register is WREG (0xFE8).
    model->SetTrace({qelsim::Pc(0), qelsim::Pc(2), qelsim::SetRam(0xFE8, 0x55), qelsim::Pc(4), qelsim::Pc(6),
                     qelsim::Pc(8)});
    ASSERT_EQ(api->setBreak(4, err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint8_t w = 0, halted = 0;
    ASSERT_EQ(api->go1(&pc, &w, &halted, err.bytes, 255, 0), 1) << err.str();
    EXPECT_EQ(halted, 1);
    EXPECT_EQ(pc, 4u);
    EXPECT_EQ(w, 0x55);
    ASSERT_EQ(api->step(&pc, &w, 0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 6u);
    ASSERT_EQ(api->clearBreak(4, err.bytes, 255), 1) << err.str();

    // The hardware return stack.
    const uint8_t frames[6] = {0x10, 0x00, 0x00, 0x24, 0x01, 0x00};
    // Six bytes are written from stack position 0. Stack byte 3 must then hold 0x24, and a read
    // back must return all six.
    ASSERT_EQ(api->writeHStack(0, 6, frames, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(model->StackByte(3), 0x24);
    uint8_t back[6] = {};
    ASSERT_EQ(api->readHStack(0, 6, back, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(qel::Bytes(back, back + 6), qel::Bytes(frames, frames + 6));

    // RAM through a mirror.
    const uint8_t data[2] = {0xA1, 0xA2};
    // Bytes written at 0x85 are read back through 0x185.
    ASSERT_EQ(api->writeRam(0x85, 2, data, err.bytes, 255), 1) << err.str();
    uint8_t got[2] = {};
    ASSERT_EQ(api->readRam(0x185, 2, got, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(qel::Bytes(got, got + 2), (qel::Bytes{0xA1, 0xA2}));

    // Software breakpoints patch flash; leaving break mode 1 puts every patched word back.
    ASSERT_EQ(api->setBreakMode(1, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->setBreak(0x10, err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->setBreak(0x42, err.bytes, 255), 1) << err.str();
    // Each of the two software breakpoints replaces two bytes of flash with E0 00.
    EXPECT_EQ(memory->ReadRom(0x10, 2), (qel::Bytes{0xE0, 0x00}));
    EXPECT_EQ(memory->ReadRom(0x42, 2), (qel::Bytes{0xE0, 0x00}));
    model->SetTrace({qelsim::Pc(0x0C), qelsim::Pc(0x0E), qelsim::Pc(0x10), qelsim::Pc(0x12)});
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(halted, 1);
    // The trace starts at 0x0C and halts at the patched 0x10; 0x42 is never reached.
    EXPECT_EQ(pc, 0x10u);
    // Switching back to mode 0 must restore all 128 bytes to their original values.
    ASSERT_EQ(api->setBreakMode(0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(memory->ReadRom(0, 128), original);
    // The entries stay (as hardware entries): clearing them all leaves flash as it is.
    ASSERT_EQ(api->clearBreak(0xFFFFFFFFu, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(memory->ReadRom(0, 128), original);

    // Single reads: programming mode and through the executive agree.
    std::vector<uint8_t> viaProgramming(64), viaDebug(64);
    // 32 words are 64 bytes on this chip. They are compared with the first 64 program bytes, and
    // both read modes must agree.
    ASSERT_EQ(api->readRom(0, 0, 32, viaProgramming.data(), err.bytes, 255), 1) << err.str();
    ASSERT_EQ(api->readRom(1, 0, 32, viaDebug.data(), err.bytes, 255), 1) << err.str();
    EXPECT_EQ(viaProgramming, std::vector<uint8_t>(program.begin(), program.begin() + 64));
    EXPECT_EQ(viaDebug, viaProgramming);

    double mhz = 0;
    ASSERT_EQ(api->clockSpeed(0, &mhz, err.bytes, 255), 1) << err.str();
    // The tolerance 0.04 is 1 % of 4 MHz.
    EXPECT_NEAR(mhz, 4.0, 0.04);
}

TEST_F(DebugExports, DspicRunStepAndTheSixteenBitWorkingRegister) {
    Start("DSPIC30F4013");
    // Words of three bytes, four file bytes each (the fourth is 0).
    std::vector<uint8_t> program;
    // Each word is stored in the file as i, 0x00, 0x20, 0x00.
    for (int i = 0; i < 32; ++i) program.insert(program.end(), {uint8_t(i), 0x00, 0x20, 0x00});
    DownloadForDebugging(HexOfBytes(0, program));

    // RAM bytes 0 and 1 take 0x34 and 0x12 before address 4, so the 16-bit W at the halt reads
    // 0x1234, with the low byte from RAM 0.
    model->SetTrace({qelsim::Pc(0), qelsim::Pc(2), qelsim::SetRam(0, 0x34), qelsim::SetRam(1, 0x12),
                     qelsim::Pc(4), qelsim::Pc(6), qelsim::Pc(8)});
    ASSERT_EQ(api->setBreak(4, err.bytes, 255), 1) << err.str();
    uint32_t pc = 0;
    uint16_t w16 = 0;
    uint8_t halted = 0;
    // go2 is called with final argument 1 and halts at the breakpoint at 4.
    ASSERT_EQ(api->go2(&pc, &w16, &halted, err.bytes, 255, 1), 1) << err.str();
    EXPECT_EQ(halted, 1);
    EXPECT_EQ(pc, 4u);
    EXPECT_EQ(w16, 0x1234);
    ASSERT_EQ(api->step2(&pc, &w16, 0, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 6u);
    EXPECT_EQ(w16, 0x1234);

    // DBG_GO on the same target gives only the low byte.
    ASSERT_EQ(api->reset(err.bytes, 255), 1) << err.str();
    uint8_t w = 0;
    // After the reset, DBG_GO halts at 4 again and reports only the low byte, 0x34.
    ASSERT_EQ(api->go(&pc, &w, &halted, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(pc, 4u);
    EXPECT_EQ(w, 0x34);

    const uint8_t data[4] = {1, 2, 3, 4};
    // Written at 0x800 and expected back unchanged when read at 0x900.
    ASSERT_EQ(api->writeRam(0x800, 4, data, err.bytes, 255), 1) << err.str();
    uint8_t got[4] = {};
    ASSERT_EQ(api->readRam(0x900, 4, got, err.bytes, 255), 1) << err.str();
    EXPECT_EQ(qel::Bytes(got, got + 4), qel::Bytes(data, data + 4));
    double mhz = 0;
    ASSERT_EQ(api->clockSpeed(0, &mhz, err.bytes, 255), 1) << err.str();
    EXPECT_NEAR(mhz, 4.0, 0.04);
}

TEST_F(DebugExports, AUnitFailureInsideABreakpointIsReportedAndLeavesNoEntry) {
    Start("PIC16F877A");
    DownloadForDebugging();
    ASSERT_EQ(api->setBreakMode(1, err.bytes, 255), 1) << err.str();
    // The fault is added after the switch to mode 1, so only the breakpoint call meets it.
    // ClearFaults removes it before the retry.
    sim->unit->AddFault({qelsim::FaultKind::AnswerFF, 0x65, -1});
    // The error text is only required to be non-empty.
    EXPECT_EQ(api->setBreak(8, err.bytes, 255), 0);
    EXPECT_FALSE(err.str().empty());
    sim->unit->ClearFaults();
    // The address is not left looking set: the next attempt patches it.
    ASSERT_EQ(api->setBreak(8, err.bytes, 255), 1) << err.str();
    // After the retry, word 8 carries the same 0x0061 patch seen in the other software-breakpoint
    // test.
    EXPECT_EQ(Words(8, 1)[0], 0x0061);
}
