// Test texts for the benchmark: real Traditional Chinese from the system's
// message catalogs (or the shipped sample), and corpora derived from it.
#ifndef ICV_BENCH_CORPUS_H
#define ICV_BENCH_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Raw text as code points, with a note of where it came from.
struct SourceText {
    std::u32string translated; // translated strings, '\n' after each
    std::u32string original;   // the catalogs' msgids (English), '\n' after each
    std::string origin;        // human-readable description
    size_t files = 0;
    size_t strings = 0;
};

// Reads every *.mo file of dir (sorted by name).  Empty result when the
// directory has no usable catalog.
SourceText read_catalogs(const std::string &dir);
// Reads a UCS-2LE file as the translated text (the fallback).
SourceText read_ucs2le_file(const std::string &path);

// Keeps the code points for which keep() is true, as UTF-16 units (all BMP).
std::u16string filter_text(const std::u32string &text, const std::function<bool(char32_t)> &keep);
// Repeats whole copies of base (the last one cut) to exactly units units.
std::u16string repeat_to(const std::u16string &base, size_t units);
// Replaces about percent% of the characters, chosen by a fixed-seed
// generator, with Hangul syllables (which no Big5 table has).  Returns the
// number replaced in *replaced.
std::u16string sprinkle_unmappable(const std::u16string &text, unsigned percent, size_t *replaced);

// Running text with a profile's own characters in it: base (code points,
// every character one the profile and its peers write alike) with every
// `every`-th non-ASCII character replaced by the next of `own`, in turn,
// repeated to about `chars` characters.
std::u32string weave_characters(const std::u32string &base, const std::u32string &own, size_t every, size_t chars);

} // namespace bench

#endif
