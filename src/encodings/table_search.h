// Binary search over a sorted table of code pairs.
#ifndef ICV_TABLE_SEARCH_H
#define ICV_TABLE_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "icv/tables.h"

namespace icv {

// Halving search (lo..hi, mid = lo + (hi - lo) / 2, unsigned comparison) over
// exactly the n entries of tab, ascending by key.  Null when key is absent.
inline const code_pair *table_search(const code_pair *tab, size_t n, uint32_t key) {
    size_t lo = 0;
    size_t hi = n; // one past the last candidate, so that hi - 1 never wraps
    while (lo < hi) {
        const size_t mid = lo + (hi - 1 - lo) / 2;
        if (key == tab[mid].key) return &tab[mid];
        if (key < tab[mid].key)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

} // namespace icv

#endif
