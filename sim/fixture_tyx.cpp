/*
 * Answers each byte the host sends. "C" gets the current-reading text. Any other byte is taken as
 * a board revision and gets either the fixed pin answer or a lookup in kReadings. The lookup uses
 * the unit's current port directions and data.
 */
#include "sim/fixture_tyx.h"

#include <array>
#include <cstring>

namespace qelsim {

namespace {

// The fixture's readings: for a board revision, the unit's port states (directions A, B, C, then data
// A, B, C) and the four line readings the fixture's probes give for them.
struct Reading {
    uint8_t board;
    std::array<uint8_t, 6> pins;
    const char* lines;
};

constexpr Reading kReadings[] = {
    {0x60, {0x0B, 0x00, 0x99, 0x24, 0x06, 0x02}, "UUUP"},
    {0x60, {0x0F, 0x00, 0x91, 0x20, 0x06, 0x20}, "ULUL"},
    {0x60, {0x2B, 0x02, 0x88, 0x04, 0x04, 0x00}, "LULH"},
    {0x60, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "LLLL"},
    {0x64, {0x2F, 0x00, 0x81, 0x00, 0x06, 0x0A}, "LHUP"},
    {0x64, {0x2F, 0x00, 0x81, 0x00, 0x06, 0x18}, "HHUH"},
    {0x64, {0x2F, 0x00, 0x81, 0x00, 0x06, 0x00}, "LLUH"},
    {0x64, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x10}, "HLLH"},
    {0x64, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "LLLL"},
    {0x65, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x11}, "HLHH"},
    {0x65, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x0A}, "LHLP"},
    {0x65, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x19}, "HHHH"},
    {0x65, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x08}, "LHLH"},
    {0x65, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "LLLL"},
    // Boards of revision 0xA0 are wired like those of 0x60.
    {0xA0, {0x0B, 0x00, 0x99, 0x24, 0x06, 0x02}, "UUUP"},
    {0xA0, {0x0F, 0x00, 0x91, 0x20, 0x06, 0x20}, "ULUL"},
    {0xA0, {0x2B, 0x02, 0x88, 0x04, 0x04, 0x00}, "LULH"},
    {0xA0, {0x2F, 0x02, 0x80, 0x00, 0x04, 0x20}, "LLLL"},
};

} // namespace

void TyxFixture::SetCurrentReading(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    current_ = text;
}

void TyxFixture::SetPinAnswer(std::optional<std::string> answer) {
    std::lock_guard<std::mutex> g(mu_);
    pinAnswer_ = std::move(answer);
}

std::string TyxFixture::PinReading(uint8_t revision) const {
    const UnitState st = unit_->GetState();
    const std::array<uint8_t, 6> pins = {st.portDir[0],  st.portDir[1],  st.portDir[2],
                                         st.portData[0], st.portData[1], st.portData[2]};
    // A row matches only when the revision and all six port bytes are equal; the first matching
    // row wins.
    for (const Reading& r : kReadings)
        if (r.board == revision && r.pins == pins) return std::string("*") + r.lines;
    return "*XXXX";
}

qel::Bytes TyxFixture::OnBytes(const qel::Bytes& in) {
    std::string out;
    // A read of several bytes gets the answers joined in order; for example, "C" followed by a
    // revision byte gives "250\r\n" and then five characters. Since 'C' is always taken as the
    // current request, revision 0x43 is never looked up.
    for (uint8_t b : in) {
        // The lock is taken per byte, so a setter called from another thread takes effect between
        // bytes of the same read.
        std::lock_guard<std::mutex> g(mu_);
        if (b == 'C')
            out += current_;
        else
            out += pinAnswer_ ? *pinAnswer_ : PinReading(b);
    }
    return qel::Bytes(out.begin(), out.end());
}

} // namespace qelsim
