// icvconv: converts files between codesets through the conversion modules.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter.h"
#include "detect.h"
#include "icv/generic_iconv.h"
#include "icv/host.h"
#include "mixed.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "targets.h"
#include "util.h"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif
#ifndef ICVCONV_REL_MODDIR
// find_moddir takes a relative value from the program's own directory and an absolute one as it
// stands.
#define ICVCONV_REL_MODDIR "../lib/iconv"
#endif
#ifndef ICVCONV_TRANSLIT_PATH
// Used by warn_without_translit, to look for the library in this process and to name it in the
// message.
#define ICVCONV_TRANSLIT_PATH "/usr/lib/iconv/64/velkaro.so.1"
#endif

using namespace icvconv;

namespace {

constexpr size_t kDefaultInSize = 256 * 1024;
// The floor for the output buffer when a buffer size is given: a size of 10 still gets 32 bytes of
// output room.
constexpr size_t kMinOutSize = 32;

// Descriptors 0, 1 and 2 that were closed get /dev/null, opened the wrong
// way round so that reading or writing them fails as a closed one would:
// otherwise the first file or pipe opened takes the number and is read or
// written as standard input, output or error.
bool stdin_closed_at_start() {
    bool in_closed = false;
    // The order must be ascending. open returns the lowest free number, so got equals fd only once
    // the descriptors below it are in use.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            // Leaves without a message, since standard error may itself be one of the closed
            // descriptors.
            std::_Exit(kExitTrouble);
        }
        if (fd == 0) in_closed = true;
    }
    return in_closed;
}

