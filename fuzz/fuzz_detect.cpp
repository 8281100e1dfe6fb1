// libFuzzer target for the host's detector on the modules the build makes:
// any bytes, fed in any pieces, give the answer of the whole array, and the
// answer holds together (a fit has no problem, a failing candidate its
// first problem inside the input, the chosen candidate fits).  The first
// byte chooses the pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icv/host.h"

#include "fuzz_check.h"

#ifndef FUZZ_MODULE_DIR
#error "FUZZ_MODULE_DIR names the built modules"
#endif

namespace {

// One detector for the whole run: opening loads every module.
icvh_detector *detector() {
    // The lambda runs only on the first call, so a failed open stops the run there with the
    // library's message. Later inputs get the same detector, with whatever state the previous
    // input left in it.
    static icvh_detector *d = [] {
        icvh_detector *o = icvh_detector_open(FUZZ_MODULE_DIR);
        CHECK(o != nullptr, "%s", icvh_error());
        return o;
    }();
    return d;
}

// Compares the whole bytes array, not just its first len bytes, so any unused tail has to match as
// well.
bool same_place(const icvh_place &a, const icvh_place &b) {
    return a.offset == b.offset && a.line == b.line && a.column == b.column && a.len == b.len &&
           std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

void check_sound(const icvh_detection &r, size_t len) {
    CHECK(r.count >= 1 && r.count <= ICVH_DETECT_MAX, "%zu candidates", r.count);
    CHECK(r.bytes == len, "%llu bytes of %zu", r.bytes, len);
    // The cast keeps the comparison signed: a negative chosen, meaning no candidate was picked,
    // passes here instead of wrapping to a huge unsigned value.
    CHECK(r.chosen < static_cast<int>(r.count), "chosen %d", r.chosen);
    for (size_t i = 0; i < r.count; i++) {
        const icvh_candidate &c = r.candidates[i];
        CHECK((c.fit == ICVH_FAILS) == (c.problems > 0), "%s: fit %d, %llu problems", c.codeset, c.fit, c.problems);
        if (c.problems > 0) {
            const icvh_place &p = c.first_problem;
            // With 5 input bytes, a problem at offset 4 may be 1 byte long; a length of 2 would
            // end at 6 and fail.
            CHECK(p.offset < len && p.len >= 1 && p.offset + p.len <= len && p.line >= 1 && p.column >= 1,
                  "%s: first problem at %llu (%u bytes), %llu:%llu", c.codeset, p.offset, p.len, p.line, p.column);
            CHECK(std::strcmp(c.codeset, "ASCII") != 0 || p.len == 1, "ASCII's problem of %u bytes", p.len);
        }
        // This holds in both directions, so a failing candidate must report no doubtful
        // characters.
        CHECK((c.fit == ICVH_FITS_PRIVATE || c.fit == ICVH_FITS_NULLS) == (c.doubtful > 0), "%s: fit %d, %llu doubtful",
              c.codeset, c.fit, c.doubtful);
        if (c.doubtful > 0)
            CHECK(c.first_doubtful.offset < len, "%s: doubtful at %llu", c.codeset, c.first_doubtful.offset);
    }
    if (r.chosen >= 0) CHECK(r.candidates[r.chosen].fit != ICVH_FAILS, "chosen %d fails", r.chosen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The step is 1 to 17, never 0, so the loop over pieces always advances. A first byte of 40
    // gives 40 % 17 = 6, so pieces of 7.
    const size_t step = 1 + data[0] % 17;
    const char *in = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;
    icvh_detector *d = detector();
    static icvh_detection whole, pieces;
    // The same detector takes the pieces next, so icvh_detector_end must also leave it ready for a
    // new text.
    CHECK(icvh_detector_feed(d, in, len) == 0 && icvh_detector_end(d, &whole) == 0, "whole");
    // The last piece is cut to what remains: 10 bytes in steps of 7 go in as 7 and 3. With no
    // bytes after the first, nothing is fed and only the end call runs.
    for (size_t pos = 0; pos < len; pos += step)
        CHECK(icvh_detector_feed(d, in + pos, len - pos < step ? len - pos : step) == 0, "piece at %zu", pos);
    CHECK(icvh_detector_end(d, &pieces) == 0, "pieces");
    check_sound(whole, len);
    // Equal counts also make the index in the loop below valid for both results.
    CHECK(whole.count == pieces.count && whole.chosen == pieces.chosen, "%zu/%d against %zu/%d", whole.count,
          whole.chosen, pieces.count, pieces.chosen);
    for (size_t i = 0; i < whole.count; i++) {
        const icvh_candidate &a = whole.candidates[i], &b = pieces.candidates[i];
        CHECK(std::strcmp(a.codeset, b.codeset) == 0 && a.fit == b.fit && a.problems == b.problems &&
                  a.doubtful == b.doubtful && a.first_incomplete == b.first_incomplete,
              "%s in pieces of %zu", a.codeset, step);
        // A place is compared only when its counter is above zero, since otherwise there is no
        // position to agree on.
        CHECK(a.problems == 0 || same_place(a.first_problem, b.first_problem), "%s: first problem", a.codeset);
        CHECK(a.doubtful == 0 || same_place(a.first_doubtful, b.first_doubtful), "%s: first doubtful", a.codeset);
    }
    return 0;
}
