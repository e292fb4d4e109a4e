// Export and linkage markers for the library's public interface.
//
// The library is built with hidden visibility: a function or object leaves the
// shared object only when it carries LUMO_EXPORT. Interface headers wrap their
// declarations in LUMO_EXTERN_C_BEGIN / LUMO_EXTERN_C_END so that the names are
// unmangled and the headers can be included from C.
#ifndef LUMO_COMMON_EXPORT_H
#define LUMO_COMMON_EXPORT_H

#define LUMO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define LUMO_EXTERN_C_BEGIN extern "C" {
#define LUMO_EXTERN_C_END }
#else
#define LUMO_EXTERN_C_BEGIN
#define LUMO_EXTERN_C_END
#endif

#endif  // LUMO_COMMON_EXPORT_H
