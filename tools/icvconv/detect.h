// icvconv --detect: which codesets each input decodes under, through the
// host library's detector.
#ifndef ICVCONV_DETECT_H
#define ICVCONV_DETECT_H

#include <string>
#include <vector>

namespace icvconv {

class Progress;

enum class DetectFormat { text, tsv };

// Reads each input once, in chunks of chunk bytes, and prints what fits it
// on standard output.  An exit status: kExitOk when a candidate fits every
// input, kExitBadInput when one fits none, kExitTrouble on trouble.
int detect_inputs(const std::vector<std::string> &files, const std::string &moddir, bool stdin_closed,
                  DetectFormat format, size_t chunk, Progress &progress);

} // namespace icvconv

#endif
