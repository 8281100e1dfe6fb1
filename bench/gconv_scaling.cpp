// Calls per second of glibc's iconv(3) through the gconv adapter (ICV-BIG5)
// and through glibc's own BIG5, from UCS-2LE, UTF-8 and WCHAR_T (glibc's
// step to INTERNAL, then each engine's step; from WCHAR_T, INTERNAL itself,
// each engine's step alone) and back to UCS-2LE, UTF-16LE
// and UTF-8 (each one direct step of the adapter), to UTF-16BE (the
// adapter's step to INTERNAL, then glibc's loaded step) and to WCHAR_T
// (INTERNAL itself: each engine's step alone), with 1, 2, 8 and
// 14 threads converting at once on descriptors of their own.  Short calls
// (16 characters) show what a call costs beyond the conversion; long calls
// (4096 characters) the conversion itself.  Each round measures every case
// once, interleaved; the best round counts.  Outputs are compared first.
//
// --profile P measures the adapter's charset ICV-P (ICV-BIG5-HKSCS, say)
// instead, on the same text, still beside glibc's BIG5.
//
//   gconv_scaling [--gconv-dir DIR] [--sample PATH] [--threads 1,2,8,14]
//                 [--rounds N] [--seconds S] [--only short|long]
//                 [--direction encode|decode] [--profile P] [--out FILE]
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ICV_BENCH_SAMPLE
#define ICV_BENCH_SAMPLE ""
#endif

namespace {

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "gconv_scaling: %s\n", msg.c_str());
    exit(1);
}

struct Options {
    std::string gconv_dir, sample = ICV_BENCH_SAMPLE, out, only, direction, ours = "ICV-BIG5";
    std::vector<int> threads{1, 2, 8, 14};
    int rounds = 5;
    double seconds = 0.3;
};

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--gconv-dir") {
            o.gconv_dir = value();
        } else if (a == "--sample") {
            o.sample = value();
        } else if (a == "--only") {
            o.only = value();
            if (o.only != "short" && o.only != "long") die("--only: short or long");
        } else if (a == "--direction") {
            o.direction = value();
            if (o.direction != "encode" && o.direction != "decode") die("--direction: encode or decode");
        } else if (a == "--profile") {
            o.ours = "ICV-" + value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--rounds") {
            o.rounds = std::max(1, atoi(value().c_str()));
        } else if (a == "--seconds") {
            o.seconds = std::max(0.01, atof(value().c_str()));
        } else if (a == "--threads") {
            o.threads.clear();
            std::stringstream ss(value());
            for (std::string t; std::getline(ss, t, ',');)
                if (atoi(t.c_str()) > 0) o.threads.push_back(atoi(t.c_str()));
            if (o.threads.empty()) die("--threads: no thread count");
        } else {
            die("unknown option " + a);
        }
    }
    if (o.gconv_dir.empty()) {
        // Beside the program: bin/../lib/icv/gconv, as in the build tree.
        o.gconv_dir =
            (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib/icv/gconv").string();
    }
    return o;
}

using bytes = std::string;

bytes convert(const char *to, const bytes &in, const char *from = "UCS-2LE") {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open ") + to + ": " + strerror(errno));
    std::vector<char> buf(in.size() * 4 + 16);
    char *ip = const_cast<char *>(in.data()), *op = buf.data();
    size_t il = in.size(), ol = buf.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return bytes();
    return bytes(buf.data(), op);
}

// The text in one charset, cut into calls of a number of characters each.
struct Text {
    bytes data;
    std::vector<size_t> lengths; // bytes of each character
    std::vector<std::pair<size_t, size_t>> calls(size_t chars) const {
        std::vector<std::pair<size_t, size_t>> r;
        size_t at = 0;
        for (size_t i = 0; i + chars <= lengths.size(); i += chars) {
            size_t len = 0;
            for (size_t k = i; k < i + chars; ++k) len += lengths[k];
            r.emplace_back(at, len);
            at += len;
        }
        return r;
    }
};

