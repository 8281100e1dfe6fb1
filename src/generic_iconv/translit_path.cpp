// Kept in its own object so that test builds can point a module at another
// library without rebuilding the engine.
#include "generic_iconv/translit_path.h"

namespace icv {
extern const char translit_library_path[] = ICV_TRANSLIT_PATH;
}
