// Points the module's objects at the fixture transliteration library.  The
// module's own icv_translit_path object is left out of these executables.
#include "generic_iconv/translit_path.h"

namespace icv {
extern const char translit_library_path[] = ICV_REL_TRANSLIT_PATH;
}
