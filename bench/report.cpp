// Rendering the timings as the console table, results.md, results.tsv and the chart.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

// Turns a Report's measurements into text: padded pipe tables, a goals list, a tab-separated file
// and an SVG bar chart. The Report methods wrap themselves in a View, which looks up measurements
// by group, engine and variant and builds the tables. A missing measurement travels as NaN through
// the divisions and is turned into a dash or a word only when it is printed. The TSV output can be
// read back by read_baseline(), so a later run can be compared with it.
std::string engine_title(const std::string &engine) {
    if (engine == "module") return "module";
    if (engine == "glibc") return "glibc iconv";
    if (engine == "icu") return "ICU";
    if (engine == "encoding_rs") return "encoding_rs";
    if (engine == "ideal") return "ideal kernel";
    return engine;
}

// Needs at least one sample, as does median(): with an empty vector there is no element to
// dereference.
double Measurement::best() const { return *std::min_element(seconds.begin(), seconds.end()); }

// Sorts a copy, so the samples keep their run order. An even count averages the middle two: 1, 2,
// 4 and 9 give (2 + 4) / 2 = 3.
double Measurement::median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

std::string Measurement::label() const {
    std::string s = engine_title(engine);
    if (!variant.empty()) s += " " + variant;
    if (!note.empty()) s += " " + note;
    return s;
}

// Rebuilds the keys of Measurement::key() from the first three columns, so it depends on the
// column order that tsv() writes. A file that can't be opened gives an empty map, and the reports
// then leave out their baseline section.
Baseline read_baseline(const std::string &tsv_path) {
    Baseline b;
    std::ifstream f(tsv_path);
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        // Column 7 is best_MBps, so a line needs at least eight fields; shorter ones, blank lines
        // included, are passed over. If a key occurs twice, the later line wins.
        if (col.size() < 8) continue;
        b[col[0] + "\t" + col[1] + "\t" + col[2]] = std::atof(col[7].c_str());
    }
    return b;
}

namespace {

std::string fmt(const char *f, double v) {
    char s[64];
    snprintf(s, sizeof s, f, v);
    return s;
}

// Keeps about three significant digits: 123.4 gives "123", 45.67 gives "45.7" and 3.14159 gives
// "3.14".
std::string mbps(double v) {
    if (v >= 100) return fmt("%.0f", v);
    if (v >= 10) return fmt("%.1f", v);
    return fmt("%.2f", v);
}

// The dash covers NaN from a missing measurement as well as infinity from a zero divisor, so
// callers can divide without checking first.
std::string ratio(double v) { return std::isfinite(v) && v > 0 ? fmt("%.2f×", v) : "—"; }

// A pipe table padded so that it reads in a terminal as well.
struct Table {
    std::vector<std::string> head;
    std::vector<std::vector<std::string>> rows;

    static size_t width(const std::string &s) {
        size_t w = 0; // code points: close enough for the symbols used here
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "2.50×" is six
        // bytes but has width 5, so byte lengths would misalign its column.
        for (unsigned char c : s) w += (c & 0xC0) != 0x80;
        return w;
    }
    std::string render() const {
        std::vector<size_t> w(head.size());
        for (size_t i = 0; i < head.size(); ++i) w[i] = width(head[i]);
        // Widths must cover the head and all rows before a line is drawn, because the padding
        // below is an unsigned subtraction that would wrap for a cell wider than its column. Cells
        // beyond the head's columns are ignored here and in line(), and short rows are filled with
        // empty cells.
        for (const auto &r : rows)
            for (size_t i = 0; i < r.size() && i < w.size(); ++i) w[i] = std::max(w[i], width(r[i]));
        auto line = [&](const std::vector<std::string> &r, bool left_first) {
            std::string s = "|";
            for (size_t i = 0; i < w.size(); ++i) {
                const std::string &c = i < r.size() ? r[i] : std::string();
                const std::string pad(w[i] - width(c), ' ');
                s += ' ';
                if (i == 0 && left_first)
                    s += c, s += pad;
                else
                    s += pad, s += c;
                s += " |";
            }
            return s + "\n";
        };
        std::string s = line(head, true);
        s += "|";
        for (size_t i = 0; i < w.size(); ++i) {
            if (i == 0) s += ':';
            // The rule spans w + 2 characters, one of them the colon, to match a cell with its
            // space on either side. The colon is on the left for the first column and on the right
            // for the others, which sets their alignment in Markdown.
            s.append(w[i] + 1, '-');
            s += i ? ":|" : "|";
        }
        s += "\n";
        for (const auto &r : rows) s += line(r, true);
        return s;
    }
};

// Lookups and tables over a borrowed Report. It holds a reference, so it must not outlive the
// report, and the pointers from find() last only while r.results is unchanged.
struct View {
    const Report &r;

