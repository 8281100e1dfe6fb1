// icvconv --check -t A,B,C: what each target would lose of a Unicode
// source, from one reading of each input.
#ifndef ICVCONV_TARGETS_H
#define ICVCONV_TARGETS_H

#include <string>
#include <vector>

namespace icvconv {

class Progress;

// How many of each target's unmappable characters are shown.
constexpr size_t kTargetsShown = 5;

// Checks the files against every target: the illegal input of the source
// as --check reports it, then for each target the count of characters it
// has no form for and the first few with their locations.  An exit status:
// kExitOk when there was no illegal input and some target takes every
// character, kExitBadInput otherwise, kExitTrouble on trouble.
int check_targets(const std::string &from, const std::vector<std::string> &targets, const std::string &moddir,
                  const std::vector<std::string> &files, bool stdin_closed, size_t chunk, Progress &progress);

} // namespace icvconv

#endif
