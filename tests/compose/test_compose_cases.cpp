// Composition on input, expansion of markers on output and the character
// hook: each case is a sequence of calls on one handle, run through the C
// and the C++ preparer alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "preparer.h"

namespace {

using icvtest::bytes;
using icvtest::hex;
using icvtest::raw;
// The engine reports failure as iconv does, with the largest size_t, so a result can be compared
// with this without a signed cast.
constexpr size_t FAIL = static_cast<size_t>(-1);

// UCS-2LE of an ASCII text (which may hold null characters).
bytes a(std::string_view s) { return icvtest::ascii16(s); }
// Takes raw 16-bit units, for input that ASCII text cannot spell: 0xD800, a lone surrogate and so
// illegal, and 0xFEFF, the byte-order mark.
bytes u(std::initializer_list<uint32_t> units) { return icvtest::u16(units); }

// Source values of the tables and their Big5 output.
constexpr uint32_t UX = 0x4E00, UY = 0x4E59;
// Each is two bytes long, which the E2BIG cases rely on: a room of 1 holds a plain letter but not
// a composed character.
const bytes X = "\xA4\x40", Y = "\xA4\x41";
// These lie above anything a UCS-2 unit can hold, so no input text can spell a marker; in these
// cases they come from the hook, M giving MARK0 and W giving MARK1.
constexpr uint32_t MARK0 = 0xFFFF0000u, MARK1 = 0xFFFF0001u;

// An entry is the source sequence, the number of its characters that count, and the value that
// replaces them.
const compose_entry tab_ab[] = {{{'A', 'B'}, 2, UX}};
// The entry for A matches at once, so AB is expected to give Y and then a plain B; the longer
// entry after it never gets its turn.
const compose_entry tab_a_then_ab[] = {{{'A'}, 1, UY}, {{'A', 'B'}, 2, UX}};
// Here A has to wait for a possible B, and the later entry for A alone is not used as a fallback:
// AC is expected to stay AC, and a lone A is flushed as A, not as Y.
const compose_entry tab_ab_then_a[] = {{{'A', 'B'}, 2, UX}, {{'A'}, 1, UY}};
// The overlap at B shows the difference between one call and two. ABD in one call fails at D,
// writes A and reads again from B, so BD composes to Y. With AB left pending by an earlier call,
// the same text comes out as ABD, because pending characters are written as they stand.
const compose_entry tab_abc_bd[] = {{{'A', 'B', 'C'}, 3, UX}, {{'B', 'D'}, 2, UY}};
// Long enough to stay pending over several calls, and to leave two characters pending, AB, which
// do not fit in a room of 1.
const compose_entry tab_abcd[] = {{{'A', 'B', 'C', 'D'}, 4, UX}};
// Composed values the test hook refuses: 'Z' is illegal, 'Y' non-identical.
const compose_entry tab_to_refused[] = {{{'A', 'B'}, 2, 'Z'}, {{'C', 'D'}, 2, 'Y'}};
// MARK1 has an empty entry; the second MARK0 entry is never reached.
const compose_entry tab_marks[] = {{{'P', 'Q'}, 2, MARK0}, {{'R'}, 0, MARK1}, {{'R', 'S'}, 2, MARK0}};

// The table's length is deduced from the array, so it cannot disagree with the entries.
template <size_t N>
prep_params composing(const compose_entry (&t)[N], int32_t flags = 0, int hook = 0) {
    // Only a pointer to the table is kept, so the array must outlive the params; the tables above
    // have static storage.
    return {0, flags, hook, COMPOSE_ON_INPUT, t, N};
}
// The hook is on in each of these cases, since without it no marker would reach the expansion
// step.
prep_params expanding(int32_t flags = 0) { return {0, flags, 1, COMPOSE_ON_OUTPUT, tab_marks, std::size(tab_marks)}; }
// Composition mode with no table: nothing can compose, so the output shows the hook's work alone.
prep_params hooked(int32_t flags = 0) { return {0, flags, 1, COMPOSE_ON_INPUT, nullptr, 0}; }

// One call and what it must do.  By default a conversion consumes all its
// input and succeeds with result 0.
struct step {
    // The kind decides which arguments are null: conv passes input and output, flush only output,
    // reset neither.
    enum kind_t { conv, flush, reset } kind;
    bytes in;
    size_t room = 64;
    // What this call alone writes, not the total so far; it is checked on failing calls too, as
    // output may precede the error.
    bytes out;
    size_t ret = 0;
    // Compared only when ret is FAIL.
    int err = 0;
    size_t used = 0;