// The sample's characters on which both converters agree, one at a time,
// repeated to 64 KiB of UCS-2LE; *big5 gets the same characters in Big5.
Text common_text(const std::string &sample, const char *ours, Text *big5) {
    std::ifstream f(sample, std::ios::binary);
    if (!f) die("cannot read the sample " + sample + " (--sample PATH)");
    const bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Text text, coded;
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        const bytes ch = all.substr(i, 2);
        if (ch == bytes("\xff\xfe", 2)) continue;
        const bytes a = convert(ours, ch);
        if (a.empty() || a != convert("BIG5", ch)) continue;
        if (convert("UCS-2LE", a, ours) != ch || convert("UCS-2LE", a, "BIG5") != ch) continue;
        text.data += ch;
        text.lengths.push_back(2);
        coded.data += a;
        coded.lengths.push_back(a.size());
    }
    if (text.lengths.size() < 16) die("too few characters in common in the sample");
    Text repeated;
    *big5 = Text();
    while (repeated.data.size() < 64 * 1024) {
        repeated.data += text.data;
        repeated.lengths.insert(repeated.lengths.end(), text.lengths.begin(), text.lengths.end());
        big5->data += coded.data;
        big5->lengths.insert(big5->lengths.end(), coded.lengths.begin(), coded.lengths.end());
    }
    return repeated;
}

// The same characters in another charset, character by character.
Text recoded(const Text &ucs2, const char *to) {
    Text t;
    for (size_t i = 0; i < ucs2.lengths.size(); ++i) {
        const bytes ch = convert(to, ucs2.data.substr(2 * i, 2));
        if (ch.empty()) die(std::string("cannot convert the text to ") + to);
        t.data += ch;
        t.lengths.push_back(ch.size());
    }
    return t;
}

struct Case {
    const char *label;
    size_t chars;
    int decode;         // from the Big5 charset to `target`
    const char *target; // when decoding; the source when encoding
    const Text *text;   // when encoding
};

// Calls per second of `threads` threads, each converting calls of `chars`
// characters from its own place in the text on its own descriptor.
double measure(const char *to, const char *from, const Text &text, size_t chars, int threads, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<unsigned long long> calls(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    const std::vector<std::pair<size_t, size_t>> slices = text.calls(chars);
    const size_t slots = slices.size();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            iconv_t cd = iconv_open(to, from);
            if (cd == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv_open ") + to);
            std::vector<char> out(chars * 4 + 16);
            size_t slot = static_cast<size_t>(t) * 7 % slots;
            unsigned long long n = 0;
            ++ready;
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                char *ip = const_cast<char *>(text.data.data()) + slices[slot].first, *op = out.data();
                size_t il = slices[slot].second, ol = out.size();
                if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) die("conversion failed");
                if (++slot == slots) slot = 0;
                ++n;
            }
            calls[static_cast<size_t>(t)] = n;
            iconv_close(cd);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto &th : pool) th.join();
    unsigned long long total = 0;
    for (unsigned long long n : calls) total += n;
    return static_cast<double>(total) / elapsed;
}

