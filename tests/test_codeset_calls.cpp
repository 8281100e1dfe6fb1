// When the engine calls a codeset's checkpoints and closing sequence: a
// source and a target codeset that define every operation and record their
// calls, driven through the engine's exported entries.
//
// Source bytes: one byte per character, its own inc; "~" and the next byte
// are one character (no UCS-4 form below 0x80, so non-identical for the
// target); "!" is illegal; "#" stands for no character.  Target: one byte
// per inc below 0x80 (a substitute otherwise), and the closing sequence
// "$$".  The record names each call: iS/iT init_udata, sS/sT save_udata,
// xS/xT restore_udata of the source/target, rC a read of C, hC
// ascii_hex_to_int of C, oC an output of C ("!" appended when it did not
// fit), Z reset_output ("Z!" when it did not fit).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "support.h"

using namespace icvtest;

namespace {

std::string record;

void note(const std::string &s) {
    if (!record.empty()) record += ' ';
    record += s;
}

std::string chr(uint32_t inc) { return inc >= 0x20 && inc < 0x7F ? std::string(1, static_cast<char>(inc)) : "?"; }

struct udata {
    char id;
};

int32_t init_as(void **p, char id) {
    if (*p == nullptr) *p = calloc(1, sizeof(udata));
    if (*p == nullptr) return -1;
    static_cast<udata *>(*p)->id = id;
    note(std::string("i") + id);
    return 1;
}
int32_t init_source(void **p) { return init_as(p, 'S'); }
int32_t init_target(void **p) { return init_as(p, 'T'); }
// Allocates its block, then fails: close must still release it.
int32_t init_failing(void **p) {
    init_as(p, 'S');
    errno = ENOMEM;
    return 0;
}
void save(void *u) { note(std::string("s") + static_cast<udata *>(u)->id); }
void restore(void *u) { note(std::string("x") + static_cast<udata *>(u)->id); }

int32_t hex_value(uint32_t c) {
    note("h" + chr(c));
    if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 'a' + 10);
    return -1;
}

int32_t read_one(generic_iconv_state *st, const char *in, size_t left, uint32_t *inc) {
    const auto b = static_cast<unsigned char>(in[0]);
    note("r" + chr(b));
    if (b == '!') {
        st->err = EILSEQ;
        return 1;
    }
    if (b == '#') {
        *inc = ICV_INC_NONE;
        return 1;
    }
    if (b == '~') {
        if (left < 2) {
            st->err = EINVAL;
            return 0;
        }
        *inc = 0x7E00 | static_cast<unsigned char>(in[1]);
        return 2;
    }
    *inc = b;
    return 1;
}

int32_t output_one(generic_iconv_state *st, uint32_t inc, char *out, size_t left) {
    if (left < 1) {
        note("o" + chr(inc) + "!");
        st->err = E2BIG;
        return 0;
    }
    note("o" + chr(inc));
    *out = static_cast<char>(inc);
    return 1;
}

int32_t closing(generic_iconv_state *st, char *out, size_t left) {
    if (left < 2) {
        note("Z!");
        st->err = E2BIG;
        return 0;
    }
    note("Z");
    out[0] = out[1] = '$';
    return 2;
}

int32_t to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
    ucs4[0] = inc;
    *len = 4;
    return 4;
}

int32_t from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t) {
    if (ucs4[0] >= 0x80) return 0;
    *inc = ucs4[0];
    return 4;
}

constexpr uint32_t substitute[] = {'?'};
constexpr uint32_t ni_prefix[] = {'N', 'I', '-', '-'};
constexpr uint32_t il_prefix[] = {'I', 'L', '-', '-'};

constexpr encoding_desc recording(int32_t (*init)(void **)) {
    return encoding_desc{
        .non_id_chars = substitute,
        .non_id_chars_len = sizeof substitute,
        .non_id_prefix = ni_prefix,
        .non_id_prefix_len = sizeof ni_prefix,
        .illegal_prefix = il_prefix,
        .illegal_prefix_len = sizeof il_prefix,
        .ascii_hex_to_int = hex_value,
        .init_udata = init,
        .save_udata = save,
        .restore_udata = restore,
        .read_char = read_one,
        .read_wchar = nullptr,
        .output_char = output_one,
        .output_wchar = nullptr,
        .reset_output = closing,
        .inc_to_ucs4 = to_ucs4,
        .ucs4_to_inc = from_ucs4,
    };
}

