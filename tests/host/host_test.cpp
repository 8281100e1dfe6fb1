// libicvhost: finding modules by name, refusing bad names and modules,
// passing calls through, sharing modules between handles and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "icv/generic_iconv.h"
#include "icv/host.h"
#include "icv/icv.h"

namespace {

const char *const kReal = TEST_REAL_MODULE_DIR;
const char *const kFake = TEST_FAKE_MODULE_DIR;

// Bytes of "A", U+4E00, U+00E9 in UCS-2LE and their Big5 form.
const std::string kIn("\x41\x00\x00\x4E\xE9\x00", 6);
// U+4E00 becomes A4 40; U+00E9 has no Big5 form and becomes 3F, the question mark. Converting kIn
// returns 2, not 1, because the count is in source bytes and U+00E9 takes two of them here.
const std::string kOut("\x41\xA4\x40\x3F", 4);

// Closes its handle at the end of the scope, also when a failed ASSERT leaves the test early. Keep
// one Conv per handle: a copy would close the same handle again.
struct Conv {
    icvh_conv *cd;
    explicit Conv(icvh_conv *c) : cd(c) {}
    ~Conv() {
        // A failed open leaves null here, and closing null would itself fail with EBADF and
        // overwrite errno.
        if (cd != nullptr) icvh_close(cd);
    }
};

// One conversion call on the whole input; returns the call's result.
size_t convert(icvh_conv *cd, const std::string &in, std::string &out, size_t room = 256) {
    std::vector<char> buf(room);
    // The call advances these local copies, so the caller's string keeps its place and the caller
    // does not learn how much input was used.
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
    // Set on failure too, so a test can check partial output: with room 1, kIn gives "A" and then
    // E2BIG. The explicit length keeps null bytes in the result.
    out.assign(buf.data(), room - ol);
    return r;
}

// The reset's output: for the stand-in module, how its handle was opened.
std::string reset_output(icvh_conv *cd) {
    char buf[128];
    char *op = buf;
    size_t ol = sizeof buf;
    // A null input asks for a reset. EXPECT is used because ASSERT cannot appear in a function
    // that returns a value.
    EXPECT_EQ(icvh_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    return std::string(buf, sizeof buf - ol);
}

int flags_of(icvh_conv *cd) {
    // Starts at -1 so that a call which stores nothing cannot pass for flags of 0.
    int f = -1;
    EXPECT_EQ(icvh_ctl(cd, CTL_GET_FLAGS, &f), 0);
    return f;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/icvh-test-XXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ignored; // a destructor must not throw
        // Symbolic links are removed, not followed, so the modules that tests link to from here
        // survive.
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

TEST(HostNames, RefusesBadNamesBeforeLookingAtFiles) {
    // The directory does not exist: EINVAL (not ENOENT) shows that the name
    // was refused first.
    const std::string too_long(ICVH_NAME_MAX + 1, 'A');
    // '@' separates the two names in a module's file name, so it may not occur inside one.
    // "//IGNORE" is a suffix with no name before it, and "BIG5/" has a single slash, which starts
    // no suffix.
    const std::vector<std::string> bad = {
        "",       "../BIG5", "lib/x", "a\\b",     "..",    "x\x01y",   "x\x7fy",
        too_long, "A@B",     "BIG 5", "\xC3\xA9", "BIG5/", "//IGNORE",
    };
    for (const std::string &name : bad) {
        for (int target = 0; target < 2; target++) {
            SCOPED_TRACE("name \"" + name + "\" as " + (target ? "target" : "source"));
            errno = 0;
            icvh_conv *cd = target ? icvh_open("UCS-2LE", name.c_str(), "/nonexistent-dir")
                                   : icvh_open(name.c_str(), "BIG5", "/nonexistent-dir");
            EXPECT_EQ(cd, nullptr);
            EXPECT_EQ(errno, EINVAL);
            // A bad suffix also gives EINVAL, so the text is what shows that the name was the
            // reason.
            EXPECT_NE(std::strstr(icvh_error(), "codeset name"), nullptr) << icvh_error();
        }
    }
    errno = 0;
    EXPECT_EQ(icvh_open(nullptr, "BIG5", kReal), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // An empty directory is refused, unlike a null one, which selects the compiled-in default.
    EXPECT_EQ(icvh_open("UCS-2LE", "BIG5", ""), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(HostNames, AliasesMatchWithoutRegardToCase) {
    const char *const sources[] = {"UCS-2LE", "ucs-2le", "UCS2LE", "UnicodeLittle"};
    const char *const targets[] = {"BIG5", "big5", "BIG-5", "Big-Five", "BIGFIVE", "cn-big5", "CSBIG5"};
    for (const char *f : sources)
        for (const char *t : targets) {
            SCOPED_TRACE(std::string(f) + " -> " + t);
            Conv c(icvh_open(f, t, kReal));
            ASSERT_NE(c.cd, nullptr) << icvh_error();
            std::string out;
            EXPECT_EQ(convert(c.cd, kIn, out), 2u);
            EXPECT_EQ(out, kOut);
        }
    // Room for the longest accepted name and its terminator.
    char buf[ICVH_NAME_MAX + 1];
    ASSERT_EQ(icvh_canonical_name("unicodelittle", 0, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "UCS-2LE");
    // Other names are kept as given, so other modules can be found.
    ASSERT_EQ(icvh_canonical_name("Fake", 0, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "Fake");
}

TEST(HostNames, SiblingModulesByTheirAliases) {
    const struct {
        const char *from, *to;
        std::string in, out;
        size_t ret;
    } cases[] = {
        {"UTF-8", "BIG5", "A\xE4\xB8\x80\xC3\xA9", kOut, 2},
        {"utf8", "Big-5", "A\xE4\xB8\x80\xC3\xA9", kOut, 2},
        {"CSUTF8", "CN-BIG5//IGNORE", "A\xE4\xB8\x80\xC3\xA9", "A\xA4\x40", 2},
        {"BIG5", "UTF-8", "A\xA4\x40", "A\xE4\xB8\x80", 0},
        {"bigfive", "UTF8", "A\xA4\x40", "A\xE4\xB8\x80", 0},
        {"CSBIG5", "UCS-2LE", "A\xA4\x40", kIn.substr(0, 4), 0},
        {"BIG-5", "UnicodeLittle", "A\xA4\x40", kIn.substr(0, 4), 0},
        // Code page 950: the euro sign, and 80 and FF, which are characters.
        {"CP950", "UTF-8", "A\xA3\xE1\x80", "A\xE2\x82\xAC\xC2\x80", 0},
        {"ms950", "utf8", "\xFF", "\xEF\xA3\xB8", 0},
        {"Windows-950", "UCS-2LE", "A\xA3\xE1", std::string("A\x00\xAC\x20", 4), 0},
        {"UTF-8", "big5-cp950", "A\xE2\x82\xAC\xC3\xA9", "A\xA3\xE1?", 2},
        {"UnicodeLittle", "MS950//IGNORE", std::string("\xAC\x20\xE9\x00", 4), "\xA3\xE1", 2},
        // UTF-16LE: a surrogate pair is one character Big5 lacks, 4 bytes.
        {"UTF-16LE", "BIG5", std::string("A\x00\x00\x4E\x3D\xD8\x00\xDE", 8), "A\xA4\x40?", 4},
        {"utf16le", "CP950", std::string("\xAC\x20", 2), "\xA3\xE1", 0},
        {"BIG5", "CSUTF16LE", "A\xA4\x40", kIn.substr(0, 4), 0},
        // UCS-4 in the host's byte order (the test runs little-endian).
        {"ucs4", "BIG5", std::string("A\0\0\0\x00\x4E\0\0\x00\xF6\x01\0", 12), "A\xA4\x40?", 4},
        {"CP950", "UCS-4", "\xA3\xE1", std::string("\xAC\x20\0\0", 4), 0},
        // Big5-HKSCS:2008 and the web's big5: a character beyond the BMP, a
        // code for two characters.
        {"big5hkscs", "UTF-8", "\xC8\xA4\x88\x62", "\xF0\xA7\x98\x87\xC3\x8A\xCC\x84", 0},
        {"UTF-8", "Big5-HKSCS:2008", "\xC3\x8A\xCC\x84\xC3\x8A", "\x88\x62", 0},
        {"BIG5-HKSCS", "UCS-2LE", "\xC8\xA4", std::string("?\0", 2), 2},
        {"Big5Web", "utf8", "\xA3\xE1\x88\x62", "\xE2\x82\xAC\xC3\x8A\xCC\x84", 0},
        {"UTF-8", "web-big5", "\xE2\x82\xAC\xC3\x8A", "\xA3\xE1?", 2},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(std::string(tc.from) + " -> " + tc.to);
        Conv c(icvh_open(tc.from, tc.to, kReal));
        ASSERT_NE(c.cd, nullptr) << icvh_error();
        std::string out;
        // The count is in source bytes and includes dropped characters: U+00E9 from UTF-8 counts 2
        // even under //IGNORE, and U+1F600 counts 4 from both UTF-16LE and UCS-4.
        EXPECT_EQ(convert(c.cd, tc.in, out), tc.ret);
        // In the Big5-HKSCS:2008 row the last U+00CA is accepted with a count of 0 but yields no
        // byte. 88 62 stands for U+00CA U+0304 together, and convert sends no reset after the
        // input. The web-big5 row turns the same lone character into '?' at once.
        EXPECT_EQ(out, tc.out);
    }
    char buf[ICVH_NAME_MAX + 1];
    ASSERT_EQ(icvh_canonical_name("utf8", 1, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "UTF-8");
    ASSERT_EQ(icvh_canonical_name("big-five", 0, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "BIG5");
    ASSERT_EQ(icvh_canonical_name("windows-950", 1, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "CP950");
    ASSERT_EQ(icvh_canonical_name("big5-hkscs:2008", 1, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "BIG5-HKSCS");
    ASSERT_EQ(icvh_canonical_name("BIG5WEB", 0, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "BIG5-WEB");
    // No module reads UTF-8 into UCS-2LE.
    errno = 0;
    // Both names are valid, so the error is ENOENT and not EINVAL. UTF-8 to BIG5 and BIG5 to
    // UCS-2LE both open above, so this also shows that the host does not chain two modules.
    EXPECT_EQ(icvh_open("UTF-8", "UCS-2LE", kReal), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(HostNames, SuffixesSelectFlagsThroughOpenAttr) {
    const struct {
        const char *to;
        int flags;
    } cases[] = {
        {"BIG5//IGNORE", ILLEGAL_DISCARD | NON_ID_DISCARD},
        {"big5//translit", NON_ID_TRANSLITERATE},
        {"BIG5//TRANSLIT//IGNORE", ILLEGAL_DISCARD | NON_ID_DISCARD | NON_ID_TRANSLITERATE},
        {"CSBIG5//Ignore//Translit", ILLEGAL_DISCARD | NON_ID_DISCARD | NON_ID_TRANSLITERATE},
        {"BIG5//TRANSLIT,IGNORE", ILLEGAL_DISCARD | NON_ID_DISCARD | NON_ID_TRANSLITERATE},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.to);
        Conv c(icvh_open("UCS-2LE", tc.to, kReal));
        ASSERT_NE(c.cd, nullptr) << icvh_error();
        // Read back from the open handle: the case and order of the suffixes, and a comma in place
        // of the second "//", make no difference.
        EXPECT_EQ(flags_of(c.cd), tc.flags);
    }
    // A discarding handle drops both the unmappable and the illegal unit.
    Conv c(icvh_open("UCS-2LE", "BIG5//IGNORE", kReal));
    std::string out;
    // The added unit is a lone surrogate, U+D800. The result stays 2, so only the unmappable
    // U+00E9 is counted and the dropped illegal unit is not.
    EXPECT_EQ(convert(c.cd, kIn + std::string("\x00\xD8", 2), out), 2u);
    EXPECT_EQ(out, "\x41\xA4\x40");

    Conv plain(icvh_open("FAKE", "ECHO", kFake));
    ASSERT_NE(plain.cd, nullptr) << icvh_error();
    // The 21 characters end just before "pen=", leaving out the handle count, which grows as
    // plain, sfx and attr are open together. "via=o" shows that a name without a suffix goes
    // through _icv_open, and "via=a" below that a suffix goes through _icv_open_attr.
    EXPECT_EQ(reset_output(plain.cd).substr(0, 21), "[flags=0x0000 via=o o");
    Conv sfx(icvh_open("FAKE", "ECHO//TRANSLIT", kFake));
    ASSERT_NE(sfx.cd, nullptr) << icvh_error();
    EXPECT_EQ(reset_output(sfx.cd).substr(0, 21), "[flags=0x4000 via=a o");
    Conv attr(icvh_open_attr("FAKE", "ECHO//IGNORE", kFake, 0x0002));
    ASSERT_NE(attr.cd, nullptr) << icvh_error();
    // The suffix adds to the caller's flags and does not replace them: 0x0002 from the argument
    // and 0x0900 from //IGNORE give 0x0902.
    EXPECT_EQ(reset_output(attr.cd).substr(0, 21), "[flags=0x0902 via=a o");

    errno = 0;
    EXPECT_EQ(icvh_open("UCS-2LE", "BIG5//FAST", kReal), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(std::strstr(icvh_error(), "suffix"), nullptr) << icvh_error();
}

TEST(HostModules, RefusesMissingAndBrokenModules) {
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before any open looks at it.
    std::ofstream(dir.file("JUNK@BIG5.so")) << "not a shared object\n";
    ASSERT_EQ(symlink((std::string(kFake) + "/FAKE@BROKEN.so").c_str(), dir.file("FAKE@BROKEN.so").c_str()), 0);
    // The name fits the module pattern, so only a check of the file's type can refuse it.
    ASSERT_EQ(mkdir(dir.file("DIR@BIG5.so").c_str(), 0700), 0);
    const struct {
        const char *from, *to;
        int err;
        const char *text;
    } cases[] = {
        {"UCS-2LE", "EUC-KR", ENOENT, "no conversion from UCS-2LE to EUC-KR"},
        {"JUNK", "BIG5", ENOEXEC, "cannot load module"},
        {"FAKE", "BROKEN", ENOEXEC, "lacks the entry point _icv_iconvctl"},
        {"DIR", "BIG5", ENOEXEC, "not a regular file"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(std::string(tc.from) + "@" + tc.to);
        errno = 0;
        EXPECT_EQ(icvh_open(tc.from, tc.to, dir.path.c_str()), nullptr);
        // ENOENT means that no such file was found; ENOEXEC means that something with the right
        // name exists but cannot serve as a module.
        EXPECT_EQ(errno, tc.err);
        EXPECT_NE(std::strstr(icvh_error(), tc.text), nullptr) << icvh_error();
        size_t inlen = 2, outlen = 8;
        char out[8];
        // The one-shot call finds and loads the module itself, so it must report the same errno as
        // icvh_open.
        EXPECT_EQ(icvh_iconvstr(tc.from, tc.to, dir.path.c_str(), "A", &inlen, out, &outlen, 0),
                  static_cast<size_t>(-1));
        EXPECT_EQ(errno, tc.err);
    }
}

TEST(HostModules, DefaultDirectoryIsCompiledInNotFromEnvironment) {
    EXPECT_EQ(icvh_default_moddir()[0], '/');
    // kFake does hold FAKE@ECHO, so the open below would succeed if either variable were obeyed.
    setenv("ICV_MODULE_DIR", kFake, 1);
    setenv("ICVH_MODULE_DIR", kFake, 1);
    errno = 0;
    icvh_conv *cd = icvh_open("FAKE", "ECHO", nullptr);
    EXPECT_EQ(cd, nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(std::strstr(icvh_error(), icvh_default_moddir()), nullptr) << icvh_error();
    if (cd != nullptr) icvh_close(cd);
    // The checks above are EXPECTs, so a failure still reaches this cleanup and later tests in the
    // process do not inherit the variables.
    unsetenv("ICV_MODULE_DIR");
    unsetenv("ICVH_MODULE_DIR");
}

TEST(HostCalls, PassResultsAndErrnoThrough) {
    Conv c(icvh_open("UCS-2LE", "BIG5", kReal));
    ASSERT_NE(c.cd, nullptr) << icvh_error();
    std::string out;
    // Illegal unit: EILSEQ, the input left at it.
    const std::string bad("\x41\x00\x00\xD8\x42\x00", 6);
    std::vector<char> buf(16);
    char *ip = const_cast<char *>(bad.data());
    size_t il = bad.size();
    char *op = buf.data();
    size_t ol = buf.size();
    EXPECT_EQ(icvh_iconv(c.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    // Of six bytes only "A" (41 00) was used; the illegal unit D800 and the "B" after it remain.
    EXPECT_EQ(il, 4u);
    EXPECT_EQ(buf.size() - ol, 1u);
    // Output room for one byte: E2BIG after "A".
    EXPECT_EQ(convert(c.cd, kIn, out, 1), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(out, "A");
    // A cut-off character: EINVAL.
    EXPECT_EQ(convert(c.cd, std::string("\x41\x00\x42", 3), out), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(reset_output(c.cd), "");

    int arg = 0x1000;
    EXPECT_EQ(icvh_ctl(c.cd, CTL_SET_FLAGS, &arg), 0);
    EXPECT_EQ(convert(c.cd, kIn, out), 2u);
    // With this flag set on the open handle, U+00E9 comes out as one hex group for each of its
    // source bytes, E9 and 00, in place of '?'. The count stays 2.
    EXPECT_EQ(out, "\x41\xA4\x40NI--E9NI--00");
    errno = 0;
    EXPECT_EQ(icvh_ctl(c.cd, 99, &arg), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(icvh_ctl(c.cd, CTL_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(icvh_iconv(nullptr, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(icvh_ctl(nullptr, CTL_GET_FLAGS, &arg), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(icvh_close(nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(HostCalls, OneShotStringConversion) {
    const std::string in("\x41\x00\x00\x00\x42\x00", 6); // A, null, B
    const struct {
        int flags;
        size_t result, inleft;
        std::string out;
    } cases[] = {
        {0, 0, 4, "A"},
        {STR_NULL_DISCARD, 0, 0, "AB"},
    };
    for (const auto &tc : cases) {
        char out[16];
        size_t inlen = in.size(), outlen = sizeof out;
        // With flags 0 the call stops at the null character and leaves it and "B" unread, which is
        // 4 bytes. STR_NULL_DISCARD drops it and goes on to "B".
        EXPECT_EQ(icvh_iconvstr("ucs2le", "big-5", kReal, in.data(), &inlen, out, &outlen, tc.flags), tc.result);
        EXPECT_EQ(inlen, tc.inleft);
        EXPECT_EQ(std::string(out, sizeof out - outlen), tc.out);
    }
    char out[16];
    size_t inlen = 3, outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icvh_iconvstr("UCS-2LE", "BIG5", kReal, "\x41\x00\x42", &inlen, out, &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    // The unfinished byte stays in the input, though "A" before it was used.
    EXPECT_EQ(inlen, 1u);
}

TEST(HostModules, HandlesShareOneLoadedModule) {
    TempDir dir;
    ASSERT_EQ(symlink((std::string(kFake) + "/FAKE@ECHO.so").c_str(), dir.file("FAKE@ECHO.so").c_str()), 0);
    Conv a(icvh_open("FAKE", "ECHO", kFake));
    ASSERT_NE(a.cd, nullptr) << icvh_error();
    {
        // Through another directory the same file is the same module.
        Conv b(icvh_open("FAKE", "ECHO", dir.path.c_str()));
        ASSERT_NE(b.cd, nullptr) << icvh_error();
        // The count is a static variable in the module, so 2 proves that both handles use one
        // loaded copy; a second copy would report 1.
        EXPECT_EQ(reset_output(b.cd), "[flags=0x0000 via=o open=2]");
    }
    // Closing b must leave the module loaded, because a still runs its code.
    EXPECT_EQ(reset_output(a.cd), "[flags=0x0000 via=o open=1]");
    std::string out;
    EXPECT_EQ(convert(a.cd, "a?b??", out), 3u);
    EXPECT_EQ(out, "a?b??");
}

TEST(HostModules, ManyThreadsOpenConvertAndClose) {
    std::vector<std::thread> threads;
    // One int for each thread, so no lock is needed; the values are read only after every thread
    // has been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; i++) {
                // Alternating pairs make the threads open and close two different modules at the
                // same time.
                icvh_conv *cd = (i % 2 == 0) ? icvh_open("UCS-2LE", "BIG5", kReal) : icvh_open("FAKE", "ECHO", kFake);
                if (cd == nullptr) {
                    failures[t]++;
                    continue;
                }
                std::string out;
                size_t r = convert(cd, kIn, out);
                if (i % 2 == 0 ? (r != 2 || out != kOut) : (r != 0 || out != kIn)) failures[t]++;
                icvh_close(cd);
                char sout[8];
                size_t inlen = kIn.size(), outlen = sizeof sout;
                // Runs after the handle is closed, so the one-shot call has to obtain the module
                // for itself while other threads open and close it.
                if (icvh_iconvstr("UCS-2LE", "BIG5", kReal, kIn.data(), &inlen, sout, &outlen, 0) != 2) failures[t]++;
            }
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Callback for icvh_list: ctx is the vector to append to, so a test clears it before listing
// again.
int collect(const char *from, const char *to, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(from) + "|" + to);
    return 0;
}

TEST(HostModules, ListsModuleFilesInOrder) {
    TempDir dir;
    // Only the first two fit the pattern: the others lack '@', or have nothing before or after it.
    // Their content is just "x", so listing goes by name and does not load the files.
    for (const char *name : {"ZZ@BIG5.so", "A@B.so", "README", "x.so", "@B.so", "A@.so"})
        std::ofstream(dir.file(name)) << "x";
    ASSERT_EQ(mkdir(dir.file("D@E.so").c_str(), 0700), 0);
    std::vector<std::string> got;
    EXPECT_EQ(icvh_list(dir.path.c_str(), collect, &got), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"A|B", "ZZ|BIG5"}));

    // The build's directory holds the modules of the list, in the order of
    // their file names.
    std::vector<std::string> files;
    std::istringstream names(TEST_REAL_MODULES);
    for (std::string name; names >> name;) files.push_back(name + ".so");
    std::sort(files.begin(), files.end());
    std::vector<std::string> want;
    for (std::string f : files) {
        f.resize(f.size() - 3);
        // Relies on each name in TEST_REAL_MODULES containing an '@'.
        f[f.find('@')] = '|';
        want.push_back(f);
    }
    // An empty list would let the comparison below pass without checking any module.
    ASSERT_FALSE(want.empty());
    got.clear();
    EXPECT_EQ(icvh_list(kReal, collect, &got), 0);
    EXPECT_EQ(got, want);

    errno = 0;
    EXPECT_EQ(icvh_list(dir.file("missing").c_str(), collect, &got), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(std::strstr(icvh_error(), "missing"), nullptr) << icvh_error();
}

} // namespace
