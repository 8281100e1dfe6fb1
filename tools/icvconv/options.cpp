// icvconv's command line: parsing and checking the options.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

#include "icv/generic_iconv.h"
#include "icv/host.h"
#include "util.h"

namespace icvconv {

// Turns argv into an Options value and throws UsageError for anything it will not accept.
// parse_options resets the Options, walks the arguments with getopt_long and checks each value by
// itself. Rules that span several options are in check_combinations, which parse_options does not
// call; it must run afterwards, on the filled Options. The behaviour bits stay in separate fields
// (illegal, unmappable, restore, raw, null_flag), so the later checks can still tell which option
// set them. getopt's state is global, so two parses must not run at the same time.
extern const char kUsage[] = "Usage: icvconv [-f FROM] [-t TO] [OPTIONS] [FILE...]\n"
                             "Convert FILEs (standard input when none or \"-\") from codeset FROM\n"
                             "(default UCS-2LE) to codeset TO (default BIG5), in order, into one output.\n"
                             "\n"
                             "  -f, --from=NAME          source codeset\n"
                             "  -t, --to=NAME[//IGNORE][//TRANSLIT]\n"
                             "                           target codeset; //IGNORE drops problem characters,\n"
                             "                           //TRANSLIT asks for transliterations\n"
                             "  -o, --output=FILE        write to FILE (\"-\": standard output), replaced only\n"
                             "                           when all went well, keeping its owner, group, mode,\n"
                             "                           access list and extended attributes\n"
                             "      --illegal=stop|discard|replace|hex\n"
                             "                           illegal input (from UCS-2LE a lone surrogate,\n"
                             "                           U+FFFE or U+FFFF; from UTF-16LE a lone surrogate;\n"
                             "                           from UTF-8 an ill-formed sequence; from Big5\n"
                             "                           bytes that make no character):\n"
                             "                           stop with an error (default), drop it, write the\n"
                             "                           substitute \"?\", or write IL--hh\n"
                             "      --unmappable=replace|discard|hex|translit\n"
                             "                           characters the target lacks (U+FFFE and U+FFFF\n"
                             "                           from UTF-8 and UTF-16LE among them): write \"?\"\n"
                             "                           (default), drop them, write NI--hh, or\n"
                             "                           transliterate\n"
                             "      --restore-hex=LIST   turn IL--hh and/or NI--hh escapes in the input back\n"
                             "                           into raw bytes; LIST: illegal,unmappable or none\n"
                             "  -c                       drop illegal and unmappable characters\n"
                             "      --flags=N            add the raw behaviour flags N (e.g. 0x0900)\n"
                             "      --string             convert each whole input in one call (string mode)\n"
                             "      --null=stop|discard  string mode: a null character ends the input\n"
                             "                           (default) or is dropped\n"
                             "      --check              write nothing; report every illegal and unmappable\n"
                             "                           character; exit 1 if there was any.  With a list of\n"
                             "                           targets (-t BIG5,CP950) and a Unicode source: what\n"
                             "                           each target would lose; exit 1 if every one loses\n"
                             "                           something\n"
                             "      --detect             write nothing; tell for each FILE the codesets it\n"
                             "                           decodes under without illegal input (narrowest\n"
                             "                           first), the one it needs, and the codes that decided;\n"
                             "                           exit 1 if none fits some FILE\n"
                             "      --format=text|tsv    --detect: for people (default) or one tab-separated\n"
                             "                           line per candidate\n"
                             "      --mixed=PROFILE      each line is UTF-8 or Big5 of PROFILE (BIG5, CP950,\n"
                             "                           ...): a line of well-formed UTF-8 is read as UTF-8,\n"
                             "                           any other as PROFILE, all into the one target\n"
                             "      --stats              print bytes read and written and the number of\n"
                             "                           unmappable characters to standard error\n"
                             "      --progress, --no-progress\n"
                             "                           force or suppress the progress line (shown by\n"
                             "                           default on a terminal for inputs over 16 MiB)\n"
                             "      --buffer-size=N      read N bytes at a time (default 262144, at most\n"
                             "                           4194304)\n"
                             "      --module-dir=DIR     load conversion modules from DIR\n"
                             "      --list               list the conversions in the module directory\n"
                             "  -h, --help               show this help\n"
                             "  -V, --version            show the version\n"
                             "\n"
                             "Exit status: 0 all converted, 1 illegal or incomplete input (or problems\n"
                             "found by --check, or an input --detect finds nothing fits), 2 any other\n"
                             "trouble.\n";

namespace {

// Every behaviour flag, and those a string conversion honours.
constexpr int kDefinedFlags = STR_NULL_DISCARD | ILLEGAL_REPLACE_CHAR | ILLEGAL_DISCARD | ILLEGAL_REPLACE_HEX |
                              ILLEGAL_RESTORE_HEX | NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_RESTORE_HEX |
                              NON_ID_TRANSLITERATE;
// check_combinations refuses any --flags bit outside this mask when --string is given. Its message
// spells out the accepted values, so change both together.
constexpr int kStringFlags = STR_NULL_DISCARD | ILLEGAL_REPLACE_CHAR;

// fmt is used as a printf format with one string argument, so it must hold exactly one %s and no
// other conversion. Callers with nothing to insert end the text in %s and pass an empty string.
// The result is cut at 511 bytes. Since this throws and never returns, callers need no code after
// it.
[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, printable(arg).c_str());
    throw UsageError{buf};
}

// Numbering starts at 256, above any character code, so these values cannot collide with the
// letters getopt_long returns for short options. The error branch of parse_options also relies on
// this when it tests optopt.
enum LongOnly {
    kIllegal = 256,
    kUnmappable,
    kRestoreHex,
    kFlags,
    kString,
    kNull,
    kBufferSize,
    kStats,
    kProgress,
    kNoProgress,
    kCheck,
    kList,
    kModuleDir,
    kDetect,
    kFormat,
    kMixed,
};

// Maps an option's word to its bits: names and bits run in parallel, and n, passed by hand, must
// fit both. The match is exact and case-sensitive, so "Stop" or "disc" is refused.
int pick(const char *opt, const char *value, const char *const names[], const int bits[], size_t n,
         const char *expected) {
    for (size_t i = 0; i < n; i++)
        if (std::strcmp(value, names[i]) == 0) return bits[i];
    // This string becomes the format of usage_error, so opt and expected must not contain a
    // percent sign. The user's value goes in only through %s and is never read as a format.
    std::string m = std::string(opt) + ": expected " + expected + ", not '%s'";
    usage_error(m.c_str(), value);
}

// A decimal number, or a hexadecimal one after "0x": nothing else, not
// even a space, and no octal.
unsigned long parse_number(const char *opt, const char *value, unsigned long max) {
    // Only the digits after the prefix are parsed: "0x0900" leaves "0900", read in base 16 as
    // 2304.
    bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const char *digits = hex ? value + 2 : value;
    const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // strtoul alone would skip leading spaces and accept a sign, turning "-1" into a huge number,
    // so the characters are checked first. The test for empty digits catches "" and a bare "0x".
    if (digits[0] == '\0' || std::strspn(digits, allowed) != std::strlen(digits))
        usage_error((std::string(opt) + ": not a number: '%s'").c_str(), value);
    // strtoul reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(digits, &end, hex ? 16 : 10);
    // Overflow and a value above max give the same message. With max 4194304, "4194304" passes and
    // "4194305" is refused.
    if (errno != 0 || *end != '\0' || v > max)
        usage_error((std::string(opt) + ": not a number in range (at most " + std::to_string(max) + "): '%s'").c_str(),
                    value);
    return v;
}

} // namespace

