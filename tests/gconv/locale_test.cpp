// A locale whose charset is one of the adapter's: glibc's BIG5 charmap with
// its charset renamed ICV-<profile>, built with localedef into a private
// directory (LOCPATH).  The C library's multibyte functions then run through
// the adapter's steps; each is called, byte at a time and in rooms of every
// size, as under the C library's own BIG5 locale (built the same way), and
// must do the same.  Skipped where localedef or the charmap is missing.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdio>
#include <functional>

#include "gconv_support.h"

namespace {

using namespace gconvtest;

// Runs a shell script; its wait status.
int run_sh(const std::string &script) {
    std::string s = script;
    char sh[] = "/bin/sh", c[] = "-c";
    char *argv[] = {sh, c, s.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// The locales, built once: "gconvbig5" with glibc's BIG5, and for each
// profile "gconvicv<profile>" with the adapter's ICV-<profile>.
struct Locales {
    std::string dir, missing; // why they could not be built
    Locales() = default;
    Locales(Locales &&) = default;
    ~Locales() {
        if (!dir.empty()) run_sh("rm -rf '" + dir + "'");
    }
};

std::string locale_name(const std::string &charset) {
    std::string n = "gconv";
    for (char ch : charset)
        if (isalnum(static_cast<unsigned char>(ch))) n += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return n;
}

const Locales &locales() {
    static const Locales built = [] {
        Locales l;
        const char *charmap = "/usr/share/i18n/charmaps/BIG5.gz";
        if (run_sh("command -v localedef >/dev/null && command -v gzip >/dev/null") != 0) {
            l.missing = "no localedef";
            return l;
        }
        if (access(charmap, R_OK) != 0 || access("/usr/share/i18n/locales/i18n", R_OK) != 0) {
            l.missing = std::string("no ") + charmap + " or i18n locale source";
            return l;
        }
        l.dir = testing::TempDir() + "gconv-locales." + std::to_string(getpid());
        std::string script = "set -e; d='" + l.dir + "'; rm -rf \"$d\"; mkdir -p \"$d\"; cd \"$d\"; " +
                             "printf 'LC_CTYPE\\ncopy \"i18n\"\\nEND LC_CTYPE\\n' >src; gzip -dc " + charmap +
                             " >BIG5; ";
        std::vector<std::string> charsets{"BIG5"};
        for (const std::string &p : profiles()) {
            const std::string cs = charset(p);
            charsets.push_back(cs);
            script += "sed 's/^<code_set_name> BIG5$/<code_set_name> " + cs + "/' BIG5 >" + cs + "; ";
        }
        // (-c: the charmap's own warnings do not stop it; the result is checked.)
        for (const std::string &cs : charsets)
            script += "localedef -c -i ./src -f ./" + cs + " ./" + locale_name(cs) + " >/dev/null 2>&1 || true; " +
                      "test -f ./" + locale_name(cs) + "/LC_CTYPE; ";
        if (run_sh(script) != 0) l.missing = "localedef could not build the locales in " + l.dir;
        return l;
    }();
    return built;
}

// The process runs under a locale of the private directory while it lives
// (setlocale: newlocale loses a little memory with LOCPATH each time).
class InLocale {
public:
    explicit InLocale(const std::string &charset) {
        setenv("LOCPATH", locales().dir.c_str(), 1);
        ok_ = setlocale(LC_CTYPE, locale_name(charset).c_str()) != nullptr;
        unsetenv("LOCPATH");
    }
    ~InLocale() { setlocale(LC_CTYPE, "C"); }
    InLocale(const InLocale &) = delete;
    InLocale &operator=(const InLocale &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// What a run of calls did, one item per call.
using Transcript = std::vector<std::string>;

std::string result(size_t r) { return std::to_string(static_cast<long long>(r)); }

// Texts both BIG5 tables read alike: A 一 中 文, a line feed, the
// ideographic space, Z; a lead before an ASCII byte (illegal); a lead alone
// at the end; and for strict Big5 a byte that starts no character.
struct Text {
    const char *profile; // "" for every profile
    bytes b;
};
const Text texts[] = {
    {"", "A\xa4\x40\xa4\xa4\xa4\xe5\n\xa1\x40Z"},
    {"", "\xa4\xa4\xa4\xe5"},
    {"", "A\xa4\x7f"
         "B\xa4\xa4"},
    {"", "\xa4\x40\xa4"},
    {"BIG5", "\xa4\x40\xff\xa4\xe5"},
};

// Wide texts: what both tables write alike, then U+0378 and U+1F600, which
// every profile lacks.
const std::wstring wide_texts[] = {L"A\u4e00\u4e2d\u6587\n\u3000Z", L"A\u4e2d\u0378B", L"\U0001F600\u4e00"};

// mbrtowc and mbrlen fed one byte at a time, and fed the rest at once; a
// caller resets the state after an error and goes on after the byte.
Transcript decode_bytewise(const bytes &b, bool length_only, bool whole_rest) {
    Transcript t;
    mbstate_t st{};
    for (size_t at = 0; at < b.size();) {
        wchar_t wc = 0;
        const size_t n = whole_rest ? b.size() - at : 1;
        errno = 0;
        const size_t r = length_only ? mbrlen(b.data() + at, n, &st) : mbrtowc(&wc, b.data() + at, n, &st);
        std::string item = result(r);
        if (r == static_cast<size_t>(-1)) {
            item += " errno " + std::to_string(errno);
            st = mbstate_t{};
            ++at;
        } else if (r == static_cast<size_t>(-2)) {
            at += n;
        } else {
            if (!length_only) item += " U+" + std::to_string(static_cast<unsigned>(wc));
            at += r == 0 ? 1 : r;
        }
        t.push_back(item + (mbsinit(&st) ? "" : " held"));
    }
    return t;
}

// mbsrtowcs of the whole text into rooms of every size, and counting only.
Transcript decode_rooms(const bytes &b) {
    Transcript t;
    const std::string s = b; // NUL-terminated
    for (size_t room = 0; room <= b.size() + 1; ++room) {
        std::vector<wchar_t> buf(room + 1, L'#');
        mbstate_t st{};
        const char *src = s.c_str();
        errno = 0;
        const size_t r = mbsrtowcs(room == b.size() + 1 ? nullptr : buf.data(), &src, room, &st);
        std::string item = "room " + std::to_string(room) + ": " + result(r);
        if (r == static_cast<size_t>(-1)) item += " errno " + std::to_string(errno);
        item += src == nullptr ? " all" : " at " + std::to_string(src - s.c_str());
        if (r != static_cast<size_t>(-1) && room != b.size() + 1)
            for (size_t i = 0; i < r; ++i) item += " U+" + std::to_string(static_cast<unsigned>(buf[i]));
        t.push_back(item + (mbsinit(&st) ? "" : " held"));
    }
    return t;
}

// wcrtomb of each character, and wcsrtombs into rooms of every size.
Transcript encode(const std::wstring &w) {
    Transcript t;
    for (wchar_t wc : w) {
        char buf[MB_LEN_MAX] = {};
        mbstate_t st{};
        errno = 0;
        const size_t r = wcrtomb(buf, wc, &st);
        std::string item = result(r);
        if (r == static_cast<size_t>(-1))
            item += " errno " + std::to_string(errno);
        else
            item += " " + hex(bytes(buf, r));
        t.push_back(item);
    }
    for (size_t room = 0; room <= 2 * w.size() + 1; ++room) {
        std::vector<char> buf(room + 1, '#');
        mbstate_t st{};
        const wchar_t *src = w.c_str();
        errno = 0;
        const size_t r = wcsrtombs(buf.data(), &src, room, &st);
        std::string item = "room " + std::to_string(room) + ": " + result(r);
        if (r == static_cast<size_t>(-1))
            item += " errno " + std::to_string(errno);
        else
            item += " " + hex(bytes(buf.data(), r));
        t.push_back(item + (src == nullptr ? " all" : " at " + std::to_string(src - w.c_str())));
    }
    return t;
}

// fgetwc over the bytes in a file whose buffer holds `buffer` bytes, so that
// characters are cut by its refills.
Transcript read_wide(const bytes &b, size_t buffer) {
    Transcript t;
    FILE *f = tmpfile();
    if (f == nullptr) return {"no tmpfile"};
    fwrite(b.data(), 1, b.size(), f);
    rewind(f);
    std::vector<char> buf(buffer);
    setvbuf(f, buf.data(), _IOFBF, buffer);
    for (int i = 0; i < 64; ++i) {
        errno = 0;
        const wint_t wc = fgetwc(f);
        if (wc == WEOF) {
            t.push_back("WEOF errno " + std::to_string(errno) + (ferror(f) ? " error" : ""));
            break;
        }
        t.push_back("U+" + std::to_string(static_cast<unsigned>(wc)));
    }
    fclose(f);
    return t;
}

// fputwc of each character into a file, and the bytes it holds after.
Transcript write_wide(const std::wstring &w) {
    Transcript t;
    FILE *f = tmpfile();
    if (f == nullptr) return {"no tmpfile"};
    for (wchar_t wc : w) {
        errno = 0;
        const wint_t r = fputwc(wc, f);
        t.push_back(r == WEOF ? "WEOF errno " + std::to_string(errno) : "ok");
        if (r == WEOF) break;
    }
    fflush(f);
    rewind(f);
    bytes out;
    for (int ch; (ch = getc(f)) != EOF;) out += static_cast<char>(ch);
    t.push_back(hex(out));
    fclose(f);
    return t;
}

// The same calls under the profile's locale and under glibc's BIG5 locale.
void same_calls(const std::string &profile, const std::function<Transcript()> &calls) {
    Transcript ours, glibc;
    {
        InLocale in(charset(profile));
        ASSERT_TRUE(in.ok()) << "no locale for " << charset(profile);
        ASSERT_STREQ(nl_langinfo(CODESET), charset(profile).c_str());
        ours = calls();
    }
    {
        InLocale in("BIG5");
        ASSERT_TRUE(in.ok());
        glibc = calls();
    }
    EXPECT_EQ(ours, glibc);
}

#define SKIP_WITHOUT_LOCALES()                                                                                         \
    if (!locales().missing.empty()) GTEST_SKIP() << locales().missing

TEST(Locale, MultibyteToWide) {
    SKIP_WITHOUT_LOCALES();
    for (const std::string &p : profiles())
        for (const Text &text : texts) {
            if (*text.profile != '\0' && p != text.profile) continue;
            SCOPED_TRACE(p + ": " + hex(text.b));
            for (bool length_only : {false, true})
                for (bool whole_rest : {false, true})
                    same_calls(p, [&] { return decode_bytewise(text.b, length_only, whole_rest); });
            same_calls(p, [&] { return decode_rooms(text.b); });
        }
}

TEST(Locale, WideToMultibyte) {
    SKIP_WITHOUT_LOCALES();
    for (const std::string &p : profiles())
        for (const std::wstring &w : wide_texts) {
            SCOPED_TRACE(p + ": " + std::to_string(w.size()) + " characters");
            same_calls(p, [&] { return encode(w); });
        }
}

TEST(Locale, WideStreams) {
    SKIP_WITHOUT_LOCALES();
    for (const std::string &p : profiles()) {
        for (const Text &text : texts) {
            if (*text.profile != '\0' && p != text.profile) continue;
            for (size_t buffer : {1, 2, 3, 4096}) {
                SCOPED_TRACE(p + ": " + hex(text.b) + ", buffer " + std::to_string(buffer));
                same_calls(p, [&] { return read_wide(text.b, buffer); });
            }
        }
        for (const std::wstring &w : wide_texts) {
            SCOPED_TRACE(p + ": " + std::to_string(w.size()) + " characters");
            same_calls(p, [&] { return write_wide(w); });
        }
    }
}

} // namespace
