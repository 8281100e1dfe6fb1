// icvconv: converts files between codesets through the conversion modules.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter.h"
#include "options.h"
#include "icv/generic_iconv.h"
#include "icv/host.h"
#include "output.h"
#include "progress.h"
#include "util.h"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif
#ifndef ICVCONV_REL_MODDIR
#define ICVCONV_REL_MODDIR "../lib/iconv"
#endif

using namespace icvconv;

namespace {

constexpr size_t kDefaultInSize = 256 * 1024;
constexpr size_t kMinOutSize = 32;

// The directory holding the module built or installed beside this program:
// <program dir>/<bin to module dir>, then <program dir>/../lib/iconv (the
// build tree); the compiled-in directory when neither exists.
std::string find_moddir()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/'));
        for (const char *rel : {ICVCONV_REL_MODDIR, "../lib/iconv"}) {
            std::string cand = rel[0] == '/' ? std::string(rel) : dir + "/" + rel;
            struct stat sb {};
            if (stat(cand.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
                return cand;
        }
    }
    return icvh_default_moddir();
}

int print_entry(const char *from, const char *to, void *)
{
    std::printf("%s -> %s\n", from, to);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    try {
        switch (parse_options(argc, argv, o)) {
        case Parsed::help:
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? kExitOk : kExitTrouble;
        case Parsed::version:
            std::printf("icvconv %s\n", ICVCONV_VERSION);
            return std::fflush(stdout) == 0 ? kExitOk : kExitTrouble;
        case Parsed::run: break;
        }
        check_combinations(o);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "icvconv: %s (try 'icvconv --help')\n", e.message.c_str());
        return kExitTrouble;
    }
    std::string moddir = o.moddir.empty() ? find_moddir() : o.moddir;

    if (o.list) {
        int r = icvh_list(moddir.c_str(), print_entry, nullptr);
        if (r != 0) {
            message("%s", icvh_error());
            return kExitTrouble;
        }
        return std::fflush(stdout) == 0 ? kExitOk : kExitTrouble;
    }

    Settings s;
    s.from = o.from;
    s.to = o.to;
    s.moddir = moddir;
    s.flags = static_cast<int>(static_cast<unsigned>(o.raw)) | o.illegal | o.unmappable |
              o.restore | (o.discard_all ? ILLEGAL_DISCARD | NON_ID_DISCARD : 0) |
              (o.null_flag > 0 ? o.null_flag : 0);
    s.check = o.check;
    s.string_mode = o.string_mode;
    s.count_exact = o.stats;
    s.in_size = o.buffer_size != 0 ? o.buffer_size : kDefaultInSize;
    s.out_size = o.buffer_size != 0 ? std::max(o.buffer_size, kMinOutSize) : 2 * kDefaultInSize;
    if (o.check) {
        // Only what changes the meaning of the input matters to a check: the
        // treatments of problem characters (and the target's suffixes) are
        // set aside so that every problem character is seen.
        s.flags &= ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
        char canon[ICVH_NAME_MAX + 1];
        if (icvh_canonical_name(o.to.c_str(), 1, canon, sizeof canon, nullptr) == 0)
            s.to = canon;
        s.out_size = 8 * s.in_size + 64;
    }

    Output out;
    Progress progress;
    Converter conv(s, out, progress);
    if (!conv.open())
        return kExitTrouble;

    if (o.files.empty())
        o.files.emplace_back("-");
    uint64_t total = 0;
    bool known = true;
    for (const std::string &f : o.files) {
        struct stat sb {};
        int r = f == "-" ? fstat(STDIN_FILENO, &sb) : stat(f.c_str(), &sb);
        if (r == 0 && S_ISREG(sb.st_mode))
            total += static_cast<uint64_t>(sb.st_size);
        else
            known = false;
    }

    if (o.check)
        out.use_nothing();
    else if (o.output.empty())
        out.use_stdout();
    else if (!out.open_file(o.output))
        return kExitTrouble;

    progress.start(o.progress, total, known);
    int status = kExitOk;
    for (const std::string &f : o.files) {
        bool is_stdin = f == "-";
        std::string name = is_stdin ? "<stdin>" : f;
        int fd = is_stdin ? STDIN_FILENO : open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("%s: %s", name.c_str(), std::strerror(errno));
            status = kExitTrouble;
            break;
        }
        struct stat sb {};
        if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            message("%s: %s", name.c_str(), std::strerror(EISDIR));
            status = kExitTrouble;
        } else {
            status = conv.convert(fd, name);
        }
        if (!is_stdin)
            close(fd);
        if (status != kExitOk)
            break;
    }
    progress.finish();

    const Totals &t = conv.totals();
    if (o.check) {
        uint64_t problems = t.illegal + t.unmappable;
        if (problems > 0) {
            message("%llu problem characters (%llu illegal, %llu unmappable)",
                    static_cast<unsigned long long>(problems),
                    static_cast<unsigned long long>(t.illegal),
                    static_cast<unsigned long long>(t.unmappable));
            if (status == kExitOk)
                status = kExitBadInput;
        }
    }
    if (status == kExitOk) {
        if (!out.commit())
            status = kExitTrouble;
    } else {
        out.abort();
    }
    if (o.stats) {
        unsigned long long nonid = t.nonid_bytes;
        if (conv.unit() == 2)
            message("%llu bytes read, %llu bytes written, unmappable characters: %llu",
                    static_cast<unsigned long long>(t.read),
                    static_cast<unsigned long long>(t.written), nonid / 2);
        else
            message("%llu bytes read, %llu bytes written, unmappable input bytes: %llu",
                    static_cast<unsigned long long>(t.read),
                    static_cast<unsigned long long>(t.written), nonid);
    }
    return status;
}