// Help and version return as soon as they are met: later arguments are neither checked nor stored,
// while an error before them throws first. When this throws, o holds whatever had been parsed up
// to then.
Parsed parse_options(int argc, char **argv, Options &o) {
    // The null flag field makes getopt_long return the last column, so --from and -f reach the
    // same case. The all-zero row ends the table. getopt_long also accepts unambiguous
    // abbreviations, so a new name can make a shortened form ambiguous that worked before.
    static const option longopts[] = {
        {"from", required_argument, nullptr, 'f'},
        {"to", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"illegal", required_argument, nullptr, kIllegal},
        {"unmappable", required_argument, nullptr, kUnmappable},
        {"restore-hex", required_argument, nullptr, kRestoreHex},
        {"flags", required_argument, nullptr, kFlags},
        {"string", no_argument, nullptr, kString},
        {"null", required_argument, nullptr, kNull},
        {"buffer-size", required_argument, nullptr, kBufferSize},
        {"stats", no_argument, nullptr, kStats},
        {"progress", no_argument, nullptr, kProgress},
        {"no-progress", no_argument, nullptr, kNoProgress},
        {"check", no_argument, nullptr, kCheck},
        {"list", no_argument, nullptr, kList},
        {"module-dir", required_argument, nullptr, kModuleDir},
        {"detect", no_argument, nullptr, kDetect},
        {"format", required_argument, nullptr, kFormat},
        {"mixed", required_argument, nullptr, kMixed},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Values from an earlier parse must not leak into this one. From here on most cases assign, so
    // the last use of a repeated option wins.
    o = Options{};
    // Silences getopt's own messages; errors are reported only through UsageError.
    opterr = 0;
    optind = 0; // full reinitialisation, so that parsing can be repeated
    int c;
    // The leading colon in the short option string makes a missing value come back as ':' instead
    // of '?', which lets the two errors be told apart below.
    while ((c = getopt_long(argc, argv, ":f:t:o:chV", longopts, nullptr)) != -1) {
        switch (c) {
        case 'f':
            o.from = optarg;
            // The field from already has a default, so its text cannot show whether -f was typed.
            // --mixed needs to know, and refuses even an -f that names the default.
            o.from_given = true;
            break;
        case 't': o.to = optarg; break;
        case 'o':
            // An empty output means "no -o given" to check_combinations, so an empty name cannot
            // be let through as a value.
            if (optarg[0] == '\0') usage_error("-o: empty file name%s", "");
            o.output = optarg;
            break;
        case 'c': o.discard_all = true; break;
        case kIllegal: {
            static const char *const names[] = {"stop", "discard", "replace", "hex"};
            // "stop" is no bits at all, the same as the default, so a later --illegal=stop undoes
            // an earlier choice.
            static const int bits[] = {0, ILLEGAL_DISCARD, ILLEGAL_REPLACE_CHAR, ILLEGAL_REPLACE_HEX};
            o.illegal = pick("--illegal", optarg, names, bits, 4, "stop, discard, replace or hex");
            break;
        }
        case kUnmappable: {
            static const char *const names[] = {"replace", "discard", "hex", "translit"};
            // Here "replace" is the zero default, unlike --illegal, where replacing needs a bit of
            // its own.
            static const int bits[] = {0, NON_ID_DISCARD, NON_ID_REPLACE_HEX, NON_ID_TRANSLITERATE};
            o.unmappable = pick("--unmappable", optarg, names, bits, 4, "replace, discard, hex or translit");
            break;
        }
        case kRestoreHex: {
            // A repeated --restore-hex replaces the earlier list instead of adding to it.
            o.restore = 0;
            std::string list = optarg;
            // "none" counts only as the whole list; in "none,illegal" it is an item like any other
            // and is refused below.
            if (list == "none") break;
            size_t pos = 0;
            for (;;) {
                size_t comma = list.find(',', pos);
                // For "illegal,unmappable" the comma is at 7, so the first item is characters 0 to
                // 6 and pos becomes 8; the next search finds no comma and takes the rest. An empty
                // list or a trailing comma yields an empty item, which is refused.
                std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (item == "illegal")
                    o.restore |= ILLEGAL_RESTORE_HEX;
                else if (item == "unmappable")
                    o.restore |= NON_ID_RESTORE_HEX;
                else
                    usage_error("--restore-hex: expected illegal, unmappable or none, not '%s'", item.c_str());
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            break;
        }
        case kFlags:
            o.raw = parse_number("--flags", optarg, 0xFFFFFFFFul);
            // The mask is widened before it is inverted, so bits above the width of int are
            // refused too.
            if ((o.raw & ~static_cast<unsigned long>(kDefinedFlags)) != 0)
                usage_error("--flags: '%s' holds bits that are no behaviour flag", optarg);
            break;
        case kString: o.string_mode = true; break;
        case kNull: {
            static const char *const names[] = {"stop", "discard"};
            static const int bits[] = {0, STR_NULL_DISCARD};
            // --null=stop stores 0, which still differs from the -1 of "not given", so
            // check_combinations can refuse it without --string.
            o.null_flag = pick("--null", optarg, names, bits, 2, "stop or discard");
            break;
        }
        case kBufferSize:
            o.buffer_size = parse_number("--buffer-size", optarg, kMaxBufferSize);
            // Zero is the field's default, so it could not be told from an option that was not
            // given.
            if (o.buffer_size == 0) usage_error("--buffer-size: must be at least 1, not '%s'", optarg);
            break;
        case kStats: o.stats = true; break;
        // Three states: -1 when neither option is given, 1 to force the line, 0 to suppress it.
        case kProgress: o.progress = 1; break;
        case kNoProgress: o.progress = 0; break;
        case kCheck: o.check = true; break;
        case kList: o.list = true; break;
        case kModuleDir:
            if (optarg[0] == '\0') usage_error("--module-dir: empty directory name%s", "");
            o.moddir = optarg;
            break;
        case kDetect: o.detect = true; break;
        case kMixed:
            // An empty mixed stands for "no --mixed" in check_combinations.
            if (optarg[0] == '\0') usage_error("--mixed: empty profile name%s", "");
            o.mixed = optarg;
            break;
        case kFormat: {
            static const char *const names[] = {"text", "tsv"};
            static const int bits[] = {0, 1};
            o.format_tsv = pick("--format", optarg, names, bits, 2, "text or tsv") != 0;
            break;
        }
        case 'h': return Parsed::help;
        case 'V': return Parsed::version;
        case ':':
        default: {
            // A long option is named as given; a short one by optopt, as it
            // may stand inside a cluster such as -cx.
            const char *arg = argv[optind - 1];
            bool is_long = optopt == 0 || optopt >= 256 || std::strncmp(arg, "--", 2) == 0;
            std::string name = is_long ? std::string(arg) : std::string("-") + static_cast<char>(optopt);
            // Each usage_error here throws, so the tests that follow are reached only when a
            // missing value is not the problem.
            if (c == ':') usage_error("option '%s' needs a value", name.c_str());
            // A known long option given a value it does not take
            // (--version=3): named without the value.
            const size_t eq = name.find('=');
            if (is_long && optopt != 0 && eq != std::string::npos)
                usage_error("option '%s' takes no value", name.substr(0, eq).c_str());
            usage_error("unknown option '%s'", name.c_str());
        }
        }
    }
    // By default getopt_long has moved the operands behind the options, keeping their order, so
    // they start at optind. A lone "-" is an operand and is stored as it is.
    for (int i = optind; i < argc; i++) o.files.emplace_back(argv[i]);
    return Parsed::run;
}

// The result has at least one element: an empty string gives one empty name, and "BIG5,,CP950"
// gives three with an empty one in the middle. Names are not checked here.
std::vector<std::string> target_list(const std::string &to) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        // Once a "//" has been seen in the current item, the whole rest is that item, so only the
        // last target can carry suffixes. "BIG5,CP950//IGNORE" splits at 4 into two targets; in
        // "BIG5//IGNORE,TRANSLIT" the "//" at 4 precedes the comma at 12, so it stays whole.
        size_t comma = to.find(',', pos);
        // A comma inside a suffix list ("BIG5//IGNORE,TRANSLIT") belongs to it.
        if (comma != std::string::npos && to.rfind("//", comma) != std::string::npos && to.rfind("//", comma) >= pos)
            comma = std::string::npos;
        out.push_back(to.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) return out;
        pos = comma + 1;
    }
}