    // This and the next three return a changed copy, so expectations can be chained on a
    // temporary, as in conv(a("aZb")).fails(EILSEQ, 2).gives("A").
    step gives(bytes o) const {
        step s = *this;
        s.out = std::move(o);
        return s;
    }
    step in_room(size_t r) const {
        step s = *this;
        s.room = r;
        return s;
    }
    // For non-identical conversions. The counts expected follow the input's bytes: 2 for the
    // single Y in aYb, 4 for C and D composed into one refused value.
    step returns(size_t r) const {
        step s = *this;
        s.ret = r;
        return s;
    }
    // Replaces the full consumption that conv() assumes. used_bytes counts bytes, not characters:
    // for aZb, 2 means that a was consumed and the input pointer rests on Z.
    step fails(int e, size_t used_bytes = 0) const {
        step s = *this;
        s.ret = FAIL;
        s.err = e;
        s.used = used_bytes;
        return s;
    }
};
step conv(bytes in) { return {step::conv, in, 64, {}, 0, 0, in.size()}; }
// The room has no default, because whether the pending text fits is often the point: with A
// pending, flush(0) must fail and flush(1) must write it.
step flush(size_t room) { return {step::flush, {}, room, {}, 0, 0, 0}; }
step reset_only() { return {step::reset, {}, 0, {}, 0, 0, 0}; }

// The steps share one handle, so what one call leaves pending is the starting state of the next.
struct edge_case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    prep_params params;
    std::vector<step> steps;
    // A flag of its own, because an empty log is a real expectation: the identical conversions
    // must not call the hook at all.
    bool check_log = false; // the hook's calls must be exactly `log`
    std::vector<uint32_t> log = {};
};

