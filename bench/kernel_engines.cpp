// The module's objects linked into the benchmark, once per kernel, each
// engine setting the kernel pointer before it converts.
#include "kernel_engines.h"

#include "big5_kernels/kernels.h"

namespace bench {

namespace {

namespace k = icv::big5_kernels;

// Wraps an engine built on the linked module objects so that its conversions run with one
// particular kernel. make_kernel_engines() builds a wrapper for each usable kernel, and both
// convert calls write k::chosen_kernel before they delegate. That pointer is shared by all
// wrappers and keeps the last value written, so runs of different wrappers must not overlap.
class Forced final : public Engine {
public:
    Forced(const k::kernel *kern, std::unique_ptr<Engine> inner)
        : Engine(inner->name()), kern_(kern), inner_(std::move(inner)) {}
    size_t convert(const char16_t *in, size_t n, uint8_t *out, size_t cap) override {
        k::chosen_kernel = kern_;
        return pass(inner_->convert(in, n, out, cap));
    }
    size_t convert_small(const char16_t *in, size_t n, uint8_t *out, size_t cap, size_t room) override {
        k::chosen_kernel = kern_;
        return pass(inner_->convert_small(in, n, out, cap, room));
    }
    bool has_open_cycle() const override { return false; }
    size_t open_convert_close(const char16_t *, size_t, uint8_t *, size_t) override { return fail("not measured"); }

private:
    // Hands the inner engine's error text to this object's own fail() when the result is FAILED;
    // other results go through unchanged.
    size_t pass(size_t r) { return r == FAILED ? fail(inner_->error()) : r; }
    const k::kernel *kern_;
    std::unique_ptr<Engine> inner_;
};

} // namespace

std::vector<KernelEngine> make_kernel_engines(int flags) {
    static ModuleApi linked; // the engines keep a reference
    linked.path = "the module's objects, linked in";
    linked.open = _icv_open;
    linked.open_attr = _icv_open_attr;
    linked.iconv = _icv_iconv;
    linked.close = _icv_close;
    linked.iconvstr = _icv_iconvstr;
    linked.big5_tab = unicode_big5_tab;
    std::vector<KernelEngine> v;
    for (size_t i = 0; i < k::built_kernels_count; ++i) {
        const k::kernel *kern = k::built_kernels[i];
        // Kernels that can't run on this processor get no entry, so the result may be shorter than
        // built_kernels.
        if (!k::runs_here(*kern)) continue;
        auto inner = make_module_engine(linked, flags, std::string("module ") + kern->name, nullptr);
        if (inner) v.push_back({kern->name, std::make_unique<Forced>(kern, std::move(inner))});
    }
    return v;
}

// Reads the pointer that Forced overwrites, so it gives the load-time choice only until a forced
// engine has converted.
std::string chosen_kernel_name() { return k::chosen_kernel->name; }

} // namespace bench
