// Turning timings into the console table, results.md, results.tsv and the
// SVG chart.
#ifndef ICV_BENCH_REPORT_H
#define ICV_BENCH_REPORT_H

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Engine keys, in the column order of every table.
inline const std::vector<std::string> ENGINES = {"module", "glibc", "icu", "encoding_rs", "ideal"};
std::string engine_title(const std::string &engine);

struct Group {
    std::string id;         // "a" .. "g"
    std::string title;      // short, for tables and the chart
    std::string what;       // one line on the data and the modes
    bool per_cycle = false; // (g): also report time per cycle
};

struct Measurement {
    std::string group;
    std::string engine;     // one of ENGINES
    std::string variant;    // "" = the group's default mode, else e.g. "NON_ID_REPLACE_HEX"
    std::string note;       // shown after the name, not part of the key (e.g. "//TRANSLIT")
    size_t input_bytes = 0; // per timed sample
    size_t cycles = 1;      // open/convert/close cycles (or runs) per timed sample
    std::vector<double> seconds;

    double best() const;
    double median() const;
    double mbps() const { return static_cast<double>(input_bytes) / best() / 1e6; }
    double median_mbps() const { return static_cast<double>(input_bytes) / median() / 1e6; }
    std::string key() const { return group + "\t" + engine + "\t" + variant; }
    std::string label() const;
};

using Info = std::vector<std::pair<std::string, std::string>>;
// Key -> best MB/s of an earlier run.
using Baseline = std::map<std::string, double>;

Baseline read_baseline(const std::string &tsv_path);

struct Report {
    std::vector<Group> groups;
    std::vector<Measurement> results;
    Info info; // machine, versions, corpora, sizes
    Baseline baseline;
    std::string baseline_name;
    int reps = 0;
    bool encoding_rs_built = true;

    std::string console() const;
    std::string markdown() const;
    std::string tsv() const;
    std::string svg() const;
};

} // namespace bench

#endif