std::string millions(double v) {
    char b[32];
    snprintf(b, sizeof b, "%.2f M", v / 1e6);
    return b;
}

} // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    // Before anything in the process loads a conversion: glibc reads
    // GCONV_PATH only once.
    setenv("GCONV_PATH", o.gconv_dir.c_str(), 1);

    const char *const ours = o.ours.c_str();
    Text big5;
    const Text text = common_text(o.sample, ours, &big5);
    if (convert(ours, text.data) != convert("BIG5", text.data) || convert("BIG5", text.data) != big5.data)
        die(o.ours + " and BIG5 disagree on the text");
    // To each target: its name and how the adapter gets there.
    const struct {
        const char *name, *way;
    } targets[] = {{"UCS-2LE", "a direct step"},
                   {"UTF-16LE", "a direct step; glibc's BIG5 through its loaded step"},
                   {"UTF-8", "a direct step"},
                   {"UTF-16BE", "through INTERNAL and glibc's loaded step"},
                   {"WCHAR_T", "INTERNAL itself: the adapter's step alone, glibc's BIG5 alone"}};
    for (const auto &target : targets)
        if (convert(target.name, big5.data, ours) != convert(target.name, big5.data, "BIG5"))
            die(o.ours + " and BIG5 disagree on the text read into " + target.name);

    // From each source: its name, how the adapter is reached, the text.
    const Text utf8 = recoded(text, "UTF-8"), wide = recoded(text, "WCHAR_T");
    const struct {
        const char *name, *way;
        const Text *text;
    } sources[] = {{"UCS-2LE", "glibc's step to INTERNAL, then each engine's step", &text},
                   {"UTF-8", "glibc's step to INTERNAL, then each engine's step", &utf8},
                   {"WCHAR_T", "INTERNAL itself: each engine's step alone", &wide}};
    for (const auto &source : sources)
        if (convert(ours, source.text->data, source.name) != big5.data)
            die(o.ours + " disagrees on the text from " + source.name);

    std::vector<Case> cases;
    std::vector<std::string> labels; // of the cases
    for (int decode = 0; decode < 2; ++decode) {
        if (!o.direction.empty() && decode != (o.direction == "decode")) continue;
        if (!decode) {
            for (const auto &source : sources) {
                for (const size_t chars : {16, 4096}) {
                    if (o.only == (chars == 16 ? "long" : "short")) continue;
                    labels.push_back(
                        std::string(chars == 16 ? "short calls (16 characters)" : "long calls (4096 characters)") +
                        ", from " + source.name + " (" + source.way + ")");
                    cases.push_back({nullptr, chars, 0, source.name, source.text});
                }
            }
            continue;
        }
        for (const auto &target : targets) {
            for (const size_t chars : {16, 4096}) {
                if (o.only == (chars == 16 ? "long" : "short")) continue;
                labels.push_back(
                    std::string(chars == 16 ? "short calls (16 characters)" : "long calls (4096 characters)") +
                    ", to " + target.name + " (" + target.way + ")");
                cases.push_back({nullptr, chars, 1, target.name, nullptr});
            }
        }
    }
    for (size_t c = 0; c < cases.size(); ++c) cases[c].label = labels[c].c_str();
    const char *engines[] = {ours, "BIG5"};
    const size_t nc = cases.size(), nt = o.threads.size(), ne = std::size(engines);
    std::vector<double> best(nc * nt * ne, 0);
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t c = 0; c < nc; ++c)
            for (size_t t = 0; t < nt; ++t)
                for (size_t e = 0; e < ne; ++e) {
                    // Alternate which engine goes first.
                    const size_t ee = (e + static_cast<size_t>(round)) % ne;
                    double &b = best[(c * nt + t) * ne + ee];
                    const Case &k = cases[c];
                    b = std::max(b, k.decode
                                        ? measure(k.target, engines[ee], big5, k.chars, o.threads[t], o.seconds)
                                        : measure(engines[ee], k.target, *k.text, k.chars, o.threads[t], o.seconds));
                }
        fprintf(stderr, "gconv_scaling: round %d of %d\n", round + 1, o.rounds);
    }

    std::ostringstream r;
    r << "# glibc iconv(3): the gconv adapter " << o.ours << " and glibc's BIG5\n\n"
      << "Calls per second, all threads together, each thread on a descriptor of its own, from UCS-2LE, UTF-8 and "
         "WCHAR_T to the Big5 charset and back; best of "
      << o.rounds << " interleaved rounds of " << o.seconds << " s per case, on " << std::thread::hardware_concurrency()
      << " hardware threads (a shared machine: compare within a run).\n";
    for (size_t c = 0; c < nc; ++c) {
        r << "\n## " << cases[c].label << "\n\n| threads | " << o.ours << " | BIG5 | " << o.ours
          << " / BIG5 |\n|---:|---:|---:|---:|\n";
        for (size_t t = 0; t < nt; ++t) {
            const double adapter = best[(c * nt + t) * ne], glibc = best[(c * nt + t) * ne + 1];
            char ratio[16];
            snprintf(ratio, sizeof ratio, "%.2f", adapter / glibc);
            r << "| " << o.threads[t] << " | " << millions(adapter) << " | " << millions(glibc) << " | " << ratio
              << " |\n";
        }
    }
    fputs(r.str().c_str(), stdout);
    if (!o.out.empty()) {
        std::ofstream f(o.out);
        f << r.str();
        if (!f) die("cannot write " + o.out);
    }
    return 0;
}