// The directory holding the module built or installed beside this program:
// <program dir>/<bin to module dir>, then <program dir>/../lib/iconv (the
// build tree); the compiled-in directory when neither exists.
std::string find_moddir() {
    char exe[PATH_MAX];
    // readlink does not end its result with a null, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // The link gives an absolute path, so there is a slash to cut at: /usr/bin/icvconv leaves
        // /usr/bin.
        dir.erase(dir.rfind('/'));
        for (const char *rel : {ICVCONV_REL_MODDIR, "../lib/iconv"}) {
            std::string cand = rel[0] == '/' ? std::string(rel) : dir + "/" + rel;
            struct stat sb {};
            char real[PATH_MAX];
            // From /usr/bin the candidate is /usr/bin/../lib/iconv, which realpath shortens to
            // /usr/lib/iconv when no symbolic links are involved. If realpath fails, the
            // unshortened path is used, as it is known to name a directory.
            if (stat(cand.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
                return realpath(cand.c_str(), real) != nullptr ? std::string(real) : cand;
        }
    }
    return icvh_default_moddir();
}

// Writes what stdout holds; reports a failure.
int finish_stdout() {
    // Both tests are needed: an earlier failed write can leave just the stream's error flag, and
    // the last buffered bytes meet their error in the flush.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    message("write error on standard output: %s", std::strerror(errno));
    return kExitTrouble;
}

// Carries the module directory through the void pointer of icvh_list to print_entry.
struct ListContext {
    std::string moddir;
};

// Lists a module file only when the names it shows open it: the names are
// canonical (no case or alias variant, which would open another file) and
// the conversion opens, so that a file that is no module, one built for
// another machine or one without the entry points is left out.
int print_entry(const char *from, const char *to, void *ctx) {
    char f[ICVH_NAME_MAX + 1], t[ICVH_NAME_MAX + 1];
    // The second argument tells the side of the conversion: 0 for the source name, 1 for the
    // target name.
    if (icvh_canonical_name(from, 0, f, sizeof f, nullptr) != 0 || std::strcmp(f, from) != 0 ||
        icvh_canonical_name(to, 1, t, sizeof t, nullptr) != 0 || std::strcmp(t, to) != 0)
        return 0;
    // Opened just to see whether it can be, and closed again at once.
    icvh_conv *cd = icvh_open(from, to, static_cast<ListContext *>(ctx)->moddir.c_str());
    if (cd == nullptr) return 0;
    icvh_close(cd);
    std::printf("%s -> %s\n", from, to);
    // An entry that was left out returns 0 as well, so skipping one is not a failure of the
    // listing.
    return 0;
}

int list(const std::string &moddir) {
    ListContext ctx{moddir};
    if (icvh_list(moddir.c_str(), print_entry, &ctx) != 0) {
        message("%s", printable(icvh_error()).c_str());
        return kExitTrouble;
    }
    return finish_stdout();
}

Settings build_settings(const Options &o, const std::string &moddir) {
    Settings s;
    s.from = o.from;
    s.to = o.to;
    s.moddir = moddir;
    // The sources of flags are bit sets and are merged with OR. null_flag goes in only when
    // positive: a negative number has its high bits set and would switch on unrelated flags.
    s.flags = static_cast<int>(static_cast<unsigned>(o.raw)) | o.illegal | o.unmappable | o.restore |
              (o.discard_all ? ILLEGAL_DISCARD | NON_ID_DISCARD : 0) | (o.null_flag > 0 ? o.null_flag : 0);
    s.check = o.check;
    s.string_mode = o.string_mode;
    s.count_exact = o.stats;
    s.in_size = o.buffer_size != 0 ? o.buffer_size : kDefaultInSize;
    // Without a buffer size the output gets 512 KiB for 256 KiB of input. With one, both buffers
    // have that size, apart from the floor of kMinOutSize.
    s.out_size = o.buffer_size != 0 ? std::max(o.buffer_size, kMinOutSize) : 2 * kDefaultInSize;
    if (o.check) {
        // Only what changes the meaning of the input matters to a check: the
        // treatments of problem characters (and the target's suffixes) are
        // set aside so that every problem character is seen.
        s.flags &= ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX;
        char canon[ICVH_NAME_MAX + 1];
        // If the name is not accepted, s.to stays as the user typed it.
        if (icvh_canonical_name(o.to.c_str(), 1, canon, sizeof canon, nullptr) == 0) s.to = canon;
        // Replaces the size chosen above: with the default input size this is 2 MiB and 64 bytes.
        s.out_size = 8 * s.in_size + 64;
    }
    return s;
}

// Transliteration asked for and a library that the module could not load
// would otherwise only show as "?" in the output.  Where characters are
// dropped or escaped instead, the library is never asked.
void warn_without_translit(const Converter &conv) {
    if (!conv.transliterates()) return;
    // RTLD_NOLOAD loads nothing and finds a library only if it is already in the process. The call
    // therefore has to come after conv.open(), and a null result means that opening the conversion
    // did not bring the library in.
    void *lib = dlopen(ICVCONV_TRANSLIT_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (lib != nullptr) {
        // A successful dlopen counts as one more use of the library, which is given back here.
        dlclose(lib);
        return;
    }
    message("//TRANSLIT: the transliteration library %s is not installed, so unmappable "
            "characters are not transliterated; install icv (cmake --install, or its Debian "
            "package) to put it there",
            ICVCONV_TRANSLIT_PATH);
}

// False comes only from open_file; the other two choices cannot fail here.
bool open_output(const Options &o, Output &out) {
    if (o.check)
        out.use_nothing();
    else if (o.output.empty() || o.output == "-")
        out.use_stdout();
    else
        return out.open_file(o.output);
    return true;
}

// Adds up what can be known beforehand for the progress display. Files of 100 and 200 bytes and a
// pipe give a total of 300 with known false. A file that cannot be examined is not reported here;
// opening it later does that.
void total_size(const std::vector<std::string> &files, uint64_t &total, bool &known) {
    total = 0;
    known = true;
    for (const std::string &f : files) {
        struct stat sb {};
        int r = f == "-" ? fstat(STDIN_FILENO, &sb) : stat(f.c_str(), &sb);
        if (r == 0 && S_ISREG(sb.st_mode))
            total += static_cast<uint64_t>(sb.st_size);
        else
            known = false;
    }
}

// Stops at the first input whose status is not kExitOk. Under --check, problem characters are
// counted and convert still returns kExitOk, so they do not keep the later inputs from being
// checked.
int convert_all(const std::vector<std::string> &files, bool stdin_closed, Converter &conv) {
    for (const std::string &f : files) {
        bool is_stdin = f == "-";
        std::string name = is_stdin ? "<stdin>" : f;
        if (is_stdin && stdin_closed) {
            message("<stdin>: %s", std::strerror(EBADF));
            return kExitTrouble;
        }
        int fd = is_stdin ? STDIN_FILENO : open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("%s: %s", printable(name).c_str(), std::strerror(errno));
            return kExitTrouble;
        }
        struct stat sb {};
        int status;
        // open accepts a directory for reading, so it has to be caught here, on the descriptor
        // that would be read.
        if (fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode)) {
            message("%s: %s", printable(name).c_str(), std::strerror(EISDIR));
            status = kExitTrouble;
        } else {
            status = conv.convert(fd, name);
        }
        // Closed before the status is looked at, so that the early return does not leak the
        // descriptor.
        if (!is_stdin) close(fd);
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

int report_totals(const Options &o, const Converter &conv, int status) {
    const Totals &t = conv.totals();
    if (o.check) {
        uint64_t problems = t.illegal + t.unmappable;
        if (problems > 0) {
            message("%llu problem characters (%llu illegal, %llu unmappable)",
                    static_cast<unsigned long long>(problems), static_cast<unsigned long long>(t.illegal),
                    static_cast<unsigned long long>(t.unmappable));
            // Problem characters only turn success into kExitBadInput; a status of kExitTrouble is
            // kept.
            if (status == kExitOk) status = kExitBadInput;
        }
    }
    if (o.stats) {
        // A negative count means the number of characters is not known, and the message then gives
        // input bytes instead, in different words.
        int64_t chars = conv.unmappable_chars();
        if (chars >= 0)
            message("%llu bytes read, %llu bytes written, unmappable characters: %llu",
                    static_cast<unsigned long long>(t.read), static_cast<unsigned long long>(t.written),
                    static_cast<unsigned long long>(chars));
        else
            message("%llu bytes read, %llu bytes written, unmappable input bytes: %llu",
                    static_cast<unsigned long long>(t.read), static_cast<unsigned long long>(t.written),
                    static_cast<unsigned long long>(t.nonid_bytes));
    }
    return status;
}

// --mixed: the inputs line by line into one output.
int run_mixed(const Options &o, const std::string &moddir, bool stdin_closed) {
    MixedSettings ms;
    ms.profile = o.mixed;
    ms.to = o.to;
    ms.moddir = moddir;
    ms.flags = static_cast<int>(static_cast<unsigned>(o.raw)) | o.illegal | o.unmappable |
               (o.discard_all ? ILLEGAL_DISCARD | NON_ID_DISCARD : 0);
    ms.in_size = o.buffer_size != 0 ? o.buffer_size : kDefaultInSize;
    Output out;
    Progress progress;
    Mixed mixed(ms, out, progress);
    // The conversions are opened before the output, so a wrong codeset name ends the run before
    // open_output touches the output file.
    if (!mixed.open()) return kExitTrouble;
    if (!open_output(o, out)) return kExitTrouble;
    uint64_t total;
    bool known;
    total_size(o.files, total, known);
    progress.start(o.progress, total, known);
    int status = kExitOk;
    for (const std::string &f : o.files) {
        bool is_stdin = f == "-";
        if (is_stdin && stdin_closed) {
            message("<stdin>: %s", std::strerror(EBADF));
            status = kExitTrouble;
            break;
        }
        int fd = is_stdin ? STDIN_FILENO : open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            message("%s: %s", printable(f).c_str(), std::strerror(errno));
            status = kExitTrouble;
            break;
        }
        status = mixed.convert(fd, is_stdin ? "<stdin>" : f);
        if (!is_stdin) close(fd);
        if (status != kExitOk) break;
    }
    progress.finish();
    // Mixed keeps one output buffer across the inputs, so the flush comes once, after the last. It
    // runs after a failure too, and a flush that fails turns the status into kExitTrouble before
    // the choice between commit and abort is made.
    if (!mixed.flush()) status = kExitTrouble;
    if (status == kExitOk) {
        if (!out.commit()) status = kExitTrouble;
    } else {
        if (!out.settle()) status = kExitTrouble;
        out.abort();
    }
    // Printed after a failed run as well; the totals then go as far as the conversion got.
    if (o.stats) {
        const MixedTotals &t = mixed.totals();
        message("%llu bytes read, %llu bytes written, lines read as UTF-8: %llu, as %s: %llu, ASCII (either): %llu",
                static_cast<unsigned long long>(t.read), static_cast<unsigned long long>(t.written),
                static_cast<unsigned long long>(t.utf8), shown_name(o.mixed).c_str(),
                static_cast<unsigned long long>(t.profile), static_cast<unsigned long long>(t.ascii));
    }
    return status;
}

// Picks one mode, tested in this order: listing, --mixed, a check against several targets,
// detection, and last the conversion or check through one Converter. The modes that read input
// take standard input when no files are named; the listing returns before that.
int run(Options &o, bool stdin_closed) {
    std::string moddir = o.moddir.empty() ? find_moddir() : o.moddir;
    if (o.list) return list(moddir);
    if (!o.mixed.empty()) {
        if (o.files.empty()) o.files.emplace_back("-");
        return run_mixed(o, moddir, stdin_closed);
    }
    // A check against a single target does not come this way: it uses the Converter below, with
    // its output going nowhere.
    if (o.check && target_list(o.to).size() > 1) {
        if (o.files.empty()) o.files.emplace_back("-");
        uint64_t total;
        bool known;
        total_size(o.files, total, known);
        Progress progress;
        progress.start(o.progress, total, known);
        int status = check_targets(o.from, target_list(o.to), moddir, o.files, stdin_closed,
                                   o.buffer_size != 0 ? o.buffer_size : kDefaultInSize, progress);
        progress.finish();
        return status;
    }
    if (o.detect) {
        if (o.files.empty()) o.files.emplace_back("-");
        uint64_t total;
        bool known;
        total_size(o.files, total, known);
        Progress progress;
        progress.start(o.progress, total, known);
        int status = detect_inputs(o.files, moddir, stdin_closed, o.format_tsv ? DetectFormat::tsv : DetectFormat::text,
                                   o.buffer_size != 0 ? o.buffer_size : kDefaultInSize, progress);
        progress.finish();
        // The results went to standard output, so a failed write there must count. std::max relies
        // on kExitTrouble being greater than kExitBadInput. After trouble the status is returned
        // as it is, without a second message from here.
        return status == kExitTrouble ? status : std::max(status, finish_stdout());
    }

    // The Converter keeps references to out and progress, so they are declared first and destroyed
    // after it.
    Output out;
    Progress progress;
    Converter conv(build_settings(o, moddir), out, progress);
    // Must succeed before open_output: a conversion that does not exist then leaves the output
    // file alone.
    if (!conv.open()) return kExitTrouble;
    warn_without_translit(conv);
    if (o.files.empty()) o.files.emplace_back("-");
    if (!open_output(o, out)) return kExitTrouble;

    uint64_t total;
    bool known;
    total_size(o.files, total, known);
    progress.start(o.progress, total, known);
    int status = convert_all(o.files, stdin_closed, conv);
    progress.finish();
    if (status == kExitOk) {
        // The output counts as finished only when the commit succeeds, so its failure changes the
        // status before report_totals sees it.
        if (!out.commit()) status = kExitTrouble;
    } else {
        out.abort();
    }
    return report_totals(o, conv, status);
}

} // namespace

int main(int argc, char **argv) {
    // Has to be the first step, before anything here opens a file that could land on descriptor 0,
    // 1 or 2.
    bool stdin_closed = stdin_closed_at_start();
    Options o;
    try {
        switch (parse_options(argc, argv, o)) {
        // Help and version also end in finish_stdout, so that a full disk or a closed standard
        // output gives a failing exit status.
        case Parsed::help: std::fputs(kUsage, stdout); return finish_stdout();
        case Parsed::version: std::printf("icvconv %s\n", ICVCONV_VERSION); return finish_stdout();
        case Parsed::run: break;
        }
        // Reached only when there is work to do, and throws UsageError like the parser, so both
        // kinds of mistake get the hint about --help.
        check_combinations(o);
    } catch (const UsageError &e) {
        message("%s (try 'icvconv --help')", e.message.c_str());
        return kExitTrouble;
    } catch (const std::bad_alloc &) {
        message("out of memory");
        return kExitTrouble;
    }
    try {
        return run(o, stdin_closed);
    } catch (const std::bad_alloc &) {
        // The output was abandoned on the way out of run().
        message("out of memory");
        return kExitTrouble;
    }
}