    // The default empty variant selects the group's default mode. The note is not compared, and
    // the first match wins.
    const Measurement *find(const std::string &g, const std::string &e, const std::string &v = "") const {
        for (const auto &m : r.results)
            if (m.group == g && m.engine == e && m.variant == v) return &m;
        return nullptr;
    }
    double speed(const std::string &g, const std::string &e, const std::string &v = "") const {
        const Measurement *m = find(g, e, v);
        return m ? m->mbps() : NAN;
    }
    // Fastest of glibc, ICU and encoding_rs in the group's default mode.
    double fastest_peer(const std::string &g, std::string *who = nullptr) const {
        double best = NAN;
        for (const char *e : {"glibc", "icu", "encoding_rs"}) {
            const double s = speed(g, e);
            // Written as a negation because best starts as NaN: a comparison with NaN is false, so
            // the first finite speed is accepted. After that only a strictly faster peer replaces
            // it.
            if (std::isfinite(s) && !(s <= best)) {
                best = s;
                if (who) *who = engine_title(e);
            }
        }
        return best;
    }

    // One column per entry of ENGINES, then the module's speed divided by each peer, by the
    // fastest peer and by the ideal kernel. The median flag switches the speeds and the ratios
    // together.
    Table main_table(bool median) const {
        Table t;
        t.head = {"corpus"};
        for (const auto &e : ENGINES) t.head.push_back(engine_title(e));
        for (const char *p : {"÷ glibc", "÷ ICU", "÷ encoding_rs", "÷ fastest peer", "÷ ideal"})
            t.head.push_back(std::string("module ") + p);
        for (const auto &g : r.groups) {
            std::vector<std::string> row = {"(" + g.id + ") " + g.title};
            auto sp = [&](const std::string &e) {
                const Measurement *m = find(g.id, e);
                return m ? (median ? m->median_mbps() : m->mbps()) : NAN;
            };
            for (const auto &e : ENGINES) {
                const double s = sp(e);
                // A gap reads "skipped" only for encoding_rs when it was not built; other gaps
                // read "n/a".
                row.push_back(std::isfinite(s)                               ? mbps(s)
                              : (e == "encoding_rs" && !r.encoding_rs_built) ? "skipped"
                                                                             : "n/a");
            }
            const double mod = sp("module");
            // The peer is picked again here because fastest_peer() looks only at best times, while
            // this table may be showing medians.
            double peer = NAN;
            for (const char *e : {"glibc", "icu", "encoding_rs"})
                if (std::isfinite(sp(e)) && !(sp(e) <= peer)) peer = sp(e);
            for (const char *e : {"glibc", "icu", "encoding_rs"}) row.push_back(ratio(mod / sp(e)));
            row.push_back(ratio(mod / peer));
            row.push_back(ratio(mod / sp("ideal")));
            t.rows.push_back(row);
        }
        return t;
    }

    Table variant_table() const {
        Table t;
        t.head = {"corpus", "engine and mode", "MB/s", "÷ module default", "÷ fastest peer"};
        for (const auto &m : r.results) {
            if (m.variant.empty()) continue;
            // Both ratios compare the variant with default modes of the same group, so a module
            // flag that halves the speed shows 0.50× in the first.
            const double def = speed(m.group, "module");
            t.rows.push_back({"(" + m.group + ")", m.label(), mbps(m.mbps()), ratio(m.mbps() / def),
                              ratio(m.mbps() / fastest_peer(m.group))});
        }
        return t;
    }