const encoding_desc source_desc = recording(init_source);
const encoding_desc target_desc = recording(init_target);
const encoding_desc failing_desc = recording(init_failing);

// A handle on the recording pair, opened as a preparer opens one.
struct recorded {
    generic_iconv_state st{};
    explicit recorded(int flags = 0, const compose_entry *tab = nullptr, size_t tab_len = 0) {
        st.from_enc = &source_desc;
        st.to_enc = &target_desc;
        st.flags = flags;
        st.compose_tab = tab;
        st.compose_tab_len = tab_len;
        record.clear();
        EXPECT_EQ(_generic_iconv_open(&st), 1);
        EXPECT_EQ(record, "iS iT"); // source first, then target
        record.clear();
    }
    ~recorded() { _generic_iconv_close(&st); }

    // One call on `in` with `room` bytes; returns the record of its codeset calls.
    std::string convert(const std::string &in, size_t room, size_t *ret = nullptr, std::string *out = nullptr,
                        size_t *used = nullptr) {
        record.clear();
        std::string buf(room, '\0');
        char *ip = const_cast<char *>(in.data()), *op = buf.data();
        size_t il = in.size(), ol = room;
        const size_t r = _generic_iconv(&st, &ip, &il, &op, &ol);
        if (ret) *ret = r;
        if (out) *out = buf.substr(0, room - ol);
        if (used) *used = in.size() - il;
        return record;
    }
    // A reset, with `room` bytes of output or (SIZE_MAX) no output buffer.
    std::string reset(size_t room, size_t *ret = nullptr, std::string *out = nullptr) {
        record.clear();
        std::string buf(room == SIZE_MAX ? 0 : room, '\0');
        char *op = buf.data();
        size_t ol = buf.size();
        const size_t r = room == SIZE_MAX ? _generic_iconv(&st, nullptr, nullptr, nullptr, nullptr)
                                          : _generic_iconv(&st, nullptr, nullptr, &op, &ol);
        if (ret) *ret = r;
        if (out) *out = buf.substr(0, buf.size() - ol);
        return record;
    }
};

constexpr size_t FAIL = static_cast<size_t>(-1);

TEST(CodesetCalls, EachCharacterIsCheckpointedAndEachGroupToo) {
    recorded h;
    size_t r;
    // The source before each character, the target before each group.
    EXPECT_EQ(h.convert("AB", 8, &r), "sS rA sT oA sS rB sT oB");
    EXPECT_EQ(r, 0u);
    // No character: nothing written, no target checkpoint.
    EXPECT_EQ(h.convert("#A", 8), "sS r# sS rA sT oA");
    // A non-identical character's substitute is one group.
    EXPECT_EQ(h.convert("~x", 8, &r), "sS r~ sT o?");
    EXPECT_EQ(r, 2u);
}

TEST(CodesetCalls, AFailedCallRollsTheSourceBack) {
    recorded h;
    size_t r, used;
    EXPECT_EQ(h.convert("A!", 8, &r, nullptr, &used), "sS rA sT oA sS r! xS");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(h.convert("A~", 8, &r, nullptr, &used), "sS rA sT oA sS r~ xS"); // cut off: EINVAL
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(used, 1u);
    // A group that does not fit: the target and then the source roll back.
    recorded hex(NON_ID_REPLACE_HEX);
    EXPECT_EQ(hex.convert("~x", 5, &r, nullptr, &used), "sS r~ sT oN oI o- o- o7 oE! xT xS");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(used, 0u);
    // Room used up exactly with input left: E2BIG, but nothing to roll back.
    EXPECT_EQ(h.convert("AB", 1, &r), "sS rA sT oA");
    EXPECT_EQ(r, FAIL);
}

TEST(CodesetCalls, RestorationReadsAheadAndGivesBack) {
    recorded h(ILLEGAL_RESTORE_HEX);
    std::string out;
    // A whole escape: the raw byte goes out through no codeset operation.
    EXPECT_EQ(h.convert("IL--41", 8, nullptr, &out), "sS rI rL r- r- r4 h4 r1 h1 h4 h1");
    EXPECT_EQ(out, "A");
    // No escape: what was read ahead is given back and read again.
    EXPECT_EQ(h.convert("Ix", 8, nullptr, &out), "sS rI rx xS rI sT oI sS rx xS rx sT ox");
    EXPECT_EQ(out, "Ix");
    // A fragment pending from an earlier call is written as text first.
    EXPECT_EQ(h.convert("IL", 8), "sS rI rL");
    EXPECT_EQ(h.convert("x", 8, nullptr, &out), "sS rx sT oI oL xS rx sT ox");
    EXPECT_EQ(out, "ILx");
    // Cut off inside an escape: the checkpoint moves past the pending
    // characters before the call fails and rolls back.
    size_t r, used;
    EXPECT_EQ(h.convert("IL~", 8, &r, nullptr, &used), "sS rI rL r~ sS xS");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(h.convert("~x", 8, nullptr, &out), "sS r~ sT oI oL xS r~ sT o?");
    EXPECT_EQ(out, "IL?");
}

