// Replays a table of iconv(3) calls from one of the adapter's charsets
// (ICV-BIG5 unless named) to the Unicode targets and prints what every call
// did, one line per replay: the return value, errno, the input consumed and
// the output.  Run once where glibc finds the adapter's direct steps and
// once where it finds only the steps through INTERNAL (GCONV_PATH decides),
// the two transcripts must agree.  Lines starting with "route" name the
// steps glibc chose for each target.  The inputs mean different things in
// each profile: bytes that are illegal in one are characters in another.
//
//   gconv_replay [CHARSET [K/N]]
//
// With K/N, only the K-th of N shares of the targets and modes (N runs with
// K from 0 to N-1 replay each once): so each profile can replay a share
// where a replay of all is too slow (the sanitized builds).
#include <gconv.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::string;

std::string hex(const bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Long outputs are shown by their length and a digest.
std::string show(const bytes &b) {
    if (b.size() <= 48) return hex(b);
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : b) h = (h ^ c) * 0x100000001b3u;
    char buf[64];
    snprintf(buf, sizeof buf, "%zu#%016llx", b.size(), static_cast<unsigned long long>(h));
    return buf;
}

struct Transcript {
    std::string text;
    bytes out; // all output, for the digest of long replays
    size_t calls = 0;
    bool brief = false; // long input: the calls are summed up

    // One iconv(3) call on [in + at, in + end) with `room` bytes of output;
    // the input consumed.
    size_t call(iconv_t cd, const bytes &in, size_t at, size_t end, size_t room) {
        std::vector<char> buf(room + 1, '\x5a');
        char *ip = const_cast<char *>(in.data()) + at, *op = buf.data();
        size_t il = end - at, ol = room;
        errno = 0;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        note(r, err, end - at - il, bytes(buf.data(), op));
        return end - at - il;
    }

    // A reset: no input, and no output buffer or one of `room` bytes.
    void reset(iconv_t cd, bool with_buffer, size_t room) {
        std::vector<char> buf(room + 1);
        char *op = buf.data();
        size_t ol = room;
        errno = 0;
        const size_t r =
            with_buffer ? iconv(cd, nullptr, nullptr, &op, &ol) : iconv(cd, nullptr, nullptr, nullptr, nullptr);
        note(r, r == static_cast<size_t>(-1) ? errno : 0, 0, bytes(buf.data(), op));
    }

    void note(size_t r, int err, size_t used, const bytes &written) {
        ++calls;
        out += written;
        char head[64];
        snprintf(head, sizeof head, "%lld/%d/%zu/", static_cast<long long>(r), err, used);
        const std::string one = head + show(written);
        if (!brief || calls <= 4) text += " " + one;
        last = one;
    }
    std::string last;

    std::string finish() const {
        if (!brief) return text;
        return text + " ... calls " + std::to_string(calls) + " last " + last + " all " + show(out);
    }
};

struct Input {
    const char *name;
    bytes b;
};

std::vector<Input> inputs() {
    const bytes text = "ab\xa4\xa4\xa4\xe5\n\xa4@x\xa1@y\xa4\x40\xa4Q\xb3\x6fZ";
    bytes clean_long, dirty_long, marked_long;
    for (int i = 0; i < 1200; ++i) {
        clean_long += text;
        dirty_long += text + (i % 3 ? "" : "\x80\xa4\n");
        marked_long += text + (i % 5 ? "" : "?\xff");
    }
    return {
        {"empty", ""},
        {"text", text},
        {"nul", bytes("A\0\xa4\x40", 4)},
        {"illegal inside", "A\xa4\x40\x80\xa4\xa4"
                           "B"},
        {"illegal first", "\xff\xa4\x40"
                          "A"},
        {"illegal last", "A\xa4\x40\x80"},
        {"illegal last, several", "A\xa4\x40\x80\xa4\n\xff"},
        {"bad trail", "\xa4\x40\xa4\x30Z"},
        {"unmapped code", "A\xc8\x40\xa4\x40"},
        {"cut off", "A\xa4\x40\xa4"},
        {"illegal then cut off", "A\x80\xa4"},
        {"only illegal", "\x80\xff\xa0"},
        {"dense", "\xa4\x40\x80\xff\xa0\xa4\x40\x80\xa4\x40\xa0"
                  "c"},
        {"question marks", "A?\x80\xa4\x40\xa4?\xff\xa4\xa4"},
        {"question marks, illegal last", "?\x80?\x80\xa4\xa4\xff"},
        {"leads before single bytes", "A\xa4\xff\x80\xa4\x80"
                                      "B\xa4\xff"},
        {"low leads", "\x81\x40\x81\x80\x87\x30?\xa3\xe1\xfe\xa0"},
        {"long clean", clean_long},
        {"long illegal", dirty_long},
        {"long question marks", marked_long},
    };
}

