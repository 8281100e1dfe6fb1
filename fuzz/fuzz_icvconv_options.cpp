// icvconv's option parsing on arbitrary command lines: the input's bytes,
// split at NUL bytes, are the arguments.  Parsing either throws a usage
// error with a message or gives options within their bounds; it never
// crashes, reads outside an argument or leaks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "icv/generic_iconv.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"icvconv"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) args.push_back(cur);
    // getopt may permute argv: give it private copies of the strings.
    std::vector<std::vector<char>> store;
    std::vector<char *> argv;
    for (const std::string &a : args) store.emplace_back(a.begin(), a.end()), store.back().push_back('\0');
    for (auto &s : store) argv.push_back(s.data());
    argv.push_back(nullptr);

    icvconv::Options o;
    try {
        const icvconv::Parsed p = icvconv::parse_options(static_cast<int>(args.size()), argv.data(), o);
        if (p != icvconv::Parsed::run) return 0;
        icvconv::check_combinations(o);
    } catch (const icvconv::UsageError &e) {
        if (e.message.empty()) std::abort();
        return 0;
    }
    if (o.buffer_size > icvconv::kMaxBufferSize) std::abort();
    if (!o.string_mode && o.null_flag >= 0) std::abort();
    if ((o.illegal & ~(ILLEGAL_DISCARD | ILLEGAL_REPLACE_CHAR | ILLEGAL_REPLACE_HEX)) != 0) std::abort();
    if ((o.restore & ~(ILLEGAL_RESTORE_HEX | NON_ID_RESTORE_HEX)) != 0) std::abort();
    if (o.check && !o.output.empty()) std::abort();
    return 0;
}
