// libFuzzer target for the Big5 locale's dense wide-character pair.  Bytes
// are read with exactly the given count available (a read past it is an
// ASan report); every character read converts back to the same bytes, and
// every 32-bit value either converts to bytes that read back as it, or is
// refused as the numbering says.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "icv/icv.h"

#include "fuzz_check.h"

namespace {

bool is_lead(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
bool is_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

void bytes_to_wc(const uint8_t *p, size_t n) {
    // An exact-size heap copy, so that reading beyond n is caught.
    if (n == 0) {
        // A zero-size block: touching it at all is a report.
        std::unique_ptr<char[]> none(new char[0]);
        errno = 0;
        CHECK(__mbtowc_dense_big5(nullptr, nullptr, none.get(), 0) == -1 && errno == 0, "n = 0");
        return;
    }
    std::vector<char> copy(p, p + n);
    const char *s = copy.data();
    uint32_t wc = 0xDEADBEEF;
    errno = 0;
    const int r = __mbtowc_dense_big5(nullptr, &wc, s, n);
    const unsigned b0 = static_cast<uint8_t>(s[0]);
    if (b0 <= 0x7F) {
        CHECK(r == (b0 != 0) && wc == b0, "single byte %02X gave %d, %u", b0, r, wc);
    } else if (!is_lead(b0)) {
        CHECK(r == -1 && errno == EILSEQ, "byte %02X gave %d", b0, r);
    } else if (n < 2) {
        CHECK(r == -1 && errno == 0, "cut-off lead gave %d errno %d", r, errno);
    } else if (!is_trail(static_cast<uint8_t>(s[1]))) {
        CHECK(r == -1 && errno == EILSEQ, "bad trail gave %d", r);
    } else {
        CHECK(r == 2 && wc >= 256 && wc <= 15013, "pair gave %d, %u", r, wc);
        char back[2 + 8];
        memset(back, 0x5A, sizeof back);
        CHECK(__wctomb_dense_big5(nullptr, back, wc) == 2 && memcmp(back, s, 2) == 0 && back[2] == 0x5A,
              "%u does not convert back", wc);
    }
    // Without a cell the answer is the same.
    CHECK(__mbtowc_dense_big5(nullptr, nullptr, s, n) == r, "null cell changes the result");
}

void wc_to_bytes(uint32_t wc) {
    char out[2 + 8];
    memset(out, 0x5A, sizeof out);
    errno = 0;
    const int r = __wctomb_dense_big5(nullptr, out, wc);
    CHECK(errno == 0, "wctomb set errno");
    CHECK(out[2] == 0x5A, "wctomb wrote a third byte for %u", wc);
    if (wc <= 0x7F) {
        CHECK(r == 1 && static_cast<uint8_t>(out[0]) == wc, "%u gave %d", wc, r);
    } else if (wc >= 256 && wc <= 15013) {
        CHECK(r == 2 && is_lead(static_cast<uint8_t>(out[0])) && is_trail(static_cast<uint8_t>(out[1])), "%u gave %d",
              wc, r);
    } else {
        CHECK(r == -1 && static_cast<uint8_t>(out[0]) == 0x5A, "%u gave %d", wc, r);
        return;
    }
    std::vector<char> exact(out, out + r);
    uint32_t back = 0xDEADBEEF;
    const int m = __mbtowc_dense_big5(nullptr, &back, exact.data(), exact.size());
    CHECK(m == (wc == 0 ? 0 : r) && back == wc, "%u reads back as %u (%d)", wc, back, m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CHECK(__mbtowc_dense_big5(nullptr, nullptr, nullptr, size) == 0, "null s");
    CHECK(__wctomb_dense_big5(nullptr, nullptr, 0x41) == 0, "null s");
    // Every suffix with every short count, and the whole input.
    for (size_t i = 0; i < size; ++i)
        for (size_t n = 0; n <= 2 && i + n <= size; ++n) bytes_to_wc(data + i, n);
    bytes_to_wc(data, size);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t wc;
        memcpy(&wc, data + i, 4);
        wc_to_bytes(wc);
        wc_to_bytes(wc % 16000); // mostly inside the numbering
    }
    return 0;
}
