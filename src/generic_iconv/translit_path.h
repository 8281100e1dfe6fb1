// Path of the transliteration library, fixed when the module is built.
#ifndef ICV_TRANSLIT_PATH_H
#define ICV_TRANSLIT_PATH_H

namespace icv {
extern const char translit_library_path[];
}

#endif
