// libFuzzer target for the siblings' loops: the input chooses a pair (Big5
// to UCS-2LE, UTF-8 to Big5, Big5 to UTF-8, code page 950 from and to
// both Unicode forms, UTF-16LE and UCS-4 with Big5 both ways, Big5-HKSCS
// and the web's big5 with their composition table), behaviour flags,
// string mode, a sequence of output
// rooms and input lengths, flushes, and the text (and for a pair writing a
// Big5 profile, the block kernel among those the processor runs).  Two
// handles convert the same calls, one through the loop instantiated with
// the pair's units inline (with its plain runs), the other through the
// per-character loop over the descriptors; every call must have the same
// result, errno, consumption, output and handle state, and never write
// beyond its room.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "big5_kernels/kernels.h"
#include "encodings/pair_ops.h"
#include "encodings/ucs_common.h"
#include "fuzz_check.h"
#include "generic_iconv/conversion_loop.h"
#include "loop_effects.h"
#include "modules/pair_module.h"
#include "modules/sides.h"

namespace {

const int kFlagBits[8] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX,
                          ILLEGAL_RESTORE_HEX, NON_ID_DISCARD,       NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX};

using icvtest::loop_effects;

template <class Ops>
loop_effects call(const Ops &ops, generic_iconv_state *st, bool inline_ops, const std::string &in, size_t from,
                  size_t len, size_t room, bool flush) {
    std::vector<char> buf(room + 16, '\x5A');
    const loop_effects e = icvtest::call_loop(ops, st, inline_ops, in, from, len, buf, room, flush);
    for (size_t i = room; i < buf.size(); ++i) CHECK(buf[i] == '\x5A', "byte %zu written past the room %zu", i, room);
    CHECK(e.out_moved == e.out_used, "written and remaining room disagree");
    return e;
}

// bind: what a module's opening adds to its handles (a profile's
// composition table), or null.
template <class Ops>
void run(const Ops &ops, const encoding_desc *from, const encoding_desc *to, int flags, bool string_mode,
         const std::vector<uint8_t> &plan, const std::string &text, void (*bind)(generic_iconv_state *) = nullptr) {
    generic_iconv_state a{}, b{};
    CHECK(icvtest::open_twins(&a, &b, from, to, flags, string_mode), "open");
    if (bind != nullptr) bind(&a), bind(&b);
    size_t pos = 0;
    for (size_t step = 0; step < 64; ++step) {
        const uint8_t p = step < plan.size() ? plan[step] : 0xFF;
        const bool flush = (p & 0x0F) == 0x0F;
        const size_t room = 1 + (p & 0x0F) * ((p >> 7) ? 37 : 1);
        const size_t len =
            (p >> 4 & 7) == 7 ? text.size() - pos : std::min(text.size() - pos, size_t{(p >> 4 & 7) * 3u});
        const loop_effects x = call(ops, &a, true, text, pos, len, room, flush);
        const loop_effects y = call(ops, &b, false, text, pos, len, room, flush);
        CHECK(x == y,
              "step %zu: inline loop returned %zu (errno %d, %zu in, %zu out), per-character loop %zu (errno %d, %zu "
              "in, %zu out)",
              step, x.ret, x.err_no, x.in_used, x.out_used, y.ret, y.err_no, y.in_used, y.out_used);
        pos += x.in_used;
        if (pos == text.size() && !flush) break;
    }
    _generic_iconv_close(&a);
    _generic_iconv_close(&b);
}

