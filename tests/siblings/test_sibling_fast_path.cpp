// The loops the siblings instantiate with their units' operations inline,
// against the generic per-character loop through the descriptors: random
// inputs, flags, output rooms, chunkings and flushes, compared in every
// observable effect of every call (the whole output buffer included), for
// each pair, and for UTF-8 and UCS-2LE to a Big5 profile with each block
// kernel.  The pairs' operations are the modules' own (modules/sides.h).
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "big5_kernels/kernels.h"
#include "encodings/pair_ops.h"
#include "encodings/ucs_common.h"
#include "generic_iconv/conversion_loop.h"
#include "loop_effects.h"
#include "modules/pair_module.h"
#include "modules/sides.h"
#include "support.h"

using namespace icvtest;
using icv::big5_kernels::kernel;
template <class From, class To>
using pair_ops = typename icv::sides::pair<From, To>::ops;
using icv::sides::BIG5;
using icv::sides::BIG5_HKSCS;
using icv::sides::BIG5_WEB;
using icv::sides::CP950;
using icv::sides::UCS_2LE;
using icv::sides::UCS_4;
using icv::sides::UTF_16LE;
using icv::sides::UTF_8;

namespace icv::big5_kernels {
// Failure messages name the kernel, not its address.
void PrintTo(const kernel *k, std::ostream *os) { *os << k->name; }
} // namespace icv::big5_kernels

