// The converters under test, behind one small interface: this module loaded
// as a host loads it, the C library's iconv, ICU, encoding_rs (when built)
// and the ideal direct-table kernel.
#ifndef ICV_BENCH_ENGINES_H
#define ICV_BENCH_ENGINES_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "icv/icv.h"

namespace bench {

inline constexpr size_t FAILED = static_cast<size_t>(-1);

// The running program's directory (the build tree's bin/, beside lib/),
// "." when it cannot be read.
inline std::string exe_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

struct ModuleApi {
    void *handle = nullptr;
    std::string path;
    generic_iconv_state *(*open)(void) = nullptr;
    generic_iconv_state *(*open_attr)(int, void *) = nullptr;
    size_t (*iconv)(generic_iconv_state *, char **, size_t *, char **, size_t *) = nullptr;
    void (*close)(generic_iconv_state *) = nullptr;
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    const code_pair *big5_tab = nullptr; // unicode_big5_tab
};

// dlopen()s the module and resolves its entry points; false with *err set.
bool load_module(const std::string &path, ModuleApi *api, std::string *err);

// 64K-entry direct table (0 = no mapping) built from unicode_big5_tab.
std::vector<uint16_t> build_direct_table(const ModuleApi &api);

class Engine {
public:
    virtual ~Engine() = default;
    const std::string &name() const { return name_; }
    const std::string &error() const { return error_; }

    // All of in (n units) in one call into out; bytes written or FAILED.
    virtual size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) = 0;
    // All of in, each call offered only `room` bytes of output; the outputs
    // are laid end to end in out.  Bytes written or FAILED.
    virtual size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) = 0;
    // One open / convert / close cycle on a fresh handle.
    virtual bool has_open_cycle() const { return true; }
    virtual size_t open_convert_close(const char16_t *in, size_t n, uint8_t *out, size_t cap) = 0;

protected:
    explicit Engine(std::string name) : name_(std::move(name)) {}
    size_t fail(std::string msg) {
        error_ = std::move(msg);
        return FAILED;
    }
    std::string name_;
    std::string error_;
};

// flags 0 opens with _icv_open, anything else with _icv_open_attr.
std::unique_ptr<Engine> make_module_engine(const ModuleApi &api, int flags, std::string name, size_t *last_result);
// tocode e.g. "BIG5", "BIG5//TRANSLIT", "BIG5//IGNORE"; null when iconv_open fails.
std::unique_ptr<Engine> make_glibc_engine(const std::string &tocode, std::string name);
// ICU's "big5" with "?" as the substitution; null when it cannot be opened.
std::unique_ptr<Engine> make_icu_engine(std::string name, std::string *canonical_name);
// Null when the benchmark was built without encoding_rs.
std::unique_ptr<Engine> make_encoding_rs_engine(std::string name);
std::unique_ptr<Engine> make_ideal_engine(const std::vector<uint16_t> &table, std::string name);

// What the engines should produce, from the direct table: '?' per
// unmappable character, nothing, or "NI--hh" per input byte.
enum class Unmappable { question_mark, discard, hex_escape };
std::vector<uint8_t> reference_output(const std::vector<uint16_t> &table, const std::u16string &in, Unmappable mode);

bool encoding_rs_available();
std::string icu_version();
std::string glibc_version();

} // namespace bench

#endif