    static double per_cycle(const Measurement &m) { return m.best() / static_cast<double>(m.cycles); }

    // Covers only groups marked per_cycle: first the default mode of each engine in ENGINES order,
    // then the variants in result order. Times are stored in seconds per sample, hence the
    // division by cycles and the factor 1e6.
    Table cycle_table() const {
        Table t;
        t.head = {"corpus", "engine", "µs per cycle (best)", "µs per cycle (median)", "module ÷ this (speed)"};
        for (const auto &g : r.groups) {
            if (!g.per_cycle) continue;
            const Measurement *mod = find(g.id, "module");
            for (const auto &e : ENGINES) {
                const Measurement *m = find(g.id, e);
                if (!m) continue;
                t.rows.push_back({"(" + g.id + ")", engine_title(e),
                                  fmt("%.3f", m->best() / static_cast<double>(m->cycles) * 1e6),
                                  fmt("%.3f", m->median() / static_cast<double>(m->cycles) * 1e6),
                                  mod ? ratio(per_cycle(*m) / per_cycle(*mod)) : "—"});
            }
            for (const auto &m : r.results) {
                if (m.group != g.id || m.variant.empty()) continue;
                t.rows.push_back({"(" + g.id + ")", m.label(), fmt("%.3f", per_cycle(m) * 1e6),
                                  fmt("%.3f", m.median() / static_cast<double>(m.cycles) * 1e6),
                                  mod ? ratio(per_cycle(m) / per_cycle(*mod)) : "—"});
            }
        }
        return t;
    }

    Table baseline_table() const {
        Table t;
        t.head = {"corpus", "engine and mode", "before MB/s", "now MB/s", "now ÷ before"};
        for (const auto &m : r.results) {
            // Only keys present in both runs get a row. The note is not part of the key, so
            // changing it does not break the match with an older file.
            auto it = r.baseline.find(m.key());
            if (it == r.baseline.end()) continue;
            t.rows.push_back(
                {"(" + m.group + ")", m.label(), mbps(it->second), mbps(m.mbps()), ratio(m.mbps() / it->second)});
        }
        return t;
    }

    std::string targets() const {
        std::string s;
        // The verdict uses the unrounded ratio: 1.496 against a goal of 1.5 prints as 1.50× and is
        // still "not met". The finite test comes first because a comparison with NaN would also
        // end in "not met".
        auto line = [&](const std::string &what, double have, double want) {
            s += "- " + what + ": " + ratio(have) + " (goal " + ratio(want) + ") — " +
                 (!std::isfinite(have) ? "not measured"
                  : have >= want       ? "met"
                                       : "not met") +
                 "\n";
        };
        std::string who;
        double p = fastest_peer("a", &who);
        line("real text, module ÷ fastest peer (" + who + ")", speed("a", "module") / p, 2.5);
        line("real text, module ÷ ideal kernel", speed("a", "module") / speed("a", "ideal"), 1.5);
        p = fastest_peer("c", &who);
        line("pure hanzi, module ÷ fastest peer (" + who + ")", speed("c", "module") / p, 1.5);
        line("pure hanzi, module ÷ ideal kernel", speed("c", "module") / speed("c", "ideal"), 1.0);
        p = fastest_peer("b", &who);
        line("pure ASCII, module ÷ fastest peer (" + who + ")", speed("b", "module") / p, 1.0);
        line("small calls, module ÷ glibc", speed("f", "module") / speed("f", "glibc"), 1.0);
        line("open-convert-close, module ÷ glibc", speed("g", "module") / speed("g", "glibc"), 1.0);
        line("open-convert-close, library at a test path, module ÷ glibc",
             speed("g", "module", "library at a test path") / speed("g", "glibc"), 1.0);
        line("_icv_iconvstr, library at a test path, module ÷ glibc's cycle",
             speed("g", "module", "_icv_iconvstr, library at a test path") / speed("g", "glibc"), 1.0);
        return s;
    }
};

} // namespace