namespace {

using snapshot = loop_effects;

template <class Ops>
snapshot run(const Ops &ops, generic_iconv_state *st, bool generic, const bytes &in, size_t from, size_t len,
             size_t room, bool flush) {
    // A fill that differs from byte to byte, so that a byte put back in the
    // wrong place shows.
    std::vector<char> buf(room + 16);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(0x5A + 7 * i);
    return call_loop(ops, st, !generic, in, from, len, buf, room, flush);
}

const std::vector<bytes> ascii_pieces = {"A", "b", " ", "\n", "I", "L", "N", "-", "7", "e", bytes(1, '\0')};
const std::vector<bytes> utf8_pieces = {
    "\xEF\xBB\xBF", "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\x80", "\xE3\x80\x80", "\xEF\xBD\xA4", "\xF0\x9F\x98\x80",
    "\xEF\xBF\xBE", "\x80",     "\xC0\xAF",     "\xE4\xB8",     "\xED\xA0\x80", "\xFF",         "\xF4\x90\x80\x80",
    "\xC2\xA7",     "\xC2\xB0", "\xE0\xA0\x80", "\xE0\x80\x80", "\xEF\xBD\x9E", "\xE2\x80\x94"};
const std::vector<bytes> big5_pieces = {"\xA4\x40", "\xA1\x40", "\xF9\xDC", "\xC9\x4A", "\xA1\x5A", "\xFE\xFE",
                                        "\x80",     "\xFF",     "\xA0",     "\xA4\x0A", "\xA4"};
// Code page 950: codes strict Big5 lacks (its leads from 0x81, the user-
// defined areas, the euro sign, box drawing, the codes read only), the
// single bytes, a code it lacks, and each kind of illegal sequence.
const std::vector<bytes> cp950_pieces = {"\xA4\x40", "\x81\x40", "\x8E\x40", "\xA0\xFE", "\xFA\x40", "\xFE\xFE",
                                         "\xC6\xA1", "\xC8\xFE", "\xA3\xE1", "\xF9\xF9", "\xF9\xFE", "\xA2\xCC",
                                         "\xA1\x45", "\x80",     "\xFF",     "\xA3\xC0", "\x81\x0A", "\x81\x80",
                                         "\xFE\xFF", "\x8E\x22", "\xA0\xA0", "\x81",     "\xFE"};
// Written as code page 950: its own characters, the single bytes' (left to
// the step), characters it writes only as ICU's fallbacks or not at all,
// and UTF-8's problems.
const std::vector<bytes> utf8_cp950_pieces = {
    "\xC2\x80",         "\xEF\xA3\xB8", "\xEE\x80\x80", "\xEE\xBA\xB8", "\xEF\x9A\xB1", "\xEE\x8C\x90",
    "\xE2\x82\xAC",     "\xE2\x80\xA7", "\xE2\x95\x90", "\xE5\x8D\x81", "\xEF\xB9\x91", "\xC2\xAF",
    "\xE2\x96\x93",     "\xE2\x80\xA2", "\xEF\xA1\x89", "\xC3\xA9",     "\xE4\xB8\x80", "\xEF\xBB\xBF",
    "\xF0\x9F\x98\x80", "\x80",         "\xE4\xB8",     "\xED\xA0\x80", "\xC0\xAF",     "\xFF"};
const std::vector<bytes> ucs2le_ascii_pieces = {bytes("A\0", 2), bytes("b\0", 2), bytes(" \0", 2), bytes("\n\0", 2),
                                                bytes("I\0", 2), bytes("L\0", 2), bytes("N\0", 2), bytes("-\0", 2),
                                                bytes("7\0", 2), bytes("e\0", 2), bytes(2, '\0')};
const std::vector<bytes> ucs2le_cp950_pieces = {bytes("\x80\x00", 2),
                                                "\xF8\xF8",
                                                bytes("\x00\xE0", 2),
                                                "\xB8\xEE",
                                                "\xB1\xF6",
                                                "\x10\xE3",
                                                "\xAC\x20",
                                                "\x27\x20",
                                                "\x50\x25",
                                                "\x41\x53",
                                                "\x51\xFE",
                                                bytes("\xAF\x00", 2),
                                                "\x93\x25",
                                                "\x22\x20",
                                                "\x49\xF8",
                                                bytes("\xE9\x00", 2),
                                                bytes("\x00\x4E", 2),
                                                "\xFF\xFE",
                                                "\xFE\xFF",
                                                bytes("\x00\xD8", 2),
                                                bytes("\x00\xDC", 2),
                                                "\x3D\xD8\x00\xDE",
                                                "\xE9"};

// UCS-4 in host order: the values of the UCS-2LE pieces, those beyond the
// BMP and beyond Unicode, a value cut off, and ASCII.
bytes ucs4_of(uint32_t v) {
    bytes b(4, '\0');
    memcpy(b.data(), &v, 4);
    return b;
}
std::vector<bytes> ucs4_pieces_of(std::initializer_list<uint32_t> values) {
    std::vector<bytes> p;
    for (uint32_t v : values) p.push_back(ucs4_of(v));
    p.push_back(bytes("\x41\x00", 2)); // cut off
    return p;
}
const std::vector<bytes> ucs4_pieces = ucs4_pieces_of(
    {0x4E00, 0x3000,  0xA2,    0xE9,     0x20AC,   0xFF64,     0xFA0C,     0x2550,  0xFEFF, 0xFFFE, 0xFFFF, 0xD800,
     0xDC00, 0x1F600, 0x10000, 0x10FFFF, 0x110000, 0xFFFFFFFF, 0xFFFF0000, 0xE0041, 0x80,   0xF8F8, 0xE000, 0x2027});
const std::vector<bytes> ucs4_ascii_pieces = [] {
    std::vector<bytes> p;
    for (const bytes &a : ascii_pieces) p.push_back(ucs4_of(static_cast<unsigned char>(a[0])));
    return p;
}();
// UTF-16LE into Big5: UCS-2LE's pieces, pairs (one a character, the other
// two units cut apart by a stop), lone and reversed surrogates, the marks.
const std::vector<bytes> utf16le_pieces = {bytes("\x00\x4E", 2), "\xA4\x4E",
                                           bytes("\xE9\x00", 2), "\xAC\x20",
                                           "\x3D\xD8\x00\xDE",   "\x40\xD8\x0B\xDC",
                                           "\xFF\xDB\xFF\xDF",   bytes("\x00\xD8", 2),
                                           bytes("\x00\xDC", 2), bytes("\x00\xDE\x3D\xD8", 4),
                                           "\xFF\xFE",           "\xFE\xFF",
                                           "\xFF\xFF",           "\xE9"};

// Big5-HKSCS and the web's big5 into UTF-16LE: codes beyond the BMP
// (written as pairs by the run), the four codes that stand for two
// characters (markers the step expands) beside the codes of their first
// characters alone, a code of a lead below A1, strict Big5's, and each kind
// of illegal sequence; long inputs also have stretches of codes beyond the
// BMP.
const std::vector<bytes> hkscs_pieces = {"\x87\x45", "\xFE\xFD", "\x87\x40", "\x88\x62", "\x88\x64", "\x88\xA3",
                                         "\x88\xA5", "\x88\x66", "\x88\xA7", "\xA4\x40", "\xA1\x40", "\x80",
                                         "\xFF",     "\x87\x0A", "\x87\x80", "\x87"};
std::vector<bytes> hkscs_long_pieces() {
    std::vector<bytes> p = hkscs_pieces;
    bytes astral, mixed;
    for (int i = 0; i < 40; ++i) astral += i % 3 ? "\x87\x45" : "\xFE\xFD";
    for (int i = 0; i < 40; ++i) mixed += i % 5 == 4 ? "\x88\x62" : i % 2 ? "\xA4\x40" : "\x87\x45";
    for (const bytes &b : {astral, mixed, astral + bytes(70, 'x') + mixed}) p.push_back(b);
    return p;
}
// UTF-16LE into Big5-HKSCS: the characters that begin a two-character code
// (U+00CA, U+00EA) before what makes one (U+0304, U+030C) or not, pairs of
// characters it has beyond the BMP (U+27267, U+2910D) and of one it lacks,
// a character of a lead below A1, a surrogate alone.
const std::vector<bytes> utf16le_hkscs_pieces = {bytes("\xCA\x00", 2), bytes("\xEA\x00", 2), "\x04\x03",
                                                 "\x0C\x03",           "\x5C\xD8\x67\xDE",   "\x64\xD8\x0D\xDD",
                                                 "\x3D\xD8\x00\xDE",   "\xF0\x43",           bytes("\x00\x4E", 2),
                                                 bytes("\xE9\x00", 2), bytes("\x00\xDC", 2), "\xFF\xFE"};

// How long the inputs and rooms get: short ones reach every edge of the
// per-character step, long ones the block kernels' blocks and chunks.
struct sizes {
    size_t pieces, room, iterations;
};
constexpr sizes short_inputs{60, 400, 3000};
constexpr sizes long_inputs{700, 3000, 600};

// Characters of the hanzi blocks, most of them in the table.
uint32_t hanzi(std::mt19937 &rng) { return 0x4E00 + std::uniform_int_distribution<uint32_t>(0, 0x9FFF - 0x4E00)(rng); }
bytes utf8_of(uint32_t v) {
    return bytes{static_cast<char>(0xE0 | v >> 12), static_cast<char>(0x80 | (v >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (v & 0x3F))};
}
bytes random_hanzi(std::mt19937 &rng) { return utf8_of(hanzi(rng)); }
bytes utf16le_hanzi_stretch(std::mt19937 &rng) {
    const uint32_t v = hanzi(rng);
    return bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Stretches of text into code page 950: hanzi, and characters of its
// user-defined areas (U+E000-U+F848) and just beyond them, in UTF-8 or
// UCS-2LE.
uint32_t cp950_stretch_char(std::mt19937 &rng) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) != 0) return hanzi(rng);
    return 0xE000 + std::uniform_int_distribution<uint32_t>(0, 0xF860 - 0xE000)(rng);
}
bytes utf8_cp950_stretch(std::mt19937 &rng) { return utf8_of(cp950_stretch_char(rng)); }
bytes ucs2le_cp950_stretch(std::mt19937 &rng) {
    const uint32_t v = cp950_stretch_char(rng);
    return bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

bytes ucs4_hanzi_stretch(std::mt19937 &rng) { return ucs4_of(hanzi(rng)); }
bytes ucs4_cp950_stretch(std::mt19937 &rng) { return ucs4_of(cp950_stretch_char(rng)); }

// What the module's opening sets beside the codesets (the composition
// table of a profile with two-character codes), for both twins.
using prepare_fn = void (*)(generic_iconv_state *);

// The source's pieces: its ASCII, its own, and what long inputs have
// stretches of.
struct pools {
    const std::vector<bytes> &own;
    const std::vector<bytes> &ascii = ascii_pieces;
    bytes (*stretch)(std::mt19937 &) = random_hanzi;
    prepare_fn prepare = nullptr;
};

// What a module's opening adds to both handles: the composition table of a
// profile with codes that stand for two characters.
using binder = void (*)(generic_iconv_state *);

template <class Ops>
void compare(const Ops &ops, const encoding_desc *from, const encoding_desc *to, const pools &pool_of,
             sizes size = short_inputs, binder bind = nullptr) {
    std::mt19937 rng(4242);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int bits[] = {STR_NULL_DISCARD,    ILLEGAL_REPLACE_CHAR, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX,
                        ILLEGAL_RESTORE_HEX, NON_ID_DISCARD,       NON_ID_REPLACE_HEX, NON_ID_RESTORE_HEX};
    for (size_t iter = 0; iter < size.iterations; ++iter) {
        bytes in;
        // Long inputs come in stretches of one kind, as text does.
        const bool stretches = size.pieces > short_inputs.pieces;
        for (size_t i = 0, n = below(size.pieces), kind = 0; i < n; ++i) {
            if (!stretches || below(24) == 0) kind = below(3);
            if (stretches && kind == 1 && below(64) != 0) {
                in += pool_of.stretch(rng);
                continue;
            }
            const std::vector<bytes> &pool = kind == 0 || (kind == 2 && below(2)) ? pool_of.ascii : pool_of.own;
            in += pool[below(pool.size())];
        }
        int flags = 0;
        for (int b : bits)
            if (below(4) == 0) flags |= b;
        const bool string_mode = below(5) == 0;
        generic_iconv_state a{}, b{};
        ASSERT_TRUE(open_twins(&a, &b, from, to, flags, string_mode));
        if (bind != nullptr) bind(&a), bind(&b);
        if (pool_of.prepare != nullptr) pool_of.prepare(&a), pool_of.prepare(&b);
        size_t pos = 0;
        for (int step = 0; step < 64 && pos <= in.size(); ++step) {
            const bool flush = below(8) == 0;
            const size_t len = std::min(in.size() - pos, below(3) ? in.size() : below(20));
            const size_t room = below(3) ? 1 + below(24) : 1 + below(size.room);
            const snapshot fast = run(ops, &a, false, in, pos, len, room, flush);
            const snapshot slow = run(ops, &b, true, in, pos, len, room, flush);
            ASSERT_TRUE(fast == slow) << "iteration " << iter << " step " << step << " flags " << flags << " room "
                                      << room << " input " << hex(in) << "\nfast buffer " << hex(fast.buffer) << " ret "
                                      << fast.ret << " out " << fast.out_used << "\nslow buffer " << hex(slow.buffer)
                                      << " ret " << slow.ret << " out " << slow.out_used;
            pos += fast.in_used;
            if (pos == in.size() && !flush) break;
        }
        _generic_iconv_close(&a);
        _generic_iconv_close(&b);
    }
}

// Stretches long enough for the Big5 readers' block steps (16 and 64
// ASCII bytes at a time): ASCII with a stop byte or a non-ASCII byte at
// the edges of a block, and long runs of double-byte codes; for code page
// 950 also its single bytes at those edges and runs of its own codes.
std::vector<bytes> big5_long_pieces(bool cp950 = false) {
    std::vector<bytes> p = cp950 ? cp950_pieces : big5_pieces;
    const bytes text = "The quick brown fox jumps over the lazy dog, 0123456789 times; ";
    for (size_t n : {15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129}) {
        bytes b;
        while (b.size() < n) b += text;
        b.resize(n);
        p.push_back(b);
    }
    for (size_t at : {0, 1, 14, 15, 16, 17, 47, 63, 64})
        for (char stop : {'I', 'N', '\0', '\xA4'}) {
            bytes b(80, 'a');
            b[at] = stop;
            p.push_back(b);
        }
    bytes hanzi;
    for (int i = 0; i < 40; ++i) hanzi += i % 7 == 6 ? "\xA1\x40" : "\xA4\x40";
    p.push_back(hanzi);
    p.push_back(hanzi + bytes(70, 'x') + hanzi);
    p.push_back(bytes(64, 'z') + "\xA2\x46" + bytes(64, 'z')); // a code written as two UTF-8 bytes
    if (!cp950) return p;
    for (size_t at : {0, 1, 15, 16, 17, 63, 64})
        for (const char *stop : {"\x80", "\xFF", "\x81\x0A", "\xFE\xFF"}) {
            bytes b(80, 'a');
            b.replace(at, strlen(stop), stop);
            p.push_back(b);
        }
    bytes own;
    for (int i = 0; i < 40; ++i) own += i % 5 == 4 ? "\x80" : i % 3 ? "\x81\x40" : "\xFA\x40";
    p.push_back(own);
    p.push_back(own + bytes(70, 'x') + "\xA3\xE1\xF9\xF9\xFF" + own);
    return p;
}

// Rooms up to several of those blocks' output.
constexpr sizes big5_block_inputs{60, 3000, 2000};

TEST(SiblingFastPath, Big5ToUcs2leLongRuns) {
    compare(icv::pair_ops<icv::big5_unit, icv::ucs2_unit>{}, &big5_desc, &ucs2le_desc, {big5_long_pieces()},
            big5_block_inputs);
}
TEST(SiblingFastPath, Big5ToUtf8LongRuns) {
    compare(icv::pair_ops<icv::big5_unit, icv::utf8_unit>{}, &big5_desc, &utf8_desc, {big5_long_pieces()},
            big5_block_inputs);
}
TEST(SiblingFastPath, Cp950ToUcs2leLongRuns) {
    compare(pair_ops<CP950, UCS_2LE>{}, &cp950_desc, &ucs2le_desc, {big5_long_pieces(true)}, big5_block_inputs);
}
TEST(SiblingFastPath, Cp950ToUtf8LongRuns) {
    compare(pair_ops<CP950, UTF_8>{}, &cp950_desc, &utf8_desc, {big5_long_pieces(true)}, big5_block_inputs);
}

bytes times(const bytes &b, int n) {
    bytes r;
    for (int i = 0; i < n; ++i) r += b;
    return r;
}

// Inputs dense with illegal sequences, which the Big5 reader's run drops or
// replaces in place under ILLEGAL_DISCARD and ILLEGAL_REPLACE_CHAR: bytes
// that start no character, leads whose next byte is no trail (an ASCII
// one, a stop byte of the run, a null, another lead's first half), codes
// the table lacks, leads cut off by the end, at and around the edges of
// the run's 16-byte blocks, and the substitute "?" itself in the input.
std::vector<bytes> illegal_dense_inputs() {
    bytes absent; // a well-formed code without a character
    for (unsigned i = 0; i < icv::big5::DECODE_INDEX_LEN && absent.empty(); ++i)
        if (icv::big5::decode_index[i] == 0) {
            const unsigned lead = 0xA1 + i / 157, pos = i % 157;
            absent = {static_cast<char>(lead), static_cast<char>(pos < 63 ? 0x40 + pos : 0xA1 + pos - 63)};
        }
    std::vector<bytes> in = {
        times("A\xFF", 24),
        times("\xFF", 20),
        "\x80\xA0\xFF\x80\xA0\xFF",
        times("\xA4\x0A", 10),
        "\xA4I\xA4L\xA4N\xA4-\xA4" + bytes(1, '\0') + "\xA4" + bytes(1, '\0') + "x",
        "IL--FF\xA4\xA4\x40IL--\xFFNI--A4\x80",
        times(absent + "A", 8) + absent,
        times("\xA4\x40\xFF", 12),
        times("??\xFF", 8) + "?",
        "\xA4\x40\xA4",
        "\xFF\xA4",
        bytes(15, 'a') + "\xFF" + bytes(16, 'b') + "\xA4\x0A" + bytes(15, 'c') + "\x80",
        bytes(16, 'a') + times("\xFF", 17) + bytes(64, 'd') + "\xA1",
        times("ab\x80"
              "cd\xA4\xA4",
              6) +
            "\xA4",
        // Each kind between codes, inside one stretch of them.
        "\xA4\x40\xA4\xFF\xA4\x41\xA4\x0A\xA4\x42" + absent + "\xA4\x43\xFF\xA4\x44\x80\xA4\x45\xA4\xA4",
    };
    return in;
}

// In code page 950 every byte above ASCII begins a character, so its
// illegal sequences are a lead and a byte: ASCII ones (the lead alone is
// illegal), no trail or 0xFF (two bytes), a trail of no code (A3C0); with
// its single bytes 0x80 and 0xFF beside them.
std::vector<bytes> cp950_illegal_dense_inputs() {
    return {
        times("A\x81\x0A", 12),
        times("\x81\x80", 10),
        times("\xFE\xFF", 9) + "\xFF",
        "\x81I\x8EL\xA0N\xFE-\x81" + bytes(1, '\0') + "\x81" + bytes(1, '\0') + "x",
        "IL--FF\x81\x81\x40IL--\xFFNI--81\x80",
        times("\xA3\xC0"
              "A",
              8) +
            "\xA3\xFE",
        times("\x80\xA3\xC0\xFF", 6),
        times("??\x81\x80", 8) + "?",
        "\x81\x40\x81",
        "\xFF\x81",
        bytes(15, 'a') + "\x81\x0A" + bytes(15, 'b') + "\xA0\xA0" + bytes(14, 'c') + "\x80\xFF",
        bytes(16, 'a') + times("\x81\x7F", 9) + bytes(64, 'd') + "\x8E",
        // Between codes, inside one stretch of them, beside the single bytes.
        "\xA4\x40\x80\xA4\x41\xFE\xFF\xA4\x42\x81\x0A\xA4\x43\xA3\xC0\xA4\x44\xFF\xA4\x45\x81",
    };
}

// A sequence of calls on one handle each way, each call offered up to
// `len` more bytes of input and `room` bytes of output, compared in every
// effect; then a flush.
template <class Ops>
void replay(const Ops &ops, const encoding_desc *from, const encoding_desc *to, const bytes &in, int flags,
            bool string_mode, const std::vector<std::pair<size_t, size_t>> &calls, const std::string &what,
            prepare_fn prepare = nullptr) {
    generic_iconv_state a{}, b{};
    ASSERT_TRUE(open_twins(&a, &b, from, to, flags, string_mode));
    if (prepare != nullptr) prepare(&a), prepare(&b);
    size_t pos = 0;
    for (size_t i = 0; i <= calls.size(); ++i) {
        const bool flush = i == calls.size();
        const size_t len = flush ? 0 : std::min(calls[i].first, in.size() - pos);
        const size_t room = flush ? 8 : calls[i].second;
        const snapshot fast = run(ops, &a, false, in, pos, len, room, flush);
        const snapshot slow = run(ops, &b, true, in, pos, len, room, flush);
        ASSERT_TRUE(fast == slow) << what << " flags " << flags << " string " << string_mode << " call " << i << " at "
                                  << pos << " len " << len << " room " << room << " input " << hex(in)
                                  << "\nfast buffer " << hex(fast.buffer) << " ret " << fast.ret << " errno "
                                  << fast.err_no << " in " << fast.in_used << " out " << fast.out_used
                                  << "\nslow buffer " << hex(slow.buffer) << " ret " << slow.ret << " errno "
                                  << slow.err_no << " in " << slow.in_used << " out " << slow.out_used;
        pos += fast.in_used;
    }
    _generic_iconv_close(&a);
    _generic_iconv_close(&b);
}

// Each input whole, split in two at every byte, and whole in every output
// room up to what it needs (then resumed), under each treatment of illegal
// input, alone and with the flags that stop the run or take over from it.
template <class Ops>
void compare_illegal_dense(const Ops &ops, const encoding_desc *from, const encoding_desc *to,
                           const std::vector<bytes> &inputs = illegal_dense_inputs(), prepare_fn prepare = nullptr) {
    const int flag_sets[] = {0,
                             ILLEGAL_DISCARD,
                             ILLEGAL_REPLACE_CHAR,
                             ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHAR,
                             ILLEGAL_REPLACE_HEX,
                             ILLEGAL_REPLACE_CHAR | ILLEGAL_REPLACE_HEX,
                             ILLEGAL_DISCARD | ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX,
                             ILLEGAL_REPLACE_CHAR | ILLEGAL_RESTORE_HEX,
                             ILLEGAL_REPLACE_CHAR | NON_ID_DISCARD | STR_NULL_DISCARD,
                             ILLEGAL_DISCARD | NON_ID_REPLACE_HEX | STR_NULL_DISCARD};
    constexpr size_t ample = 1 << 12;
    for (const bytes &in : inputs)
        for (int flags : flag_sets)
            for (bool string_mode : {false, true}) {
                replay(ops, from, to, in, flags, string_mode, {{in.size(), ample}}, "whole", prepare);
                for (size_t k = 1; k < in.size(); ++k)
                    replay(ops, from, to, in, flags, string_mode, {{k, ample}, {in.size(), ample}}, "split", prepare);
                for (size_t room = 0; room <= 3 * in.size() + 2; ++room)
                    replay(ops, from, to, in, flags, string_mode, {{in.size(), room}, {in.size(), ample}}, "room",
                           prepare);
                if (testing::Test::HasFatalFailure()) return;
            }
}

TEST(SiblingFastPath, Big5ToUcs2leIllegalDense) {
    compare_illegal_dense(icv::pair_ops<icv::big5_unit, icv::ucs2_unit>{}, &big5_desc, &ucs2le_desc);
}
TEST(SiblingFastPath, Big5ToUtf8IllegalDense) {
    compare_illegal_dense(icv::pair_ops<icv::big5_unit, icv::utf8_unit>{}, &big5_desc, &utf8_desc);
}
TEST(SiblingFastPath, Cp950ToUcs2leIllegalDense) {
    compare_illegal_dense(pair_ops<CP950, UCS_2LE>{}, &cp950_desc, &ucs2le_desc, cp950_illegal_dense_inputs());
}
TEST(SiblingFastPath, Cp950ToUtf8IllegalDense) {
    compare_illegal_dense(pair_ops<CP950, UTF_8>{}, &cp950_desc, &utf8_desc, cp950_illegal_dense_inputs());
}

TEST(SiblingFastPath, Big5ToUtf16leLongRuns) {
    compare(pair_ops<icv::sides::BIG5, UTF_16LE>{}, &big5_desc, &utf16le_desc, {big5_long_pieces()}, big5_block_inputs);
}
TEST(SiblingFastPath, Cp950ToUtf16leLongRuns) {
    compare(pair_ops<CP950, UTF_16LE>{}, &cp950_desc, &utf16le_desc, {big5_long_pieces(true)}, big5_block_inputs);
}
TEST(SiblingFastPath, Big5ToUtf16leIllegalDense) {
    compare_illegal_dense(pair_ops<icv::sides::BIG5, UTF_16LE>{}, &big5_desc, &utf16le_desc);
}

// Out of the profiles with codes beyond the BMP and two-character codes,
// their modules' composition table bound as the modules bind it.
TEST(SiblingFastPath, Big5HkscsAndWebToUtf16le) {
    compare(pair_ops<BIG5_HKSCS, UTF_16LE>{}, BIG5_HKSCS::desc(), &utf16le_desc, {hkscs_pieces}, short_inputs,
            icv::bind_composition<BIG5_HKSCS, UTF_16LE>);
    compare(pair_ops<BIG5_HKSCS, UTF_16LE>{}, BIG5_HKSCS::desc(), &utf16le_desc, {hkscs_long_pieces()},
            big5_block_inputs, icv::bind_composition<BIG5_HKSCS, UTF_16LE>);
    compare(pair_ops<BIG5_WEB, UTF_16LE>{}, BIG5_WEB::desc(), &utf16le_desc, {hkscs_long_pieces()}, big5_block_inputs,
            icv::bind_composition<BIG5_WEB, UTF_16LE>);
}

TEST(SiblingFastPath, Big5ToUcs2le) {
    compare(icv::pair_ops<icv::big5_unit, icv::ucs2_unit>{}, &big5_desc, &ucs2le_desc, {big5_pieces});
}
TEST(SiblingFastPath, Utf8ToBig5) {
    compare(icv::pair_ops<icv::utf8_unit, icv::big5_unit>{}, &utf8_desc, &big5_desc, {utf8_pieces});
}
TEST(SiblingFastPath, Big5ToUtf8) {
    compare(icv::pair_ops<icv::big5_unit, icv::utf8_unit>{}, &big5_desc, &utf8_desc, {big5_pieces});
}
TEST(SiblingFastPath, Cp950ToUcs2le) { compare(pair_ops<CP950, UCS_2LE>{}, &cp950_desc, &ucs2le_desc, {cp950_pieces}); }
TEST(SiblingFastPath, Cp950ToUtf8) { compare(pair_ops<CP950, UTF_8>{}, &cp950_desc, &utf8_desc, {cp950_pieces}); }
TEST(SiblingFastPath, Big5ToUcs4) {
    compare(pair_ops<BIG5, UCS_4>{}, &big5_desc, &ucs4_desc, {big5_pieces});
    compare(pair_ops<BIG5, UCS_4>{}, &big5_desc, &ucs4_desc, {big5_long_pieces()}, big5_block_inputs);
    compare_illegal_dense(pair_ops<BIG5, UCS_4>{}, &big5_desc, &ucs4_desc);
}
TEST(SiblingFastPath, Cp950ToUcs4) {
    compare(pair_ops<CP950, UCS_4>{}, &cp950_desc, &ucs4_desc, {big5_long_pieces(true)}, big5_block_inputs);
    compare_illegal_dense(pair_ops<CP950, UCS_4>{}, &cp950_desc, &ucs4_desc, cp950_illegal_dense_inputs());
}

// Big5-HKSCS:2008 and the web's big5, with the composition table their
// modules' opening sets.  Read: characters beyond the BMP (written whole,
// or non-identical into UCS-2LE), the four two-character codes (their
// markers stop the run; the step expands them) and the codes of their first
// characters alone, the single byte 0x80 (Big5-HKSCS's), codes only one of
// the two has, the leads 0x81-0x86 without codes, illegal sequences.
template <class From, class To>
void prepare_pair(generic_iconv_state *st) {
    icv::bind_composition<From, To>(st);
}
const std::vector<bytes> hk_web_pieces = {"\xA4\x40", "\xC8\xA4", "\x87\x45", "\xFE\xFD", "\x88\x62", "\x88\x64",
                                          "\x88\xA3", "\x88\xA5", "\x88\x66", "\x88\xA7", "\x87\x40", "\xA3\xE1",
                                          "\xA2\xCC", "\xF9\xFE", "\xA2\xA4", "\x8E\x69", "\x80",     "\xFF",
                                          "\x81\x41", "\x86\xA1", "\x88",     "\x88\x0A", "\xA1\x45", "\xC6\xA1"};
std::vector<bytes> hk_web_long_pieces() {
    std::vector<bytes> p = big5_long_pieces();
    p.insert(p.end(), hk_web_pieces.begin(), hk_web_pieces.end());
    bytes hk;
    for (int i = 0; i < 40; ++i)
        hk += i % 9 == 8 ? "\x88\x62" : i % 4 == 3 ? "\xC8\xA4" : i % 2 ? "\x87\x40" : "\xA4\x40";
    p.push_back(hk);
    p.push_back(hk + bytes(70, 'x') + "\x80\x88\xA5" + hk);
    return p;
}
std::vector<bytes> hk_web_illegal_dense_inputs() {
    std::vector<bytes> in = cp950_illegal_dense_inputs();
    in.push_back(times("A\x88\x62\xFF", 8));
    in.push_back(times("\xC8\xA4\x86\x41", 6) + "\x88");
    in.push_back(bytes(15, 'a') + "\x88\x62" + bytes(14, 'b') + "\xFE\xFD\x80" + bytes(16, 'c') + "\x88\xA5");
    return in;
}

// Fewer iterations than the other pairs' (these pairs run under every
// kernel and sanitizer in CI too).
constexpr sizes hk_short{60, 400, 1000}, hk_long{700, 3000, 200}, hk_blocks{60, 3000, 500};

template <class P>
void compare_reading() {
    const encoding_desc *from = P::desc();
    const pools own{hk_web_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UTF_8>};
    compare(pair_ops<P, UTF_8>{}, from, &utf8_desc, own, hk_short);
    compare(pair_ops<P, UCS_2LE>{}, from, &ucs2le_desc,
            {hk_web_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UCS_2LE>}, hk_short);
    const std::vector<bytes> long_pieces = hk_web_long_pieces();
    compare(pair_ops<P, UTF_8>{}, from, &utf8_desc, {long_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UTF_8>},
            hk_blocks);
    compare(pair_ops<P, UCS_2LE>{}, from, &ucs2le_desc,
            {long_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UCS_2LE>}, hk_blocks);
    compare(pair_ops<P, UTF_16LE>{}, from, &utf16le_desc,
            {long_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UTF_16LE>}, hk_blocks);
    compare(pair_ops<P, UCS_4>{}, from, &ucs4_desc, {long_pieces, ascii_pieces, random_hanzi, prepare_pair<P, UCS_4>},
            hk_blocks);
    compare_illegal_dense(pair_ops<P, UTF_8>{}, from, &utf8_desc, hk_web_illegal_dense_inputs(),
                          prepare_pair<P, UTF_8>);
    compare_illegal_dense(pair_ops<P, UCS_2LE>{}, from, &ucs2le_desc, hk_web_illegal_dense_inputs(),
                          prepare_pair<P, UCS_2LE>);
}
TEST(SiblingFastPath, Big5HkscsRead) { compare_reading<BIG5_HKSCS>(); }
TEST(SiblingFastPath, Big5WebRead) { compare_reading<BIG5_WEB>(); }

// Written: the first characters of the two-character codes (held for the
// next, composed with U+0304 or U+030C, alone otherwise), the combining
// marks alone, characters beyond the BMP with and without a code, codes
// below lead 0xA1 (the web's encoder writes none), and the sources' own
// problems; stretches of hanzi with those characters among them.
const std::vector<bytes> utf8_hk_web_pieces = {
    "\xC3\x8A",         "\xC3\x8A",         "\xC3\xAA",         "\xCC\x84",     "\xCC\x8C", "\xF0\xA7\x98\x87",
    "\xF0\xA0\x80\xA1", "\xF0\xA9\x84\x8D", "\xF0\x9F\x98\x80", "\xE4\x8F\xB0", "\xC3\xA9", "\xE2\x82\xAC",
    "\xE2\x80\xA7",     "\xE4\xB8\x80",     "\xEF\xBB\xBF",     "\x80",         "\xE4\xB8", "\xF0\xA7\x98",
    "\xC2\x80",         "\xE2\x95\x90"};
uint32_t hk_web_stretch_char(std::mt19937 &rng) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: return 0xCA;
    case 1: return 0xEA;
    case 2: return 0x304;
    case 3: return 0x27607;
    default: return hanzi(rng);
    }
}
bytes utf8_of_any(uint32_t v) {
    if (v < 0x800) return bytes{static_cast<char>(0xC0 | v >> 6), static_cast<char>(0x80 | (v & 0x3F))};
    if (v < 0x10000) return utf8_of(v);
    return bytes{static_cast<char>(0xF0 | v >> 18), static_cast<char>(0x80 | (v >> 12 & 0x3F)),
                 static_cast<char>(0x80 | (v >> 6 & 0x3F)), static_cast<char>(0x80 | (v & 0x3F))};
}
bytes utf8_hk_web_stretch(std::mt19937 &rng) { return utf8_of_any(hk_web_stretch_char(rng)); }
bytes utf16le_of(uint32_t v) {
    if (v < 0x10000) return bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    const uint32_t hi = 0xD800 + ((v - 0x10000) >> 10), lo = 0xDC00 + ((v - 0x10000) & 0x3FF);
    return utf16le_of(hi) + utf16le_of(lo);
}
bytes utf16le_hk_web_stretch(std::mt19937 &rng) { return utf16le_of(hk_web_stretch_char(rng)); }
bytes ucs2le_hk_web_stretch(std::mt19937 &rng) {
    const uint32_t v = hk_web_stretch_char(rng);
    return utf16le_of(v < 0x10000 ? v : 0x43F0);
}
bytes ucs4_hk_web_stretch(std::mt19937 &rng) { return ucs4_of(hk_web_stretch_char(rng)); }
const std::vector<uint32_t> hk_web_points = {0xCA,   0xCA,   0xEA,    0x304,   0x30C,   0x43F0, 0xE9,
                                             0x20AC, 0x2027, 0x4E00,  0x2550,  0x5341,  0x80,   0xFEFF,
                                             0xFFFE, 0xD800, 0x27607, 0x20021, 0x1F600, 0x2910D};
