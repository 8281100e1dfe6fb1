// Every module of the list with input and output room that end exactly at an
// inaccessible page: a read past the input or a write past the room faults.
// Inputs end with every kind of character and every character cut off, in
// plain runs and alone; each room from none up to the whole output gives
// the prefix of whole characters that the unguarded conversion gives, and
// a room to spare all of it.
#include "../reliability/rel_support.h"
#include "module_api.h"

using namespace sib;

namespace {

// The inputs' last characters in the source codeset of a module, each
// placed after a plain run and alone; a module into code page 950 also ends
// with the characters only it has.
std::vector<bytes> endings(const module_pair &p) {
    std::vector<bytes> e;
    switch (p.from) {
    case codeset::utf8:
        e = {"A",        "\xE4\xB8\x80", "\xC2\xA2", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\xE4",
             "\xE4\xB8", "\xF0\x9F\x98", "\xC2",     "\x80",     "\xED\xA0\x80",     "IL--4",        "IL--41"};
        if (p.to == codeset::cp950) e.insert(e.end(), {"\xC2\x80", "\xEF\xA3\xB8", "\xE2\x82\xAC", "\xEE\x80\x80"});
        if (p.to == codeset::big5hkscs || p.to == codeset::big5web)
            e.insert(e.end(), {"\xC3\x8A", "\xC3\x8A\xCC\x84", "\xC3\x8A\xCC", "\xF0\xA0\x80\xA1", "\xF0\xA7\x98\x87",
                               "\xC2\x80"});
        break;
    case codeset::ucs2le:
        e = {"A\0", std::string("\x00\x4E", 2), "\xE9", "\x00\xD8"};
        if (p.to == codeset::cp950)
            e.insert(e.end(), {std::string("\x80\x00", 2), "\xF8\xF8", std::string("\x00\xE0", 2), "\xAC\x20"});
        if (p.to == codeset::big5hkscs || p.to == codeset::big5web)
            e.insert(e.end(), {std::string("\xCA\x00", 2), std::string("\xCA\x00\x04\x03", 4), "\xCA"});
        break;
    case codeset::ucs4:
        e = {encode(p.from, U"A"),
             encode(p.from, U"\u4E00"),
             encode(p.from, U"\u00E9"),
             encode(p.from, U"\U0001F600"),
             encode(p.from, U"\uFEFF"),
             encode(p.from, U"\u4E00").substr(0, 3),
             encode(p.from, std::u32string(1, char32_t{0xD800})),
             encode(p.from, U"IL--41")};
        if (p.to == codeset::cp950) e.insert(e.end(), {encode(p.from, U"\u20AC"), encode(p.from, U"\uE000")});
        break;
    case codeset::utf16le:
        // A pair, a high surrogate cut off after one byte of its partner, a
        // lone low one, the mark.
        e = {std::string("A\0", 2),
             std::string("\x00\x4E", 2),
             "\xE9",
             "\x3D\xD8\x00\xDE",
             std::string("\x3D\xD8\x00", 3),
             std::string("\x00\xD8", 2),
             std::string("\x00\xDC", 2),
             "\xFF\xFE"};
        if (p.to == codeset::cp950)
            e.insert(e.end(), {std::string("\x80\x00", 2), "\xF8\xF8", std::string("\x00\xE0", 2), "\xAC\x20"});
        break;
    case codeset::big5:
        e = {"A", "\xA4\x40", "\xF9\xDC", "\xA4", "\xFE", "\xA1\x5A", "\xA4\x0A", "\x80", "\xFF", "IL--E", "IL--E4"};
        break;
    case codeset::cp950:
        e = {"A",    "\xA4\x40", "\x81\x40", "\xA3\xE1", "\xF9\xFE", "\x80",  "\xFF",  "\x81",
             "\xFE", "\xA3\xC0", "\x81\x0A", "\x81\x80", "\xFE\xFF", "IL--E", "IL--E4"};
        break;
    case codeset::big5hkscs:
    case codeset::big5web:
        // Beyond the BMP (four UTF-8 bytes), a code for two characters, and
        // the single byte 0x80 (a character of Big5-HKSCS only).
        e = {"A",    "\xA4\x40", "\x87\x40", "\x88\x56", "\x88\x62", "\x88\x66", "\x80",  "\xFF",
             "\x81", "\xFE",     "\x81\x0A", "\x81\x80", "\xFE\xFF", "IL--E",    "IL--E4"};
        break;
    }
    return e;
}

TEST(SiblingGuardPages, InputAndRoomEndAtTheGuard) {
    rel::guarded inpage, outpage;
    for (const module_pair &p : listed_modules()) {
        const module_api &m = load(SIB_MODULE_DIR, p.from, p.to);
        const bytes run = p.from == codeset::ucs2le || p.from == codeset::ucs4 || p.from == codeset::utf16le
                              ? encode(p.from, U"plain \u4E00 text ")
                          : p.from == codeset::utf8 ? "plain \xE4\xB8\x80 text "
                                                    : "plain \xA4\x40 text ";
        for (const bytes &end : endings(p))
            for (int flags : {0, ILLEGAL_REPLACE_HEX | NON_ID_REPLACE_HEX, ILLEGAL_RESTORE_HEX})
                for (const bytes &in : {end, run + end}) {
                    SCOPED_TRACE(m.name + " " + hex(in) + " flags " + std::to_string(flags));
                    handle ref(m, flags);
                    const call want = convert(ref, in, 4096);
                    for (size_t room = 0; room <= want.out.size() + 1; ++room) {
                        handle h(m, flags);
                        char *ip = inpage.place(in), *op = outpage.tail(room);
                        size_t il = in.size(), ol = room;
                        const size_t r = m.iconv(h.cd, &ip, &il, &op, &ol);
                        const size_t written = room - ol;
                        ASSERT_EQ(bytes(outpage.tail(room), written), want.out.substr(0, written));
                        if (room ==
                            want.out.size() + 1) { // with a byte to spare: characters that write nothing are taken too
                            EXPECT_EQ(r, want.ret);
                            EXPECT_EQ(in.size() - il, want.used);
                        } else if (r == static_cast<size_t>(-1) && written < want.out.size()) {
                            EXPECT_TRUE(errno == E2BIG || errno == want.err) << errno;
                        }
                    }
                }
    }
}

// A string conversion given more length than its string has (SIZE_MAX, as
// a caller that trusts the null does) reads nothing past the null
// character, which ends the string exactly at the guard: the runs' block
// reads included.
TEST(SiblingGuardPages, StringEndsAtItsNullWhateverTheLength) {
    rel::guarded inpage;
    for (const module_pair &p : listed_modules()) {
        const module_api &m = load(SIB_MODULE_DIR, p.from, p.to);
        for (size_t plain : {0, 1, 15, 31, 32, 63, 64, 100, 1000}) {
            const bool wide = p.from == codeset::ucs2le || p.from == codeset::ucs4 || p.from == codeset::utf16le;
            const bytes text = wide ? encode(p.from, std::u32string(plain, U'A')) : bytes(plain, 'A');
            const bytes in = text + encode(p.from, std::u32string(1, U'\0'));
            SCOPED_TRACE(m.name + " " + std::to_string(plain) + " characters");
            char out[4096];
            size_t il = SIZE_MAX, ol = sizeof out;
            const size_t r = m.iconvstr(inpage.place(in), &il, out, &ol, 0);
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(SIZE_MAX - il, text.size());
            EXPECT_EQ(sizeof out - ol, encode(p.to, std::u32string(plain, U'A')).size());
        }
    }
}

} // namespace