const std::vector<edge_case> &cases() {
    // Built once, at the first call, and then unchanged, so an index into it names the same case
    // for both preparers. In the hexadecimal results each source byte appears low byte first, so
    // 0xD800 reads IL--00IL--D8; a refused composed value shows its source characters A and B, not
    // the value Z.
    static const std::vector<edge_case> all = {
        // Composition on input, a table holding A B -> X.
        {"SequenceThenOther", composing(tab_ab), {conv(a("ABC")).gives(X + "C")}},
        {"MismatchReadAgain", composing(tab_ab), {conv(a("AC")).gives("AC")}},
        {"PendingContinued", composing(tab_ab), {conv(a("A")), conv(a("BC")).gives(X + "C")}},
        {"PendingFlushed", composing(tab_ab), {conv(a("A")), flush(16).gives("A"), flush(16)}},
        {"FlushTooSmallKeepsPending", composing(tab_ab), {conv(a("A")), flush(0).fails(E2BIG), flush(1).gives("A")}},
        {"ResetWithoutOutputKeepsPending", composing(tab_ab), {conv(a("A")), reset_only(), conv(a("B")).gives(X)}},
        {"PendingFailsToContinue", composing(tab_ab), {conv(a("A")), conv(a("C")).gives("AC"), flush(16)}},
        {"ComposedTooBigKeepsPending",
         composing(tab_ab),
         {conv(a("A")), conv(a("BC")).in_room(1).fails(E2BIG), conv(a("BC")).gives(X + "C")}},
        {"PendingTooBigStaysPending",
         composing(tab_abcd),
         {conv(a("AB")), conv(a("E")).in_room(1).fails(E2BIG), conv(a("E")).gives("ABE")}},
        {"CutOffAfterPendingKeepsIt",
         composing(tab_ab),
         {conv(a("A")), conv("B").fails(EINVAL), conv(a("B")).gives(X)}},
        {"CutOffAfterCollectedKeepsIt",
         composing(tab_ab),
         {conv(a("A") + "B").fails(EINVAL, 2), conv(a("B")).gives(X)}},
        {"IllegalAfterPendingWritesIt",
         composing(tab_ab),
         {conv(a("A")), conv(u({0xD800})).fails(EILSEQ).gives("A"), flush(16)}},
        {"IllegalAfterCollected", composing(tab_ab), {conv(a("A") + u({0xD800}) + a("B")).fails(EILSEQ, 2).gives("A")}},
        {"IllegalInsideSequenceReplaced",
         composing(tab_ab, ILLEGAL_REPLACE_HEX),
         {conv(a("A") + u({0xD800}) + a("B")).gives("AIL--00IL--D8B")}},
        {"IllegalDiscardedEndsPending",
         composing(tab_ab, ILLEGAL_DISCARD),
         {conv(a("A")), conv(u({0xD800}) + a("B")).gives("AB")}},
        {"ByteOrderMarkEndsSequence", composing(tab_ab), {conv(a("A") + u({0xFEFF}) + a("B")).gives("AB")}},
        {"FourAcrossCalls", composing(tab_abcd), {conv(a("AB")), conv(a("C")), conv(a("D")).gives(X)}},
        {"FailedSequenceReadAgain", composing(tab_abc_bd), {conv(a("ABD")).gives("A" + Y)}},
        {"FailedPendingWrittenAsItStands", composing(tab_abc_bd), {conv(a("AB")), conv(a("D")).gives("ABD")}},
        // Table order decides.
        {"EarlierShortEntryWins", composing(tab_a_then_ab), {conv(a("AB")).gives(Y + "B")}},
        {"EarlierLongEntryNeedsMore",
         composing(tab_ab_then_a),
         {conv(a("AC")).gives("AC"), conv(a("A")), flush(16).gives("A")}},
        // A pending sequence and hexadecimal restoration keep the input's order.
        {"PendingThenEscape",
         composing(tab_ab, ILLEGAL_RESTORE_HEX),
         {conv(a("A")), conv(a("IL--42")).gives("AB"), flush(16)}},
        {"PendingThenOpenEscape",
         composing(tab_ab, ILLEGAL_RESTORE_HEX),
         {conv(a("A")), conv(a("IL-")).gives("A"), flush(16).gives("IL-")}},
        // Composition with the hook.
        {"MarkerUnchangedWhenComposing", composing(tab_ab, 0, 1), {conv(a("M")).gives(raw({0xFF, 0xFF, 0, 0}))}},
        {"PendingFlushedThroughHook", composing(tab_ab, 0, 1), {conv(a("A")), flush(16).gives("a")}},
        {"PendingWrittenThroughHook", composing(tab_ab, 0, 1), {conv(a("A")), conv(a("C")).gives("ac")}},
        {"ComposedIllegal", composing(tab_to_refused, 0, 1), {conv(a("xAB")).fails(EILSEQ, 2).gives("X")}},
        {"ComposedIllegalKeepsPending",
         composing(tab_to_refused, 0, 1),
         {conv(a("A")), conv(a("B")).fails(EILSEQ), flush(16).gives("a")}},
        {"ComposedIllegalRendersWholeSequence",
         composing(tab_to_refused, ILLEGAL_REPLACE_HEX, 1),
         {conv(a("AB")).gives("IL--41IL--00IL--42IL--00")}},
        {"ComposedNonIdenticalCountsWholeSequence",
         composing(tab_to_refused, 0, 1),
         {conv(a("CD")).gives("?").returns(4)}},
        // Expansion of markers on output; the hook makes the markers.
        {"MarkerExpanded", expanding(), {conv(a("aMb")).gives("APQB")}},
        {"MarkerWithoutOrWithEmptyEntry", expanding(), {conv(a("WVx")).gives("X")}},
        {"ExpansionTooBig",
         expanding(),
         {conv(a("aM")).in_room(2).fails(E2BIG, 2).gives("A"), conv(a("M")).in_room(1).fails(E2BIG),
          conv(a("M")).in_room(2).gives("PQ")}},
        {"ExpansionInPendingEscapeFlushed",
         expanding(ILLEGAL_RESTORE_HEX),
         {conv(a("IL-")), flush(3).fails(E2BIG), flush(4).gives("ilPQ")}},
        {"ExpansionInPendingEscapeWritten",
         expanding(ILLEGAL_RESTORE_HEX),
         {conv(a("IL-")), conv(a("x")).gives("ilPQX")}},
        {"EscapeDashesAreNotMarkers", expanding(NON_ID_REPLACE_HEX), {conv(a("Y")).gives("NI--59NI--00").returns(2)}},
        // The hook in the conversion step.
        {"HookNeverSeesNull",
         hooked(),
         {conv(a(std::string_view("a\0b", 3))).gives(bytes("A\0B", 3))},
         true,
         {'a', 'b'}},
        {"HookTakesBmp", hooked(), {conv(u({UX}) + a("q")).gives(X + "Q")}},
        {"IdenticalSkipsHook",
         {1, 0, 1, COMPOSE_ON_INPUT, nullptr, 0},
         {conv(a("aB")).gives(raw({'a', 0, 'B', 0}))},
         true,
         {}},
        {"IdenticalComposesWithoutHook",
         {1, 0, 1, COMPOSE_ON_INPUT, tab_ab, 1},
         {conv(a("AB")).gives(raw({0x00, 0x4E}))},
         true,
         {}},
        {"HookIllegal", hooked(), {conv(a("aZb")).fails(EILSEQ, 2).gives("A")}},
        {"HookIllegalDiscard", hooked(ILLEGAL_DISCARD), {conv(a("aZb")).gives("AB")}},
        {"HookIllegalSubstitute", hooked(ILLEGAL_REPLACE_CHAR), {conv(a("aZb")).gives("A?B")}},
        {"HookIllegalHex", hooked(ILLEGAL_REPLACE_HEX), {conv(a("aZb")).gives("AIL--5AIL--00B")}},
        {"HookIllegalIgnoresNonIdFlags", hooked(NON_ID_DISCARD), {conv(a("aZb")).fails(EILSEQ, 2).gives("A")}},
        {"HookNonIdentical", hooked(), {conv(a("aYb")).gives("A?B").returns(2)}},
        {"HookNonIdenticalDiscard", hooked(NON_ID_DISCARD), {conv(a("aYb")).gives("AB").returns(2)}},
        {"HookNonIdenticalHex", hooked(NON_ID_REPLACE_HEX), {conv(a("aYb")).gives("ANI--59NI--00B").returns(2)}},
        {"HookNonIdenticalIgnoresIllegalFlags", hooked(ILLEGAL_DISCARD), {conv(a("aYb")).gives("A?B").returns(2)}},
    };
    return all;
}