std::vector<bytes> pieces_in(bytes (*form)(uint32_t), bool beyond_bmp) {
    std::vector<bytes> p;
    for (uint32_t v : hk_web_points)
        if (beyond_bmp || v < 0x10000) p.push_back(form(v));
    return p;
}
bytes ucs2le_of(uint32_t v) { return bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
const std::vector<bytes> ucs2le_hk_web_pieces = [] {
    std::vector<bytes> p = pieces_in(ucs2le_of, false);
    p.push_back("\xE9"); // cut off
    return p;
}();
const std::vector<bytes> utf16le_hk_web_pieces = [] {
    std::vector<bytes> p = pieces_in(utf16le_of, true);
    p.push_back("\x5E\xD8"); // a high surrogate alone, or cut off
    return p;
}();
const std::vector<bytes> ucs4_hk_web_pieces = [] {
    std::vector<bytes> p = pieces_in(ucs4_of, true);
    p.push_back(ucs4_of(0xFFFF8862)); // a marker is no character
    p.push_back(bytes("\xCA\x00", 2));
    return p;
}();

template <class P>
void compare_writing(const kernel *k) {
    const encoding_desc *to = P::desc();
    const pools utf8{utf8_hk_web_pieces, ascii_pieces, utf8_hk_web_stretch, prepare_pair<UTF_8, P>};
    compare(pair_ops<UTF_8, P>{.kern = k}, &utf8_desc, to, utf8, hk_short);
    compare(pair_ops<UTF_8, P>{.kern = k}, &utf8_desc, to, utf8, hk_long);
    const pools ucs2{ucs2le_hk_web_pieces, ucs2le_ascii_pieces, ucs2le_hk_web_stretch, prepare_pair<UCS_2LE, P>};
    compare(pair_ops<UCS_2LE, P>{.kern = k}, &ucs2le_desc, to, ucs2, hk_short);
    compare(pair_ops<UCS_2LE, P>{.kern = k}, &ucs2le_desc, to, ucs2, hk_long);
    const pools utf16{utf16le_hk_web_pieces, ucs2le_ascii_pieces, utf16le_hk_web_stretch, prepare_pair<UTF_16LE, P>};
    compare(pair_ops<UTF_16LE, P>{.kern = k}, &utf16le_desc, to, utf16, hk_long);
    const pools ucs4{ucs4_hk_web_pieces, ucs4_ascii_pieces, ucs4_hk_web_stretch, prepare_pair<UCS_4, P>};
    compare(pair_ops<UCS_4, P>{.kern = k}, &ucs4_desc, to, ucs4, hk_long);
}

// The writers into a Big5 profile, with the kernel of each test.
class EveryKernel : public testing::TestWithParam<const kernel *> {
protected:
    void SetUp() override {
        if (!icv::big5_kernels::runs_here(*GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
    }
};

TEST_P(EveryKernel, Utf8ToBig5AgreesWithThePerCharacterLoopInEveryEffect) {
    compare(icv::pair_ops<icv::utf8_unit, icv::big5_unit>{.kern = GetParam()}, &utf8_desc, &big5_desc, {utf8_pieces});
    compare(icv::pair_ops<icv::utf8_unit, icv::big5_unit>{.kern = GetParam()}, &utf8_desc, &big5_desc, {utf8_pieces},
            long_inputs);
}

// Plain text long enough for the windows of the vector kernels after the
// first bytes they take one by one: words, hanzi, punctuation of the
// general, CJK and fullwidth pages, two-byte forms; then one character
// that ends the run (one Big5 lacks, one beyond the BMP, an illegal byte, a
// stop under the restore flag) at offsets on either side of where the
// windows begin, or none.
bytes plain_text(std::mt19937 &rng, size_t n) {
    static const char *const parts[] = {
        "the ",         "quick ",       "%s: ",         "\n",           "0123 ",        "Big5 ",        "\xE7\x9A\x84",
        "\xE4\xB8\x80", "\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\x9C\x8B", "\xE8\xAA\xAA", "\xE3\x80\x81", "\xE3\x80\x82",
        "\xE3\x80\x8C", "\xE3\x80\x8D", "\xEF\xBC\x8C", "\xEF\xBC\x9A", "\xEF\xBC\x88", "\xEF\xBC\x89", "\xE2\x80\x94",
        "\xE2\x80\xA6", "\xE2\x80\x9C", "\xC2\xA7",     "\xC2\xB0",     "\xCE\xB1"};
    bytes t;
    while (t.size() < n) t += parts[std::uniform_int_distribution<size_t>(0, std::size(parts) - 1)(rng)];
    return t;
}

TEST_P(EveryKernel, Utf8ToBig5LongPlainText) {
    std::mt19937 rng(77);
    const icv::pair_ops<icv::utf8_unit, icv::big5_unit> ops{.kern = GetParam()};
    for (const char *end : {"", "\xEA\xB0\x80", "\xF0\x9F\x98\x80", "\xFF", "I"})
        for (size_t at : {0, 200, 255, 256, 300, 333, 700, 1500}) {
            bytes in = plain_text(rng, 1600);
            if (*end != '\0') in.insert(std::min(at, in.size()), end);
            for (int flags : {0, NON_ID_DISCARD | ILLEGAL_DISCARD, ILLEGAL_RESTORE_HEX})
                for (auto calls :
                     std::vector<std::vector<std::pair<size_t, size_t>>>{{{in.size(), 1 << 13}},
                                                                         {{1000, 1 << 13}, {in.size(), 1 << 13}},
                                                                         {{in.size(), 333}},
                                                                         {{in.size(), 7}}})
                    replay(ops, &utf8_desc, &big5_desc, in, flags, false, calls, "long plain text");
            if (HasFatalFailure()) return;
        }
}

TEST_P(EveryKernel, Utf8ToCp950AgreesWithThePerCharacterLoopInEveryEffect) {
    const pools pool{utf8_cp950_pieces, ascii_pieces, utf8_cp950_stretch};
    compare(pair_ops<UTF_8, CP950>{.kern = GetParam()}, &utf8_desc, &cp950_desc, pool);
    compare(pair_ops<UTF_8, CP950>{.kern = GetParam()}, &utf8_desc, &cp950_desc, pool, long_inputs);
}

TEST_P(EveryKernel, Ucs2leToCp950AgreesWithThePerCharacterLoopInEveryEffect) {
    const pools pool{ucs2le_cp950_pieces, ucs2le_ascii_pieces, ucs2le_cp950_stretch};
    compare(pair_ops<UCS_2LE, CP950>{.kern = GetParam()}, &ucs2le_desc, &cp950_desc, pool);
    compare(pair_ops<UCS_2LE, CP950>{.kern = GetParam()}, &ucs2le_desc, &cp950_desc, pool, long_inputs);
}

TEST_P(EveryKernel, Ucs4ToBig5AndCp950AgreeWithThePerCharacterLoopInEveryEffect) {
    const pools big5{ucs4_pieces, ucs4_ascii_pieces, ucs4_hanzi_stretch};
    compare(pair_ops<UCS_4, BIG5>{.kern = GetParam()}, &ucs4_desc, &big5_desc, big5);
    compare(pair_ops<UCS_4, BIG5>{.kern = GetParam()}, &ucs4_desc, &big5_desc, big5, long_inputs);
    const pools cp950{ucs4_pieces, ucs4_ascii_pieces, ucs4_cp950_stretch};
    compare(pair_ops<UCS_4, CP950>{.kern = GetParam()}, &ucs4_desc, &cp950_desc, cp950, long_inputs);
}

// In a call that has met a character the target lacks, a run from UCS-4
// narrows a short stage first and doubles it while the kernel takes each
// whole: the next such character just before, at and after a stage's end
// (32, 96 and 224 characters on), with the room ending there too.
TEST_P(EveryKernel, Ucs4ToBig5StopsAroundTheStagesAfterAnUnmappableCharacter) {
    const pair_ops<UCS_4, BIG5> ops{.kern = GetParam()};
    for (size_t gap : {31, 32, 33, 95, 96, 97, 223, 224, 225})
        for (uint32_t plain : {uint32_t{'a'}, uint32_t{0x4E00}}) {
            const auto at = [plain](size_t i) { return i % 3 != 0 ? plain : uint32_t{'x'}; };
            bytes in = ucs4_of(0xE9);
            for (size_t i = 0; i < gap; ++i) in += ucs4_of(at(i));
            in += ucs4_of(0xAC00);
            for (size_t i = 0; i < 40; ++i) in += ucs4_of(at(i));
            const auto out_of = [&](size_t chars) {
                size_t n = 1;
                for (size_t i = 0; i < chars; ++i) n += at(i) < 0x80 ? 1 : 2;
                return n;
            };
            for (size_t room : {size_t{4096}, out_of(32), out_of(32) + 1, out_of(96), out_of(gap)})
                replay(ops, &ucs4_desc, &big5_desc, in, 0, false, {{in.size(), room}},
                       "gap " + std::to_string(gap) + " plain " + std::to_string(plain));
        }
}

TEST_P(EveryKernel, Utf16leToBig5AgreesWithThePerCharacterLoopInEveryEffect) {
    const pools pool{utf16le_pieces, ucs2le_ascii_pieces, utf16le_hanzi_stretch};
    compare(pair_ops<UTF_16LE, icv::sides::BIG5>{.kern = GetParam()}, &utf16le_desc, &big5_desc, pool);
    compare(pair_ops<UTF_16LE, icv::sides::BIG5>{.kern = GetParam()}, &utf16le_desc, &big5_desc, pool, long_inputs);
}

TEST_P(EveryKernel, Utf16leToCp950AgreesWithThePerCharacterLoopInEveryEffect) {
    const pools pool{ucs2le_cp950_pieces, ucs2le_ascii_pieces, ucs2le_cp950_stretch};
    compare(pair_ops<UTF_16LE, CP950>{.kern = GetParam()}, &utf16le_desc, &cp950_desc, pool);
}

TEST_P(EveryKernel, Utf16leToBig5HkscsAndWebAgreeWithThePerCharacterLoopInEveryEffect) {
    const pools pool{utf16le_hkscs_pieces, ucs2le_ascii_pieces, utf16le_hanzi_stretch};
    compare(pair_ops<UTF_16LE, BIG5_HKSCS>{.kern = GetParam()}, &utf16le_desc, BIG5_HKSCS::desc(), pool, short_inputs,
            icv::bind_composition<UTF_16LE, BIG5_HKSCS>);
    compare(pair_ops<UTF_16LE, BIG5_WEB>{.kern = GetParam()}, &utf16le_desc, BIG5_WEB::desc(), pool, long_inputs,
            icv::bind_composition<UTF_16LE, BIG5_WEB>);
}
// Hong Kong text long enough for the windows: the plain text above with
// characters of plane 2 that both profiles write among it (a window may
// hold several, begin or end inside one, or end just before one), and at
// offsets around where the windows begin one character that ends the run:
// one of plane 2 without a code, one beyond it, one cut off by the end of
// the input, or U+00CA; or a stretch of them only, more than a chunk's
// store of them.  Rooms run out at every byte of a stretch of the output,
// so also exactly before, inside and after each two-byte code.
template <class P>
void long_hong_kong_text(const kernel *k) {
    std::mt19937 rng(79);
    const pair_ops<UTF_8, P> ops{.kern = k};
    const char *const far[] = {"\xF0\xA7\x98\x87", "\xF0\xA9\x84\x8D", "\xF0\xA0\x82\x8A"};
    const auto text = [&](size_t n) {
        bytes t = plain_text(rng, n);
        for (size_t at = 0; at < t.size(); at += 1 + std::uniform_int_distribution<size_t>(0, 40)(rng)) {
            while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
            t.insert(at, far[std::uniform_int_distribution<size_t>(0, 2)(rng)]);
        }
        return t;
    };
    bytes dense;
    for (int i = 0; i < 600; ++i) dense += far[i % 3];
    for (const char *end : {"", "\xF0\xA0\x80\x80", "\xF0\x9F\x98\x80", "\xF0\xA7\x98", "\xC3\x8A", "dense"})
        for (size_t at : {0, 255, 256, 300, 333, 1100, 1500}) {
            bytes in = text(1800);
            if (std::string_view(end) == "dense") {
                while (at < in.size() && (static_cast<unsigned char>(in[at]) & 0xC0) == 0x80) ++at;
                in.insert(std::min(at, in.size()), dense);
            } else if (*end != '\0') {
                while (at < in.size() && (static_cast<unsigned char>(in[at]) & 0xC0) == 0x80) ++at;
                in.insert(std::min(at, in.size()), end);
                if (end[2] == '\x98' && end[3] == '\0') in.resize(std::min(at, in.size()) + 3);
            }
            std::vector<std::vector<std::pair<size_t, size_t>>> calls = {{{in.size(), 1 << 13}},
                                                                         {{700, 1 << 13}, {in.size(), 1 << 13}}};
            for (size_t room = 560; room < 600; ++room) calls.push_back({{in.size(), room}, {in.size(), 1 << 13}});
            for (int flags : {0, NON_ID_DISCARD | ILLEGAL_DISCARD})
                for (const auto &c : calls)
                    replay(ops, &utf8_desc, P::desc(), in, flags, false, c, "long Hong Kong text",
                           prepare_pair<UTF_8, P>);
            if (testing::Test::HasFatalFailure()) return;
        }
}
TEST_P(EveryKernel, IntoBig5HkscsAndWebLongHongKongText) {
    long_hong_kong_text<BIG5_HKSCS>(GetParam());
    if (HasFatalFailure()) return;
    long_hong_kong_text<BIG5_WEB>(GetParam());
}

TEST_P(EveryKernel, IntoBig5HkscsAgreesWithThePerCharacterLoopInEveryEffect) {
    compare_writing<BIG5_HKSCS>(GetParam());
}
TEST_P(EveryKernel, IntoBig5WebAgreesWithThePerCharacterLoopInEveryEffect) { compare_writing<BIG5_WEB>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(SiblingFastPath, EveryKernel,
                         testing::ValuesIn(icv::big5_kernels::built_kernels,
                                           icv::big5_kernels::built_kernels + icv::big5_kernels::built_kernels_count),
                         [](const testing::TestParamInfo<const kernel *> &i) { return std::string(i.param->name); });

} // namespace
