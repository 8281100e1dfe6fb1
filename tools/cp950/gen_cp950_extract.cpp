// Writes the extract of Microsoft code page 950 that tools/gen_cp950_tables.py
// reads: ICU's "windows-950-2000" converter, asked one code at a time, so
// that the tables do not change with the ICU a developer happens to have.
//
// Usage: gen_cp950_extract [--expect VERSION] [OUTPUT]   (stdout without OUTPUT)
//
// Every single byte 0x80..0xFF and every two-byte code (lead 0x81..0xFE,
// trail 0x40..0x7E or 0xA1..0xFE) is decoded with the STOP callback, so a
// substitute never passes for a mapping.  A decoded code is round trip (|0)
// when its code point encodes back to the same bytes, decode-only (|3)
// otherwise.  Code points that encode to bytes which do not decode back to
// them are ICU's encode-only fallbacks (|1); the tables leave those out, and
// they are listed for the record.  ICU takes fallbacks to private-use code
// points even with ucnv_setFallback off, so the |1 lines are those it takes
// with ucnv_setFallback(TRUE), and any it takes without are marked.  Lines
// are sorted by bytes, then code point.
//
// With --expect the program exits 3 when ICU's version is another one: the
// extract is compared byte for byte with the committed one, which only that
// version makes.
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char CONVERTER[] = "windows-950-2000";

struct line {
    std::string bytes;
    UChar32 cp;
    int flag;               // 0 round trip, 3 decode only, 1 encode-only fallback
    bool with_fallback_off; // |1 taken even without ucnv_setFallback(TRUE)
};

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "gen_cp950_extract: %s\n", what.c_str());
    std::exit(1);
}

// The code points `bytes` decode to, whole and without substitution; false
// when ICU stops on them.
bool decode(UConverter *cnv, const std::string &bytes, std::vector<UChar32> &out) {
    UChar buf[16];
    UChar *t = buf;
    const char *s = bytes.data();
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    ucnv_toUnicode(cnv, &t, buf + 16, &s, bytes.data() + bytes.size(), nullptr, true, &st);
    if (U_FAILURE(st)) return false;
    if (s != bytes.data() + bytes.size()) die("input left over");
    out.clear();
    for (int32_t i = 0, n = static_cast<int32_t>(t - buf); i < n;) {
        UChar32 c;
        U16_NEXT(buf, i, n, c);
        out.push_back(c);
    }
    return true;
}

// The bytes code point `cp` encodes to without substitution; false when ICU
// stops on it.
bool encode(UConverter *cnv, UChar32 cp, std::string &out) {
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, cp);
    char buf[16];
    char *t = buf;
    const UChar *s = in;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    ucnv_fromUnicode(cnv, &t, buf + 16, &s, in + n, nullptr, true, &st);
    if (U_FAILURE(st)) return false;
    out.assign(buf, static_cast<size_t>(t - buf));
    return true;
}

std::string show_bytes(const std::string &b) {
    std::string s;
    char hex[8];
    for (unsigned char c : b) {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        s += hex;
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    const char *expect = nullptr;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expect") == 0 && i + 1 < argc) {
            expect = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--expect VERSION] [OUTPUT]\n", argv[0]);
            return 2;
        }
    }
    UVersionInfo v;
    u_getVersion(v);
    char running[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(v, running);
    if (expect && (std::strcmp(expect, U_ICU_VERSION) != 0 || std::strcmp(expect, running) != 0)) {
        std::fprintf(stderr, "gen_cp950_extract: ICU %s (headers %s), not %s: the committed extract is ICU %s's\n",
                     running, U_ICU_VERSION, expect, expect);
        return 3;
    }

    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(CONVERTER, &st);
    if (U_FAILURE(st)) die(std::string("ICU cannot open ") + CONVERTER + ": " + u_errorName(st));
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    if (U_FAILURE(st)) die("cannot set the STOP callbacks");
    if (ucnv_usesFallback(cnv)) die("fallbacks are on by default");

    std::vector<line> lines;
    std::vector<UChar32> cps;
    std::string back;
    size_t singles = 0, doubles = 0, round_trip = 0, decode_only = 0;
    std::vector<std::string> codes;
    for (unsigned b = 0x80; b <= 0xFF; ++b) codes.push_back(std::string(1, static_cast<char>(b)));
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
            if (trail <= 0x7E || trail >= 0xA1)
                codes.push_back(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    for (const std::string &code : codes) {
        if (!decode(cnv, code, cps)) continue;
        // A code of this converter stands for one character; anything else
        // would need a table shape the generator does not have.
        if (cps.size() != 1) die(show_bytes(code) + " decodes to " + std::to_string(cps.size()) + " code points");
        const bool rt = encode(cnv, cps[0], back) && back == code;
        lines.push_back({code, cps[0], rt ? 0 : 3, false});
        (code.size() == 1 ? singles : doubles)++;
        (rt ? round_trip : decode_only)++;
    }

    // Encode-only fallbacks: what ucnv_setFallback(TRUE) lets ICU write,
    // noting any it writes even with fallbacks off (ICU's default).  Code
    // points ICU writes as nothing (default ignorables it drops) are only
    // counted.
    size_t fallbacks = 0, fallbacks_off = 0, dropped[2] = {0, 0};
    std::set<UChar32> taken_off;
    for (int on = 0; on < 2; ++on) {
        ucnv_setFallback(cnv, on != 0);
        for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
            if (U_IS_SURROGATE(cp)) continue;
            if (!encode(cnv, cp, back)) continue;
            if (back.empty()) {
                dropped[on]++;
                continue;
            }
            if (decode(cnv, back, cps) && cps.size() == 1 && cps[0] == cp) continue;
            if (!on) {
                taken_off.insert(cp);
                fallbacks_off++;
            } else {
                lines.push_back({back, cp, 1, taken_off.count(cp) != 0});
                fallbacks++;
            }
        }
    }
    if (fallbacks_off != static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                           [](const line &l) { return l.with_fallback_off; })))
        die("a fallback taken with fallbacks off is not taken with them on");
    ucnv_close(cnv);

    std::sort(lines.begin(), lines.end(), [](const line &a, const line &b) {
        return std::tie(a.bytes, a.cp, a.flag) < std::tie(b.bytes, b.cp, b.flag);
    });

    FILE *f = path ? std::fopen(path, "w") : stdout;
    if (!f) die(std::string("cannot write ") + path);
    std::fprintf(f, "# Generated by tools/cp950/gen_cp950_extract.cpp from ICU %s, converter \"%s\"; do not edit.\n",
                 U_ICU_VERSION, CONVERTER);
    std::fprintf(f, "# decoded: %zu single bytes, %zu two-byte codes; %zu round trip (|0), %zu decode only (|3)\n",
                 singles, doubles, round_trip, decode_only);
    std::fprintf(f,
                 "# encode-only fallbacks (|1) with ucnv_setFallback(TRUE): %zu, of which taken with it off: %zu"
                 " (marked)\n",
                 fallbacks, fallbacks_off);
    std::fprintf(f, "# written as nothing (default ignorables): %zu with fallbacks off, %zu with them on\n", dropped[0],
                 dropped[1]);
    for (const line &l : lines) {
        std::fprintf(f, "<U%04X> %s |%d%s\n", static_cast<unsigned>(l.cp), show_bytes(l.bytes).c_str(), l.flag,
                     l.with_fallback_off ? " # with fallbacks off too" : "");
    }
    if (path && std::fclose(f) != 0) die(std::string("cannot write ") + path);
    return 0;
}
