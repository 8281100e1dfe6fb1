// libFuzzer target for the host layer's codeset-name parsing: canonical
// names, suffixes and the refusal of names that could escape the module
// directory.  Opening by the same names must refuse exactly the names that
// parsing refuses, before any file is looked at.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "icv/generic_iconv.h"
#include "icv/host.h"

#include "fuzz_check.h"

namespace {

constexpr int kSuffixFlags = ILLEGAL_DISCARD | NON_ID_DISCARD | NON_ID_TRANSLITERATE;

// A name that can safely be part of a file name in the module directory.
bool safe_name(const char *s) {
    const size_t n = strlen(s);
    if (n == 0 || n > ICVH_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == '@') return false;
        if (c == '.' && s[i + 1] == '.') return false;
    }
    return true;
}

// Canonical name of `name` into an exact-size buffer; -1 when refused.
int canonical(const std::string &name, int is_target, size_t size, std::string *out, int *flags) {
    std::vector<char> buf(size);
    *flags = -12345;
    errno = 0;
    const int r = icvh_canonical_name(name.c_str(), is_target, size ? buf.data() : nullptr, size, flags);
    if (r != 0) {
        CHECK(r == -1 && errno == EINVAL, "result %d errno %d", r, errno);
        CHECK(icvh_error()[0] != '\0', "refusal without a message");
        return -1;
    }
    CHECK(memchr(buf.data(), '\0', size) != nullptr, "canonical name not terminated in its buffer");
    *out = buf.data();
    CHECK(safe_name(out->c_str()), "unsafe canonical name \"%s\"", out->c_str());
    CHECK((*flags & ~kSuffixFlags) == 0, "flags 0x%x", *flags);
    if (!is_target) CHECK(*flags == 0, "source name with suffix flags");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t opts = data[0];
    const int is_target = opts & 1;
    const std::string name(reinterpret_cast<const char *>(data + 1),
                           strnlen(reinterpret_cast<const char *>(data + 1), size - 1));

    std::string canon;
    int flags = 0;
    const int r = canonical(name, is_target, 256, &canon, &flags);
    if (r == 0) {
        // Idempotent, and needs exactly its own length plus the terminator.
        std::string again;
        int f2 = 0;
        CHECK(canonical(canon, is_target, canon.size() + 1, &again, &f2) == 0 && again == canon && f2 == 0,
              "\"%s\" is not its own canonical name", canon.c_str());
        CHECK(canonical(name, is_target, canon.size(), &again, &f2) == -1, "fits a buffer too small");
    }
    // A smaller buffer never changes whether the name is accepted, only
    // whether it fits.
    std::string small;
    int f3 = 0;
    const int rs = canonical(name, is_target, opts >> 1, &small, &f3);
    if (rs == 0) CHECK(r == 0 && small == canon && f3 == flags, "buffer size changed the answer");

    // Opening refuses the same names with EINVAL; valid names reach the
    // (missing) directory and fail there instead.
    const std::string other = is_target ? "UCS-2LE" : "BIG5";
    errno = 0;
    icvh_conv *cd = is_target ? icvh_open(other.c_str(), name.c_str(), "/nonexistent/icv-fuzz")
                              : icvh_open(name.c_str(), other.c_str(), "/nonexistent/icv-fuzz");
    CHECK(cd == nullptr, "opened a conversion in a missing directory");
    if (r != 0)
        CHECK(errno == EINVAL, "refused name gave errno %d on open", errno);
    else
        CHECK(errno != EINVAL, "accepted name \"%s\" refused on open", name.c_str());
    return 0;
}