std::string Report::console() const {
    View v{*this};
    std::string s = "\nThroughput, MB/s of UCS-2LE input (10^6 bytes/s), best of " + std::to_string(reps) +
                    " interleaved runs:\n\n" + v.main_table(false).render();
    s += "\nModule flags and other modes:\n\n" + v.variant_table().render();
    s += "\nOpen, convert 20 bytes, close:\n\n" + v.cycle_table().render();
    if (!baseline.empty()) s += "\nAgainst " + baseline_name + ":\n\n" + v.baseline_table().render();
    s += "\nGoals:\n" + v.targets();
    return s;
}

std::string Report::markdown() const {
    View v{*this};
    std::string s = "# UCS-2LE to Big5: throughput against peer converters\n\n"
                    "Written by `bench/run.sh` (program `icv_bench`); rerun it to refresh this file, "
                    "`results.tsv` and `throughput.svg`.\n\n";
    s += "Figures are MB/s of UCS-2LE input (10^6 bytes per second), best of " + std::to_string(reps) +
         " runs; the runs of all cases are interleaved (round robin) so that a slow spell of the "
         "machine hits every engine alike. Every engine's output was checked byte for byte against "
         "the others (or a computed reference) before timing.\n\n";
    s += "## Throughput\n\n" + v.main_table(false).render();
    s += "\n![throughput per corpus and engine](throughput.svg)\n";
    s += "\n## Module flags and other modes\n\n" + v.variant_table().render();
    s += "\n## Open, convert 20 bytes, close\n\n" + v.cycle_table().render();
    s += "\n## Goals\n\n" + v.targets();
    s += "\n## Medians (for judging the noise)\n\n" + v.main_table(true).render();
    if (!baseline.empty()) s += "\n## Against " + baseline_name + "\n\n" + v.baseline_table().render();
    s += "\n## Corpora and modes\n\n";
    for (const auto &g : groups) s += "- (" + g.id + ") " + g.title + ": " + g.what + "\n";
    s += "\n## Run\n\n";
    for (const auto &[k, val] : info) s += "- " + k + ": " + val + "\n";
    return s;
}

// key() supplies the first three columns, with its own tabs. Moving a column here means changing
// the indexes in read_baseline() too.
std::string Report::tsv() const {
    std::string s = "group\tengine\tvariant\tinput_bytes\tcycles\tbest_s\tmedian_s\tbest_MBps\tmedian_MBps\n";
    for (const auto &m : results) {
        s += m.key() + "\t" + std::to_string(m.input_bytes) + "\t" + std::to_string(m.cycles) + "\t" +
             fmt("%.9f", m.best()) + "\t" + fmt("%.9f", m.median()) + "\t" + fmt("%.3f", m.mbps()) + "\t" +
             fmt("%.3f", m.median_mbps()) + "\n";
    }
    return s;
}

