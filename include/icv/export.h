/*
 * icv/export.h - the attribute that makes a symbol part of a shared
 * object's interface.  Everything else is built with hidden visibility.
 */
#ifndef ICV_EXPORT_H
#define ICV_EXPORT_H

#if defined(__GNUC__)
#define ICV_API __attribute__((visibility("default")))
#else
#define ICV_API
#endif

#endif /* ICV_EXPORT_H */