TEST(CodesetCalls, CompositionSavesTheSourceWhenItsCharactersWait) {
    const compose_entry tab[] = {{{'A', 'B'}, 2, 'X'}};
    recorded h(0, tab, 1);
    std::string out;
    EXPECT_EQ(h.convert("AB", 8, nullptr, &out), "sS rA rB sT oX");
    EXPECT_EQ(out, "X");
    // The input ends inside a sequence: its characters wait, and the
    // checkpoint moves past them.
    EXPECT_EQ(h.convert("A", 8), "sS rA sS");
    EXPECT_EQ(h.convert("B", 8, nullptr, &out), "sS rB sT oX");
    EXPECT_EQ(out, "X");
    // A sequence that fails to continue: the source goes back to just
    // after its first character, and the other is read again.
    EXPECT_EQ(h.convert("AC", 8, nullptr, &out), "sS rA rC xS rA sT oA sS rC sT oC");
    EXPECT_EQ(out, "AC");
}

TEST(CodesetCalls, FlushWritesPendingThenTheClosingSequenceThenReinitialises) {
    recorded h(ILLEGAL_RESTORE_HEX);
    size_t r;
    std::string out;
    // Without an output buffer: only the re-initialisation.
    EXPECT_EQ(h.reset(SIZE_MAX, &r), "iS iT");
    EXPECT_EQ(r, 0u);
    // Nothing pending: the closing sequence alone.
    EXPECT_EQ(h.reset(8, &r, &out), "xS Z iS iT");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(out, "$$");
    // The closing sequence does not fit: E2BIG, the output pointer stays,
    // and the codesets are not re-initialised.
    EXPECT_EQ(h.reset(1, &r, &out), "xS Z!");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(out, "");
    // Pending escape characters go first, as one group.
    h.convert("IL-", 8);
    EXPECT_EQ(h.reset(2, &r, &out), "xS sT oI oL o-! xT");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(out, "");
    EXPECT_EQ(h.st.restore_len, 3u);
    // They fit but the closing sequence does not: they stay written.
    EXPECT_EQ(h.reset(4, &r, &out), "xS sT oI oL o- Z!");
    EXPECT_EQ(r, FAIL);
    EXPECT_EQ(out, "IL-");
    EXPECT_EQ(h.st.restore_len, 0u);
    EXPECT_EQ(h.reset(2, &r, &out), "xS Z iS iT");
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(out, "$$");
}

TEST(CodesetCalls, PendingCompositionIsFlushedBeforeTheClosingSequence) {
    const compose_entry tab[] = {{{'A', 'B'}, 2, 'X'}};
    recorded h(0, tab, 1);
    h.convert("A", 8);
    std::string out;
    EXPECT_EQ(h.reset(8, nullptr, &out), "xS sT oA Z iS iT");
    EXPECT_EQ(out, "A$$");
}

TEST(CodesetCalls, CloseCallsNoOperation) {
    generic_iconv_state st{};
    st.from_enc = &source_desc;
    st.to_enc = &target_desc;
    ASSERT_EQ(_generic_iconv_open(&st), 1);
    record.clear();
    _generic_iconv_close(&st);
    EXPECT_EQ(record, "");
    EXPECT_EQ(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
}

// The source's set-up fails: the target's is not tried, the open fails with
// the codeset's errno, and close releases what the source made.
TEST(CodesetCalls, SourceInitFailingAtOpen) {
    generic_iconv_state st{};
    st.from_enc = &failing_desc;
    st.to_enc = &target_desc;
    record.clear();
    errno = 0;
    EXPECT_EQ(_generic_iconv_open(&st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(record, "iS");
    EXPECT_NE(st.from_enc_udata, nullptr);
    EXPECT_EQ(st.to_enc_udata, nullptr);
    _generic_iconv_close(&st);
    EXPECT_EQ(st.from_enc_udata, nullptr);
}

} // namespace