// One case through one preparer; printed by name, so that test names stay
// the same from run to run.
struct param {
    const preparer *pr;
    size_t index;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of param;
// otherwise the struct's raw bytes, a pointer among them, would be printed.
void PrintTo(const param &p, std::ostream *os) { *os << cases()[p.index].name << " (" << p.pr->name << ")"; }

std::vector<param> all_params() {
    std::vector<param> v;
    // Crosses the preparers with the cases, so a new row in the table is run in both languages
    // without further work.
    for (const preparer *pr : {&c_preparer, &cpp_preparer})
        for (size_t i = 0; i < cases().size(); ++i) v.push_back({pr, i});
    return v;
}

class ComposeCase : public ::testing::TestWithParam<param> {};

// Replays the steps on one handle, checking after each call the output, both pointers with their
// counts, the result and errno, and at the end what the hook was asked.
TEST_P(ComposeCase, Run) {
    const preparer &pr = *GetParam().pr;
    const edge_case &c = cases()[GetParam().index];
    generic_iconv_state *st = pr.open(&c.params);
    ASSERT_NE(st, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const step &s = c.steps[i];
        std::vector<char> in(s.in.begin(), s.in.end()); // exactly sized: overreads are caught
        // The engine is told of s.room bytes only; the 16 after them keep a known fill, so that a
        // write past the room shows up below.
        std::vector<char> out(s.room + 16, '\x5A');
        char *ip = in.data(), *op = out.data();
        size_t il = in.size(), ol = s.room;
        // A value no case expects, so a call that fails without setting errno is noticed.
        errno = 12345;
        size_t r;
        if (s.kind == step::conv)
            r = _generic_iconv(st, &ip, &il, &op, &ol);
        else if (s.kind == step::flush)
            r = _generic_iconv(st, nullptr, nullptr, &op, &ol);
        else
            r = _generic_iconv(st, nullptr, nullptr, nullptr, nullptr);
        // Taken at once, before the checks below can run library code that changes errno.
        const int err = errno;
        const size_t written = static_cast<size_t>(op - out.data());
        EXPECT_EQ(hex(bytes(out.data(), written)), hex(s.out));
        // The pointer and the count must move together: after A is written into a room of 2, the
        // pointer has moved by 1 and 1 is left.
        EXPECT_EQ(written + ol, s.room);
        EXPECT_EQ(r, s.ret);
        if (s.ret == FAIL) {
            EXPECT_EQ(err, s.err);
        }
        if (s.kind == step::conv) {
            // On failure the pointer must rest at the first byte not consumed, since a caller
            // resumes from there. For aZb, 6 bytes long, 2 are used and 4 must be left.
            EXPECT_EQ(static_cast<size_t>(ip - in.data()), s.used);
            EXPECT_EQ(il + s.used, in.size());
        }
        for (size_t k = s.room; k < out.size(); ++k) ASSERT_EQ(out[k], '\x5A') << "written past the room";
    }
    const uint32_t *log = nullptr;
    const size_t calls = pr.hook_calls(&log);
    // The number of calls may exceed what the log keeps, so the copy is limited to its capacity.
    const std::vector<uint32_t> seen(log, log + std::min<size_t>(calls, HOOK_LOG_CAP));
    // Checked in every case, whether or not it states a log.
    for (uint32_t inc : seen) EXPECT_NE(inc, 0u) << "the hook was given the null character";
    if (c.check_log) {
        EXPECT_EQ(seen, c.log);
    }
    pr.close(st);
}

// The preparer's name is needed as a suffix, because each case occurs twice and test names must be
// unique.
std::string case_name(const ::testing::TestParamInfo<param> &info) {
    return std::string(cases()[info.param.index].name) + "_" + info.param.pr->name;
}

// With case_name, a test is called, for example, Table/ComposeCase.Run/ followed by the case and
// the preparer, in place of a bare index that would shift when rows are added.
INSTANTIATE_TEST_SUITE_P(Table, ComposeCase, ::testing::ValuesIn(all_params()), case_name);

} // namespace
