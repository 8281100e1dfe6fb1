// The step through <gconv.h>, driven as glibc calls it: statuses, rooms,
// placement, threads, //IGNORE.  The reference is the module itself,
// loaded from the same file the adapter loads.
#include "gconv_support.h"

namespace {

using namespace gconvtest;

// A step's init either takes a pair of charset names and fills in the size limits, or answers
// __GCONV_NOCONV to decline the pair. INTERNAL is four bytes per character, so both input limits
// are 4; a code is one byte at least and two at most or more, hence 1 and "at least 2" on the
// output side.
TEST(Step, InitAcceptsOnlyItsDirection) {
    Step ok;
    ASSERT_EQ(ok.init_status, __GCONV_OK);
    EXPECT_EQ(ok.step_.__min_needed_from, 4);
    EXPECT_EQ(ok.step_.__max_needed_from, 4);
    EXPECT_EQ(ok.step_.__min_needed_to, 1);
    EXPECT_GE(ok.step_.__max_needed_to, 2);
    EXPECT_EQ(ok.step_.__stateful, 0);
    // Both halves of the pair matter: here the target is right and the source is not INTERNAL, and
    // the next check has the right source with a target that lacks the ICV- prefix.
    EXPECT_EQ(Step("UCS-2LE//", "ICV-BIG5//").init_status, __GCONV_NOCONV);
    EXPECT_EQ(Step("INTERNAL", "BIG5//").init_status, __GCONV_NOCONV);
    // Each profile's charset, named in full.
    for (const std::string &p : profiles()) {
        // INTERNAL may stand on either side, so each profile has to initialise both for writing
        // and for reading.
        EXPECT_EQ(Step("INTERNAL", charset(p, "//").c_str()).init_status, __GCONV_OK) << p;
        EXPECT_EQ(Step(charset(p, "//").c_str(), "INTERNAL").init_status, __GCONV_OK) << p;
    }
    // Near misses of a valid name: no closing slashes, one digit too many, one digit short, no
    // profile, no prefix, and a second name after the slashes. A match on a prefix alone would let
    // some of them through.
    for (const char *odd : {"ICV-CP950", "ICV-CP9500//", "ICV-CP95//", "ICV-//", "CP950//", "ICV-BIG5//CP950//"})
        EXPECT_EQ(Step("INTERNAL", odd).init_status, __GCONV_NOCONV) << odd;
}

// Each row gives flags, input, output room, then the expected status, characters used, bytes
// written and irreversible count; a trailing name picks another profile. The rows fix which
// condition wins when several apply, so a change in the order of checks inside the step shows up
// here.
TEST(Step, StatusesFollowGlibc) {
    // Six bytes: one whole character and half of another. The length is passed explicitly because
    // the second byte of the fragment is a null, which would end a plain C string.
    const bytes cut = internal(U"A") + bytes("\x42\0", 2); // a partial character at the end
    // With A, U+00E9, B, a room of 2 gives an illegal input after "41", while a room of 1 is full
    // after the same byte and reports that instead. Under IGN the status is still
    // __GCONV_ILLEGAL_INPUT once something was dropped, even though the whole input was consumed:
    // in the long IGN row 7 characters are used, 4 are dropped and 41 42 A4 40 is written.
    const StatusCase cases[] = {
        {"plain", 0, internal(U"A\u4e00B"), 64, __GCONV_EMPTY_INPUT, 3, "41 A4 40 42", 0},
        {"empty", 0, bytes(), 64, __GCONV_EMPTY_INPUT, 0, "", 0},
        {"lacking stops", 0, internal(U"A\u00e9B"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"lacking stops with one byte of room", 0, internal(U"A\u00e9B"), 2, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"a full output comes before what is lacking", 0, internal(U"A\u00e9B"), 1, __GCONV_FULL_OUTPUT, 1, "41", 0},
        {"beyond UCS-2 stops", 0, internal(U"A\U0001F600B"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"last code point stops", 0, internal(U"A\U0010FFFFB"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"lacking transliterated is ?", __GCONV_TRANSLIT, internal(U"A\u0378B\U0001F600"), 64, __GCONV_EMPTY_INPUT, 4,
         "41 3F 42 3F", 2},
        {"a language tag is passed over", 0, internal(U"A\U000E0041B\U000E007F"), 64, __GCONV_EMPTY_INPUT, 4, "41 42",
         0},
        {"beyond Unicode stops", 0, internal(std::u32string{U'A', char32_t(0x110000), U'B'}), 64, __GCONV_ILLEGAL_INPUT,
         1, "41", 0},
        {"all bits set stops", 0, internal(std::u32string{U'\u4e00', char32_t(0xFFFFFFFF)}), 64, __GCONV_ILLEGAL_INPUT,
         1, "A4 40", 0},
        {"beyond Unicode transliterated is ?, as by glibc", __GCONV_TRANSLIT,
         internal(std::u32string{U'A', char32_t(0x7FFFFFFF), U'B'}), 64, __GCONV_EMPTY_INPUT, 3, "41 3F 42", 1},
        {"BOM dropped by the module", 0, internal(U"A\ufeffB"), 64, __GCONV_EMPTY_INPUT, 3, "41 42", 0},
        {"U+FFFE stops", 0, internal(U"A\ufffeB"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"U+FFFF stops", 0, internal(U"\u4e00\uffffB"), 64, __GCONV_ILLEGAL_INPUT, 1, "A4 40", 0},
        {"surrogate stops", 0, internal(std::u32string{U'A', char32_t(0xD800), U'B'}), 64, __GCONV_ILLEGAL_INPUT, 1,
         "41", 0},
        {"count before the stop", __GCONV_TRANSLIT, internal(U"\u0378\u0378A"), 2, __GCONV_FULL_OUTPUT, 2, "3F 3F", 2},
        {"illegal transliterated is ?, as by glibc", __GCONV_TRANSLIT,
         internal(std::u32string{char32_t(0xD800), U'\ufffe', U'\uffff', U'B'}), 64, __GCONV_EMPTY_INPUT, 4,
         "3F 3F 3F 42", 3},
        {"lacking before illegal stops first", 0, internal(U"A\u00e9\uffff"), 64, __GCONV_ILLEGAL_INPUT, 1, "41", 0},
        {"output full", 0, internal(U"A\u4e00"), 2, __GCONV_FULL_OUTPUT, 1, "41", 0},
        {"no room at all", 0, internal(U"A"), 0, __GCONV_FULL_OUTPUT, 0, "", 0},
        {"? needs room too", __GCONV_TRANSLIT, internal(U"A\U0001F600"), 1, __GCONV_FULL_OUTPUT, 1, "41", 0},
        {"cut-off character", 0, cut, 64, __GCONV_INCOMPLETE_INPUT, 1, "41", 0},
        {"ignore: clean", IGN, internal(U"AB"), 64, __GCONV_EMPTY_INPUT, 2, "41 42", 0},
        {"ignore: drops, counts, reports at the end; a lead never takes ASCII", IGN,
         internal(U"A\u00e9\ufffeB\U0001F600\uffff\u4e00"), 64, __GCONV_ILLEGAL_INPUT, 7, "41 42 A4 40", 4},
        {"ignore: full output first", IGN, internal(U"\u00e9A\u4e00"), 2, __GCONV_FULL_OUTPUT, 2, "41", 1},
        {"ignore: a cut-off after a drop is reported, not the drop", IGN, internal(U"\u00e9") + cut, 64,
         __GCONV_INCOMPLETE_INPUT, 2, "41", 1},
        {"ignore: cut-off alone", IGN, cut, 64, __GCONV_INCOMPLETE_INPUT, 1, "41", 0},
        {"ignore: beyond Unicode dropped", IGN, internal(std::u32string{U'A', char32_t(0x110000), U'B'}), 64,
         __GCONV_ILLEGAL_INPUT, 3, "41 42", 1},
        {"ignore: beyond Unicode needs no room", IGN, internal(std::u32string{U'A', char32_t(0xFFFFFFFF)}), 1,
         __GCONV_ILLEGAL_INPUT, 2, "41", 1},
        {"big5 lacks the euro and the single bytes of cp950", IGN, internal(U"\u20ac\u0080\uf8f8\u2550"), 64,
         __GCONV_ILLEGAL_INPUT, 4, "A2 A4", 3},
        {"big5 stops at the euro", 0, internal(U"\u2550\u20ac"), 64, __GCONV_ILLEGAL_INPUT, 1, "A2 A4", 0},
        {"cp950: its own codes and single bytes", 0, internal(U"A\u20ac\u2550\ue000\u0080\uf8f8"), 64,
         __GCONV_EMPTY_INPUT, 6, "41 A3 E1 F9 F9 FA 40 80 FF", 0, "CP950"},
        {"cp950: a single byte fits where a code does not", 0, internal(U"\u4e00\u0080\u4e00"), 3, __GCONV_FULL_OUTPUT,
         2, "A4 40 80", 0, "CP950"},
        {"cp950: lacking stops", 0, internal(U"\u0080\u00e9\U0001F600"), 64, __GCONV_ILLEGAL_INPUT, 1, "80", 0,
         "CP950"},
        {"cp950 ignore: drops, counts, reports at the end", IGN, internal(U"\u00e9\u0080\ufffe\u20ac"), 64,
         __GCONV_ILLEGAL_INPUT, 4, "80 A3 E1", 2, "CP950"},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new step for each row, since the profile is part of the charset name given to init and
        // cannot be changed by a call.
        Step s("INTERNAL", charset(c.profile, "//").c_str());
        ASSERT_EQ(s.init_status, __GCONV_OK);
        const StepResult r = s.call(c.in, c.room, c.flags);
        EXPECT_EQ(r.status, c.status);
        // The table counts characters and the step counts bytes. For the cut-off input this
        // expects 4 of the 6 bytes, leaving the fragment for the caller to complete.
        EXPECT_EQ(r.used, c.used_chars * 4);
        EXPECT_EQ(hex(r.out), c.out);
        EXPECT_EQ(r.irreversible, c.irreversible);
    }
}

// A character Big5 lacks (within UCS-2, beyond it) or a value beyond
// Unicode at every place of texts long enough to be read in pieces of
// characters (smaller ones after a stop): the characters before it are
// converted as they are, and it stops the call or, transliterated, becomes
// "?" (no transliteration has U+0378).
TEST(Step, WhatBig5LacksAtEveryPlace) {
    // One step serves all the combinations, so a call that stopped must leave nothing behind that
    // alters the next one.
    Step s;
    // Lengths go from 1 to 40 one by one, then 53, 66 and 79, with the odd character tried at each
    // position of each length.
    for (int flags : {0, static_cast<int>(__GCONV_TRANSLIT)})
        for (size_t len = 1; len <= 80; len += len < 40 ? 1 : 13)
            for (size_t at = 0; at < len; ++at)
                for (const char32_t odd : {char32_t(0x378), char32_t(0x1F600), char32_t(0x110000)}) {
                    SCOPED_TRACE("length " + std::to_string(len) + ", at " + std::to_string(at) + ", U+" +
                                 std::to_string(odd) + ", flags " + std::to_string(flags));
                    const bool stops = flags == 0;
                    std::u32string text;
                    bytes want;
                    for (size_t i = 0; i < len; ++i) {
                        // Every third character takes two bytes, so the output position is not
                        // simply the input position and a piece boundary put back wrongly changes
                        // the bytes.
                        const bool han = i % 3 == 1;
                        text += i == at ? odd : han ? U'\u4e00' : U'A';
                        // The text keeps growing after the odd character but the expected output
                        // does not. For length 4 with the odd one at 2, the plain call gives 41 A4
                        // 40 and uses 8 bytes; the transliterated one gives 41 A4 40 3F 41 and
                        // uses all 16.
                        if (stops && i >= at) continue;
                        want += i == at ? "?" : han ? "\xA4\x40" : "A";
                    }
                    // The longest text has 79 characters, 26 of them two bytes wide, so it needs
                    // at most 105 bytes; 128 never fills and the status depends on the odd
                    // character alone.
                    const StepResult r = s.call(internal(text), 128, flags);
                    EXPECT_EQ(r.status, stops ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT);
                    EXPECT_EQ(r.used, (stops ? at : len) * 4);
                    EXPECT_EQ(hex(r.out), hex(want));
                    EXPECT_EQ(r.irreversible, stops ? 0u : 1u);
                }
}

// Each character's output on its own, then every room from none to enough:
// the output is always the longest prefix of whole characters that fits.
TEST(Step, EveryRoomSize) {
    // (Transliterated, the characters Big5 lacks; without, a stop at one
    // is that of glibc's BIG5 in every room, see Iconv.PlainStopsWhereGlibcBig5Stops.)
    Step s;
    for (int flags : {0, static_cast<int>(__GCONV_TRANSLIT)}) {
        // Without transliteration the text holds only characters Big5 has, as a lacking one would
        // stop the call and hide the effect of the room.
        const std::u32string text =
            flags == 0 ? U"A\u4e00B\u3000\u5341C" : U"A\u4e00\u00e9B\u3000\U0001F600\u5341C\u20ac";
        std::vector<StepResult> each;
        // Converting each character alone gives its output length and its irreversible count, from
        // which the result for any room can be worked out below.
        for (char32_t c : text) each.push_back(s.call(internal(std::u32string(1, c)), 64, flags));
        const StepResult whole = s.call(internal(text), 1024, flags);
        for (size_t room = 0; room <= whole.out.size(); ++room) {
            SCOPED_TRACE("room " + std::to_string(room) + " flags " + std::to_string(flags));
            const StepResult r = s.call(internal(text), room, flags);
            // k counts the whole characters that fit, len their bytes and irr their irreversible
            // conversions. In a room of 2, A takes one byte and U+4E00 would make three, so k
            // stays 1: 4 bytes used, "41" written, one byte of room left empty.
            size_t k = 0, len = 0, irr = 0;
            while (k < each.size() && len + each[k].out.size() <= room) {
                len += each[k].out.size();
                irr += each[k].irreversible;
                ++k;
            }
            // Input that is used up exactly as the room fills is reported as empty input, not as
            // full output; the latter needs a character left over.
            EXPECT_EQ(r.status, k == text.size() ? __GCONV_EMPTY_INPUT : __GCONV_FULL_OUTPUT);
            EXPECT_EQ(r.used, k * 4);
            EXPECT_EQ(r.out, whole.out.substr(0, len));
            EXPECT_EQ(r.irreversible, irr);
        }
    }
}

TEST(Step, LongInputMatchesModule) {
    // Longer than one piece handed to the module, with problems far apart.
    std::u32string text;
    // A Han character every seventh place, from U+4E00 to U+4FF3, among lower-case letters, so
    // one- and two-byte codes alternate irregularly against the piece size.
    for (int i = 0; i < 20000; ++i) text += static_cast<char32_t>(i % 7 == 0 ? 0x4e00 + i % 500 : 'a' + i % 26);
    text[4321] = 0xE9;
    text[15000] = 0xFFFE;
    // Every value in text fits 16 bits at this point, so the narrowing loses nothing and units can
    // serve as the module's input for the same text.
    std::u16string units(text.begin(), text.end());
    Step s;
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, ucs2le(units));
    const StepResult r = s.call(internal(text), 1 << 16, IGN);
    EXPECT_EQ(r.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(r.used, text.size() * 4);
    EXPECT_EQ(r.out, ref.out);
    // The test halves the module's return value to get a number of characters, then adds one for
    // U+FFFE at 15000, which that value does not include.
    EXPECT_EQ(r.irreversible, ref.ret / 2 + 1) << "the module's count and the illegal unit";

    // Under //TRANSLIT, U+FFFE is "?" as in glibc's steps; a value beyond
    // Unicode too.
    std::u32string beyond = text;
    // 0x110000 has no 16-bit form, so the reference gets a plain question mark in that place. The
    // module does not count an ordinary "?", which is why one is added to its count again.
    beyond[15000] = 0x110000;
    units[15000] = u'?';
    for (const std::u32string &t : {text, beyond}) {
        const StepResult all = s.call(internal(t), 1 << 16, __GCONV_TRANSLIT);
        EXPECT_EQ(all.status, __GCONV_EMPTY_INPUT);
        EXPECT_EQ(all.used, t.size() * 4);
        const Module::Outcome ref_all = module().convert(NON_ID_TRANSLITERATE, ucs2le(units));
        EXPECT_EQ(all.out, ref_all.out);
        EXPECT_EQ(all.irreversible, ref_all.ret / 2 + 1) << "the module's count and the one at 15000";
    }
    // Brings the reference back in line with text, which the last call converts.
    units[15000] = 0xFFFE;

    // Without //TRANSLIT the call stops at the first character Big5 lacks.
    size_t first = 0;
    while (module().convert(0, ucs2le(units.substr(first, 1))).ret == 0) ++first;
    // U+00E9 at 4321 is lacking for certain, so the search ends there at the latest; one of the
    // Han characters before it may end it sooner.
    ASSERT_LE(first, 4321u);
    const StepResult lacking = s.call(internal(text), 1 << 16, 0);
    EXPECT_EQ(lacking.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(lacking.used, first * 4);
    EXPECT_EQ(lacking.out, module().convert(0, ucs2le(units.substr(0, first))).out);
    EXPECT_EQ(lacking.irreversible, 0u);
}

TEST(Step, WritesThroughOutbufstart) {
    Step s;
    // The same bytes are expected as through the step data's own output pointer.
    const StepResult r = s.call(internal(U"A\u4e00"), 16, 0, true, true);
    EXPECT_EQ(r.status, __GCONV_EMPTY_INPUT);
    EXPECT_EQ(hex(r.out), "41 A4 40");
}

TEST(Step, WithoutCounterNothingIsIgnored) {
    // glibc's own steps recover from errors only when they can count them.
    Step s;
    // IGN is set, yet without a counter the call stops after the A, with 4 bytes used, rather than
    // dropping U+FFFE.
    const StepResult r = s.call(internal(U"A\ufffeB"), 16, IGN, false);
    EXPECT_EQ(r.status, __GCONV_ILLEGAL_INPUT);
    EXPECT_EQ(r.used, 4u);
}

TEST(Step, FlushAndPlacement) {
    Step s;
    // In glibc's interface 1 asks for the closing output and a reset, 2 for a reset alone. Neither
    // has anything to write here.
    for (int flush : {1, 2}) {
        unsigned char buf[8];
        __gconv_step_data data{};
        data.__outbuf = buf;
        data.__outbufend = buf + sizeof buf;
        data.__flags = __GCONV_IS_LAST;
        data.__statep = &data.__state;
        // A leftover state planted on purpose, so that the zero checked below proves the flush
        // cleared it.
        data.__state.__count = 3;
        size_t irr = 0;
        EXPECT_EQ(steplib().fct(&s.step_, &data, nullptr, nullptr, nullptr, &irr, flush, 0), __GCONV_OK);
        EXPECT_EQ(data.__outbuf, buf) << "nothing to write";
        EXPECT_EQ(data.__state.__count, 0);
    }
    // Nothing reads ICV-BIG5, so the step can only be the last one.
    unsigned char buf[8];
    // The flags stay zero, so __GCONV_IS_LAST is missing and the step must refuse rather than pass
    // its output on to a following step.
    __gconv_step_data data{};
    data.__outbuf = buf;
    data.__outbufend = buf + sizeof buf;
    data.__statep = &data.__state;
    const bytes in = internal(U"A");
    const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
    size_t irr = 0;
    EXPECT_EQ(steplib().fct(&s.step_, &data, &ip, ip + in.size(), nullptr, &irr, 0, 0), __GCONV_ILLEGAL_DESCRIPTOR);
}

TEST(Step, SharedByThreads) {
    // Descriptors of one conversion share the step; every mode at once.
    Step s;
    const std::u32string text = U"A\u4e00\u00e9\ufffeB";
    const int modes[] = {0, IGN, __GCONV_TRANSLIT, IGN | __GCONV_TRANSLIT};
    std::vector<StepResult> expect;
    // The expected results come from single-threaded calls made before any thread starts.
    for (int m : modes) expect.push_back(s.call(internal(text), 64, m));
    std::vector<std::thread> threads;
    // One slot per thread: each thread adds only to its own, so no lock is needed, and the slots
    // are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads start in different modes and change mode on every call; thread 5 at i =
                // 2 uses mode 3. A handle or setting kept from the previous mode would give a
                // wrong result.
                const int m = (t + i) % 4;
                const StepResult r = s.call(internal(text), 64, modes[m]);
                if (r.status != expect[m].status || r.out != expect[m].out || r.used != expect[m].used ||
                    r.irreversible != expect[m].irreversible)
                    ++failures[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// A thread keeps its handle for its calls and gives it back when it ends:
// threads that come and go open no handle each.
TEST(Step, HandlesComeBackWhenThreadsEnd) {
    Step s(counting_steplib());
    ASSERT_EQ(s.init_status, __GCONV_OK);
    const bytes in = internal(U"A\u4e00B");
    auto calls = [&] {
        for (int i = 0; i < 20; ++i)
            if (hex(s.call(in, 16, 0).out) != "41 A4 40 42") ADD_FAILURE() << "wrong output";
    };
    // This first thread must end before the counts are taken, or the opening of its handle would
    // be charged to the 50 threads below.
    std::thread(calls).join(); // the pool has a handle of the mode from here on
    const CountingStats before = counting_stats();
    // Each thread is joined before the next starts, so one returned handle is enough for all of
    // them. Threads that overlapped could rightly need more.
    for (int t = 0; t < 50; ++t) std::thread(calls).join();
    const CountingStats after = counting_stats();
    EXPECT_EQ(after.opens, before.opens) << "a handle opened per thread";
    EXPECT_EQ(after.closes, before.closes);
    EXPECT_EQ(after.calls - before.calls, 50u * 20u) << "one module call per short call";
}

// //IGNORE with every room that holds one output, the call repeated on what is
// left, as glibc does when the output fills: the module's output and count,
// whatever the room cuts.
TEST(Step, IgnoreStreamedThroughEveryRoom) {
    // The literal is split after \xdc00 because a hex escape takes every hex digit that follows,
    // and the B would become part of it.
    const std::u32string text = U"A\ufffe\u4e00\u00e9\uffff\xdc00"
                                U"B\U0001F600\u3000\ufffeC\ufeff\u20ac\xd800";
    const std::u16string units = [&] {
        std::u16string u;
        for (char32_t ch : text)
            u += ch > 0xFFFF ? u'\u00e9' : static_cast<char16_t>(ch); // both a character Big5 lacks
        return u;
    }();
    for (int translit : {0, static_cast<int>(__GCONV_TRANSLIT)}) {
        const Module::Outcome ref =
            module().convert(IGNORE_FLAGS | (translit ? NON_ID_TRANSLITERATE : 0), ucs2le(units));
        const size_t dropped_illegal = 5; // U+FFFE twice, U+FFFF, U+DC00, U+D800
        Step s;
        // A room below the largest single output could make no progress at that character. The
        // limit of 100 rounds keeps such a case from looping for ever, and the check on used then
        // reports it.
        for (size_t room = translit ? 8 : 2; room <= 40; ++room) { // room for the largest output
            SCOPED_TRACE("room " + std::to_string(room) + " translit " + std::to_string(translit));
            bytes out;
            size_t used = 0, irreversible = 0;
            for (int i = 0; used < text.size() * 4 && i < 100; ++i) {
                // Each call gets the input from the first byte not yet used, so nothing dropped
                // earlier is seen, or counted, twice.
                const StepResult r = s.call(internal(text).substr(used), room, IGN | translit);
                out += r.out;
                used += r.used;
                irreversible += r.irreversible;
            }
            EXPECT_EQ(used, text.size() * 4);
            EXPECT_EQ(hex(out), hex(ref.out));
            // The counts of the separate calls have to add up to that of one call over everything:
            // the module's count of lacking characters plus the five illegal units.
            EXPECT_EQ(irreversible, ref.ret / 2 + dropped_illegal);
        }
    }
}

// Input dense with illegal characters under //IGNORE: each input unit goes
// to the module once, however many are dropped, and the result is the
// module's own.
TEST(Step, IgnoreOnIllegalDenseInputIsLinear) {
    constexpr size_t pairs = 20000;
    std::u32string text;
    // Each pair is one good character and one illegal unit, so exactly half of the 40000 units are
    // dropped.
    for (size_t i = 0; i < pairs; ++i) text += i % 3 == 2 ? U"\u4e00\xd800" : U"A\ufffe";
    const std::u16string units(text.begin(), text.end());
    const Module::Outcome ref = module().convert(IGNORE_FLAGS, ucs2le(units));
    // The large room takes everything in one call; with 64 bytes the output of 26666 bytes needs
    // at least 417 calls, which tests resuming as well.
    for (size_t room : {size_t(1) << 20, size_t(64)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Step s(counting_steplib());
        ASSERT_EQ(s.init_status, __GCONV_OK);
        const CountingStats before = counting_stats();
        bytes out;
        size_t used = 0, irreversible = 0;
        for (int i = 0; used < text.size() * 4 && i < 100000; ++i) {
            const StepResult r = s.call(internal(text).substr(used), room, IGN);
            // Empty input is not acceptable even from the last call: the text ends in an illegal
            // unit, whose drop has to be reported.
            ASSERT_TRUE(r.status == __GCONV_ILLEGAL_INPUT || r.status == __GCONV_FULL_OUTPUT) << r.status;
            out += r.out;
            used += r.used;
            irreversible += r.irreversible;
        }
        const CountingStats after = counting_stats();
        EXPECT_EQ(used, text.size() * 4);
        EXPECT_TRUE(out == ref.out) << "output differs from the module's";
        EXPECT_EQ(irreversible, text.size() / 2) << "every dropped unit counts";
        // The text is 80000 bytes in UCS-2, and the limit is twice that plus four bytes per module
        // call. Handing over the whole remainder again after each of the 20000 drops would come to
        // about 800 million bytes.
        EXPECT_LE(after.input_bytes - before.input_bytes, text.size() * 4 + 4 * (after.calls - before.calls))
            << "the units handed to the module, over " << after.calls - before.calls << " calls";
    }
}

} // namespace
