// The D2XX adapter on libftdi1: it binds like any D2XX library, lists nothing without hardware, and
// decodes converter EEPROM images (FT232R, built here with libftdi1's own EEPROM builder) into D2XX
// records.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libftdi1/ftdi.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/transport/d2xx_library.h"

using namespace qel;

namespace {

const char* const kAdapter = QEL_ROOT_DIR "/dll/libd2xx_ftdi.so";

// An EEPROM image of a converter of the given type with these identities.
std::vector<unsigned char> BuildImage(ftdi_chip_type type, int vendor, int product, const char* description,
                                      const char* serial) {
    ftdi_context* ctx = ftdi_new();
    ctx->type = type;
    std::vector<unsigned char> image(256, 0);
    char manufacturer[] = "QEL";
    std::string d = description, s = serial;
    // libftdi1 builds images for an open device only; a placeholder handle stands in (never used).
    static unsigned char placeholder[1];
    ftdi_set_usbdev(ctx, reinterpret_cast<libusb_device_handle*>(placeholder));
    EXPECT_EQ(ftdi_eeprom_initdefaults(ctx, manufacturer, d.data(), s.data()), 0)
        << ftdi_get_error_string(ctx);
    ftdi_set_eeprom_value(ctx, VENDOR_ID, vendor);
    ftdi_set_eeprom_value(ctx, PRODUCT_ID, product);
    ftdi_set_eeprom_value(ctx, MAX_POWER, 100);
    EXPECT_GT(ftdi_eeprom_build(ctx), 0) << ftdi_get_error_string(ctx);
    int size = 0;
    ftdi_get_eeprom_value(ctx, CHIP_SIZE, &size);
    ftdi_get_eeprom_buf(ctx, image.data(), int(image.size()));
    image.resize(size > 0 ? size_t(size) : 128);
    ftdi_set_usbdev(ctx, nullptr);
    ftdi_free(ctx);
    return image;
}

using DecodeFn = d2xx::FT_STATUS (*)(const unsigned char*, int, int, void*);

class FtdiAdapter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(BindFtdiLibraryAt(kAdapter)) << kAdapter; }
    void TearDown() override { UnbindFtdiLibrary(); }
    DecodeFn Decode() {
        void* lib = dlopen(kAdapter, RTLD_NOW | RTLD_NOLOAD);
        DecodeFn f = lib ? reinterpret_cast<DecodeFn>(dlsym(lib, "D2XXFTDI_DecodeEeprom")) : nullptr;
        if (lib) dlclose(lib);
        return f;
    }
};

} // namespace

TEST_F(FtdiAdapter, ListsNothingWithoutHardware) {
    EXPECT_TRUE(FtdiAvailable());
    d2xx::DWORD count = 99;
    const d2xx::FT_STATUS status = Ftdi().ListDevicesCount(&count, nullptr, d2xx::FT_LIST_NUMBER_ONLY);
    // No unit attached: none listed; where USB itself is unavailable (a container) the status says so.
    EXPECT_TRUE(status == d2xx::FT_OK || status == d2xx::FT_IO_ERROR) << status;
    EXPECT_EQ(count, 0u);
    d2xx::FT_HANDLE h = nullptr;
    EXPECT_EQ(Ftdi().Open(0, &h), d2xx::FT_DEVICE_NOT_FOUND);
    char serial[] = "K0001";
    EXPECT_EQ(Ftdi().OpenEx(serial, d2xx::FT_OPEN_BY_SERIAL_NUMBER, &h), d2xx::FT_DEVICE_NOT_FOUND);
    char buf[64] = {};
    EXPECT_EQ(
        Ftdi().ListDevicesByIndex(nullptr, buf, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER),
        d2xx::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(Ftdi().Close(nullptr), d2xx::FT_INVALID_HANDLE);
}

TEST_F(FtdiAdapter, DecodesEepromImagesIntoTheRecord) {
    DecodeFn decode = Decode();
    ASSERT_TRUE(decode);
    struct Case {
        ftdi_chip_type type;
        int vendor, product;
        const char* description;
        const char* serial;
    };
    for (const Case& c : {Case{TYPE_R, 0x0403, 0xF9D2, "QEL KELDO", "K0001"},
                          Case{TYPE_R, 0x0403, 0xF9D0, "QEL TYX-N9", "N9000123"},
                          Case{TYPE_R, 0x1C63, 0x4440, "Programmer", "P1"}}) {
        SCOPED_TRACE(c.description);
        const std::vector<unsigned char> image =
            BuildImage(c.type, c.vendor, c.product, c.description, c.serial);
        DeviceEepromRecord r;
        ASSERT_EQ(decode(image.data(), int(image.size()), c.type, &r.data), d2xx::FT_OK);
        EXPECT_EQ(r.data.VendorId, c.vendor);
        EXPECT_EQ(r.data.ProductId, c.product);
        EXPECT_STREQ(r.description, c.description);
        EXPECT_STREQ(r.serialNumber, c.serial);
        EXPECT_STREQ(r.manufacturer, "QEL");
        EXPECT_EQ(r.data.MaxPower, 100);

        // A damaged image fails its checksum; a record without the signature header is refused.
        std::vector<unsigned char> damaged = image;
        damaged[2] ^= 0x01;
        DeviceEepromRecord bad;
        EXPECT_EQ(decode(damaged.data(), int(damaged.size()), c.type, &bad.data),
                  d2xx::FT_EEPROM_READ_FAILED);
        bad.data.Signature2 = 0;
        EXPECT_EQ(decode(image.data(), int(image.size()), c.type, &bad.data), d2xx::FT_INVALID_PARAMETER);
    }
}
