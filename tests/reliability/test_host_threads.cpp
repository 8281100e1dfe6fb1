// The host layer from many threads at once: conversions opened by name
// (aliases and suffixes included) share one loaded module, and every
// conversion, control request and string conversion gives the result
// computed before the threads start.  Run under ThreadSanitizer by
// tools/ci/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "icv/host.h"
#include "rel_support.h"

namespace {

using rel::bytes;

const char *moddir() { return ICV_REL_MODULE_DIR; }

// Equality takes in the error code, so err must hold 0 whenever the call succeeded; a leftover
// errno would make equal conversions differ.
struct result {
    bytes out;
    size_t ret;
    int err;
    bool operator==(const result &o) const { return out == o.out && ret == o.ret && err == o.err; }
};

// Converts the whole input in one call into 256 bytes, with no resuming after E2BIG, so inputs
// must stay short.
result convert(icvh_conv *cd, const bytes &in) {
    char buf[256];
    char *ip = const_cast<char *>(in.data()), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    errno = 0;
    const size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
    // Saved before the reset on the next line, which may change errno. That reset drops any
    // conversion state, so the same handle can be used again.
    const int err = r == static_cast<size_t>(-1) ? errno : 0;
    icvh_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return {bytes(buf, static_cast<size_t>(op - buf)), r, err};
}

result convert_str(const char *to, const bytes &in, int flags) {
    char buf[256];
    size_t il = in.size(), ol = sizeof buf;
    errno = 0;
    const size_t r = icvh_iconvstr("UCS-2LE", to, moddir(), in.data(), &il, buf, &ol, flags);
    return {bytes(buf, sizeof buf - ol), r, r == static_cast<size_t>(-1) ? errno : 0};
}

TEST(HostThreads, SharedModuleAtOnce) {
    const char *targets[] = {"BIG5", "big-five", "CSBIG5//IGNORE", "BIG5//TRANSLIT"};
    const bytes in = rel::u16({'A', 0x4E00, 0x00E9, 0xD800, 'B'});
    std::vector<result> want, want_str;
    for (const char *t : targets) {
        // Expectations are taken under the name UnicodeLittle while the workers open UCS-2LE, so a
        // match also shows that both names convert alike.
        icvh_conv *cd = icvh_open("UnicodeLittle", t, moddir());
        ASSERT_NE(cd, nullptr) << t << ": " << icvh_error();
        want.push_back(convert(cd, in));
        icvh_close(cd);
        want_str.push_back(convert_str(t, in, ILLEGAL_REPLACE_CHAR));
    }
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> bad{0};
    std::latch start(kThreads);
    auto worker = [&](int id) {
        // Holds each worker until all eight have arrived, so that their first opens overlap.
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // Neighbouring threads start on different names: in round 0 thread 1 takes big-five,
            // and so does thread 5, since 5 % 4 is 1.
            const size_t t = static_cast<size_t>(id + round) % std::size(targets);
            icvh_conv *cd = icvh_open("UCS-2LE", targets[t], moddir());
            if (cd == nullptr) {
                ++bad;
                continue;
            }
            // Must come before the flags are changed below, because want was computed with the
            // flags the opened name gave.
            if (!(convert(cd, in) == want[t])) ++bad;
            int flags = ILLEGAL_DISCARD, got = 0;
            if (icvh_ctl(cd, CTL_SET_FLAGS, &flags) != 0 || icvh_ctl(cd, CTL_GET_FLAGS, &got) != 0 ||
                got != ILLEGAL_DISCARD)
                ++bad;
            if (icvh_close(cd) != 0) ++bad;
            if (!(convert_str(targets[t], in, ILLEGAL_REPLACE_CHAR) == want_str[t])) ++bad;
            // A refused name fails in this thread without disturbing others.
            if (icvh_open("UCS-2LE", "../BIG5", moddir()) != nullptr || errno != EINVAL) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