// (UTF-16BE and ISO-8859-1, which lacks most of Big5, are glibc's loaded
// steps after the adapter's step to INTERNAL.)
const char *const targets[] = {"UCS-2LE", "UNICODELITTLE", "UCS-2",    "UTF-16LE",  "UTF16LE",
                               "UTF-8",   "UTF8",          "UTF-16BE", "ISO-8859-1"};
const char *const suffixes[] = {"", "//IGNORE", "//TRANSLIT", "//TRANSLIT//IGNORE"};

// Calls with `room` bytes each, on from where the last stopped, until the
// input is used up, a call takes nothing or `most` calls are made.
void rooms(iconv_t cd, const bytes &in, size_t room, size_t most, Transcript &t) {
    size_t at = 0;
    for (size_t i = 0; i < most && at < in.size(); ++i) {
        const size_t used = t.call(cd, in, at, in.size(), room);
        if (used == 0) break;
        at += used;
    }
    if (in.empty()) t.call(cd, in, 0, 0, room);
}

// Input in pieces of `chunk` bytes and output rooms of `room` bytes, as a
// program reading blocks does: what a call leaves goes with the next piece.
void pieces(iconv_t cd, const bytes &in, size_t chunk, size_t room, Transcript &t) {
    size_t at = 0, read = 0;
    while (read < in.size()) {
        read = std::min(in.size(), read + chunk);
        for (int i = 0; i < 100000 && at < read; ++i) {
            const size_t used = t.call(cd, in, at, read, room);
            if (used == 0) break;
            at += used;
        }
    }
}

// A call, the resets, and a call again.
void resets(iconv_t cd, const bytes &in, Transcript &t) {
    t.call(cd, in, 0, in.size(), 7);
    t.reset(cd, false, 0);
    t.reset(cd, true, 0);
    t.reset(cd, true, 8);
    const size_t used = t.call(cd, in, 0, in.size(), in.size() * 4 + 8);
    t.call(cd, in, used, in.size(), in.size() * 4 + 8);
}

void replay(const char *from, const char *to, const Input &in) {
    const bool long_input = in.b.size() > 1000;
    struct Scheme {
        std::string name;
        int kind; // 0 rooms, 1 pieces, 2 resets
        size_t a, b;
    };
    std::vector<Scheme> schemes;
    if (long_input) {
        for (size_t room : {1, 2, 3, 7, 1000, 40000, 200000}) schemes.push_back({"room", 0, room, 0});
        schemes.push_back({"pieces", 1, 4096, 1000});
        schemes.push_back({"pieces", 1, 333, 100000});
    } else {
        for (size_t room = 0; room <= 9; ++room) schemes.push_back({"room", 0, room, 0});
        schemes.push_back({"room", 0, 256, 0});
        for (size_t chunk : {1, 2, 3}) schemes.push_back({"pieces", 1, chunk, 5});
        schemes.push_back({"pieces", 1, 2, 1});
        schemes.push_back({"resets", 2, 0, 0});
    }
    for (const Scheme &s : schemes) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            printf("%s | %s | cannot open\n", to, in.name);
            continue;
        }
        Transcript t;
        t.brief = long_input;
        // (Through INTERNAL a call on long input converts a round of glibc's
        // buffer between the steps whatever the room: tiny rooms make the
        // first calls only.)
        if (s.kind == 0) rooms(cd, in.b, s.a, long_input && s.a < 100 ? 300 : 100000, t);
        if (s.kind == 1) pieces(cd, in.b, s.a, s.b, t);
        if (s.kind == 2) resets(cd, in.b, t);
        printf("%s | %s | %s %zu %zu |%s\n", to, in.name, s.name.c_str(), s.a, s.b, t.finish().c_str());
        iconv_close(cd);
    }
}

} // namespace

int main(int argc, char **argv) {
    const char *const from = argc > 1 ? argv[1] : "ICV-BIG5";
    unsigned share = 0, shares = 1;
    if (argc > 2 && (sscanf(argv[2], "%u/%u", &share, &shares) != 2 || share >= shares)) {
        fprintf(stderr, "gconv_replay: %s: not a share K/N with K < N\n", argv[2]);
        return 2;
    }
    for (const char *to : targets) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            printf("route %s: none\n", to);
            continue;
        }
        // glibc's descriptor is the <gconv.h> form.
        const auto *info = reinterpret_cast<const __gconv_info *>(cd);
        printf("route %s:", to);
        for (size_t i = 0; i < info->__nsteps; ++i)
            printf(" %s>%s", info->__steps[i].__from_name, info->__steps[i].__to_name);
        printf("\n");
        iconv_close(cd);
    }
    const std::vector<Input> in = inputs();
    // Target and mode shift against each other from share to share, so that
    // each share holds every target and every mode.
    for (size_t t = 0; t < std::size(targets); ++t)
        for (size_t m = 0; m < std::size(suffixes); ++m)
            if ((t + m) % shares == share)
                for (const Input &i : in) replay(from, (std::string(targets[t]) + suffixes[m]).c_str(), i);
    return fflush(stdout) == 0 ? 0 : 1;
}