std::string Report::svg() const {
    const double label_w = 250, plot_w = 560, right_w = 70, bar_h = 13, gap = 3, group_gap = 12;
    const double top = 56, head_h = 16;
    double lo = INFINITY, hi = 0;
    for (const auto &m : results) {
        lo = std::min(lo, m.mbps());
        hi = std::max(hi, m.mbps());
    }
    if (!(lo > 0)) lo = 1;
    // The axis runs over whole decades. Taking at least lo * 10 as the top keeps e_hi above e_lo,
    // so x() never divides by zero when all speeds are equal: 100 alone gives decades 2 to 3.
    const double e_lo = std::floor(std::log10(lo)), e_hi = std::ceil(std::log10(std::max(hi, lo * 10)));
    // Maps a speed to a horizontal position on the logarithmic scale. With decades 1 to 4, a speed
    // of 100 lands at 250 + 560 * (2 - 1) / (4 - 1), about 436.7.
    auto x = [&](double v) { return label_w + plot_w * (std::log10(v) - e_lo) / (e_hi - e_lo); };
    auto colour = [](const Measurement &m) {
        if (m.engine == "module") return m.variant.empty() ? "#c0392b" : "#e8a09a";
        if (m.engine == "glibc") return m.variant.empty() ? "#2e6fb5" : "#9dbde0";
        if (m.engine == "icu") return "#2f9e44";
        if (m.engine == "encoding_rs") return "#e67e22";
        return "#7f8c8d";
    };
    // Escapes character by character, so the ampersands it adds are not escaped again. Quotes stay
    // as they are, which suits text between tags but not attribute values.
    auto esc = [](const std::string &t) {
        std::string o;
        for (char c : t) {
            if (c == '&')
                o += "&amp;";
            else if (c == '<')
                o += "&lt;";
            else if (c == '>')
                o += "&gt;";
            else
                o += c;
        }
        return o;
    };
    // Bars go into their own stream because the grid lines need the final y, known only after the
    // last bar. Appending the body after the grid also makes the bars paint over the lines.
    std::ostringstream body;
    double y = top;
    for (const auto &g : groups) {
        body << "<text x=\"8\" y=\"" << y + 12 << "\" font-weight=\"bold\">(" << g.id << ") " << esc(g.title)
             << "</text>\n";
        // A group takes 16 for its heading, 13 + 3 for each bar and 12 below: three bars use 16 +
        // 48 + 12 = 76.
        y += head_h;
        for (const auto &m : results) {
            if (m.group != g.id) continue;
            const double v = m.mbps();
            body << "<text x=\"" << label_w - 6 << "\" y=\"" << y + bar_h - 3 << "\" text-anchor=\"end\">"
                 << esc(m.label()) << "</text>\n";
            // A speed exactly at the low end of the axis would have zero width; the minimum of 1
            // keeps its bar visible.
            body << "<rect x=\"" << label_w << "\" y=\"" << y << "\" width=\"" << std::max(1.0, x(v) - label_w)
                 << "\" height=\"" << bar_h << "\" fill=\"" << colour(m) << "\"/>\n";
            body << "<text x=\"" << x(v) + 4 << "\" y=\"" << y + bar_h - 3 << "\">" << mbps(v) << "</text>\n";
            y += bar_h + gap;
        }
        y += group_gap;
    }
    const double h = y + 30, w = label_w + plot_w + right_w;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h << "\" viewBox=\"0 0 " << w
      << " " << h << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s << "<text x=\"8\" y=\"20\" font-size=\"14\" font-weight=\"bold\">UCS-2LE to Big5: throughput per corpus and "
         "engine</text>\n";
    s << "<text x=\"8\" y=\"38\" fill=\"#555\">MB/s of input, best of " << reps
      << " interleaved runs, logarithmic scale</text>\n";
    for (double e = e_lo; e <= e_hi; ++e) {
        for (int k : {1, 2, 5}) {
            const double v = k * std::pow(10.0, e);
            // Stops the 2 and 5 lines that would fall beyond the last decade. The small tolerance
            // keeps the closing line at 10^e_hi even if pow and log10 round slightly upwards.
            if (std::log10(v) > e_hi + 1e-9) break;
            const double xx = x(v);
            s << "<line x1=\"" << xx << "\" y1=\"" << top - 4 << "\" x2=\"" << xx << "\" y2=\"" << y << "\" stroke=\""
              << (k == 1 ? "#bbb" : "#e4e4e4") << "\"/>\n";
            // Only powers of ten get a label, shortened by thousands: 10000 becomes "10k" and
            // 1000000 becomes "1M".
            if (k == 1) {
                const char *unit[] = {"", "k", "M"};
                int u = 0;
                double t = v;
                while (t >= 1000 && u < 2) t /= 1000, ++u;
                s << "<text x=\"" << xx << "\" y=\"" << y + 14 << "\" text-anchor=\"middle\" fill=\"#555\">"
                  << fmt(t < 1 ? "%.1f" : "%.0f", t) << unit[u] << "</text>\n";
            }
        }
    }
    s << body.str() << "</svg>\n";
    return s.str();
}

} // namespace bench
