// fopen's "ccs=" gives a wide stream a charset, which glibc converts in one
// step to or from INTERNAL: the adapter's, for ICV-<profile>.  A file read
// with fgetws, and written with fputws, gives what glibc's own converter of
// that profile gives, characters beyond the BMP and codes that stand for
// two characters included, wherever the stream's buffers cut the file.
#include <unistd.h>

#include <cwchar>

#include "gconv_support.h"

namespace {

using namespace gconvtest;

// glibc's own charset of a profile, where it reads the texts below alike.
const char *glibc_charset(const std::string &profile) {
    if (profile == "BIG5") return "BIG5";
    if (profile == "BIG5-HKSCS") return "BIG5-HKSCS";
    return nullptr;
}

struct TempFile {
    std::string path;
    explicit TempFile(const bytes &content) {
        path = testing::TempDir() + "gconv_wide." + std::to_string(getpid()) + "." + std::to_string(count++);
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    bytes content() const {
        bytes b;
        if (FILE *f = fopen(path.c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, f)) != 0;) b.append(buf, n);
            fclose(f);
        }
        return b;
    }
    static inline int count = 0;
};

struct WideRead {
    std::wstring text;
    bool opened, error;
};

// The file read through fopen(path, "r,ccs=<charset>") and fgetws into a
// buffer of n wide characters at a time.
WideRead read_ccs(const std::string &path, const std::string &charset, int n) {
    WideRead r{L"", false, false};
    FILE *f = fopen(path.c_str(), ("r,ccs=" + charset).c_str());
    if (f == nullptr) return r;
    r.opened = true;
    std::vector<wchar_t> buf(static_cast<size_t>(n));
    while (fgetws(buf.data(), n, f) != nullptr) r.text += buf.data();
    r.error = ferror(f) != 0;
    fclose(f);
    return r;
}

// The bytes `text` becomes through fopen(path, "w,ccs=<charset>") and
// fputws, one piece of n characters at a time.
bytes write_ccs(const std::wstring &text, const std::string &charset, size_t n) {
    TempFile t("");
    FILE *f = fopen(t.path.c_str(), ("w,ccs=" + charset).c_str());
    EXPECT_NE(f, nullptr) << charset;
    if (f == nullptr) return "";
    for (size_t at = 0; at < text.size(); at += n) fputws(text.substr(at, n).c_str(), f);
    fclose(f);
    return t.content();
}

// UTF-8 text in glibc's charset `to`.
bytes glibc_bytes(const std::string &utf8, const char *to) {
    Iconv cd(to, "UTF-8");
    EXPECT_NE(cd.cd, reinterpret_cast<iconv_t>(-1)) << to;
    return iconv_call(cd.cd, utf8, 0, utf8.size() * 2 + 16).out;
}

std::wstring wide(const std::string &utf8) {
    Iconv cd("WCHAR_T", "UTF-8");
    const bytes w = iconv_call(cd.cd, utf8, 0, utf8.size() * 4 + 16).out;
    return std::wstring(reinterpret_cast<const wchar_t *>(w.data()), w.size() / sizeof(wchar_t));
}

// The sample's Traditional Chinese prose, in UTF-8.
std::string sample_text() {
    FILE *f = fopen(ICV_TEST_SAMPLE, "rb");
    EXPECT_NE(f, nullptr) << ICV_TEST_SAMPLE;
    bytes ucs2;
    if (f != nullptr) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) != 0;) ucs2.append(buf, n);
        fclose(f);
    }
    return reencode(ucs2, "UTF-8");
}

struct Profile {
    std::string name;
    const char *glibc;
    std::string text; // UTF-8
};

std::vector<Profile> compared_profiles() {
    std::vector<Profile> v;
    for (const std::string &p : profiles())
        if (const char *g = glibc_charset(p)) v.push_back({p, g, p == "BIG5" ? sample_text() : hong_kong_text()});
    return v;
}

TEST(WideStream, ReadsAsGlibcReadsTheProfile) {
    const std::vector<Profile> ps = compared_profiles();
    if (ps.empty()) GTEST_SKIP() << "no profile glibc has too";
    for (const Profile &p : ps) {
        SCOPED_TRACE(p.name);
        const TempFile file(glibc_bytes(p.text, p.glibc));
        const std::wstring want = wide(p.text);
        ASSERT_GT(want.size(), 1000u);
        for (int n : {2, 7, 4096}) {
            SCOPED_TRACE("fgetws of " + std::to_string(n));
            const WideRead ours = read_ccs(file.path, charset(p.name), n), theirs = read_ccs(file.path, p.glibc, n);
            ASSERT_TRUE(ours.opened && theirs.opened);
            EXPECT_FALSE(ours.error);
            EXPECT_FALSE(theirs.error);
            EXPECT_TRUE(ours.text == theirs.text) << ours.text.size() << " and " << theirs.text.size() << " characters";
            EXPECT_TRUE(ours.text == want);
        }
    }
}

// Written, the characters beyond the BMP (in BIG5 one it lacks, which the
// wide stream's transliteration makes "?"), and U+00CA or U+00EA held for
// the next character across fputws calls.
TEST(WideStream, WritesAsGlibcWritesTheProfile) {
    const std::vector<Profile> ps = compared_profiles();
    if (ps.empty()) GTEST_SKIP() << "no profile glibc has too";
    for (const Profile &p : ps) {
        SCOPED_TRACE(p.name);
        const std::wstring text = wide(p.text.substr(0, 20000) + "A\xf0\x9f\x98\x80\xe4\xb8\x80\xc3\xa9\n");
        for (size_t n : {1, 3, 1000}) {
            SCOPED_TRACE("fputws of " + std::to_string(n));
            EXPECT_EQ(hex(write_ccs(text, charset(p.name), n)), hex(write_ccs(text, p.glibc, n)));
        }
    }
}

} // namespace
