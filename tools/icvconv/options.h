// icvconv's command line: the options and their parsing.
#ifndef ICVCONV_OPTIONS_H
#define ICVCONV_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace icvconv {

extern const char kUsage[];
constexpr size_t kMaxBufferSize = 4 * 1024 * 1024;

struct Options {
    std::string from = "UCS-2LE";
    std::string to = "BIG5";
    std::string output;
    std::string moddir;
    int illegal = 0;    // flag bits chosen by --illegal
    int unmappable = 0; // by --unmappable
    int restore = 0;    // by --restore-hex
    bool discard_all = false;
    unsigned long raw = 0;
    bool string_mode = false;
    int null_flag = -1; // -1 not given
    size_t buffer_size = 0;
    bool stats = false;
    int progress = -1;
    bool check = false;
    bool list = false;
    bool detect = false;
    bool format_tsv = false; // --format=tsv (--detect)
    std::string mixed;       // --mixed=PROFILE
    bool from_given = false;
    std::vector<std::string> files;
};

// A usage error: the message, without the program name or the hint.
struct UsageError {
    std::string message;
};

enum class Parsed { run, help, version };

// Parses argv into o (getopt_long, reinitialised on every call).  Throws
// UsageError for anything a person must correct.
Parsed parse_options(int argc, char **argv, Options &o);

// The targets of a -t list ("BIG5,CP950"); a single name gives one.
std::vector<std::string> target_list(const std::string &to);

// Refuses combinations of options that cannot be honoured; throws
// UsageError.
void check_combinations(const Options &o);

} // namespace icvconv

#endif