// Changes nothing in o, and stops at the first rule broken, so one message comes out even when
// several rules are.
void check_combinations(const Options &o) {
    if (o.null_flag >= 0 && !o.string_mode) usage_error("--null applies only with --string%s", "");
    if (o.string_mode) {
        if (o.check) usage_error("--check and --string do not go together%s", "");
        // The tests look at bits, not at whether an option was typed: --illegal=stop,
        // --unmappable=replace and --restore-hex=none all store 0 and pass.
        if ((o.illegal & ~ILLEGAL_REPLACE_CHAR) != 0 || o.unmappable != 0 || o.restore != 0 || o.discard_all ||
            (o.raw & ~static_cast<unsigned long>(kStringFlags)) != 0)
            usage_error("--string honours only --illegal=stop|replace, --null and --flags 0x0001 and 0x0002%s", "");
        int sfx = 0;
        char canon[ICVH_NAME_MAX + 1];
        // Only a suffix found on a name the call accepts is refused here; a nonzero return is
        // passed over without a message.
        if (icvh_canonical_name(o.to.c_str(), 1, canon, sizeof canon, &sfx) == 0 && sfx != 0)
            usage_error("--string takes no //IGNORE or //TRANSLIT on '%s'", o.to.c_str());
    }
    // Any -o counts, even "-o -", because only an empty output means it was not given.
    if (o.detect && (o.check || o.string_mode || !o.output.empty()))
        usage_error("--detect writes a report on standard output; it takes no --check, --string or -o%s", "");
    if (!o.mixed.empty() && (o.from_given || o.check || o.string_mode || o.detect || o.restore != 0))
        usage_error("--mixed reads UTF-8 and its profile line by line; it takes no -f, --check, --string, "
                    "--detect or --restore-hex%s",
                    "");
    // A comma within a suffix list does not count as a second target, since target_list keeps it
    // in one item.
    if (target_list(o.to).size() > 1 && !o.check)
        usage_error("several targets ('%s') go only with --check", o.to.c_str());
    // With several targets, this point is reached only if --check is set; otherwise the rule above
    // has already thrown.
    if (target_list(o.to).size() > 1 && (o.restore != 0 || o.string_mode))
        usage_error("--check against several targets takes no --restore-hex or --string%s", "");
    // --format=text without --detect passes, because it leaves the field at its default.
    if (o.format_tsv && !o.detect) usage_error("--format applies only with --detect%s", "");
    if (o.check && !o.output.empty())
        usage_error("--check writes no output; -o '%s' makes no sense with it", o.output.c_str());
}

} // namespace icvconv