// The pairs, in the order the first byte picks them.
enum pair_pick {
    kBig5Ucs2le,
    kUtf8Big5,
    kBig5Utf8,
    kCp950Ucs2le,
    kUtf8Cp950,
    kCp950Utf8,
    kUcs2leCp950,
    kUtf16leBig5,
    kBig5Utf16le,
    kUtf16leBig5Hkscs,
    kBig5HkscsUtf16le,
    kBig5WebUtf16le,
    kBig5HkscsUtf8,
    kUtf8Big5Hkscs,
    kUcs4Big5,
    kBig5Ucs4,
    kPairCount
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t pair = data[0] % kPairCount, kernel_pick = data[0] / kPairCount;
    int flags = 0;
    for (int i = 0; i < 8; ++i)
        if (data[1] >> i & 1) flags |= kFlagBits[i];
    const bool string_mode = (data[2] & 0x80) != 0;
    const size_t plan_len = data[2] & 0x3F;
    data += 3;
    size -= 3;
    const size_t k = std::min(plan_len, size);
    const std::vector<uint8_t> plan(data, data + k);
    const std::string text(reinterpret_cast<const char *>(data + k), size - k);
    using namespace icv;
    using sides::BIG5, sides::BIG5_HKSCS, sides::BIG5_WEB, sides::CP950, sides::UCS_2LE, sides::UCS_4, sides::UTF_16LE,
        sides::UTF_8;
    const big5_kernels::kernel *kern = big5_kernels::built_kernels[kernel_pick % big5_kernels::built_kernels_count];
    if (!big5_kernels::runs_here(*kern)) kern = big5_kernels::chosen_kernel;
    switch (pair) {
    case kBig5Ucs2le:
        run(pair_ops<big5_unit, ucs2_unit>{}, &big5_desc, &ucs2le_desc, flags, string_mode, plan, text);
        break;
    case kUtf8Big5:
        run(pair_ops<utf8_unit, big5_unit>{.kern = kern}, &utf8_desc, &big5_desc, flags, string_mode, plan, text);
        break;
    case kBig5Utf8:
        run(pair_ops<big5_unit, utf8_unit>{}, &big5_desc, &utf8_desc, flags, string_mode, plan, text);
        break;
    case kCp950Ucs2le:
        run(sides::pair<CP950, UCS_2LE>::ops{}, &cp950_desc, &ucs2le_desc, flags, string_mode, plan, text);
        break;
    case kUtf8Cp950:
        run(sides::pair<UTF_8, CP950>::ops{.kern = kern}, &utf8_desc, &cp950_desc, flags, string_mode, plan, text);
        break;
    case kCp950Utf8:
        run(sides::pair<CP950, UTF_8>::ops{}, &cp950_desc, &utf8_desc, flags, string_mode, plan, text);
        break;
    case kUcs2leCp950:
        run(sides::pair<UCS_2LE, CP950>::ops{.kern = kern}, &ucs2le_desc, &cp950_desc, flags, string_mode, plan, text);
        break;
    case kUtf16leBig5:
        run(sides::pair<UTF_16LE, BIG5>::ops{.kern = kern}, &utf16le_desc, &big5_desc, flags, string_mode, plan, text);
        break;
    case kBig5Utf16le:
        run(sides::pair<BIG5, UTF_16LE>::ops{}, &big5_desc, &utf16le_desc, flags, string_mode, plan, text);
        break;
    case kUtf16leBig5Hkscs:
        run(sides::pair<UTF_16LE, BIG5_HKSCS>::ops{.kern = kern}, &utf16le_desc, BIG5_HKSCS::desc(), flags, string_mode,
            plan, text, bind_composition<UTF_16LE, BIG5_HKSCS>);
        break;
    case kBig5HkscsUtf16le:
        run(sides::pair<BIG5_HKSCS, UTF_16LE>::ops{}, BIG5_HKSCS::desc(), &utf16le_desc, flags, string_mode, plan, text,
            bind_composition<BIG5_HKSCS, UTF_16LE>);
        break;
    case kBig5WebUtf16le:
        run(sides::pair<BIG5_WEB, UTF_16LE>::ops{}, BIG5_WEB::desc(), &utf16le_desc, flags, string_mode, plan, text,
            bind_composition<BIG5_WEB, UTF_16LE>);
        break;
    case kBig5HkscsUtf8:
        run(sides::pair<BIG5_HKSCS, UTF_8>::ops{}, BIG5_HKSCS::desc(), &utf8_desc, flags, string_mode, plan, text,
            bind_composition<BIG5_HKSCS, UTF_8>);
        break;
    case kUtf8Big5Hkscs:
        run(sides::pair<UTF_8, BIG5_HKSCS>::ops{.kern = kern}, &utf8_desc, BIG5_HKSCS::desc(), flags, string_mode, plan,
            text, bind_composition<UTF_8, BIG5_HKSCS>);
        break;
    case kUcs4Big5:
        run(sides::pair<UCS_4, BIG5>::ops{.kern = kern}, &ucs4_desc, &big5_desc, flags, string_mode, plan, text);
        break;
    case kBig5Ucs4: run(sides::pair<BIG5, UCS_4>::ops{}, &big5_desc, &ucs4_desc, flags, string_mode, plan, text); break;
    }
    return 0;
}
